# The user-facing fit: a formula or vector front end, one native fit per
# start, and the fit object built around the best of them.
#
# Valid input reaches the routine unchanged apart from storage mode: the
# "theta", "cost" and "c" of the result are exactly what the routine
# returned.  Statistical weights enter the routine as sqrt(weights) times
# the model weight and the target, which makes every squared residual count
# with its weight.

# 'na.action' is lm()'s name for it, and users type it as they know it.
wl2_lm <- function(grid, weight, target, theta0, power = 0L,
                   add_constant = FALSE, control = wl2_control(),
                   weights = NULL, data = NULL, subset,
                   na.action) { # nolint: object_name_linter.
  call <- match.call()
  if (!missing(grid) && inherits(grid, "formula")) {
    call <- data_as_named(call, parent.frame())
    if (!is.null(call$target)) {
      fail("'target' is given with a formula: the formula's left side is ",
           "the target")
    }
    frame <- formula_frame(grid, call, parent.frame())
    vars <- frame_vectors(frame, grid)
    fit <- fit_vectors(vars$grid, vars$weight, vars$target, theta0, power,
                       add_constant, control, vars$weights)
    fit$formula <- grid
    fit$data_names <- c(target = deparse1(grid[[2L]]),
                        grid = deparse1(grid[[3L]]),
                        weight = if (is.null(call$weight)) NA_character_
                                 else deparse1(call$weight))
    fit$na.action <- attr(frame, "na.action")
    # Shown and re-run (by update()) as wl2_lm(y ~ x, ...), as written.
    names(call)[names(call) == "grid"] <- ""
  } else {
    if (!missing(data) || !missing(subset) || !missing(na.action)) {
      fail("'data', 'subset' and 'na.action' go with a formula ",
           "(target ~ grid); the vector interface takes the vectors ",
           "themselves")
    }
    fit <- fit_vectors(grid, weight, target, theta0, power, add_constant,
                       control, weights)
  }
  fit$call <- call
  warn_fit(fit)
  fit
}

# wl2_lm(y ~ x, d, ...) in the manner of nls(): with no 'data', a data
# frame given as the second argument is the data.  It lands in 'weight',
# or in 'target' when 'weight' is named, and is moved to 'data' in the call
# too, so that update() reads it the same way.
data_as_named <- function(call, env) {
  if (!is.null(call$data)) return(call)
  for (name in c("weight", "target")) {
    if (is.null(call[[name]])) next
    value <- tryCatch(eval(call[[name]], env), error = function(e) NULL)
    if (is.data.frame(value)) {
      call$data <- call[[name]]
      call[[name]] <- NULL
      return(call)
    }
  }
  call
}

# The model frame of a formula call: the formula's two variables, then the
# statistical weights and the model weight, each looked up in 'data' first,
# with 'subset' and 'na.action' applied to all of them together, as lm()
# does.
formula_frame <- function(formula, call, env) {
  if (length(formula) != 3L) {
    fail("the formula must have a left side: target ~ grid")
  }
  keep <- c("data", "subset", "weights", "weight", "na.action")
  frame_call <- call[c(1L, match(keep, names(call), 0L))]
  frame_call[[1L]] <- quote(stats::model.frame)
  # The formula itself, already evaluated, rather than its expression.
  frame_call$formula <- formula
  frame <- eval(frame_call, env)
  extras <- sum(c("(weights)", "(weight)") %in% names(frame))
  if (ncol(frame) - extras != 2L) {
    fail("the formula must name one target and one grid variable: ",
         "target ~ grid, not ", deparse1(formula))
  }
  frame
}

frame_vectors <- function(frame, formula) {
  target <- frame[[1L]]
  grid <- frame[[2L]]
  if (!is.numeric(grid) || !is.null(dim(grid))) {
    fail("the formula's right side, ", deparse1(formula[[3L]]),
         ", must be a numeric vector (the grid)")
  }
  if (!is.numeric(target) || !is.null(dim(target))) {
    fail("the formula's left side, ", deparse1(formula[[2L]]),
         ", must be a numeric vector (the target)")
  }
  weight <- frame[["(weight)"]]
  if (is.null(weight)) weight <- rep(1, length(grid))
  list(grid = as.vector(grid), target = as.vector(target),
       weight = as.vector(weight),
       weights = frame[["(weights)"]])
}

fit_vectors <- function(grid, weight, target, theta0, power, add_constant,
                        control, weights) {
  check_vectors(grid, weight, target)
  n <- length(grid)
  weights <- check_weights(weights, n)
  power <- check_power(power)
  check_flag(add_constant, "add_constant")
  starts <- check_theta0(theta0, power)
  control <- as_control(control)

  grid <- as.double(grid)
  weight <- as.double(weight)
  target <- as.double(target)
  # What the routine sees: with statistical weights, the rows scaled by
  # their square roots.
  if (is.null(weights)) {
    fit_weight <- weight
    fit_target <- target
  } else {
    root <- sqrt(weights)
    fit_weight <- weight * root
    fit_target <- target * root
  }

  # Starts are independent fits; the routine keeps no state between calls,
  # so their order cannot change any of them, and where they run cannot
  # either: with a plan of several workers they go out through future, as
  # the blocks of wl2_lm_many() do.
  runs <- fit_starts(starts, grid, fit_weight, fit_target, power,
                     add_constant, control)
  outcomes <- outcome_table(runs)
  best <- best_start(outcomes$cost)
  run <- runs[[best]]

  # Without statistical weights the routine's own fitted values are on the
  # data's scale, and are the very doubles whose residuals give the cost.
  fitted <- if (is.null(weights)) {
    run$fitted
  } else {
    wl2_evaluate(grid, weight, run$theta, run$c, power, add_constant)
  }
  theta <- run$theta
  structure(
    list(theta = theta, cost = run$cost, c = run$c,
         call = NULL, formula = NULL, data_names = NULL,
         grid = grid, weight = weight, target = target,
         weights = if (is.null(weights)) rep(1, n) else weights,
         fitted.values = fitted,
         residuals = target - fitted,
         rates = term_rates(theta, power),
         shape = if (power >= 1L) shape_parameter(theta) else NULL,
         n_active = sum(run$c > 0),
         k = n_terms(length(theta), power), power = power,
         add_constant = add_constant, control = control,
         starts = starts, start_costs = outcomes$cost, best_start = best,
         outcomes = outcomes,
         iterations = run$iterations, evaluations = run$evaluations,
         stop_code = run$stop_code, stop_message = run$stop_message,
         converged = outcomes$converged[best]),
    class = "wl2_fit")
}

# One native fit per row of starts.  Under a sequential plan (the default)
# a plain loop, which costs nothing; with several workers, one future per
# worker through future_lapply, whose results are the same bits.
fit_starts <- function(starts, grid, weight, target, power, add_constant,
                       control) {
  rows <- lapply(seq_len(nrow(starts)), function(i) starts[i, ])
  if (length(rows) > 1L && future::nbrOfWorkers() > 1) {
    return(future.apply::future_lapply(
      rows, fit_start, grid = grid, weight = weight, target = target,
      power = power, add_constant = add_constant, control = control,
      future.seed = FALSE, future.packages = "Talvo"))
  }
  lapply(rows, fit_start, grid = grid, weight = weight, target = target,
         power = power, add_constant = add_constant, control = control)
}

fit_start <- function(theta0, grid, weight, target, power, add_constant,
                      control) {
  .Call(talvo_wl2_fit, grid, weight, target, theta0, power, add_constant,
        control)
}

# One row per start.  Only a tolerance test ends a search at a minimum, and
# a search whose cost is not finite has found nothing, whatever stopped it.
# The data frame is assembled directly: data.frame() would cost more than
# a small native fit.
outcome_table <- function(runs) {
  if (length(runs) == 1L) {
    # One start (the common case): no loop over the runs.
    r <- runs[[1L]]
    cost <- r$cost
    code <- r$stop_code
    iterations <- r$iterations
    evaluations <- r$evaluations
    message <- r$stop_message
  } else {
    field <- function(name, type) vapply(runs, `[[`, type, name)
    cost <- field("cost", numeric(1))
    code <- field("stop_code", character(1))
    iterations <- field("iterations", integer(1))
    evaluations <- field("evaluations", integer(1))
    message <- field("stop_message", character(1))
  }
  structure(
    list(iterations = iterations, evaluations = evaluations,
         stop_code = code, stop_message = message,
         converged = (code == "ftol" | code == "xtol") & is.finite(cost),
         cost = cost),
    class = "data.frame", row.names = c(NA_integer_, -length(runs)))
}

# The lowest cost wins, the first start on a tie; a NaN cost never wins
# unless every start has one.
best_start <- function(costs) {
  ok <- which(!is.na(costs))
  if (length(ok) == 0L) return(1L)
  ok[which.min(costs[ok])]
}

# Warnings about the chosen fit.  Each names what went wrong and what to
# change; a fit that merely reached a minimum through a tolerance test
# draws none.  They are conservative: a clean fit never warns.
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
  } else if (!all(is.finite(design)) && fit$power >= 1L) {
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
