# summary() of a fit and its printed form.

summary.wl2_fit <- function(object, ...) {
  p <- length(object$c)
  k <- object$k
  table <- data.frame(
    coefficient = object$c,
    log_rate = c(log_rates(object$theta, object$power),
                 rep(NA_real_, p - k)),
    rate = c(object$rates, rep(NA_real_, p - k)),
    active = object$c > 0,
    row.names = coef_names(p, object$add_constant))
  structure(
    list(call = object$call,
         description = describe_fit(object),
         cost = object$cost,
         rss = sum(object$residuals^2),
         n = length(object$grid),
         n_active = object$n_active,
         add_constant = object$add_constant,
         coefficients = table,
         shape = object$shape,
         shape_logit = if (!is.null(object$shape)) object$theta[1L],
         power = object$power,
         start_costs = object$start_costs,
         best_start = object$best_start),
    class = "summary.wl2_fit")
}

print.summary.wl2_fit <- function(x, digits = max(3L, getOption("digits") - 3L),
                                  ...) {
  cat("\nCall:\n", paste(deparse(x$call), collapse = "\n"), "\n\n", sep = "")
  cat(x$description, "\n\n", sep = "")
  cat("Cost (half the RSS): ", format(x$cost, digits = digits), "\n", sep = "")
  cat("Residual sum of squares: ", format(x$rss, digits = digits),
      " on ", x$n, " points\n", sep = "")
  cat(describe_active(x$n_active, nrow(x$coefficients), x$add_constant), "\n",
      sep = "")
  if (length(x$start_costs) > 1L) {
    rng <- range(x$start_costs, na.rm = TRUE)
    cat("Starts: ", length(x$start_costs), ", best is start ", x$best_start,
        " (costs from ", format(rng[1L], digits = digits), " to ",
        format(rng[2L], digits = digits), ")\n", sep = "")
  }
  cat("\nCoefficients:\n")
  print(x$coefficients, digits = digits)
  if (!is.null(x$shape)) {
    cat("\nShape parameter: ", format(x$shape, digits = digits),
        " (logit ", format(x$shape_logit, digits = digits), ", power ",
        x$power, ")\n", sep = "")
  }
  cat("\n")
  invisible(x)
}
