# The model, evaluated by the engine.
#
# All of the model's arithmetic lives in the native code: the fitted values
# of a fit are the routine's own, and predictions, per-term contributions
# and derivatives come from the registered evaluation routine, which uses
# the fit's own operations in the fit's own order.  What R keeps here is
# bookkeeping and the display of parameters.

# The engine's evaluation of the model at (theta, c): a list with
# "fitted" (D c), "terms" (each column of D times its coefficient),
# "design" (D) and, when asked for, "d_theta" (the derivatives of D c with
# respect to theta at fixed c).
wl2_model_values <- function(grid, weight, theta, c, power, add_constant,
                             derivatives = FALSE) {
  .Call(talvo_wl2_model, as.double(grid), as.double(weight),
        as.double(theta), as.double(c), as.integer(power),
        as.logical(add_constant), as.logical(derivatives))
}

wl2_evaluate <- function(grid, weight, theta, c, power, add_constant) {
  wl2_model_values(grid, weight, theta, c, power, add_constant)$fitted
}

# The layout of theta: with a shape factor its first entry is the logit of
# the shape parameter, the log-rates follow.
n_terms <- function(m, power) if (power >= 1L) m - 1L else m

log_rates <- function(theta, power) if (power >= 1L) theta[-1L] else theta

# For display and diagnostics: b_j = exp(log-rate clamped to [-5, 60]), as
# the engine clamps it.
term_rates <- function(theta, power) {
  v <- log_rates(theta, power)
  v[v < -5] <- -5
  v[v > 60] <- 60
  exp(v)
}

shape_parameter <- function(theta) 1 / (exp(-theta[1L]) + 1)

# Names of theta's entries: the shape logit (with a shape factor), then
# one log-rate per term.
lograte_names <- function(k, power) {
  c(if (power >= 1L) "logit_shape", if (k > 0L) paste0("lograte", seq_len(k)))
}

coef_names <- function(p, add_constant) {
  k <- p - add_constant
  c(if (k > 0L) paste0("term", seq_len(k)), if (add_constant) "constant")
}
