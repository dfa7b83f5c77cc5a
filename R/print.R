# print() for both result classes (wl2_fit, wl2_many) and for a fit's
# summary, with the phrases that describe a fit in them.

print.wl2_fit <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  cat("\nCall:\n", paste(deparse(x$call), collapse = "\n"), "\n\n", sep = "")
  cat(describe_fit(x), "\n", sep = "")
  cat(describe_weights(x), sep = "\n")
  cat(describe_active(x$n_active, length(x$c), x$spec$add_constant), "\n",
      sep = "")
  cat("Cost (half the residual sum of squares): ",
      format(x$cost, digits = digits), "\n", sep = "")
  cat(describe_outcome(x), "\n", sep = "")
  cat(describe_search(x$spec))
  from_data <- identical(x$start_source, "spectrum")
  if (length(x$start_costs) > 1L || from_data) {
    cat("Best of ", length(x$start_costs), " starts (start ", x$best_start,
        ")", if (from_data) ", taken from the data's rate spectrum", "\n",
        sep = "")
  }
  for (note in fit_notes(x)) cat(note, "\n", sep = "")
  cat("\nParameters:\n")
  print.default(coef(x), digits = digits, print.gap = 2L)
  describe_held(coef(x)[held_params(x)], digits)
  describe_bounded(coef(x)[bounded_params(x)], digits)
  k <- x$spec$k
  if (k > 0L) {
    # An inactive term's rate is whatever the search left it at: not shown.
    rates <- x$rates[term_order(x)]
    names(rates) <- rate_names(k)
    active <- linear_coef(x)[seq_len(k)] > 0
    active <- !is.na(active) & active
    if (any(active)) {
      cat("\nRates", if (!all(active)) " of the active terms", ":\n",
          sep = "")
      print.default(rates[active], digits = digits, print.gap = 2L)
    }
    if (!all(active)) {
      cat("Inactive (coefficient held at 0, so no rate): ",
          paste(coef_names(k, FALSE)[!active], collapse = ", "), "\n",
          sep = "")
    }
  }
  if (!is.null(x$shape)) {
    cat("\nShape parameter: ", format(x$shape, digits = digits), "\n",
        sep = "")
  }
  cat("\n")
  invisible(x)
}

# The parameters the caller held (named values), as nls users read a
# fixed parameter: marked, with no standard error.
describe_held <- function(held, digits) {
  if (length(held) == 0L) return(invisible())
  cat("Fixed (held at the given value, not estimated): ",
      paste(names(held), "=", format(held, digits = digits), collapse = ", "),
      "\n", sep = "")
}

# The log-rates and shape logit that ended at a given bound (named values).
describe_bounded <- function(bounded, digits) {
  if (length(bounded) == 0L) return(invisible())
  cat("At a bound (from 'lower' or 'upper'), not estimated: ",
      paste(names(bounded), "=", format(bounded, digits = digits),
            collapse = ", "),
      "\n", sep = "")
}

describe_fit <- function(x) {
  spec <- x$spec
  paste0(length(x$grid), " points, ",
         describe_terms(spec_family(spec), spec$k),
         if (spec$add_constant) " and a constant", ", power ", spec$power,
         if (!has_shape(spec$power)) " (no shape factor)")
}

describe_active <- function(n_active, p, add_constant) {
  paste0("Active terms: ", n_active, " of ", p,
         if (add_constant) " (the constant counts as one)")
}

# printCoefmat()'s argument name.
print.summary.wl2_fit <- function(x,
                                  digits = max(3L, getOption("digits") - 3L),
                                  signif.stars = # nolint: object_name_linter.
                                    getOption("show.signif.stars"),
                                  ...) {
  cat("\nCall:\n", paste(deparse(x$call), collapse = "\n"), "\n\n", sep = "")
  cat(x$description, "\n", sep = "")
  cat(x$weights_given, sep = "\n")
  cat("\nParameters:\n")
  stats::printCoefmat(x$coefficients, digits = digits,
                      signif.stars = signif.stars, na.print = "NA", ...)
  describe_held(x$held, digits)
  describe_bounded(x$bounded, digits)
  if (length(x$not_estimated)) {
    cat("Not estimated (held at 0 by the nonnegativity constraint, or the ",
        "log-rate of such a term): ", paste(x$not_estimated, collapse = ", "),
        "\n", sep = "")
  }
  cat("\nRates", if (has_shape(x$power)) " and shape",
      " (standard errors by the delta method):\n", sep = "")
  print.default(format(x$derived, digits = digits), quote = FALSE,
                right = TRUE)
  if (has_shape(x$power)) {
    cat("Power of the shape factor: ", x$power, "\n", sep = "")
  }
  cat("\nResidual standard error: ", format(x$sigma, digits = digits),
      " on ", x$df[2L], " degrees of freedom", sep = "")
  if (x$nobs < x$n) {
    cat(" (", x$n - x$nobs, " points with zero weight)", sep = "")
  }
  cat("\n")
  cat("Cost (half the RSS): ", format(x$cost, digits = digits), "\n", sep = "")
  cat(describe_active(x$n_active, x$p, x$add_constant), "\n", sep = "")
  if (!is.null(x$diagnostics)) {
    d <- x$diagnostics
    cat("Residual runs in grid order: ", d$runs, " (", format(d$expected,
        digits = digits), " expected), z = ", format(d$z, digits = 3),
        ", p ", sub("^([^<])", "= \\1", format.pval(d$p.value, digits = 3)),
        "; lag-1 autocorrelation ", format(d$lag1, digits = 3), "\n",
        sep = "")
  }
  cat(x$outcome, "\n", sep = "")
  for (note in x$notes) cat(note, "\n", sep = "")
  if (length(x$start_costs) > 1L) {
    rng <- range(x$start_costs, na.rm = TRUE)
    cat("Starts: ", length(x$start_costs), ", best is start ", x$best_start,
        " (costs from ", format(rng[1L], digits = digits), " to ",
        format(rng[2L], digits = digits), ")\n", sep = "")
  }
  cat("\n")
  invisible(x)
}

print.wl2_many <- function(x, digits = max(3L, getOption("digits") - 3L),
                           ...) {
  n_curves <- length(x$cost)
  cat("\nCall:\n", paste(deparse(x$call), collapse = "\n"), "\n\n", sep = "")
  sizes <- if (is.null(x$long)) length(x$grid) else range(x$long$n)
  points <- if (sizes[1L] == sizes[length(sizes)]) sizes[1L] else
    paste(sizes[1L], "to", sizes[2L])
  spec <- x$spec
  cat(n_curves, " curves of ", points, " points, ",
      describe_terms(spec_family(spec), spec$k),
      if (spec$add_constant) " and a constant",
      if (has_shape(spec$power)) paste0(", shape power ", spec$power), "\n",
      sep = "")
  cat(describe_search(spec))
  n_starts <- ncol(x$start_costs)
  if (n_starts > 1L) {
    cat("Best of ", n_starts, " starts ", if (x$per_curve) "per curve"
        else "shared by all curves", "\n", sep = "")
  }
  fitted <- n_curves - x$n_skipped - x$n_failed
  cat("Converged: ", sum(x$converged), " of ", fitted, " fitted curves\n",
      sep = "")
  pole <- pole_subject(spec)
  if (!is.null(pole)) {
    cat("With ", pole, " in the grid's range: ",
        sum(x[["pole"]], na.rm = TRUE), "; with", sep = "")
  } else {
    cat("With")
  }
  cat(" a log-rate past the clamp: ", sum(x[["clamped"]], na.rm = TRUE),
      " (see ", if (!is.null(pole)) "$pole, ", "$clamped)\n", sep = "")
  if (x$n_skipped > 0L) {
    first <- x$skipped$curve[1L]
    cat("Skipped: ", x$n_skipped, " (curve ",
        if (is.character(first)) paste0("'", first, "'") else first, ": ",
        x$skipped$reason[1L], if (x$n_skipped > 1L) ", ...",
        "); see $skipped\n", sep = "")
  }
  if (x$n_failed > 0L) {
    cat("Failed: ", x$n_failed, " (", x$failed$reason[1L],
        "); see $failed\n", sep = "")
  }
  # The most frequent first.
  codes <- sort(table(x$stop_code), decreasing = TRUE)
  cat("How the searches ended: ",
      paste0(names(codes), " ", as.integer(codes), collapse = ", "), "\n",
      sep = "")
  if (fitted > 0L) {
    cat("Cost (half the RSS) across curves:\n")
    not_fitted <- c("non_finite_data", "worker_failed")
    print(summary(x$cost[!x$stop_code %in% not_fitted]), digits = digits)
  }
  cat("\n")
  invisible(x)
}

# What was given as the model weight (part of the model, multiplying it)
# and as the statistical weights (of the squared residuals): the two names
# differ by one letter, and a swap fits another model without an error, so
# print() and summary() say which is which.
describe_weights <- function(x) {
  given <- function(what) {
    if (!is.null(x$formula)) return(x$data_names[[what]])
    e <- if (is.call(x$call)) x$call[[what]]
    if (is.null(e)) NA_character_ else deparse1(e)
  }
  text <- function(expr, values) {
    same <- all(values == values[1L])
    if (is.na(expr) && same && values[1L] == 1) return("none (all 1)")
    range <- if (same) paste0("constant ", format(values[1L], digits = 4L))
             else paste0("from ", format(min(values), digits = 4L), " to ",
                         format(max(values), digits = 4L))
    if (is.na(expr)) range else paste0(expr, " (", range, ")")
  }
  c(paste0("Model weight (multiplies the model): ",
           text(given("weight"), x$weight)),
    paste0("Statistical weights (of the squared residuals): ",
           text(given("weights"), x$weights)))
}

# A line naming the search of a specification, only where it is not the
# default.  Finite bounds are searched by the bounded search whatever the
# control names.
describe_search <- function(spec) {
  control <- spec$control
  if (any(is.finite(c(spec$constraints$lower, spec$constraints$upper)))) {
    paste0("Search: bounded (projected Levenberg-Marquardt within 'lower' ",
           "and 'upper')\n")
  } else if (control_search(control) == "trust") {
    "Search: trust region (wl2_control(search = \"trust\"))\n"
  } else {
    character()
  }
}
