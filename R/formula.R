# The formula front end of wl2_lm(): wl2_lm(y ~ x, data, theta0,
# weight = , weights = , subset = , na.action = ) read as nls() and lm()
# read theirs, down to the three data vectors (and the statistical weights)
# that the vector interface takes.

# The signature a formula call is read against: nls()'s order (formula,
# data, start) for the unnamed arguments, every other argument by name.
formula_order <- function(grid, data, theta0, weight, weights, subset,
                          na.action, # nolint: object_name_linter.
                          power, add_constant, control, target, k, fixed,
                          lower, upper, family) {
  NULL
}

# wl2_lm(y ~ x, d, c(0, 1)) as nls(y ~ f, d, start) reads it, returned as
# the call with every argument named.  Unnamed arguments after the formula
# fill 'data' and 'theta0' when those are not named; any more cannot be
# read that way.
formula_call <- function(written) {
  nm <- names(written)
  if (is.null(nm)) nm <- character(length(written))
  after_formula <- sum(nm[-1L] == "") - !("grid" %in% nm)
  if (after_formula > sum(!c("data", "theta0") %in% nm)) {
    fail("with a formula, wl2_lm() reads its unnamed arguments in the ",
         "order of nls(): the formula, 'data', then 'theta0' (the starting ",
         "values); name the others, as in wl2_lm(y ~ x, d, c(0, 1), ",
         "weight = w)")
  }
  match.call(formula_order, written)
}

# Whether two calls give each argument the same expression.
same_arguments <- function(a, b) {
  a <- as.list(a)[-1L]
  b <- as.list(b)[-1L]
  identical(a[order(names(a))], b[order(names(b))])
}

# The model frame of a formula call: the formula's two variables, then the
# statistical weights and the model weight, each looked up in 'data' first,
# with 'subset' and 'na.action' applied to all of them together, as lm()
# does.
formula_frame <- function(formula, call, env) {
  if (length(formula) != 3L) {
    fail("the formula must have a left side: target ~ grid")
  }
  keep <- c("data", "subset", "weights", "weight", "na.action")
  frame_call <- call[c(1L, match(keep, names(call), 0L))]
  frame_call[[1L]] <- quote(stats::model.frame)
  # The formula itself, already evaluated, rather than its expression.
  frame_call$formula <- formula
  frame <- eval(frame_call, env)
  extras <- sum(c("(weights)", "(weight)") %in% names(frame))
  if (ncol(frame) - extras != 2L) {
    fail("the formula must name one target and one grid variable: ",
         "target ~ grid, not ", deparse1(formula))
  }
  frame
}

frame_vectors <- function(frame, formula) {
  target <- frame[[1L]]
  grid <- frame[[2L]]
  if (!is.numeric(grid) || !is.null(dim(grid))) {
    fail("the formula's right side, ", deparse1(formula[[3L]]),
         ", must be a numeric vector (the grid)")
  }
  if (!is.numeric(target) || !is.null(dim(target))) {
    fail("the formula's left side, ", deparse1(formula[[2L]]),
         ", must be a numeric vector (the target)")
  }
  weight <- frame[["(weight)"]]
  if (is.null(weight)) weight <- rep(1, length(grid))
  list(grid = as.vector(grid), target = as.vector(target),
       weight = as.vector(weight),
       weights = frame[["(weights)"]])
}

# The rows of a formula call's data, from lengths alone, before the model
# frame copies them: the longest of the variables that the formula,
# 'weight' and 'weights' name, found in 'data' or else where the formula
# looks.
formula_rows <- function(formula, call, env) {
  data <- if (!is.null(call[["data"]])) eval(call[["data"]], env)
  vars <- unique(c(all.vars(formula), all.vars(call[["weight"]]),
                   all.vars(call[["weights"]])))
  where <- environment(formula)
  if (is.null(where)) where <- env
  n <- 0
  for (v in vars) {
    x <- if (is.list(data) && v %in% names(data)) data[[v]] else
      get0(v, envir = where)
    n <- max(n, length(x))
  }
  n
}

# check_input_size() for a formula call, on formula_rows().
check_formula_size <- function(formula, call, env, theta0, add_constant) {
  n <- formula_rows(formula, call, env)
  if (missing(theta0)) theta0 <- NULL
  m <- theta_width(theta0)
  # The model frame, its columns' copies and the vectors of the fit; the
  # starts and their copy.
  p <- m + isTRUE(add_constant)
  check_size_first(engine_fit_bytes(n, m, p, theta0) +
                     8 * (16 * n + 2 * length(theta0)),
                   fit_size_what("a fit", n, theta0))
}
