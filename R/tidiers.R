# Tables of results: broom's tidy(), glance() and augment() for both result
# classes (wl2_fit, wl2_many), through the generics package, so that broom
# and the tools built on it take wl2 fits as they take nls fits (the package
# re-exports the three generics: they work without broom); and
# as.data.frame() of many curves.

# broom's argument names.
tidy.wl2_fit <- function(x,
                         conf.int = FALSE, # nolint: object_name_linter.
                         conf.level = 0.95, # nolint: object_name_linter.
                         conf.method = # nolint: object_name_linter.
                           c("profile", "wald"),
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
    out <- add_intervals(out, confint(x, level = conf.level,
                                      method = match.arg(conf.method)))
  }
  as_tidy_frame(out)
}

# The limits of confint()'s matrix and the method it names, as columns.
add_intervals <- function(out, ci) {
  out$conf.low <- unname(ci[, 1L])
  out$conf.high <- unname(ci[, 2L])
  out$conf.method <- attr(ci, "method")
  out
}

# One row per curve and parameter, the curves one after the other, each
# with coef()'s parameters, as broom's tidiers lay out many models; with
# the batch's statistics, the columns of tidy() of each curve's fit, its
# intervals Wald intervals (profile intervals of a curve come from
# confint(wl2_curve(x, i))).
tidy.wl2_many <- function(x,
                          conf.int = FALSE, # nolint: object_name_linter.
                          conf.level = 0.95, # nolint: object_name_linter.
                          ...) {
  reject_dots("tidy", ...)
  est <- many_params(x)
  out <- data.frame(
    curve = rep(many_curve_ids(x), each = ncol(est)),
    term = rep(colnames(est), times = nrow(est)),
    estimate = as.vector(t(est)),
    stringsAsFactors = FALSE)
  if (!is.null(x$std.error)) {
    se <- as.vector(t(x$std.error))
    df <- rep(x$df.residual, each = ncol(est))
    out$std.error <- se
    out$statistic <- out$estimate / se
    out$p.value <- 2 * stats::pt(-abs(out$statistic), df)
    if (conf.int) {
      check_level(conf.level)
      limits <- wald_limits(out$estimate, se, df, conf.level)
      out$conf.low <- limits[, 1L]
      out$conf.high <- limits[, 2L]
      out$conf.method <- "wald"
    }
  } else if (conf.int) {
    many_need_statistics(x)
  }
  as_tidy_frame(out)
}

# glance.nls()'s columns (isConv and finTol as nls names them), then the
# search's own.
glance.wl2_fit <- function(x, ...) {
  reject_dots("glance", ...)
  ll <- logLik(x)
  as_tidy_frame(data.frame(
    sigma = sigma(x), isConv = isTRUE(x$converged),
    finTol = relative_offset(x), logLik = as.numeric(ll),
    AIC = stats::AIC(x), BIC = stats::BIC(x), deviance = deviance(x),
    df.residual = as.integer(df.residual(x)), nobs = as.integer(nobs(x)),
    converged = isTRUE(x$converged), iterations = as.integer(x$iterations)))
}

# On the fitted data (the data frame the fit came from, when given, else
# the target, grid and model weight of the fit) with .fitted and .resid; on
# newdata with .fitted, and .resid too when newdata holds the target.  With
# na.exclude the rows set aside are kept, their values NA, as residuals()
# and fitted() give them.
augment.wl2_fit <- function(x, data = NULL, newdata = NULL, se_fit = FALSE,
                            ...) {
  reject_dots("augment", ...)
  if (!is.null(newdata)) {
    out <- as.data.frame(newdata)
    pred <- predict(x, newdata = newdata, se.fit = se_fit)
    out$.fitted <- if (se_fit) pred$fit else pred
    target <- newdata_column(x, newdata, data_name(x, "target"))
    if (is.numeric(target)) out$.resid <- target - out$.fitted
    if (se_fit) out$.se.fit <- pred$se.fit
    return(as_tidy_frame(out))
  }
  rows <- if (is.null(data)) own_rows(x) else data_rows(x, data)
  out <- rows$frame
  pad <- function(v) if (rows$padded) stats::naresid(x$na.action, v) else v
  out$.fitted <- pad(x$fitted.values)
  out$.resid <- pad(x$residuals)
  if (se_fit) {
    at <- list(grid = x$grid, weight = x$weight, own = FALSE, same = TRUE)
    out$.se.fit <- pad(prediction_bands(x, at, "none", 0.95, NULL)$se.fit)
  }
  as_tidy_frame(out)
}

# The fit's own points as model.frame() orders them: the target, the grid,
# then the model weight when it is not all 1; with na.exclude, a row of NA
# for each row set aside.
own_rows <- function(x) {
  out <- data.frame(x$target, x$grid)
  names(out) <- c(data_name(x, "target"), data_name(x, "grid"))
  if (any(x$weight != 1)) out[[data_name(x, "weight")]] <- x$weight
  padded <- inherits(x$na.action, "exclude")
  if (padded) {
    out <- out[stats::naresid(x$na.action, seq_len(nrow(out))), ,
               drop = FALSE]
    rownames(out) <- NULL
  }
  list(frame = out, padded = padded)
}

# The rows of 'data' the fit used: 'data' itself when it has as many rows
# as the fit's points, or those and the rows na.action set aside (dropped
# here, kept with na.exclude); otherwise the rows of 'data' that the fit's
# model frame came from, found by their row names, which 'subset' and
# na.action keep.
data_rows <- function(x, data) {
  out <- as.data.frame(data)
  n <- length(x$grid)
  dropped <- x$na.action
  total <- n + length(dropped)
  if (!nrow(out) %in% c(n, total)) {
    at <- match(frame_rows(x), rownames(out))
    if (length(at) && !anyNA(at)) out <- out[at, , drop = FALSE]
  }
  if (nrow(out) == n) return(list(frame = out, padded = FALSE))
  if (nrow(out) != total) {
    fail("'data' has ", nrow(out), " rows but the fit has ", n,
         " points; give the data the fit came from, or the rows it used")
  }
  if (inherits(dropped, "exclude")) {
    return(list(frame = out, padded = TRUE))
  }
  list(frame = out[-as.integer(dropped), , drop = FALSE], padded = FALSE)
}

# The row names of the rows of the fit's model frame before na.action
# removed any, in order; NULL for a fit from vectors.
frame_rows <- function(x) {
  if (is.null(x$rows)) return(NULL)
  rows <- as.character(x$rows)
  dropped <- as.integer(x$na.action)
  if (!length(dropped)) return(rows)
  out <- character(length(rows) + length(dropped))
  out[dropped] <- names(x$na.action)
  out[-dropped] <- rows
  out
}

# One row per curve: coef()'s parameters and how the fit went.
as.data.frame.wl2_many <- function(x, row.names = NULL, # nolint
                                   optional = FALSE, ...) {
  out <- data.frame(curve = many_curve_ids(x), stringsAsFactors = FALSE)
  out <- cbind(out, as.data.frame(unname_rows(many_params(x))))
  out$cost <- x$cost
  out$best_start <- x$best_start
  out$iterations <- x$iterations
  out$evaluations <- x$evaluations
  out$stop_code <- x$stop_code
  out$converged <- x$converged
  out$pole <- x$pole
  out$clamped <- x$clamped
  if (!is.null(row.names)) rownames(out) <- row.names
  out
}

# The curves' names (the targets' column names) or numbers.
many_curve_ids <- function(x) {
  curve_ids(many_names(x), seq_along(x$cost))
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

# One row per curve: glance()'s columns of each curve's fit (but finTol,
# which needs the curve's Jacobian), from the batch's statistics.
glance.wl2_many <- function(x, ...) {
  reject_dots("glance", ...)
  many_need_statistics(x)
  as_tidy_frame(data.frame(
    curve = many_curve_ids(x), sigma = x$sigma,
    isConv = x$converged %in% TRUE, logLik = x$logLik, AIC = x$AIC,
    BIC = x$BIC, deviance = 2 * x$cost,
    df.residual = as.integer(x$df.residual), nobs = as.integer(x$nobs),
    converged = x$converged %in% TRUE,
    iterations = as.integer(x$iterations), stringsAsFactors = FALSE))
}

many_need_statistics <- function(x) {
  if (is.null(x$std.error)) {
    fail("the curves were fitted with statistics = FALSE: there are no ",
         "standard errors or likelihoods to report")
  }
}
