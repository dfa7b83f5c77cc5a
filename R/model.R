# The model, evaluated by the engine.
#
# All of the model's arithmetic lives in the native code: the fitted values
# of a fit are the routine's own, and predictions, per-term contributions
# and derivatives come from the registered evaluation routine, which uses
# the fit's own operations in the fit's own order.  What R keeps here is
# bookkeeping.

# The engine's evaluation of the model at (theta, c): a list with
# "fitted" (D c), "terms" (each column of D times its coefficient),
# "design" (D) and, when asked for, "d_theta" (the derivatives of D c with
# respect to theta at fixed c).  Everything that evaluates a fit's own
# model goes through fit_model_values(); this is for the parameters or
# weights a fit does not hold.
wl2_model_values <- function(grid, weight, theta, c, power, add_constant,
                             derivatives = FALSE) {
  .Call(talvo_wl2_model, as.double(grid), as.double(weight),
        as.double(theta), as.double(c), as.integer(power),
        as.logical(add_constant), as.logical(derivatives))
}

# A fit's model at its estimates, on its own points or on others.
fit_model_values <- function(fit, grid = fit$grid, weight = fit$weight,
                             derivatives = FALSE) {
  wl2_model_values(grid, weight, fit$theta, fit$c, fit$power,
                   fit$add_constant, derivatives)
}

# Derivatives of the model values at (grid, weight) with respect to every
# parameter, one column each, in vcov()'s order.  The engine's analytic
# derivatives give the theta columns; the design gives the coefficient
# columns (the model is linear in them).  The engine clamps a log-rate to
# [-5, 60] and differentiates as if it did not; beyond the clamp the model
# does not move with the log-rate, so its true column is zero (and vcov()
# then reports it as not identified rather than give it a made-up error).
model_gradient <- function(fit, grid, weight) {
  v <- fit_model_values(fit, grid, weight, derivatives = TRUE)
  lr <- log_rates(fit$theta, fit$power)
  clamped <- which(lr < -5 | lr > 60) + has_shape(fit$power)
  v$d_theta[, clamped] <- 0
  g <- cbind(v$d_theta, v$design)
  colnames(g) <- param_names(fit)
  list(fitted = v$fitted, gradient = g)
}

# For display and diagnostics: b_j = exp(log-rate clamped to [-5, 60]), as
# the engine clamps it.
term_rates <- function(theta, power) {
  v <- log_rates(theta, power)
  v[v < -5] <- -5
  v[v > 60] <- 60
  exp(v)
}
