# summary() of a fit and its printed form, laid out as summary.nls lays out
# its own: a table of estimates with standard errors, t values and p values,
# then the residual standard error on its degrees of freedom.

summary.wl2_fit <- function(object, ...) {
  est <- all_estimates(object)
  se <- std_errors(object)
  df <- df.residual(object)
  tval <- est / se
  table <- cbind(Estimate = est, "Std. Error" = se, "t value" = tval,
                 "Pr(>|t|)" = 2 * stats::pt(-abs(tval), df))
  structure(
    list(call = object$call,
         description = describe_fit(object),
         outcome = describe_outcome(object),
         cost = object$cost,
         rss = deviance(object),
         sigma = sigma(object),
         df = c(n_free(object), df),
         n = length(object$grid),
         nobs = nobs(object),
         n_active = object$n_active,
         add_constant = object$add_constant,
         coefficients = table,
         derived = derived_table(object, est, se),
         fixed = param_names(object)[!free_params(object)],
         p = length(object$c),
         power = object$power,
         start_costs = object$start_costs,
         best_start = object$best_start),
    class = "summary.wl2_fit")
}

# The rates and the shape parameter, with standard errors by the delta
# method: d exp(v) / dv = exp(v), d logistic(t) / dt = a (1 - a).
derived_table <- function(object, est, se) {
  lr <- paste0("lograte", seq_len(object$k))
  rows <- cbind(Estimate = object$rates,
                "Std. Error" = object$rates * se[lr])
  rownames(rows) <- paste0("rate", seq_len(object$k))
  if (!is.null(object$shape)) {
    a <- object$shape
    rows <- rbind(rows, shape = c(a, a * (1 - a) * se[["logit_shape"]]))
  }
  rows
}

# printCoefmat()'s argument name.
print.summary.wl2_fit <- function(x,
                                  digits = max(3L, getOption("digits") - 3L),
                                  signif.stars = # nolint: object_name_linter.
                                    getOption("show.signif.stars"),
                                  ...) {
  cat("\nCall:\n", paste(deparse(x$call), collapse = "\n"), "\n\n", sep = "")
  cat(x$description, "\n\n", sep = "")
  cat("Parameters:\n")
  stats::printCoefmat(x$coefficients, digits = digits,
                      signif.stars = signif.stars, na.print = "NA", ...)
  if (length(x$fixed)) {
    cat("Not estimated (held at 0 by the nonnegativity constraint, or the ",
        "log-rate of such a term): ", paste(x$fixed, collapse = ", "), "\n",
        sep = "")
  }
  cat("\nRates", if (x$power >= 1L) " and shape",
      " (standard errors by the delta method):\n", sep = "")
  print.default(format(x$derived, digits = digits), quote = FALSE,
                right = TRUE)
  if (x$power >= 1L) cat("Power of the shape factor: ", x$power, "\n", sep = "")
  cat("\nResidual standard error: ", format(x$sigma, digits = digits),
      " on ", x$df[2L], " degrees of freedom", sep = "")
  if (x$nobs < x$n) {
    cat(" (", x$n - x$nobs, " points with zero weight)", sep = "")
  }
  cat("\n")
  cat("Cost (half the RSS): ", format(x$cost, digits = digits), "\n", sep = "")
  cat(describe_active(x$n_active, x$p, x$add_constant), "\n", sep = "")
  cat(x$outcome, "\n", sep = "")
  if (length(x$start_costs) > 1L) {
    rng <- range(x$start_costs, na.rm = TRUE)
    cat("Starts: ", length(x$start_costs), ", best is start ", x$best_start,
        " (costs from ", format(rng[1L], digits = digits), " to ",
        format(rng[2L], digits = digits), ")\n", sep = "")
  }
  cat("\n")
  invisible(x)
}
