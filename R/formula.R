# The formula front end of wl2_lm(): wl2_lm(y ~ x, data, weight = ,
# weights = , subset = , na.action = ) read as nls() and lm() read theirs,
# down to the three data vectors (and the statistical weights) that the
# vector interface takes.

# wl2_lm(y ~ x, d, ...) in the manner of nls(): with no 'data', a data
# frame given as the second argument is the data.  It lands in 'weight',
# or in 'target' when 'weight' is named, and is moved to 'data' in the call
# too, so that update() reads it the same way.
data_as_named <- function(call, env) {
  if (!is.null(call$data)) return(call)
  for (name in c("weight", "target")) {
    if (is.null(call[[name]])) next
    value <- tryCatch(eval(call[[name]], env), error = function(e) NULL)
    if (is.data.frame(value)) {
      call$data <- call[[name]]
      call[[name]] <- NULL
      return(call)
    }
  }
  call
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
