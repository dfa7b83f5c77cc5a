# Methods of the wl2_fit class.

print.wl2_fit <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  cat("\nCall:\n", paste(deparse(x$call), collapse = "\n"), "\n\n", sep = "")
  cat(describe_fit(x), "\n", sep = "")
  cat(describe_active(x$n_active, length(x$c), x$add_constant), "\n", sep = "")
  cat("Cost (half the residual sum of squares): ",
      format(x$cost, digits = digits), "\n", sep = "")
  cat(describe_outcome(x), "\n", sep = "")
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

# How the chosen fit ended, as one sentence for print() and summary():
# "Converged: relative decrease below ftol after 7 steps, 9 evaluations" or
# "Not converged: evaluation limit (max_evals = 500) reached".
describe_outcome <- function(fit) {
  paste0(if (isTRUE(fit$converged)) "Converged: " else "Not converged: ",
         outcome_reason(fit))
}

# "1 step", "9 evaluations".
count <- function(n, noun) paste0(n, " ", noun, if (n != 1L) "s")

outcome_reason <- function(fit) {
  counts <- paste0(" after ", count(fit$iterations, "step"), ", ",
                   count(fit$evaluations, "evaluation"))
  limit <- function(name) {
    format(fit$control[[name]], scientific = FALSE)
  }
  reason <- switch(
    fit$stop_code,
    ftol = paste0("relative decrease below ftol", counts),
    xtol = paste0("step below xtol", counts),
    max_evals = paste0("evaluation limit (max_evals = ", limit("max_evals"),
                       ") reached"),
    max_iter = paste0("iteration limit (max_iter = ", limit("max_iter"),
                      ") reached"),
    damping = paste0("no step lowers the cost any more (damping limit)",
                     counts),
    no_search = "nothing to search (no parameters, or a limit below 1)",
    paste0(fit$stop_message, counts))
  if (is.finite(fit$cost)) return(reason)
  paste0("the cost is ", format(fit$cost), " (the search ended on ", reason,
         ")")
}

# What to change in the call when the search ended without converging.
outcome_remedy <- function(fit) {
  switch(
    fit$stop_code,
    max_evals = "raise max_evals in wl2_control()",
    max_iter = "raise max_iter in wl2_control()",
    damping = paste0("if the fit is at its minimum, raise ftol or xtol in ",
                     "wl2_control() so that it ends there; otherwise try ",
                     "other starts (see wl2_starts())"),
    "check the control values and the starts")
}

describe_active <- function(n_active, p, add_constant) {
  paste0("Active terms: ", n_active, " of ", p,
         if (add_constant) " (the constant counts as one)")
}

coef.wl2_fit <- function(object, ...) {
  out <- object$c
  names(out) <- coef_names(length(out), object$add_constant)
  out
}

fitted.wl2_fit <- function(object, ...) object$fitted.values

# "pearson" residuals are scaled by the square roots of the statistical
# weights, so their squares sum to twice the cost.
residuals.wl2_fit <- function(object, type = c("response", "pearson"), ...) {
  type <- match.arg(type)
  if (type == "pearson") {
    return(sqrt(object$weights) * object$residuals)
  }
  object$residuals
}

# The formula of a formula fit; for the vector interface, target ~ grid in
# the call's own words.
formula.wl2_fit <- function(x, ...) {
  if (!is.null(x$formula)) return(x$formula)
  side <- function(name) {
    e <- x$call[[name]]
    if (is.name(e) || is.call(e)) e else as.name(name)
  }
  stats::as.formula(call("~", side("target"), side("grid")),
                    env = parent.frame())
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
