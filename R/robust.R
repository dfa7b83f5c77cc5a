# The generics of other packages through which their tools read a fit:
# sandwich's estfun() and bread() (sandwich(), vcovHC()), the
# model.matrix() and hatvalues() that vcovHC() reads besides them, and
# car's deltaMethod().  coeftest() of lmtest needs none: coef(), vcov() and
# df.residual() serve it.
#
# A fit is treated as sandwich treats nls and lm fits, with the tangent
# model at the estimates as its linear model: the derivatives of the model
# with respect to the estimated parameters are the design.  A parameter
# that is not estimated (a coefficient held at 0, its log-rate) is left
# out, as sandwich leaves out the aliased coefficients of an lm fit; lmtest
# and sandwich match parameters by name, so they show the estimated ones.

# The model's derivatives at the fit's points with respect to the estimated
# parameters, unweighted, as model.matrix() of an lm fit is.
model.matrix.wl2_fit <- function(object, ...) {
  g <- model_gradient(object, object$grid, object$weight)$gradient
  g[, free_params(object), drop = FALSE]
}

# The estimating functions, one row per point: weights * residual * the
# model's gradient, as estfun() of a weighted lm fit (points of weight zero
# give rows of zero).
# (The linter does not see generics of a package that is only suggested.)
estfun.wl2_fit <- function(x, ...) { # nolint: object_name_linter.
  # Only rows of nonzero weight are evaluated: the model need not be
  # finite at the others.
  use <- x$weights != 0
  out <- matrix(0, length(x$grid), sum(free_params(x)))
  colnames(out) <- names(coef(x))[free_params(x)]
  out[use, ] <- sqrt(x$weights[use]) * x$residuals[use] *
    residual_jacobian(x, use)
  stats::naresid(x$na.action, out)
}

# n (J'J)^-1 over the estimated parameters, n the rows of estfun().
bread.wl2_fit <- function(x, ...) { # nolint: object_name_linter.
  inv <- unscaled_covariance(x)
  names <- names(coef(x))[free_params(x)]
  if (is.null(inv)) inv <- matrix(NA_real_, length(names), length(names))
  dimnames(inv) <- list(names, names)
  length(x$grid) * inv
}

# The leverages of the tangent model, diag(J (J'J)^-1 J'), zero at points
# of weight zero, as hatvalues() of a weighted lm fit.
hatvalues.wl2_fit <- function(model, ...) {
  use <- model$weights != 0
  j <- residual_jacobian(model, use)
  inv <- inverse_cross(j)
  out <- numeric(length(model$grid))
  out[use] <- if (is.null(inv)) NA_real_ else rowSums((j %*% inv) * j)
  stats::naresid(model$na.action, out)
}

# car's delta method on coef() and vcov().  vcov() gives a parameter that
# is not estimated NA, which would make every standard error NA; it has no
# variance of its own, so the method reads it as 0, and an expression that
# uses such a parameter gets NA, as vcov() gives it.
deltaMethod.wl2_fit <- function(object, g., # nolint: object_name_linter.
                                vcov. = vcov, # nolint: object_name_linter.
                                ...) {
  est <- coef(object)
  v <- if (is.function(vcov.)) vcov.(object) else vcov.
  full <- matrix(0, length(est), length(est),
                 dimnames = list(names(est), names(est)))
  known <- intersect(rownames(v), names(est))
  full[known, known] <- v[known, known]
  full[is.na(full)] <- 0
  out <- car::deltaMethod(est, g., vcov. = full, ...)
  fixed <- names(est)[!free_params(object)]
  if (any(all.vars(parse(text = g.)) %in% fixed)) {
    spread <- setdiff(names(out), c("Estimate", "Hypothesis"))
    out[spread] <- NA_real_
  }
  out
}
