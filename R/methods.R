# Methods of the wl2_fit class.

print.wl2_fit <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  cat("\nCall:\n", paste(deparse(x$call), collapse = "\n"), "\n\n", sep = "")
  cat(describe_fit(x), "\n", sep = "")
  cat(describe_active(x$n_active, length(x$c), x$add_constant), "\n", sep = "")
  cat("Cost (half the residual sum of squares): ",
      format(x$cost, digits = digits), "\n", sep = "")
  if (length(x$start_costs) > 1L) {
    cat("Best of ", length(x$start_costs), " starts (start ", x$best_start,
        ")\n", sep = "")
  }
  cat("\nCoefficients:\n")
  print.default(coef(x), digits = digits, print.gap = 2L)
  if (x$k > 0L) {
    cat("\nRates:\n")
    rates <- x$rates
    names(rates) <- paste0("term", seq_along(rates))
    print.default(rates, digits = digits, print.gap = 2L)
  }
  if (!is.null(x$shape)) {
    cat("\nShape parameter: ", format(x$shape, digits = digits), "\n",
        sep = "")
  }
  cat("\n")
  invisible(x)
}

describe_fit <- function(x) {
  paste0(length(x$grid), " points, ", x$k, " rational ",
         if (x$k == 1L) "term" else "terms",
         if (x$add_constant) " and a constant", ", power ", x$power,
         if (x$power < 1L) " (no shape factor)")
}

describe_active <- function(n_active, p, add_constant) {
  paste0("Active terms: ", n_active, " of ", p,
         if (add_constant) " (the constant counts as one)")
}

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

coef.wl2_fit <- function(object, ...) {
  out <- object$c
  names(out) <- coef_names(length(out), object$add_constant)
  out
}

fitted.wl2_fit <- function(object, ...) object$fitted.values

residuals.wl2_fit <- function(object, ...) object$residuals

predict.wl2_fit <- function(object, grid, weight, type = c("response", "terms"),
                            ...) {
  type <- match.arg(type)
  if (missing(grid)) {
    if (!missing(weight)) fail("'weight' is given without 'grid'")
    grid <- object$grid
    weight <- object$weight
  } else {
    if (!is.numeric(grid)) fail("'grid' must be a numeric vector")
    if (missing(weight)) weight <- rep(1, length(grid))
    check_data(weight, "weight", length(grid))
    grid <- as.double(grid)
    weight <- as.double(weight)
  }
  if (type == "terms") {
    wl2_terms(grid, weight, object$theta, object$c, object$power,
              object$add_constant)
  } else {
    wl2_evaluate(grid, weight, object$theta, object$c, object$power,
                 object$add_constant)
  }
}

plot.wl2_fit <- function(x, terms = TRUE, legend = TRUE,
                         xlab = "grid", ylab = "target",
                         main = "wl2 fit", ...) {
  o <- order(x$grid)
  gx <- x$grid[o]
  parts <- predict(x, type = "terms")[o, x$c > 0, drop = FALSE]
  shown <- if (terms) parts else parts[, 0L, drop = FALSE]
  ylim <- range(c(x$target, x$fitted.values, shown), finite = TRUE)
  graphics::plot(gx, x$target[o], xlab = xlab, ylab = ylab, main = main,
                 ylim = ylim, pch = 16, cex = 0.5, col = "grey50", ...)
  graphics::lines(gx, x$fitted.values[o], lwd = 2, col = "black")
  cols <- grDevices::hcl.colors(max(1L, ncol(shown)), "Dark 3")
  for (j in seq_len(ncol(shown))) {
    graphics::lines(gx, shown[, j], lty = 2, lwd = 1.5, col = cols[j])
  }
  if (legend) {
    graphics::legend("topleft", bty = "n",
                     legend = c("data", "fit", colnames(shown)),
                     col = c("grey50", "black", cols[seq_len(ncol(shown))]),
                     pch = c(16, NA, rep(NA, ncol(shown))),
                     lty = c(NA, 1, rep(2, ncol(shown))),
                     lwd = c(NA, 2, rep(1.5, ncol(shown))))
  }
  invisible(x)
}
