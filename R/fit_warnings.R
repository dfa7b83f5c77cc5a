# The warnings wl2_lm() gives about a finished fit.  Each names what went
# wrong and what to change; a fit that merely reached a minimum through a
# tolerance test draws none.  They are conservative: a clean fit never
# warns.

warn_fit <- function(fit) {
  say <- function(...) warning(paste0(...), call. = FALSE)
  finite <- is.finite(fit$cost) && all(is.finite(fit$c))
  if (!finite) {
    say("the fit's cost or coefficients are not finite (cost ",
        format(fit$cost), "): ", nonfinite_cause(fit))
  } else if (!fit$converged) {
    say("the fit did not converge: ", outcome_reason(fit), "; ",
        outcome_remedy(fit))
  }
  # A badly scaled fit has already been told to rescale; a zero model is
  # then the scale's doing, not the target's sign.
  told_scale <- finite && !fit$converged && isTRUE(fit$badly_scaled)
  if (finite && all(fit$c == 0) && !told_scale) {
    say("every coefficient is zero, so the model is zero at every point: ",
        all_zero_cause(fit))
  }
  for (msg in fit_notes(fit)) say(msg)
  invisible(fit)
}

# What the engine found at the fit that the user must hear of: an active
# term's pole (or the shape factor's) among the data, an active log-rate
# past the clamp.  wl2_lm()
# warns with these sentences, print() and summary() repeat them.
fit_notes <- function(fit) {
  c(if (isTRUE(fit$pole)) pole_notes(fit),
    if (isTRUE(fit$clamped)) clamp_notes(fit))
}

# The likely cause of a non-finite cost or coefficient, read from the
# engine's own design matrix at the fitted parameters and from the scale
# of the data the routine saw.
nonfinite_cause <- function(fit) {
  spec <- fit$spec
  pole <- spec_family(spec)$pole
  rows <- fit_rows(fit$grid, fit$weight, fit$target, fit$weights)
  design <- wl2_model_values(fit$grid, rows$weight, fit$theta,
                             rep(0, length(fit$c)), spec)$design
  if (!all(is.finite(fit$theta))) {
    paste0("the search itself went astray (theta holds ",
           format(fit$theta[!is.finite(fit$theta)][1L]), "); try other ",
           "starts, and rescale 'target' and 'weight' towards 1")
  } else if (length(on_grid <- poles_on_grid(fit))) {
    on_grid
  } else if (!all(is.finite(design)) && has_shape(spec$power)) {
    paste0("the shape factor u^power overflows on this grid with power = ",
           spec$power, "; lower 'power'")
  } else if (!all(is.finite(design)) && !is.null(pole)) {
    paste0("a grid point sits on a term's pole ", pole$at, "; start from ",
           "larger log-rates or keep the grid off the poles")
  } else if (!all(is.finite(design))) {
    paste0("a term overflows double precision on this grid (",
           spec_family(spec)$text[["formula"]], " at a large rate); shift ",
           "the grid towards 0 or start from smaller log-rates")
  } else {
    scale_cause(fit)
  }
}

# The poles, of a term or of the shape factor, that sit on a grid point
# where the model is not finite: one sentence naming each, or nothing.
# Checked before the shape factor's overflow, which a pole on a grid point
# also looks like.
poles_on_grid <- function(fit) {
  v <- wl2_model_values(fit$grid, fit$weight, fit$theta,
                        rep(0, length(fit$c)), fit$spec)
  pole <- spec_family(fit$spec)$pole
  bad <- which(!is.finite(rowSums(v$design)))
  k <- length(v$rates)
  hit <- function(at) {
    i <- bad[abs(fit$grid[bad] - at) <= 1e-8 * abs(at)]
    if (length(i)) i[1L] else NA_integer_
  }
  where <- function(i) paste0(", grid point ", i, ")")
  out <- character(0)
  if (k > 0L && !is.null(pole)) {
    user <- match(seq_len(k), term_orders(matrix(v$rates, 1L)))
    for (j in seq_len(k)) {
      i <- hit(v$pole_at[j])
      if (!is.na(i)) {
        out <- c(out, paste0("a term's pole (term ", user[j], "'s, ",
                             pole$at, " = ", format(v$pole_at[j]),
                             where(i)))
      }
    }
  }
  shape <- !is.null(v$shape) && !is.na(i <- hit(v$pole_at[k + 1L]))
  if (shape) {
    out <- c(out, paste0("the shape factor's pole (x = 1/(1 - a) = ",
                         format(v$pole_at[k + 1L]), where(i)))
  }
  if (!length(out)) return(character(0))
  paste0("a grid point sits on ", paste(out, collapse = " and "),
         ", where the model is infinite; start from ",
         if (length(out) > shape) "larger log-rates",
         if (length(out) > shape && shape) " and ",
         if (shape) "a larger shape logit (theta0[1])",
         " or keep the grid off the poles")
}

# Which of the data's scales leaves double precision in the squares the fit
# takes, read from the weight and the target the routine saw.
scale_cause <- function(fit) {
  root <- sqrt(fit$weights)
  seen_weight <- fit$weight * root
  seen_target <- fit$target * root
  small <- abs(seen_weight[seen_weight != 0])
  if (length(small) > 0L && min(small) < 1e-150) {
    paste0("the weights are tiny (the smallest is ", format(min(small)),
           "), too small for double precision in the fit's squares; ",
           "rescale 'weight' (and 'weights') towards 1")
  } else if (length(small) > 0L && max(small) > 1e150) {
    paste0("the weights are huge (the largest is ", format(max(small)),
           "), too large for double precision in the fit's squares; ",
           "rescale 'weight' (and 'weights') towards 1")
  } else if (max(abs(seen_target)) > 1e150) {
    paste0("the target is huge (its largest size is ",
           format(max(abs(seen_target))), "), so its squares overflow; ",
           "rescale 'target'")
  } else {
    paste0("values of the model or the data are too large or too small ",
           "for double precision; rescale 'target' and 'weight' towards 1")
  }
}

# The points the fit reads: nonzero model weight and statistical weight.
counted <- function(fit) fit$weight != 0 & fit$weights != 0

# The user's number of each term (coef()'s order), by its place in theta.
user_term <- function(fit) match(seq_len(fit$spec$k), term_order(fit))

# Where the poles of a fit lie, for the sentences that name them, as the
# engine places them (the same arithmetic that sets fit$pole): each term's
# pole (where its family has one: x = 1/(1 - b) for a rational term) and
# the shape factor's x = 1/(1 - a), whether each is in the range [lo, hi]
# of the points the routine read.  "terms" restricts the terms looked at
# (by their place in theta).
poles_in_range <- function(fit, terms = seq_len(fit$spec$k)) {
  rows <- fit_rows(fit$grid, fit$weight, fit$target, fit$weights)
  v <- fit_model_values(fit, weight = rows$weight)
  k <- fit$spec$k
  inside <- v$pole_inside[terms]
  list(terms = terms[inside], at = v$pole_at[terms][inside],
       shape = !is.null(v$shape) && v$pole_inside[k + 1L],
       shape_at = v$pole_at[k + 1L],
       lo = v$pole_range[1L], hi = v$pole_range[2L])
}

# An active term that changes sign inside the grid's range is almost never
# the model meant.
pole_notes <- function(fit) {
  p <- poles_in_range(fit, which(fit$c[seq_len(fit$spec$k)] > 0))
  pole <- spec_family(fit$spec)$pole
  where <- paste0(" inside the grid's range [", format(p$lo), ", ",
                  format(p$hi), "]")
  out <- if (length(p$terms)) {
    paste0("term ", user_term(fit)[p$terms], " has its pole ", pole$at,
           " = ", format(p$at), where, ", so it changes sign there; ",
           pole$remedy(p$hi))
  }
  if (p$shape) {
    out <- c(out, paste0(
      "the shape factor has its pole x = 1/(1 - a) = ",
      format(p$shape_at), where, "; start from a larger shape ",
      "logit (theta0[1])"))
  }
  if (length(out) == 0L) {
    out <- paste0(if (is.null(pole)) "the shape factor has" else
                    "an active term has", " its pole at the edge of the ",
                  "grid's range [", format(p$lo), ", ", format(p$hi), "]")
  }
  out
}

# A log-rate past the clamp no longer moves the model: its rate stays at
# the clamp's bound, and the log-rate has no standard error.  What the term
# has become there (a rational term held at the upper bound is nearly
# constant on the grid, about coefficient / rate, which a constant column
# says better) is the family's to say.
clamp_notes <- function(fit) {
  spec <- fit$spec
  text <- spec_family(spec)$text
  s <- as.integer(has_shape(spec$power))
  active <- which(fit$c[seq_len(spec$k)] > 0)
  lograte <- fit$theta[s + active]
  bound <- log(fit$rates[active])
  past <- abs(lograte - bound) > 1e-8 * pmax(1, abs(bound))
  out <- character(0)
  for (i in which(past)) {
    high <- lograte[i] > bound[i]
    out <- c(out, paste0(
      "log-rate ", user_term(fit)[active[i]], " is ", format(lograte[i]),
      ", past the clamp, where the rate stays at exp(", format(bound[i]),
      ") = ", format(fit$rates[active[i]], digits = 3), ": the model no ",
      "longer moves with it, so it has no standard error; ",
      text[[if (high) "clamp_high" else "clamp_low"]]))
  }
  if (length(out) == 0L) {
    out <- "an active log-rate lies at the clamp's bound"
  }
  out
}

# Why the best nonnegative combination of the terms is zero.  It is zero
# exactly when no column has a positive projection on the target; with
# every term off, the cost no longer depends on the log-rates, so the
# search cannot have moved and the parameters are where it started.  The
# causes that the fit tells apart, the most specific first: a target that
# is zero; a term (or the shape factor) that changes sign inside the grid
# because of its pole; a model weight that is negative; a grid with
# negative values, where the terms change sign; else the target's sign.
all_zero_cause <- function(fit) {
  use <- counted(fit)
  starts <- "; try other starts (see wl2_starts())"
  if (all(fit$target[use] == 0)) {
    return(paste0("the target is zero at every point with nonzero ",
                  "weights, and the zero model fits it exactly"))
  }
  p <- poles_in_range(fit)
  family <- spec_family(fit$spec)
  if (length(p$terms) || p$shape) {
    what <- c(if (length(p$terms)) {
                paste0("term ", user_term(fit)[p$terms], " has its pole ",
                       family$pole$at, " = ", format(p$at))
              },
              if (p$shape) paste0("the shape factor has its pole x = ",
                                  "1/(1 - a) = ", format(p$shape_at)))
    remedy <- if (is.null(family$pole)) {
      "start from a larger shape logit (theta0[1])"
    } else {
      paste0(family$pole$remedy(p$hi), if (p$shape) " and a larger shape logit")
    }
    return(paste0(
      paste(what, collapse = " and "), " inside the grid's range [",
      format(p$lo), ", ", format(p$hi), "], so the terms change sign there ",
      "and no positive combination follows the target; ", remedy))
  }
  negative <- sum(fit$weight[use] < 0)
  if (negative > 0L) {
    return(paste0(
      "the model weight 'weight' is negative at ", count(negative, "point"),
      ", and the model is the weight times a nonnegative combination of ",
      "terms, so it takes the weight's sign; check the sign of 'weight'"))
  }
  if (family$sign_change && any(fit$grid[use] < 0)) {
    return(paste0(
      "the grid has negative values, where the terms change sign, and no ",
      "positive combination follows the target there; shift the grid to ",
      "positive values", starts))
  }
  paste0("the coefficients are nonnegative, and the target is negative ",
         "where the terms are largest; check the sign of 'target'", starts)
}

# What to change in the call when the search ended without converging:
# first what the engine found wrong with the problem itself (then no
# search could converge), else what ended the search.
outcome_remedy <- function(fit) {
  if (isTRUE(fit$too_few_points)) {
    # A point whose model weight or statistical weight is zero tells the
    # fit nothing.
    n_fitted <- sum(counted(fit))
    n_par <- length(fit$theta) + length(fit$c)
    return(paste0(
      "the fit has ", n_par, " parameters (", length(fit$theta),
      " nonlinear, ", count(length(fit$c), "coefficient"), ") but only ",
      count(n_fitted, "point"), " with nonzero weights, so they cannot ",
      "all be determined: use fewer terms (a shorter 'theta0') or more ",
      "points"))
  }
  if (isTRUE(fit$badly_scaled)) return(scale_cause(fit))
  switch(
    fit$stop_code,
    max_evals = "raise max_evals in wl2_control()",
    max_iter = "raise max_iter in wl2_control()",
    # The engine reports a stop without a step at a minimum as converged,
    # so this one is stuck short of a minimum: no tolerance helps there.
    damping = paste0("no step lowers the cost, yet the fit is not at a ",
                     "minimum; try other starts (see wl2_starts())"),
    "check the control values and the starts")
}
