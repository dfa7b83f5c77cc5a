# Inference for a fit: the methods of the likelihood family, vcov(),
# confint(), logLik(), nobs(), deviance(), df.residual(), sigma() and
# anova(), all for wl2_fit (wl2_many has none).
#
# The estimates are the nonlinear parameters (logit_shape when there is a
# shape factor, then one log-rate per term) and the active coefficients,
# all in coef()'s order (the terms by ascending rate).  A
# coefficient that the nonnegativity constraint holds at zero sits on the
# boundary of the parameter space: it is fixed, not estimated, so it counts
# as no parameter and gets no variance (NA); so does its term's log-rate.
# Everything here treats the fit as nls treats its own: residuals
# sqrt(weights) * (target - fitted), the covariance sigma^2 (J'J)^-1 from the
# Jacobian J of that residual, t quantiles on the residual degrees of
# freedom.

# TRUE for the estimated parameters, in coef()'s order, as the model
# record holds them (the engine's parameter_status() decides: a term whose
# coefficient is held at zero has no effect on the fit, so its log-rate is
# not estimated either, and neither is the shape logit when no term is
# active).
free_params <- function(object) object$model$estimated

n_free <- function(object) sum(object$model$estimated)

# TRUE for the parameters the caller held (fixed =), in coef()'s order (a
# global fit's shared parameters).
held_params <- function(object) {
  if (inherits(object, "wl2_global")) return(global_held_params(object))
  object$model$status == "fixed"
}

# TRUE for the log-rates and the shape logit that ended at a bound the fit
# was given (lower, upper): their estimate is the bound, not estimated.
bounded_params <- function(object) {
  record <- object$model
  record$status == "at_bound" & record$kind %in% c("shape", "rate")
}

# The residual of the fit as the routine weighed it, sqrt(weights) *
# (target - fitted), at the points `use` (indices or flags): by default
# those of nonzero weight, the ones nobs() counts.  Every statistic of the
# residual reads it here.
weighted_residuals <- function(object, use = object$weights != 0) {
  sqrt(object$weights[use]) * object$residuals[use]
}

nobs.wl2_fit <- function(object, ...) fit_nobs(object)

fit_nobs <- function(object) sum(.subset2(object, "weights") != 0)

# The weighted residual sum of squares, as the engine summed it: twice the
# cost, the same double for a fit and for its curve in a batch.
deviance.wl2_fit <- function(object, ...) 2 * object$cost

df.residual.wl2_fit <- function(object, ...) fit_df(object)

fit_df <- function(object) fit_nobs(object) - n_free(object)

sigma.wl2_fit <- function(object, ...) fit_sigma(object)

# The methods' own arithmetic, without their dispatch, for the methods
# that read them (vcov() is called often enough for it to count).
fit_sigma <- function(object, df = fit_df(object)) {
  if (df <= 0) return(NaN)
  sqrt(2 * .subset2(object, "cost") / df)
}

# type = "const" is the model's covariance sigma^2 (J'J)^-1; "HC0" to
# "HC3" are the heteroskedasticity-consistent sandwiches, those of
# sandwich::vcovHC() for the fit's tangent model (robust.R), computed here
# from the same engine covariance.
vcov.wl2_fit <- function(object, type = c("const", "HC0", "HC1", "HC2", "HC3"),
                         ...) {
  type <- if (missing(type)) "const" else match.arg(type)
  record <- .subset2(object, "model")
  names <- record$names
  out <- matrix(NA_real_, length(names), length(names),
                dimnames = list(names, names))
  free <- record$estimated
  if (!any(free)) {
    warning("no parameter of the fit is estimated: every coefficient is ",
            "held at zero by the nonnegativity constraint, so the model is ",
            "zero everywhere and has no covariance (NA)", call. = FALSE)
    return(out)
  }
  df <- fit_df(object)
  if (df <= 0) {
    warning("the fit has ", n_free(object), " free parameters for ",
            fit_nobs(object), " points with non-zero weight: no residual ",
            "degrees of freedom, so no covariance (NA)", call. = FALSE)
    return(out)
  }
  stats <- tangent_statistics(object)
  inv <- stats$unscaled
  if (is.null(inv)) return(out)
  out[free, free] <- if (type == "const") fit_sigma(object, df)^2 * inv else
    robust_covariance(object, inv, stats$leverages, type)
  if (!all(is.finite(diag(out)[free]))) {
    warning("the covariance of the estimates is not finite (the variance ",
            "of the residuals or the curvature of the model overflows or ",
            "underflows double precision): rescale 'target', 'weight' and ",
            "'weights' towards 1", call. = FALSE)
  }
  out
}

# The sandwich (J'J)^-1 J' diag(omega) J (J'J)^-1, J the Jacobian of the
# weighted residual e at the points of non-zero weight, omega e^2 scaled as
# the type says: by n / (n - p) (HC1), 1 / (1 - h) (HC2) or 1 / (1 - h)^2
# (HC3), h the leverages.
robust_covariance <- function(object, inv, leverages, type) {
  use <- object$weights != 0
  j <- residual_jacobian(object, use)
  e <- weighted_residuals(object, use)
  h <- leverages[use]
  omega <- switch(type,
                  HC0 = e^2,
                  HC1 = e^2 * length(e) / fit_df(object),
                  HC2 = e^2 / (1 - h),
                  HC3 = e^2 / (1 - h)^2)
  meat <- crossprod(j * sqrt(omega))
  inv %*% meat %*% inv
}

# The statistics of the fit's tangent model, all from the engine's one
# factorization of the Jacobian J of the weighted residual, which decides
# the rank (as nls judges it, by qr()'s tolerance): "unscaled", (J'J)^-1 of
# the estimated parameters in coef()'s order (the very computation the
# batch routine makes for every curve, so that a fit's standard errors and
# a batch's agree to the bit); "leverages", diag(J (J'J)^-1 J') at every
# point (0 at a point of weight 0); "offset", nls's relative offset of the
# weighted residual.  When J is not finite or not of full column rank the
# parameters are not identified (two terms with nearly the same rate, a
# log-rate far out where the term no longer changes) and no variance is
# meaningful: "unscaled" is then NULL and the leverages NA, with a warning
# naming the cause.
tangent_statistics <- function(object) {
  fit <- unclass(object)
  rows <- fit_rows(fit$grid, fit$weight, fit$target, fit$weights)
  cov <- .Call(talvo_wl2_covariance, rows$grid, rows$weight, rows$target,
               fit$theta, fit$c, fit$spec)
  record <- fit$model
  leverages <- cov$leverages
  if (anyNA(leverages)) leverages[is.nan(leverages)] <- NA
  out <- list(unscaled = NULL, leverages = leverages, offset = cov$offset)
  if (!cov$finite) {
    warning("the Jacobian of the residual has non-finite entries at the ",
            "fit: no covariance (NA)", call. = FALSE)
    return(out)
  }
  estimated <- sum(cov$estimated)
  if (cov$rank < estimated) {
    # The routine's order of the parameters, named as coef() names them.
    raw <- character(length(cov$estimated))
    raw[record$index] <- record$names
    warning("the Jacobian of the residual has rank ", cov$rank, " for ",
            estimated, " free parameters (",
            paste(raw[cov$dependent], collapse = ", "), " not identified: ",
            "typically two terms with nearly the same rate, or a rate or the ",
            "shape run off towards a limit): no covariance (NA)",
            call. = FALSE)
    return(out)
  }
  idx <- record$index[record$estimated]
  out$unscaled <- cov$unscaled[idx, idx, drop = FALSE]
  out
}

unscaled_covariance <- function(object) tangent_statistics(object)$unscaled

# J, the Jacobian of the weighted residual sqrt(weights) * (target - model)
# with respect to the estimated parameters (up to its sign), at the points
# "use": by default those of nonzero weight, since the others add nothing
# to J (and may sit where the model is not finite).
residual_jacobian <- function(object, use = object$weights != 0) {
  g <- model_gradient(object, object$grid[use], object$weight[use])$gradient
  sqrt(object$weights[use]) * g[, free_params(object), drop = FALSE]
}

std_errors <- function(object) sqrt(diag(vcov(object)))

# nls()'s convergence criterion at the fit, the relative offset of Bates
# and Watts: the size of the weighted residual's projection on the tangent
# space of the estimated parameters against the size of the rest, from
# the engine's factorization (tangent_statistics()).  It is near zero at a
# minimum; glance() reports it as nls's finTol.
relative_offset <- function(object) {
  suppressWarnings(tangent_statistics(object))$offset
}

# Profile intervals by default, as nls fits get them with MASS (and as
# broom's tidier of nls fits reports them), or Wald intervals on the t
# distribution with the residual degrees of freedom.  Besides the
# parameters of coef(), parm may name the rates ("rate1", ...) and
# "shape": their intervals are the log-rate and logit intervals mapped
# through exp and the logistic function, so they stay positive (and the
# shape within (0, 1)).  The result says which method made it, in its
# attribute "method".
confint.wl2_fit <- function(object, parm, level = 0.95,
                            method = c("profile", "wald"), ...) {
  reject_dots("confint", ...)
  check_level(level)
  method <- match.arg(method)
  parm <- if (missing(parm)) param_names(object) else
    profile_parm(object, parm, derived = TRUE)
  out <- if (method == "profile") {
    profile_confint(object, parm, level)
  } else {
    wald_confint(object, parm, level)
  }
  dimnames(out) <- list(parm, interval_labels(level))
  structure(out, method = method)
}

wald_confint <- function(object, parm, level) {
  base <- base_params(parm)
  limits <- wald_limits(coef(object)[base], std_errors(object)[base],
                        fit_df(object), level)
  to_derived(limits, parm)
}

# The Wald interval, estimate -+ the t quantile on df times the standard
# error, one row per estimate: the one place it is written, for confint()
# and for tidy() of many curves.
wald_limits <- function(est, se, df, level) {
  half <- stats::qt((1 + level) / 2, df) * se
  cbind(est - half, est + half)
}

# As logLik.nls computes it: the normal likelihood at the maximum-likelihood
# variance RSS / N, with the weights' own term, N the points of non-zero
# weight; one degree of freedom per free parameter and one for the variance.
logLik.wl2_fit <- function(object,
                           REML = FALSE, # nolint: object_name_linter.
                           ...) {
  if (REML) fail("there is no REML log-likelihood for wl2 fits")
  n <- sum(object$weights != 0)
  val <- normal_loglik(n, log_weights(object$weights), deviance(object))
  structure(val, df = n_free(object) + 1L, nobs = n, class = "logLik")
}

# That likelihood from the points of nonzero weight n, the sum of the logs
# of their weights and the deviance; vectorised, so that each curve of a
# batch gets the very double its own fit gets.
normal_loglik <- function(n, log_w, deviance) {
  -n * (log(2 * pi) + 1 - log(n) - log_w / n + log(deviance)) / 2
}

# The sum of the logs of the nonzero weights.
log_weights <- function(w) sum(log(w + (w == 0)))

# The F test of nested fits, as anova() builds it for nls: each fit against
# the one before it.  The fits must be to the same data; whether they are
# nested (for example two terms against three) is the caller's judgement.
# test = "boot" replaces the F test by the parametric bootstrap of the
# likelihood ratio (select.R), whose reference distribution is simulated
# rather than assumed.
anova.wl2_fit <- function(object, ..., test = c("F", "boot"),
                          R = 999L, # nolint: object_name_linter.
                          seed = NULL) {
  test <- match.arg(test)
  fits <- c(list(object), list(...))
  if (length(fits) < 2L) {
    fail("anova() compares nested wl2 fits to the same data; give two or ",
         "more, for example anova(fit_two_terms, fit_three_terms)")
  }
  for (i in seq_along(fits)[-1L]) {
    f <- fits[[i]]
    if (!inherits(f, "wl2_fit")) {
      fail("argument ", i, " of anova() is not a wl2 fit")
    }
    if (!identical(f$grid, object$grid) ||
        !identical(f$target, object$target) ||
        !identical(f$weights, object$weights)) {
      fail("fit ", i, " of anova() is not to the same data (grid, target ",
           "and weights) as the first: the F test needs the same data")
    }
  }
  df_r <- vapply(fits, df.residual, numeric(1))
  ss_r <- vapply(fits, deviance, numeric(1))
  nf <- length(fits)
  df <- c(NA, -diff(df_r))
  ss <- c(NA, -diff(ss_r))
  models <- vapply(fits, describe_fit, character(1))
  heading <- c("Analysis of Variance Table\n",
               paste0("Model ", format(seq_len(nf)), ": ", models,
                      collapse = "\n"))
  if (test == "boot") {
    check_limit(R, "R")
    if (!is.null(seed)) check_seed(seed)
    runs <- anova_boot(fits, R, seed)
    table <- data.frame(df_r, ss_r, df, ss,
                        c(NA, vapply(runs, `[[`, 0, "observed")),
                        c(NA, vapply(runs, `[[`, 0, "p")))
    dimnames(table) <- list(seq_len(nf), c("Res.Df", "Res.Sum Sq", "Df",
                                           "Sum Sq", "LR", "Pr(boot)"))
    heading[1L] <- paste0("Likelihood ratio tests, the reference ",
                          "distribution simulated from each smaller fit ",
                          "(parametric bootstrap, R = ", R, ")\n")
    return(structure(table, heading = heading,
                     simulated = lapply(runs, `[[`, "simulated"),
                     class = c("anova", "data.frame")))
  }
  ms <- ss / df
  f <- p <- rep(NA_real_, nf)
  for (i in 2:nf) {
    if (df[i] > 0) {
      f[i] <- ms[i] / (ss_r[i] / df_r[i])
      p[i] <- stats::pf(f[i], df[i], df_r[i], lower.tail = FALSE)
    } else if (df[i] < 0) {
      f[i] <- ms[i] / (ss_r[i - 1L] / df_r[i - 1L])
      p[i] <- stats::pf(f[i], -df[i], df_r[i - 1L], lower.tail = FALSE)
    } else {
      ss[i] <- 0
    }
  }
  table <- data.frame(df_r, ss_r, df, ss, f, p)
  dimnames(table) <- list(seq_len(nf), c("Res.Df", "Res.Sum Sq", "Df",
                                         "Sum Sq", "F value", "Pr(>F)"))
  structure(table, heading = heading, class = c("anova", "data.frame"))
}
