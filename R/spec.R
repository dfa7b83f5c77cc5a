# The model's specification: the one record of what a fit fits and how,
# built once from the user's arguments by model_spec(), carried whole by
# every result as $spec, handed whole to every routine (the binding decodes
# it once, src/binding/spec.h) and to every refit, which takes it from the
# fit it refits.  A list of class "wl2_spec":
#   family        the term family's name (family.R)
#   k             the number of terms (integer)
#   power         the shape factor's power (integer; 0: none)
#   add_constant  TRUE or FALSE
#   control       the control vector (wl2_control()), the search among it
#   fixed, lower, upper  what the user held and bounded, by name, as given
#                 (NULL when not given)
#   constraints   their resolution for this k (constraints.R): NULL, or the
#                 list in theta's and the coefficients' raw order that the
#                 routines take
# The native path of wl2_lm() lays out the same list for its fits
# (src/binding/spec.cpp: make_spec()).
#
# And the data rule: fit_rows(), the rows every routine fits.

# The specification from the user's arguments, each checked with an error
# naming it.  Finite bounds are searched by the bounded search whatever the
# control names, and a control that asks for the trust search is told so.
model_spec <- function(family = "rational", k, power = 0L,
                       add_constant = FALSE, control = wl2_control(),
                       fixed = NULL, lower = NULL, upper = NULL) {
  term_family(family)
  check_limit(k, "k")
  power <- check_power(power)
  check_flag(add_constant, "add_constant")
  control <- as_control(control)
  spec <- new_spec(family, k, power, add_constant, control, fixed, lower,
                   upper)
  warn_bounded_search(spec$constraints, control)
  spec
}

# A modified copy of a specification: the fields given (another k, another
# constant, other held values or bounds, another control) replace its own,
# and the constraints are resolved again for the new model.  Fields given
# as NULL are set to NULL.
spec_update <- function(spec, ...) {
  changes <- list(...)
  fields <- c("family", "k", "power", "add_constant", "control", "fixed",
              "lower", "upper")
  if (length(changes) &&
        (is.null(names(changes)) || !all(names(changes) %in% fields))) {
    stop("spec_update() changes ", paste(fields, collapse = ", "),
         call. = FALSE)
  }
  for (name in names(changes)) spec[name] <- list(changes[[name]])
  new_spec(spec$family, spec$k, spec$power, spec$add_constant, spec$control,
           spec$fixed, spec$lower, spec$upper)
}

# The one place a specification's list is laid out, from checked values.
new_spec <- function(family, k, power, add_constant, control, fixed, lower,
                     upper) {
  k <- as.integer(k)
  power <- as.integer(power)
  add_constant <- isTRUE(add_constant)
  structure(
    list(family = family, k = k, power = power, add_constant = add_constant,
         control = control, fixed = fixed, lower = lower, upper = upper,
         constraints = resolve_constraints(family, k, power, add_constant,
                                           fixed, lower, upper)),
    class = "wl2_spec")
}

# What a specification says, read the same way everywhere.
spec_family <- function(spec) term_family(spec$family)
spec_m <- function(spec) spec$k + has_shape(spec$power)
spec_p <- function(spec) spec$k + spec$add_constant
spec_theta_names <- function(spec) theta_names(spec$k, spec$power)
spec_coef_names <- function(spec) coef_names(spec_p(spec), spec$add_constant)

# The specification of the terms `terms` alone (a profile leaves out the
# spare terms), with what the specification held and bounded of them,
# renamed for the smaller model.
spec_subset <- function(spec, terms) {
  if (length(terms) == spec$k) return(spec)
  shape <- has_shape(spec$power)
  theta <- c(if (shape) 1L, shape + terms)
  coefs <- c(terms, if (spec$add_constant) spec$k + 1L)
  held <- constraints_subset(spec$constraints, theta, coefs)
  k <- length(terms)
  theta_names <- theta_names(k, spec$power)
  named <- function(v, names) {
    if (is.null(v)) return(NULL)
    out <- stats::setNames(v, names)
    out <- out[!is.na(out)]
    if (length(out)) out
  }
  bound <- function(v, none) {
    if (is.null(v)) return(NULL)
    out <- stats::setNames(v, theta_names)
    out <- out[out != none]
    if (length(out)) out
  }
  spec_update(spec, k = k,
              fixed = c(named(held$fixed, theta_names),
                        named(held$fixed_c, coef_names(k + spec$add_constant,
                                                       spec$add_constant))),
              lower = bound(held$lower, -Inf), upper = bound(held$upper, Inf))
}

print.wl2_spec <- function(x, ...) {
  cat("Model: ", describe_terms(spec_family(x), x$k),
      if (x$add_constant) " and a constant",
      if (has_shape(x$power)) paste0(", shape power ", x$power), "\n",
      sep = "")
  cat("Search: ", control_search(x$control), " (",
      paste(names(x$control)[1:4], vapply(x$control[1:4], format, ""),
            sep = " = ", collapse = ", "), ")\n", sep = "")
  if (!is.null(x$fixed)) cat("Fixed: ", format_named(x$fixed), "\n", sep = "")
  if (!is.null(x$lower)) cat("Lower: ", format_named(x$lower), "\n", sep = "")
  if (!is.null(x$upper)) cat("Upper: ", format_named(x$upper), "\n", sep = "")
  invisible(x)
}

# The data rule: the rows a routine fits are the data with each point
# scaled by the square root of its statistical weight (weights NULL: as
# they are), so that each squared residual counts with its weight.  weight
# and target may be matrices (one column per curve) with weights shared or
# laid out as they are.  Every R site that hands rows to a routine reads
# them here; the batch routine, which takes the statistical weights
# themselves, applies the same rule (src/binding/rows.h).
fit_rows <- function(grid, weight, target, weights = NULL) {
  if (is.null(weights)) {
    return(list(grid = grid, weight = weight, target = target))
  }
  root <- sqrt(weights)
  list(grid = grid, weight = weight * root, target = target * root)
}
