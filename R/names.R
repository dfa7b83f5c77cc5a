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

# Every parameter of a fit in coef()'s and vcov()'s order: theta, then the
# coefficients.
param_names <- function(fit) {
  c(theta_names(fit$k, fit$power),
    coef_names(length(fit$c), fit$add_constant))
}

# The order in which a user reads the terms: ascending rate, ties (rates
# equal after the clamp) in the routine's order.  The terms of a fit are
# interchangeable, and the routine returns them in whatever order its
# search left them, so "term 1" means the same term across curves and
# bootstrap replicates only in this order.  One row of rates per fit; one
# row of term indices out.  Rates that are NA (a skipped curve) keep the
# routine's order.
term_orders <- function(rates) {
  k <- ncol(rates)
  if (k == 0L) return(matrix(integer(0), nrow(rates), 0L))
  term <- col(rates)
  o <- order(row(rates), rates, term)
  matrix(term[o], nrow(rates), k, byrow = TRUE)
}

# For one fit: where each of the user's parameters (coef()'s order) sits in
# c(theta, c), and where each of the user's coefficients sits in c.
term_order <- function(fit) {
  term_orders(matrix(fit$rates, 1L))[1L, ]
}

coef_index <- function(fit) {
  o <- term_order(fit)
  c(o, if (fit$add_constant) length(fit$c))
}

param_index <- function(fit) {
  s <- as.integer(has_shape(fit$power))
  c(if (s) 1L, s + term_order(fit), length(fit$theta) + coef_index(fit))
}

# The interval's probabilities, as stats labels its columns.
interval_labels <- function(level) {
  a <- (1 - level) / 2
  a <- c(a, 1 - a)
  paste(format(100 * a, trim = TRUE, scientific = FALSE, digits = 3), "%")
}

# The parameter behind each name of `parm`, coef()'s names or the derived
# ones: a rate is its log-rate's, the shape its logit's.
base_params <- function(parm) {
  ifelse(parm == "shape", "logit_shape", sub("^rate", "lograte", parm))
}

# Limits on base_params(parm)'s scale (one row per name), mapped onto the
# scale `parm` names.
to_derived <- function(limits, parm) {
  limits[parm == "shape", ] <- stats::plogis(limits[parm == "shape", ])
  is_rate <- grepl("^rate", parm)
  limits[is_rate, ] <- exp(limits[is_rate, ])
  limits
}
