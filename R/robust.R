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
  out[use, ] <- weighted_residuals(x, use) * residual_jacobian(x, use)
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
  stats::naresid(model$na.action, leverages(model))
}

# The leverages at the fit's own points (without na.exclude's padding),
# from the engine's factorization of J (tangent_statistics()).
leverages <- function(model) tangent_statistics(model)$leverages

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

# The delta method for functions of the parameters, without car: each
# expression in g (text, or a call, or a list or named vector of them) is
# evaluated at coef() and differentiated symbolically in every parameter
# it uses; the rates (rate1, ...) and the shape may appear in it as well
# and stand for exp(lograte1), ... and plogis(logit_shape).  The standard
# error comes from vcov(object, type), the interval from the t quantile on
# the residual degrees of freedom.  An expression that uses a parameter
# held at 0 by the constraint (or its term's log-rate) gets NA, as
# vcov() gives that parameter.
wl2_delta <- function(object, g, level = 0.95,
                      type = c("const", "HC0", "HC1", "HC2", "HC3")) {
  if (!inherits(object, "wl2_fit")) {
    fail("'object' must be a result of wl2_lm()")
  }
  check_level(level)
  type <- match.arg(type)
  exprs <- delta_expressions(g)
  est <- coef(object)
  v <- vcov(object, type = type)
  stand_ins <- derived_stand_ins(object)
  q <- stats::qt((1 + level) / 2, df.residual(object))
  # Functions and constants of the expressions are the caller's.
  env <- parent.frame()
  rows <- lapply(exprs, function(e) {
    e <- do.call(substitute, list(e, stand_ins))
    used <- intersect(all.vars(e), names(est))
    unknown <- setdiff(all.vars(e), names(est))
    unknown <- unknown[!vapply(unknown, exists, TRUE, envir = env)]
    if (length(unknown)) {
      fail("'g' uses ", paste0("'", unknown, "'", collapse = ", "),
           ", which the fit has no parameter of (its parameters are ",
           paste(c(names(est), names(stand_ins)), collapse = ", "), ")")
    }
    value <- eval(e, as.list(est), env)
    grad <- vapply(used, function(p) delta_derivative(e, p, est, env),
                   numeric(1))
    se <- sqrt(sum(grad * (v[used, used, drop = FALSE] %*% grad)))
    c(value, se, value - q * se, value + q * se)
  })
  out <- data.frame(term = names(exprs), do.call(rbind, rows),
                    stringsAsFactors = FALSE)
  names(out)[-1L] <- c("estimate", "std.error", "conf.low", "conf.high")
  rownames(out) <- NULL
  out
}

# The derivative of e in parameter p at est: symbolic where R's table of
# derivatives knows every function of e, else by central differences with
# Richardson's extrapolation.
delta_derivative <- function(e, p, est, env) {
  d <- tryCatch(stats::D(e, p), error = function(err) NULL)
  if (!is.null(d)) return(eval(d, as.list(est), env))
  at <- function(h) {
    shifted <- est
    shifted[[p]] <- shifted[[p]] + h
    eval(e, as.list(shifted), env)
  }
  h <- 1e-4 * max(1, abs(est[[p]]))
  first <- (at(h) - at(-h)) / (2 * h)
  second <- (at(h / 2) - at(-h / 2)) / h
  (4 * second - first) / 3
}

# The expressions of g, named by their own text unless g names them.
delta_expressions <- function(g) {
  if (is.character(g)) {
    exprs <- lapply(g, str2lang)
    labels <- g
  } else if (is.call(g) || is.name(g)) {
    exprs <- list(g)
    labels <- deparse1(g)
  } else if (is.list(g) && length(g)) {
    exprs <- lapply(g, function(e) if (is.character(e)) str2lang(e) else e)
    labels <- vapply(exprs, deparse1, "")
  } else {
    fail("'g' must be expressions of the parameters: text such as ",
         "\"term1 / (exp(lograte1) - 1)\", a call, or a list of them")
  }
  if (!is.null(names(g))) labels[names(g) != ""] <- names(g)[names(g) != ""]
  ok <- vapply(exprs, function(e) is.call(e) || is.name(e) || is.numeric(e),
               TRUE)
  if (!all(ok)) fail("'g' must hold expressions of the parameters")
  names(exprs) <- labels
  exprs
}

# rate_j and shape written in the parameters coef() has.
derived_stand_ins <- function(object) {
  k <- object$spec$k
  out <- lapply(seq_len(k), function(j) {
    call("exp", as.name(paste0("lograte", j)))
  })
  names(out) <- rate_names(k)
  if (has_shape(object$spec$power)) {
    out$shape <- quote(1 / (1 + exp(-logit_shape)))
  }
  out
}
