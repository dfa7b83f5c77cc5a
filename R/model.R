# The model, evaluated by the engine.
#
# All of the model's arithmetic lives in the native code: the fitted values
# of a fit are the routine's own, and predictions, per-term contributions
# and derivatives come from the registered evaluation routine, which uses
# the fit's own operations in the fit's own order.  What R keeps here is
# bookkeeping.

# The engine's evaluation of the model at (theta, c): a list with
# "fitted" (D c), "terms" (each column of D times its coefficient),
# "design" (D), when asked for "d_theta" (the derivatives of D c with
# respect to theta at fixed c; zero for a log-rate past the clamp, where
# the model no longer moves with it), and "rates" and "shape" (the rates
# after the clamp, the shape parameter), of the model of the specification
# `spec` (spec.R), whose layout theta has.  Everything that evaluates a
# fit's own model goes through fit_model_values(); this is for the
# parameters or weights a fit does not hold.
wl2_model_values <- function(grid, weight, theta, c, spec,
                             derivatives = FALSE) {
  .Call(talvo_wl2_model, as.double(grid), as.double(weight),
        as.double(theta), as.double(c), spec, as.logical(derivatives))
}

# A fit's model at its estimates, on its own points or on others.
fit_model_values <- function(fit, grid = fit$grid, weight = fit$weight,
                             derivatives = FALSE) {
  wl2_model_values(grid, weight, fit$theta, fit$c, fit$spec, derivatives)
}

# Derivatives of the model values at (grid, weight) with respect to every
# parameter, one column each, in coef()'s and vcov()'s order (the terms by
# ascending rate).  The engine's analytic
# derivatives give the theta columns (zero past the clamp, so vcov() reports
# such a log-rate as not identified rather than give it a made-up error);
# the design gives the coefficient columns (the model is linear in them).
model_gradient <- function(fit, grid, weight) {
  v <- fit_model_values(fit, grid, weight, derivatives = TRUE)
  g <- cbind(v$d_theta, v$design)[, param_index(fit), drop = FALSE]
  colnames(g) <- param_names(fit)
  list(fitted = v$fitted, gradient = g)
}

# What a fit holds at its peak: the engine's estimate of one fit, and the
# vectors of n values the R layer holds beside it (the scaled weight and
# target with statistical weights; the fit object's fitted values,
# residuals and weights; the model frame's columns).
fit_memory_bytes <- function(n, m, p, weighted) {
  .Call(talvo_wl2_memory, "fit", as.double(n), as.double(m), as.double(p)) +
    8 * n * (4 + 2 * weighted)
}

# The memory guard, run before the R layer makes its copies.  Below a
# million values the whole fit is far under what the guard looks at.
check_fit_memory <- function(n, m, p, weighted) {
  if (n * (m + p) < 1e6) return(invisible())
  .Call(talvo_wl2_check_memory, fit_memory_bytes(n, m, p, weighted),
        sprintf("a fit of %d points and %d parameters", n, m))
}

# The clamped rates of the log-rates in a matrix, one fit per row, as the
# engine's family of `spec` computes them (the clamp lives in the engine
# alone).
rates_of <- function(lograte, spec) {
  terms <- model_spec(spec$family, max(1L, length(lograte)))
  if (length(lograte) == 0L) return(lograte)
  one <- wl2_model_values(1, 1, as.vector(lograte), rep(0, length(lograte)),
                          terms)
  matrix(one$rates, nrow(lograte), ncol(lograte))
}
