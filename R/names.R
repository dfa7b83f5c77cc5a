# Theta's layout and the names of every parameter, as the engine lays
# theta out and as every result of the package labels it.
#
# With a shape factor (power >= 1) theta[1] is the logit of the shape
# parameter and the log-rates follow; without one theta holds the log-rates
# alone.  has_shape() is the one place that rule is written.

has_shape <- function(power) power >= 1L

# The number of terms in a theta of length m.
n_terms <- function(m, power) if (has_shape(power)) m - 1L else m

# What each kind of parameter is called (its label), its limits and how a
# user reads it (the derived parameter print() and confint() show: the
# rate from the log-rate, the shape from its logit) are the same for every
# term family: family_common (family.R).

# theta's entries: the shape logit (with a shape factor), then one log-rate
# per term.
theta_names <- function(k, power) {
  n <- family_common$names
  c(if (has_shape(power)) n[["shape"]],
    if (k > 0L) paste0(n[["rate"]], seq_len(k)))
}

# The p coefficients: one per term, then the constant column's.
coef_names <- function(p, add_constant) {
  k <- p - add_constant
  n <- family_common$names
  c(if (k > 0L) paste0(n[["term"]], seq_len(k)),
    if (add_constant) n[["constant"]])
}

# The rates b_j = exp(log-rate j), as print(), summary() and confint() show
# them.
rate_names <- function(k) {
  paste0(family_common$derived[["rate"]], seq_len(k))
}

# fit$model, the model record of a fit, made once by the builder of the fit
# (src/binding/fit_object.cpp) and read by every method:
#   names       every parameter in coef()'s and vcov()'s order: theta (the
#               shape logit, the log-rates), then the coefficients, the
#               terms by ascending rate (ties in the routine's order)
#   index       where each of them sits in c(theta, c) (a permutation)
#   terms       the routine's term behind each of the user's terms
#   coef_index  where each of the user's coefficients sits in c
#   kind        each parameter's kind (family_common): "shape", "rate",
#               "term" or "constant"
#   status      "estimated"; "fixed" (held by the caller); "at_bound" (a
#               coefficient held at 0 by the nonnegativity constraint);
#               "inactive" (the model does not depend on it at the fit: an
#               inactive term's log-rate, the shape logit with no term)
#   estimated   status == "estimated": the parameters with a variance
#   lower, upper  each parameter's limits
#   clamp       the clamp of the log-rates of the fit's term family, past
#               which a rate no longer moves
#   m, k, p, shape, constant  the layout: theta's entries, terms,
#               coefficients, whether there are a shape factor and a
#               constant column
# Every parameter of a fit in coef()'s and vcov()'s order.
param_names <- function(fit) fit$model$names

# The order in which a user reads the terms of each fit, one row of rates
# per fit, one row of term indices out (the rule of the model record,
# applied to many fits at once).  Rates that are NA (a skipped curve) keep
# the routine's order.
term_orders <- function(rates) {
  storage.mode(rates) <- "double"
  .Call(talvo_wl2_term_orders, rates)
}

# For one fit: the routine's term behind each user term, where each of the
# user's coefficients sits in c, and where each parameter sits in
# c(theta, c).
term_order <- function(fit) fit$model$terms

coef_index <- function(fit) fit$model$coef_index

param_index <- function(fit) fit$model$index

# The interval's probabilities, as stats labels its columns.
interval_labels <- function(level) {
  a <- (1 - level) / 2
  a <- c(a, 1 - a)
  paste(format(100 * a, trim = TRUE, scientific = FALSE, digits = 3), "%")
}

# The parameter behind each name of `parm`, coef()'s names or the derived
# ones: a rate is its log-rate's, the shape its logit's.
base_params <- function(parm) {
  n <- family_common$names
  d <- family_common$derived
  ifelse(parm == d[["shape"]], n[["shape"]],
         sub(paste0("^", d[["rate"]]), n[["rate"]], parm))
}

# Limits on base_params(parm)'s scale (one row per name), mapped onto the
# scale `parm` names by the family's transforms.
to_derived <- function(limits, parm) {
  d <- family_common$derived
  transform <- family_common$transform
  is_shape <- parm == d[["shape"]]
  limits[is_shape, ] <- transform$shape(limits[is_shape, ])
  is_rate <- grepl(paste0("^", d[["rate"]], "[0-9]"), parm)
  limits[is_rate, ] <- transform$rate(limits[is_rate, ])
  limits
}
