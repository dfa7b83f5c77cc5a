# plot() of a fit: the data with the fitted curve, its confidence band and
# each active term, and the residual diagnostics plot.lm() users know.
#
# Panels, by number: 1 residuals against fitted values, 2 normal QQ of the
# standardized residuals, 3 scale-location, as plot.lm() numbers them;
# 4 residuals against the grid; 5 the autocorrelation of the residuals in
# grid order (a lack of fit shows as runs of one sign); 6 the fit.  The
# residuals are the weighted ones, sqrt(weights) * (target - fitted), at
# the points of non-zero weight; standardized, they are divided by
# sigma sqrt(1 - h), h the leverage (hatvalues()).

plot.wl2_fit <- function(x, which = 6L, terms = TRUE, legend = TRUE,
                         band = TRUE, level = 0.95, xlab = NULL,
                         ylab = NULL, main = NULL,
                         ask = length(which) > 1L &&
                           prod(graphics::par("mfcol")) < length(which) &&
                           grDevices::dev.interactive(), ...) {
  if (!is.numeric(which) || !length(which) || anyNA(which) ||
      !all(which %in% 1:6)) {
    fail("'which' must be panel numbers from 1 to 6: 1 residuals against ",
         "fitted, 2 normal QQ, 3 scale-location, 4 residuals against the ",
         "grid, 5 residual autocorrelation, 6 the fit")
  }
  check_flag(band, "band")
  check_level(level)
  if (ask) {
    old <- grDevices::devAskNewPage(TRUE)
    on.exit(grDevices::devAskNewPage(old))
  }
  for (panel in which) {
    labels <- list(xlab = xlab, ylab = ylab, main = main)
    if (panel == 6L) {
      plot_fit(x, terms, legend, band, level, labels, ...)
    } else {
      plot_diagnostic(x, panel, labels, ...)
    }
  }
  invisible(x)
}

# The data, the fitted curve with its confidence band, and each active
# term.
plot_fit <- function(x, terms, legend, band, level, labels, ...) {
  o <- order(x$grid)
  gx <- x$grid[o]
  # The fit's points themselves, not padded for na.exclude.
  at <- list(grid = x$grid, weight = x$weight)
  parts <- predict(x, grid = at$grid, weight = at$weight, type = "terms")
  parts <- parts[o, linear_coef(x) > 0, drop = FALSE]
  shown <- if (terms) parts else parts[, 0L, drop = FALSE]
  limits <- NULL
  if (band && any(free_params(x))) {
    limits <- suppressWarnings(predict(x, grid = at$grid, weight = at$weight,
                                       interval = "confidence",
                                       level = level))[o, , drop = FALSE]
    if (!all(is.finite(limits))) limits <- NULL
  }
  ylim <- range(c(x$target, x$fitted.values, shown, limits), finite = TRUE)
  graphics::plot(gx, x$target[o], xlab = or_else(labels$xlab, "grid"),
                 ylab = or_else(labels$ylab, "target"),
                 main = or_else(labels$main, "wl2 fit"), ylim = ylim,
                 pch = 16, cex = 0.5, col = "grey50", ...)
  if (!is.null(limits)) {
    graphics::polygon(c(gx, rev(gx)), c(limits[, "lwr"], rev(limits[, "upr"])),
                      col = grDevices::adjustcolor("grey60", 0.4),
                      border = NA)
  }
  graphics::lines(gx, x$fitted.values[o], lwd = 2, col = "black")
  cols <- grDevices::hcl.colors(max(1L, ncol(shown)), "Dark 3")
  for (j in seq_len(ncol(shown))) {
    graphics::lines(gx, shown[, j], lty = 2, lwd = 1.5, col = cols[j])
  }
  if (legend) {
    has_band <- !is.null(limits)
    graphics::legend(
      "topleft", bty = "n",
      legend = c("data", "fit",
                 if (has_band) paste0(100 * level, " % confidence band"),
                 colnames(shown)),
      col = c("grey50", "black",
              if (has_band) grDevices::adjustcolor("grey60", 0.4),
              cols[seq_len(ncol(shown))]),
      pch = c(16, NA, if (has_band) 15, rep(NA, ncol(shown))),
      pt.cex = c(1, 1, if (has_band) 2, rep(1, ncol(shown))),
      lty = c(NA, 1, if (has_band) NA, rep(2, ncol(shown))),
      lwd = c(NA, 2, if (has_band) NA, rep(1.5, ncol(shown))))
  }
}

# A label the caller gave, else the panel's own.
or_else <- function(a, b) if (is.null(a)) b else a

# The residual quantities the diagnostic panels and the summary's
# diagnostics read, at the points of non-zero weight in grid order; the
# standardized residuals (a model evaluation and a factorisation for the
# leverages) only when asked for.
residual_diagnostics <- function(x, standardized = TRUE) {
  use <- which(x$weights != 0)
  use <- use[order(x$grid[use])]
  e <- weighted_residuals(x, use)
  out <- list(grid = x$grid[use], fitted = x$fitted.values[use], resid = e)
  if (standardized) {
    h <- suppressWarnings(leverages(x))
    out$std <- e / (sigma(x) * sqrt(1 - h[use]))
  }
  out
}

plot_diagnostic <- function(x, panel, labels, ...) {
  d <- residual_diagnostics(x, standardized = panel %in% 2:3)
  title <- c("Residuals vs Fitted", "Normal Q-Q", "Scale-Location",
             "Residuals vs grid", "Residual autocorrelation")[panel]
  main <- or_else(labels$main, title)
  smooth <- function(u, v) {
    ok <- is.finite(u) & is.finite(v)
    if (sum(ok) > 3L) {
      graphics::lines(stats::lowess(u[ok], v[ok]), col = "red")
    }
  }
  if (panel == 1L || panel == 4L) {
    u <- if (panel == 1L) d$fitted else d$grid
    graphics::plot(u, d$resid, main = main,
                   xlab = or_else(labels$xlab, if (panel == 1L)
                     "Fitted values" else "grid"),
                   ylab = or_else(labels$ylab, "Residuals"), ...)
    graphics::abline(h = 0, lty = 3, col = "grey")
    smooth(u, d$resid)
  } else if (panel == 2L) {
    stats::qqnorm(d$std, main = main,
                  ylab = or_else(labels$ylab, "Standardized residuals"),
                  xlab = or_else(labels$xlab, "Theoretical Quantiles"),
                  ...)
    stats::qqline(d$std, lty = 3, col = "grey50")
  } else if (panel == 3L) {
    root <- sqrt(abs(d$std))
    graphics::plot(d$fitted, root, main = main,
                   xlab = or_else(labels$xlab, "Fitted values"),
                   ylab = or_else(labels$ylab, expression(
                     sqrt(abs("Standardized residuals")))), ...)
    smooth(d$fitted, root)
  } else {
    stats::acf(d$resid, main = main, xlab = or_else(labels$xlab, "Lag"),
               ylab = or_else(labels$ylab, "ACF"),
               na.action = stats::na.pass, ...)
  }
}

# The runs test of the residuals' signs in grid order (Wald and
# Wolfowitz, normal approximation): a model that misses the curve's shape
# leaves long runs of one sign, so too few runs, where independent errors
# give about 2 n1 n2 / N + 1.  With the lag-one autocorrelation of the
# residuals beside it.  NULL with fewer than two of either sign.
runs_test <- function(x) {
  d <- residual_diagnostics(x, standardized = FALSE)
  e <- d$resid[is.finite(d$resid) & d$resid != 0]
  pos <- e > 0
  n1 <- sum(pos)
  n2 <- sum(!pos)
  if (n1 < 2L || n2 < 2L) return(NULL)
  total <- n1 + n2
  runs <- 1L + sum(pos[-1L] != pos[-total])
  expected <- 2 * n1 * n2 / total + 1
  variance <- 2 * n1 * n2 * (2 * n1 * n2 - total) / (total^2 * (total - 1))
  z <- (runs - expected) / sqrt(variance)
  centred <- e - mean(e)
  list(runs = runs, expected = expected, z = z,
       p.value = 2 * stats::pnorm(-abs(z)),
       lag1 = sum(centred[-1L] * centred[-total]) / sum(centred^2))
}
