# Tables of results: broom's tidy(), glance() and augment() for both result
# classes (wl2_fit, wl2_many), through the generics package, so that broom
# and the tools built on it take wl2 fits as they take nls fits (the package
# re-exports the three generics: they work without broom); and
# as.data.frame() of many curves.

# broom's argument names.
tidy.wl2_fit <- function(x,
                         conf.int = FALSE, # nolint: object_name_linter.
                         conf.level = 0.95, # nolint: object_name_linter.
                         ...) {
  reject_dots("tidy", ...)
  table <- summary(x)$coefficients
  out <- data.frame(term = rownames(table),
                    estimate = unname(table[, "Estimate"]),
                    std.error = unname(table[, "Std. Error"]),
                    statistic = unname(table[, "t value"]),
                    p.value = unname(table[, "Pr(>|t|)"]),
                    stringsAsFactors = FALSE)
  if (conf.int) {
    ci <- confint(x, level = conf.level)
    out$conf.low <- unname(ci[, 1L])
    out$conf.high <- unname(ci[, 2L])
  }
  as_tidy_frame(out)
}

# One row per curve and parameter (the nonlinear ones, then the
# coefficients), as broom's tidiers lay out many models.
tidy.wl2_many <- function(x, ...) {
  reject_dots("tidy", ...)
  est <- cbind(x$theta, x$c)
  as_tidy_frame(data.frame(
    curve = rep(many_curve_ids(x), times = ncol(est)),
    term = rep(colnames(est), each = nrow(est)),
    estimate = as.vector(est),
    stringsAsFactors = FALSE))
}

glance.wl2_fit <- function(x, ...) {
  reject_dots("glance", ...)
  ll <- logLik(x)
  as_tidy_frame(data.frame(
    sigma = sigma(x), logLik = as.numeric(ll), AIC = stats::AIC(x),
    BIC = stats::BIC(x), deviance = deviance(x),
    df.residual = as.integer(df.residual(x)), nobs = as.integer(nobs(x)),
    converged = isTRUE(x$converged), iterations = as.integer(x$iterations)))
}

# On the fitted data (the data frame the fit came from, when given, else
# the target, grid and model weight of the fit) with .fitted and .resid; on
# newdata with .fitted, and .resid too when newdata holds the target.
augment.wl2_fit <- function(x, data = NULL, newdata = NULL, se_fit = FALSE,
                            ...) {
  reject_dots("augment", ...)
  if (!is.null(newdata)) {
    out <- as.data.frame(newdata)
    pred <- predict(x, newdata = newdata, se.fit = se_fit)
    out$.fitted <- if (se_fit) pred$fit else pred
    target <- newdata_column(x, newdata, data_name(x, "target"))
    if (is.numeric(target)) out$.resid <- target - out$.fitted
  } else {
    n <- length(x$grid)
    if (is.null(data)) {
      # As model.frame() orders them: the target, the grid, then the
      # model weight when it is not all 1.
      out <- data.frame(x$target, x$grid)
      names(out) <- c(data_name(x, "target"), data_name(x, "grid"))
      if (any(x$weight != 1)) out[[data_name(x, "weight")]] <- x$weight
    } else {
      out <- as.data.frame(data)
      # The rows na.action dropped from the data (without a subset, its
      # positions are rows of the data).
      dropped <- x$na.action
      if (length(dropped) && is.null(x$call$subset) &&
          nrow(out) == n + length(dropped)) {
        out <- out[-as.integer(dropped), , drop = FALSE]
      }
      if (nrow(out) != n) {
        fail("'data' has ", nrow(out), " rows but the fit has ", n,
             " points; give the rows the fit used")
      }
    }
    pred <- predict(x, se.fit = se_fit)
    out$.fitted <- if (se_fit) pred$fit else pred
    out$.resid <- x$residuals
  }
  if (se_fit) out$.se.fit <- pred$se.fit
  as_tidy_frame(out)
}

# One row per curve: the nonlinear parameters, the coefficients and how
# the fit went.
as.data.frame.wl2_many <- function(x, row.names = NULL, # nolint
                                   optional = FALSE, ...) {
  out <- data.frame(curve = many_curve_ids(x), stringsAsFactors = FALSE)
  out <- cbind(out, as.data.frame(unname_rows(x$theta)),
               as.data.frame(unname_rows(x$c)))
  out$cost <- x$cost
  out$best_start <- x$best_start
  out$iterations <- x$iterations
  out$evaluations <- x$evaluations
  out$stop_code <- x$stop_code
  out$converged <- x$converged
  if (!is.null(row.names)) rownames(out) <- row.names
  out
}

# The curves' names (the targets' column names) or numbers.
many_curve_ids <- function(x) {
  if (is.null(rownames(x$theta))) seq_along(x$cost) else rownames(x$theta)
}

unname_rows <- function(m) {
  rownames(m) <- NULL
  m
}

# A tibble when the tibble package is there (as broom's tidiers return),
# a plain data frame otherwise.
as_tidy_frame <- function(df) {
  if (requireNamespace("tibble", quietly = TRUE)) tibble::as_tibble(df) else df
}
