# Each curve's statistics in the result of wl2_lm_many(), from the batch
# routine's own counts, costs and unscaled variances (no refit), as
# wl2_lm's methods give them for the fit of that curve alone.

# The batch routine's statistics of each curve, besides var_unscaled.
statistics_fields <- c("nobs", "estimated", "identified")

# Each curve's statistics as wl2_lm's methods give them for its fit, from
# the batch routine's counts, costs and unscaled variances:
# nobs, df.residual (nobs less the estimated parameters), sigma, logLik
# (with the statistical weights' own term), AIC, BIC, and the standard
# errors in coef()'s order, NA where a parameter is not estimated or not
# identified.
many_statistics <- function(x, out) {
  nobs <- out$nobs
  df <- nobs - out$estimated
  deviance <- 2 * x$cost
  x$nobs <- nobs
  x$df.residual <- df
  x$sigma <- ifelse(df > 0, sqrt(deviance / df), NaN)
  log_w <- many_log_weights(x)
  x$logLik <- normal_loglik(nobs, log_w, deviance)
  x$AIC <- -2 * x$logLik + 2 * (out$estimated + 1L)
  x$BIC <- -2 * x$logLik + log(nobs) * (out$estimated + 1L)
  m <- ncol(x$theta)
  # As summary() of one fit takes them: the root of sigma^2 times the
  # variance, so that a curve's errors are that fit's to the bit.
  se <- sqrt(x$sigma^2 * out$var_unscaled)
  se[!(out$identified %in% TRUE) | !is.finite(x$sigma), ] <- NA
  se[is.nan(se)] <- NA
  x$std.error <- many_params(x, se[, seq_len(m), drop = FALSE],
                             se[, m + seq_len(ncol(x$c)), drop = FALSE])
  x
}

# Each curve's sum of the logs of its non-zero statistical weights.
many_log_weights <- function(x) {
  n_curves <- length(x$cost)
  if (!is.null(x$long)) {
    if (is.null(x$long$weights)) return(rep(0, n_curves))
    return(vapply(seq_len(n_curves), function(i) {
      log_weights(long_curve(x$long, i)$weights)
    }, 0))
  }
  if (is.null(x$weights)) return(rep(0, n_curves))
  if (!is.matrix(x$weights)) return(rep(log_weights(x$weights), n_curves))
  apply(x$weights, 2L, log_weights)
}
