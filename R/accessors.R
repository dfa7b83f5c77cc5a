# The accessors coef(), fitted(), residuals() and formula() for both
# result classes (wl2_fit, wl2_many): the parts of a result, named.

coef.wl2_fit <- function(object, ...) {
  out <- object$c
  names(out) <- coef_names(length(out), object$add_constant)
  out
}

# The coefficients: one row per curve.
coef.wl2_many <- function(object, ...) object$c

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
