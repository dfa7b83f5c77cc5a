# plot() of a fit: the data, the fitted curve and each active term.

plot.wl2_fit <- function(x, terms = TRUE, legend = TRUE,
                         xlab = "grid", ylab = "target",
                         main = "wl2 fit", ...) {
  o <- order(x$grid)
  gx <- x$grid[o]
  # The fit's points themselves, not padded for na.exclude.
  parts <- predict(x, grid = x$grid, weight = x$weight, type = "terms")
  parts <- parts[o, linear_coef(x) > 0, drop = FALSE]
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
