# The accessors coef(), fitted(), residuals(), formula() and update() for
# both result classes (wl2_fit, wl2_many), and wl2_linear_coef(): the parts
# of a result, named, with the terms in ascending rate (the model record,
# fit$model).
#
# coef() gives every parameter, as coef() of an nls fit does, so that it
# and vcov() cover the same parameters in the same order: the tools built
# on both (car's deltaMethod(), lmtest's coeftest(), sandwich) rely on it.

coef.wl2_fit <- function(object, ...) {
  record <- .subset2(object, "model")
  out <- c(.subset2(object, "theta"), .subset2(object, "c"))[record$index]
  names(out) <- record$names
  out
}

# One row per curve, the columns of coef() of each curve's fit.
coef.wl2_many <- function(object, ...) {
  many_params(object)
}

# Documented in man/wl2_lm.Rd: the linear coefficients alone, in coef()'s
# order and with its names.
wl2_linear_coef <- function(object) {
  if (inherits(object, "wl2_many")) {
    return(many_params(object)[, coef_names(ncol(object$c),
                                            object$spec$add_constant),
                                drop = FALSE])
  }
  if (!inherits(object, "wl2_fit")) {
    fail("'object' must be a result of wl2_lm() or wl2_lm_many()")
  }
  linear_coef(object)
}

linear_coef <- function(object) {
  record <- object$model
  out <- object$c[record$coef_index]
  names(out) <- record$names[record$m + seq_len(record$p)]
  out
}

# As for lm and nls, the values of rows that na.exclude set aside are NA.
fitted.wl2_fit <- function(object, ...) {
  stats::napredict(object$na.action, object$fitted.values)
}

# "pearson" residuals are the weighted residuals sqrt(weights) * residual
# divided by the residual standard error, as residuals() of an nls fit
# gives them.
residuals.wl2_fit <- function(object, type = c("response", "pearson"), ...) {
  type <- match.arg(type)
  out <- object$residuals
  if (type == "pearson") {
    out <- weighted_residuals(object, TRUE) / sigma(object)
  }
  stats::naresid(object$na.action, out)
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

# update() as update.default() does it, but a new formula takes the
# formula's own place in the call (wl2_lm() has no argument "formula"); for
# a fit from vectors its sides become the target and the grid.
update.wl2_fit <- function(object, formula., ..., # nolint: object_name_linter.
                           evaluate = TRUE) {
  call <- object$call
  if (!missing(formula.)) {
    new <- stats::update(formula(object), formula.)
    if (is.null(object$formula)) {
      call[["target"]] <- new[[2L]]
      call[["grid"]] <- new[[3L]]
    } else {
      call[[which(names(call) == "")[2L]]] <- new
    }
  }
  extras <- match.call(expand.dots = FALSE)[["..."]]
  for (name in names(extras)) call[[name]] <- extras[[name]]
  if (evaluate) eval(call, parent.frame()) else call
}
