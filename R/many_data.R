# The many-curves fit's other ways in and its statistics: statistical
# weights, shared or per curve; a long data frame with one row per point
# and an id telling the curves apart, each on its own grid; and each
# curve's sigma, degrees of freedom, likelihood, criteria and standard
# errors, from the batch routine's own statistics (no refit).

# Statistical weights of wl2_lm_many(): NULL, n values shared by the
# curves, or an n x N matrix, one column per curve, checked as wl2_lm()
# checks a curve's.
many_weights <- function(weights, n, n_curves) {
  if (is.null(weights)) return(NULL)
  if (!is.numeric(weights) || !(length(weights) %in% c(n, n * n_curves)) ||
      (is.matrix(weights) && !identical(dim(weights),
                                        c(as.integer(n), n_curves)))) {
    fail("'weights' must be NULL, ", n, " values shared by the curves, or ",
         "a matrix of ", n, " rows and one column per curve (", n_curves,
         ")")
  }
  check_weight_values(weights, rep(seq_len(length(weights) %/% n), each = n))
  if (length(weights) == n) return(as.double(weights))
  matrix(as.double(weights), n, n_curves)
}

# The values of statistical weights, each point's curve numbered in
# `curve` (named `names` in messages where the curves have names): finite,
# >= 0, and some nonzero on every curve, or no point of it would be fitted.
check_weight_values <- function(weights, curve, names = NULL) {
  check_finite(weights, "weights")
  if (any(weights < 0)) fail("'weights' must be >= 0")
  dead <- which(tabulate(curve[weights != 0], max(curve)) == 0)
  if (length(dead) > 0L) {
    fail("'weights' are all zero for curve ",
         if (is.null(names)) dead[1L] else names[dead[1L]],
         ": no point of it is fitted")
  }
}

# wl2_lm_many(target ~ grid | id, data, theta0, weight = , weights = ,
# ...), read: the rows of every point and the curves' ids (the columns the
# call names, looked up in data); long_fit() in many.R fits them with the
# call's settings (the rows of each id are one
# curve, in the order of the data; the ids in order of first appearance, a
# factor's in the order of its levels).
many_long <- function(call, env) {
  args <- as.list(call)[-1L]
  formula <- eval(args[["grid"]], env)
  if (is.null(args[["data"]])) {
    fail("with a formula target ~ grid | id, give 'data', the long data ",
         "frame with one row per point")
  }
  if (!is.null(args[["targets"]])) {
    fail("'targets' is given with a formula: the formula's left side is ",
         "the target")
  }
  data <- eval(args[["data"]], env)
  if (!is.data.frame(data)) fail("'data' must be a data frame")
  rhs <- formula[[3L]]
  if (length(formula) != 3L || !is.call(rhs) ||
      !identical(rhs[[1L]], as.name("|"))) {
    fail("the formula must be target ~ grid | id, the id telling the ",
         "curves apart")
  }
  fenv <- environment(formula)
  value <- function(expr, name) {
    v <- eval(expr, data, fenv)
    if (!is.numeric(v) || length(v) != nrow(data)) {
      fail("'", name, "' (", deparse1(expr), ") must be numeric, one value ",
           "per row of 'data'")
    }
    as.double(v)
  }
  id <- eval(rhs[[3L]], data, fenv)
  if (length(id) != nrow(data) || anyNA(id)) {
    fail("the id (", deparse1(rhs[[3L]]), ") must have one value per row ",
         "of 'data', none missing")
  }
  rows <- list(target = value(formula[[2L]], "target"),
               grid = value(rhs[[2L]], "grid"),
               weight = if (is.null(args[["weight"]])) rep(1, nrow(data)) else
                 value(args[["weight"]], "weight"),
               weights = if (!is.null(args[["weights"]]))
                 value(args[["weights"]], "weights"))
  check_finite(rows$grid, "grid")
  check_finite(rows$weight, "weight")
  list(rows = rows, id = id)
}

# Curve i of a long data frame.
long_curve <- function(long, i) {
  rows <- long$first[i] + seq_len(long$n[i]) - 1L
  list(grid = long$grid[rows], weight = long$weight[rows],
       target = long$target[rows],
       weights = if (!is.null(long$weights)) long$weights[rows])
}

# Each curve's sum of the logs of its non-zero statistical weights.
many_log_weights <- function(x) {
  n_curves <- length(x$cost)
  if (!is.null(x$long)) {
    if (is.null(x$long$weights)) return(rep(0, n_curves))
    return(vapply(seq_len(n_curves), function(i) {
      log_weights(long_curve(x$long, i)$weights)
    }, 0))
  }
  if (is.null(x$weights)) return(rep(0, n_curves))
  if (!is.matrix(x$weights)) return(rep(log_weights(x$weights), n_curves))
  apply(x$weights, 2L, log_weights)
}
