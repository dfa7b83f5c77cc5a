# Theta's layout and the names of every parameter, as the engine lays
# theta out and as every result of the package labels it.
#
# With a shape factor (power >= 1) theta[1] is the logit of the shape
# parameter and the log-rates follow; without one theta holds the log-rates
# alone.  has_shape() is the one place that rule is written.

has_shape <- function(power) power >= 1L

# The number of rational terms in a theta of length m.
n_terms <- function(m, power) if (has_shape(power)) m - 1L else m

# theta's entries: the shape logit (with a shape factor), then one log-rate
# per term.
theta_names <- function(k, power) {
  c(if (has_shape(power)) "logit_shape",
    if (k > 0L) paste0("lograte", seq_len(k)))
}

# The p coefficients: one per term, then the constant column's.
coef_names <- function(p, add_constant) {
  k <- p - add_constant
  c(if (k > 0L) paste0("term", seq_len(k)), if (add_constant) "constant")
}

# The rates b_j = exp(log-rate j), as print(), summary() and confint() show
# them.
rate_names <- function(k) paste0("rate", seq_len(k))

# Every parameter of a fit in vcov()'s order: theta, then the coefficients.
param_names <- function(fit) {
  c(theta_names(fit$k, fit$power),
    coef_names(length(fit$c), fit$add_constant))
}
