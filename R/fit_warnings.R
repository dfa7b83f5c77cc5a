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
  if (finite && all(fit$c == 0)) {
    say("every coefficient is zero, so the model is zero at every point: ",
        "the coefficients are nonnegative, so a target that is mostly ",
        "negative where the terms are positive gives this; check the sign ",
        "of 'target', or try other starts (see wl2_starts())")
  }
  # A point whose model weight or statistical weight is zero tells the fit
  # nothing.
  n_fitted <- sum(fit$weights > 0 & fit$weight != 0)
  n_par <- length(fit$theta) + length(fit$c)
  if (n_par > n_fitted) {
    say("the fit has ", n_par, " parameters (", length(fit$theta),
        " nonlinear, ", count(length(fit$c), "coefficient"), ") but only ",
        count(n_fitted, "point"), " with nonzero weights, so they cannot ",
        "all be determined: use fewer terms (a shorter 'theta0') or more ",
        "points")
  }
  for (msg in pole_warnings(fit)) say(msg)
  invisible(fit)
}

# The likely cause of a non-finite cost or coefficient, read from the
# engine's own design matrix at the fitted parameters and from the scale
# of the data the routine saw.
nonfinite_cause <- function(fit) {
  root <- sqrt(fit$weights)
  seen_weight <- fit$weight * root
  seen_target <- fit$target * root
  design <- wl2_model_values(fit$grid, seen_weight, fit$theta,
                             rep(0, length(fit$c)), fit$power,
                             fit$add_constant)$design
  small <- abs(seen_weight[seen_weight != 0])
  if (!all(is.finite(fit$theta))) {
    paste0("the search itself went astray (theta holds ",
           format(fit$theta[!is.finite(fit$theta)][1L]), "); try other ",
           "starts, and rescale 'target' and 'weight' towards 1")
  } else if (!all(is.finite(design)) && has_shape(fit$power)) {
    paste0("the shape factor u^power overflows on this grid with power = ",
           fit$power, "; lower 'power'")
  } else if (!all(is.finite(design))) {
    paste0("a grid point sits on a term's pole x = 1/(1 - b); start from ",
           "larger log-rates or keep the grid off the poles")
  } else if (length(small) > 0L && min(small) < 1e-150) {
    paste0("the weights are tiny (the smallest is ", format(min(small)),
           "), so the coefficients overflow; rescale 'weight'",
           " (and 'weights') towards 1")
  } else if (max(abs(seen_target)) > 1e150) {
    paste0("the target is huge (its largest size is ",
           format(max(abs(seen_target))), "), so its squares overflow; ",
           "rescale 'target'")
  } else {
    paste0("values of the model or the data are too large or too small ",
           "for double precision; rescale 'target' and 'weight' towards 1")
  }
}

# A rate b < 1 puts a pole at x = 1/(1 - b), and the shape factor one at
# x = 1/(1 - a): an active term that changes sign inside the grid's range
# is almost never the model meant.
pole_warnings <- function(fit) {
  # Both kinds of pole lie beyond x = 1.
  hi <- max(fit$grid)
  if (!(hi > 1)) return(character(0))
  lo <- min(fit$grid)
  # Most fits have no pole in range: one vectorised test says so.
  b <- c(fit$rates[fit$c[seq_len(fit$k)] > 0], fit$shape)
  pole <- 1 / (1 - b[b < 1])
  if (!any(pole >= lo & pole <= hi)) return(character(0))
  inside <- function(pole) is.finite(pole) && pole >= lo && pole <= hi
  where <- function() {
    paste0(" inside the grid's range [", format(lo), ", ", format(hi), "]")
  }
  out <- character(0)
  active <- which(fit$c[seq_len(fit$k)] > 0)
  for (j in active) {
    b <- fit$rates[j]
    if (b < 1 && inside(1 / (1 - b))) {
      out <- c(out, paste0(
        "term ", j, " has its pole x = 1/(1 - b) = ", format(1 / (1 - b)),
        where(), ", so it changes sign there; start from larger log-rates ",
        "(above log(1 - 1/", format(hi), ") for this grid)"))
    }
  }
  if (!is.null(fit$shape) && length(active) > 0L &&
      inside(1 / (1 - fit$shape))) {
    out <- c(out, paste0(
      "the shape factor has its pole x = 1/(1 - a) = ",
      format(1 / (1 - fit$shape)), where(), "; start from a larger shape ",
      "logit (theta0[1])"))
  }
  out
}
