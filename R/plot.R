# plot() of a fit: the data with the fitted curve, its confidence band and
# each active term, and residual diagnostics.
#
# Panels, by name or number: "fitted" (1) residuals against fitted values,
# "qq" (2) normal QQ of the standardized residuals, "scale" (3)
# scale-location, as plot.lm() numbers these three; then this package's
# own, which plot.lm() does not have: "grid" (4) residuals against the
# grid, "acf" (5) the autocorrelation of the residuals in grid order (a
# lack of fit shows as runs of one sign), "fit" (6) the fit.  Each panel's
# title names it, so a 4 or 5 read as plot.lm()'s Cook's distance is
# visibly another plot.  The residuals are the weighted ones,
# sqrt(weights) * (target - fitted), at the points of non-zero weight;
# standardized, they are divided by sigma sqrt(1 - h), h the leverage
# (hatvalues()).

panel_names <- c("fitted", "qq", "scale", "grid", "acf", "fit")

plot.wl2_fit <- function(x, which = "fit", terms = TRUE, legend = TRUE,
                         band = TRUE, level = 0.95, xlab = NULL,
                         ylab = NULL, main = NULL,
                         ask = length(which) > 1L &&
                           prod(graphics::par("mfcol")) < length(which) &&
                           grDevices::dev.interactive(),
                         id.n = 3L, # nolint: object_name_linter.
                         labels.id = NULL, # nolint: object_name_linter.
                         ...) {
  panels <- plot_panels(which)
  check_flag(band, "band")
  check_level(level)
  if (!is.numeric(id.n) || length(id.n) != 1L || !is.finite(id.n) ||
      id.n < 0) {
    fail("'id.n' must be a single number >= 0 (points to label)")
  }
  ids <- point_labels(x, labels.id)
  if (ask) {
    old <- grDevices::devAskNewPage(TRUE)
    on.exit(grDevices::devAskNewPage(old))
  }
  for (panel in panels) {
    labels <- list(xlab = xlab, ylab = ylab, main = main)
    if (panel == "fit") {
      plot_fit(x, terms, legend, band, level, labels, list(...))
    } else {
      plot_diagnostic(x, panel, labels, as.integer(id.n), ids, list(...))
    }
  }
  invisible(x)
}

# 'which' as panel names, from names or plot.lm()-style numbers.
plot_panels <- function(which) {
  if (is.numeric(which) && length(which) && !anyNA(which) &&
      all(which %in% seq_along(panel_names))) {
    return(panel_names[which])
  }
  if (is.character(which) && length(which) && all(which %in% panel_names)) {
    return(which)
  }
  fail("'which' must name panels, or give their numbers: \"fitted\" (1) ",
       "residuals against fitted, \"qq\" (2) normal QQ, \"scale\" (3) ",
       "scale-location, \"grid\" (4) residuals against the grid, ",
       "\"acf\" (5) residual autocorrelation, \"fit\" (6) the fit")
}

# The labels of the fit's points, for the extreme points that the
# diagnostic panels name: the caller's, else the data's row names (a
# formula fit's), else the points' numbers.
point_labels <- function(x, labels) {
  n <- length(x$grid)
  if (is.null(labels)) {
    labels <- if (!is.null(x$rows) && length(x$rows) == n) {
      as.character(x$rows)
    } else {
      as.character(seq_len(n))
    }
  }
  if (length(labels) != n) {
    fail("'labels.id' must have one label per point of the fit (", n, ")")
  }
  as.character(labels)
}

# A graphics call with the panel's own settings, the caller's graphical
# parameters taking precedence over them.
draw_with <- function(fun, own, dots) {
  do.call(fun, utils::modifyList(own, dots))
}

# The names of the grid and the target as the fit was given them: a
# formula's variables, or the vectors' names in the call.
axis_names <- function(x) {
  name <- function(what) {
    if (!is.null(x$formula)) return(data_name(x, what))
    e <- if (is.call(x$call)) x$call[[what]]
    text <- if (is.name(e) || is.call(e)) deparse1(e) else ""
    if (nzchar(text) && nchar(text) <= 30L) text else what
  }
  list(grid = name("grid"), target = name("target"))
}

# Where to draw the fitted curve.  The model weight multiplies the model,
# so a curve between the data's points needs the weight there: a weight
# the same at every point is that value everywhere; a formula fit's weight
# written in the grid's variable alone (weight = 1 + x) is evaluated on the
# fine grid, as predict() evaluates it in new data.  Any other weight is
# known only at the data, and the curve is drawn there alone, its points
# marked.
curve_points <- function(x, count = 400L) {
  r <- range(x$grid)
  fine <- seq(r[1L], r[2L], length.out = count)
  if (r[1L] < r[2L]) {
    if (all(x$weight == x$weight[1L])) {
      return(list(grid = fine, weight = rep(x$weight[1L], count),
                  fine = TRUE))
    }
    if (!is.null(x$formula)) {
      g <- data_name(x, "grid")
      w <- data_name(x, "weight")
      if (is.name(str2lang(g)) && !is.na(w) &&
          all(all.vars(str2lang(w)) %in% g)) {
        frame <- stats::setNames(data.frame(fine), g)
        weight <- tryCatch(newdata_column(x, frame, w),
                           error = function(e) NULL)
        if (is.numeric(weight) && length(weight) %in% c(1L, count) &&
            all(is.finite(weight))) {
          return(list(grid = fine, weight = rep_len(as.double(weight), count),
                      fine = TRUE))
        }
      }
    }
  }
  o <- order(x$grid)
  list(grid = x$grid[o], weight = x$weight[o], fine = FALSE)
}

# The data, the fitted curve with its confidence band, and each active
# term.  The points are drawn last, over the band.
plot_fit <- function(x, terms, legend, band, level, labels, dots) {
  at <- curve_points(x)
  parts <- predict(x, grid = at$grid, weight = at$weight, type = "terms")
  parts <- parts[, linear_coef(x) > 0, drop = FALSE]
  shown <- if (terms) parts else parts[, 0L, drop = FALSE]
  curve <- predict(x, grid = at$grid, weight = at$weight)
  limits <- NULL
  if (band && any(free_params(x))) {
    limits <- suppressWarnings(predict(x, grid = at$grid, weight = at$weight,
                                       interval = "confidence",
                                       level = level))
    if (!all(is.finite(limits))) limits <- NULL
  }
  # A pole among the data would stretch the axis to the curve's spike.
  drawn <- if (isTRUE(x$pole)) NULL else c(curve, shown, limits)
  ylim <- range(c(x$target, x$fitted.values, drawn), finite = TRUE)
  names <- axis_names(x)
  point_style <- c("pch", "col", "cex", "bg", "lwd")
  draw_with(graphics::plot,
       list(x = x$grid, y = x$target, type = "n",
            xlab = or_else(labels$xlab, names$grid),
            ylab = or_else(labels$ylab, names$target),
            main = or_else(labels$main, "Fit"), ylim = ylim),
       dots[setdiff(names(dots), point_style)])
  band_col <- grDevices::adjustcolor("grey60", 0.4)
  cols <- grDevices::hcl.colors(max(1L, ncol(shown)), "Dark 3")
  if (at$fine) {
    if (!is.null(limits)) {
      graphics::polygon(c(at$grid, rev(at$grid)),
                        c(limits[, "lwr"], rev(limits[, "upr"])),
                        col = band_col, border = NA)
    }
    graphics::lines(at$grid, curve, lwd = 2, col = "black")
    for (j in seq_len(ncol(shown))) {
      graphics::lines(at$grid, shown[, j], lty = 2, lwd = 1.5, col = cols[j])
    }
  } else {
    # Known only at the data: each point's fitted value and band, no line
    # between points whose weights differ.
    if (!is.null(limits)) {
      graphics::segments(at$grid, limits[, "lwr"], at$grid, limits[, "upr"],
                         col = band_col, lwd = 6, lend = 1)
    }
    for (j in seq_len(ncol(shown))) {
      graphics::points(at$grid, shown[, j], pch = 3, cex = 0.7, col = cols[j])
    }
    graphics::points(at$grid, curve, pch = 4, lwd = 2, cex = 0.9)
  }
  style <- utils::modifyList(list(pch = 21, col = "black", bg = "grey70",
                                  cex = 0.9),
                             dots[intersect(names(dots), point_style)])
  draw_with(graphics::points, c(list(x = x$grid, y = x$target), style), list())
  if (legend) {
    fit_legend(at$fine, !is.null(limits), level, colnames(shown), cols,
               band_col, style, legend_corner(x$grid, x$target))
  }
}

# The upper corner the data leave free: the right one where the data are
# higher at the grid's start than at its end (a decay), else the left.
legend_corner <- function(grid, target) {
  ends <- stats::quantile(grid, c(0.25, 0.75), names = FALSE)
  falls <- mean(target[grid <= ends[1L]]) > mean(target[grid >= ends[2L]])
  if (isTRUE(falls)) "topright" else "topleft"
}

# The fit panel's legend: the data in their style, the fit (a line, or
# crosses at the data's points), the band, and each term.
fit_legend <- function(fine, has_band, level, terms, cols, band_col, style,
                       corner) {
  k <- length(terms)
  graphics::legend(
    corner, bty = "n",
    legend = c("data", if (fine) "fit" else
                 "fit at the data's points (the weight varies)",
               if (has_band) paste0(100 * level, " % confidence band"),
               terms),
    col = c(style$col[1L], "black", if (has_band) band_col, cols[seq_len(k)]),
    pt.bg = c(style$bg[1L], rep(NA, 1L + has_band + k)),
    pch = c(style$pch[1L], if (fine) NA else 4, if (has_band) 15,
            rep(if (fine) NA else 3, k)),
    pt.cex = c(1, 1, if (has_band) 2, rep(1, k)),
    lty = c(NA, if (fine) 1 else NA, if (has_band) NA,
            rep(if (fine) 2 else NA, k)),
    lwd = c(NA, 2, if (has_band) NA, rep(1.5, k)))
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
  out <- list(grid = x$grid[use], fitted = x$fitted.values[use], resid = e,
              id = use)
  if (standardized) {
    h <- suppressWarnings(leverages(x))
    out$std <- e / (sigma(x) * sqrt(1 - h[use]))
  }
  out
}

plot_diagnostic <- function(x, panel, labels, id_n, ids, dots) {
  d <- residual_diagnostics(x, standardized = panel %in% c("qq", "scale"))
  title <- c(fitted = "Residuals vs Fitted", qq = "Normal Q-Q",
             scale = "Scale-Location", grid = "Residuals vs grid",
             acf = "Residual autocorrelation")[[panel]]
  main <- or_else(labels$main, title)
  smooth <- function(u, v) {
    ok <- is.finite(u) & is.finite(v)
    if (sum(ok) > 3L) {
      graphics::lines(stats::lowess(u[ok], v[ok]), col = "red")
    }
  }
  # plot.lm()'s labels: the id.n points of largest absolute residual.
  label <- function(u, v, size) {
    top <- utils::head(order(-abs(size)), min(id_n, length(size)))
    if (length(top)) {
      graphics::text(u[top], v[top], ids[d$id[top]], cex = 0.75,
                     pos = ifelse(u[top] < mean(range(u)), 4, 2),
                     xpd = TRUE)
    }
  }
  if (panel %in% c("fitted", "grid")) {
    u <- if (panel == "fitted") d$fitted else d$grid
    draw_with(graphics::plot,
         list(x = u, y = d$resid, main = main,
              xlab = or_else(labels$xlab, if (panel == "fitted")
                "Fitted values" else axis_names(x)$grid),
              ylab = or_else(labels$ylab, "Residuals")), dots)
    graphics::abline(h = 0, lty = 3, col = "grey")
    smooth(u, d$resid)
    label(u, d$resid, d$resid)
  } else if (panel == "qq") {
    q <- draw_with(stats::qqnorm,
              list(y = d$std, main = main,
                   ylab = or_else(labels$ylab, "Standardized residuals"),
                   xlab = or_else(labels$xlab, "Theoretical Quantiles")),
              dots)
    stats::qqline(d$std, lty = 3, col = "grey50")
    label(q$x, q$y, d$std)
  } else if (panel == "scale") {
    root <- sqrt(abs(d$std))
    draw_with(graphics::plot,
         list(x = d$fitted, y = root, main = main,
              xlab = or_else(labels$xlab, "Fitted values"),
              ylab = or_else(labels$ylab, expression(
                sqrt(abs("Standardized residuals"))))), dots)
    smooth(d$fitted, root)
    label(d$fitted, root, d$std)
  } else {
    draw_with(stats::acf,
         list(x = d$resid, main = main, xlab = or_else(labels$xlab, "Lag"),
              ylab = or_else(labels$ylab, "ACF"),
              na.action = stats::na.pass), dots)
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
