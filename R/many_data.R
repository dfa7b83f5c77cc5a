# The many-curves fit's other ways in: statistical weights, shared or per
# curve; and a long data frame with one row per point and an id telling
# the curves apart, each on its own grid, read, cleared of missing values
# by its na.action, and fitted as one batch job.

# Statistical weights of wl2_lm_many(): NULL, n values shared by the
# curves, or an n x N matrix, one column per curve, checked as wl2_lm()
# checks a curve's.
many_weights <- function(weights, n, n_curves) {
  if (is.null(weights)) return(NULL)
  check_weights_shape(weights, n, n_curves)
  check_weight_values(weights, rep(seq_len(length(weights) %/% n), each = n))
  if (length(weights) == n) return(as.double(weights))
  matrix(as.double(weights), n, n_curves)
}

# The shape of many curves' statistical weights: n values shared by the
# curves, or an n x N matrix, one column per curve.
check_weights_shape <- function(weights, n, n_curves) {
  if (!is.numeric(weights) || !(length(weights) %in% c(n, n * n_curves)) ||
      (is.matrix(weights) && !identical(dim(weights),
                                        c(as.integer(n), n_curves)))) {
    fail("'weights' must be NULL, ", n, " values shared by the curves, or ",
         "a matrix of ", n, " rows and one column per curve (", n_curves,
         ")")
  }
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
# ...), read: the values of every point and the curves' ids (the columns
# the call names, looked up in data), the rows with a missing value
# dropped or refused as na.action says (na.omit by default, as lm() and
# nls() do: the rest of the curve is fitted).  long_fit() fits them with
# the call's settings (the rows of each id are one curve, in the order of
# the data; the ids in order of first appearance, a factor's in the order
# of its levels).
many_long <- function(call, env, na.action, # nolint: object_name_linter.
                      what = "a fit of many curves") {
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
  # Every row is read, copied, cleared of missing values and sorted by
  # curve before any curve is fitted: the guard looks at the number of
  # rows first, before a column (perhaps compact) is read.
  check_size_first(8 * 16 * as.double(nrow(data)),
                   sprintf("%s of %.0f points", what, nrow(data)))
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
  if (length(id) != nrow(data)) {
    fail("the id (", deparse1(rhs[[3L]]), ") must have one value per row ",
         "of 'data'")
  }
  rows <- list(target = value(formula[[2L]], "target"),
               grid = value(rhs[[2L]], "grid"),
               weight = if (is.null(args[["weight"]])) rep(1, nrow(data)) else
                 value(args[["weight"]], "weight"),
               weights = if (!is.null(args[["weights"]]))
                 value(args[["weights"]], "weights"))
  kept <- long_na(rows, id, na.action, attr(data, "row.names"))
  rows <- lapply(rows, function(v) if (!is.null(v)) v[kept$rows])
  id <- id[kept$rows]
  if (anyNA(id)) {
    fail("the id (", deparse1(rhs[[3L]]), ") has missing values; drop ",
         "those rows or let na.action drop them")
  }
  if (length(id) == 0L) fail("'data' has no rows without missing values")
  check_finite(rows$grid, "grid")
  check_finite(rows$weight, "weight")
  list(rows = rows, id = id, na.action = kept$action)
}

# The rows na.action keeps, and what it records of the rows it dropped
# (their row names, of class "omit" or "exclude"), as lm() keeps it.
long_na <- function(rows, id, na_action, row_names) {
  if (is.character(na_action) && length(na_action) == 1L) {
    na_action <- get(na_action, mode = "function")
  }
  if (!is.function(na_action)) {
    fail("'na.action' must be a function (or its name), such as na.omit, ",
         "na.exclude or na.fail")
  }
  if (is.numeric(row_names)) row_names <- seq_along(id)
  frame <- data.frame(rows[!vapply(rows, is.null, TRUE)],
                      .row = seq_along(id), row.names = row_names)
  frame$.id <- id
  kept <- na_action(frame)
  if (!is.data.frame(kept) || !".row" %in% names(kept)) {
    fail("'na.action' must return the data frame it is given, less rows")
  }
  list(rows = kept$.row, action = attr(kept, "na.action"))
}

# Curve i of a long data frame.
long_curve <- function(long, i) {
  rows <- long$first[i] + seq_len(long$n[i]) - 1L
  list(grid = long$grid[rows], weight = long$weight[rows],
       target = long$target[rows],
       weights = if (!is.null(long$weights)) long$weights[rows])
}

# The fit of a long data frame's curves: one batch job whose blocks each
# hold curves of one length, gathered from the rows as the block goes out.
# The curves run shortest first (in the order of their ids within a
# length), so that a block changes length only at a break, and the result
# is put back in the order of the ids.  The job's time is each curve's by
# its own length, so the blocks are those the same curves given as a
# matrix would get.
long_fit <- function(long, call, model, per_curve, block_size, statistics) {
  check_many_settings(per_curve, block_size, statistics)
  job <- long_job(long, model, per_curve, statistics, call)
  info <- plan_info()
  bounds <- batch_plan(job, info, block_size)
  out <- batch_run(job, info, bounds = bounds)
  run <- job$ids
  if (is.unsorted(run)) out <- long_reorder(out, order(run))
  result <- many_result(out, job$record, job, call, bounds, curve = run)
  result$start_source <- start_source(job$record$starts)
  result
}

# The job of a long data frame's curves, its $record what the result
# keeps (the rows sorted by curve, each curve's first row and length),
# its $ids the run order.
long_job <- function(long, model, per_curve, statistics, call) {
  id <- long$id
  groups <- if (is.factor(id)) droplevels(id) else
    factor(id, levels = unique(id))
  order <- order(as.integer(groups))
  lengths <- tabulate(as.integer(groups), nlevels(groups))
  record <- list(ids = if (is.factor(id)) levels(groups) else unique(id),
                 first = cumsum(c(1L, lengths))[seq_along(lengths)],
                 n = lengths)
  for (name in names(long$rows)) record[[name]] <- long$rows[[name]][order]
  if (!is.null(record$weights)) {
    check_weight_values(record$weights, rep(seq_along(lengths), lengths),
                        record$ids)
  }
  model <- many_model(model, per_curve, length(lengths), function(spec) {
    # Each curve's starts from the spectrum of its own points.
    per_curve_array(lapply(seq_along(lengths), function(i) {
      d <- long_curve(record, i)
      rows <- fit_rows(d$grid, d$weight, d$target, d$weights)
      data_starts(rows$grid, rows$weight, rows$target, spec,
                  distinct = FALSE)
    }))
  })
  starts <- model$starts
  run <- order(lengths)
  job <- many_job(long_data(record, run), if (model$per_curve) {
    starts[run, , , drop = FALSE]
  } else {
    starts
  }, model$spec, NULL, statistics, call)
  job$breaks <- which(diff(lengths[run]) != 0L) + 1L
  job$ids <- run
  job$record <- list(long = record, starts = starts,
                     per_curve = model$per_curve, names = record$ids,
                     na.action = long$na.action, spec = model$spec,
                     statistics = statistics)
  job
}

# The curves of a block, units `bound` of the run order `run`, gathered
# from the rows as n x B matrices, one column per curve (every curve of a
# block has the same length).  The job's time per curve is that of the
# curves' mean length.
long_data <- function(record, run) {
  cut <- function(bound) {
    curves <- run[bound[[1L]]:bound[[2L]]]
    size <- record$n[curves[1L]]
    at <- outer(seq_len(size) - 1L, record$first[curves], `+`)
    pick <- function(v) if (is.null(v)) NULL else matrix(v[at], size)
    list(targets = pick(record$target), grid = pick(record$grid),
         weight = pick(record$weight), weights = pick(record$weights))
  }
  list(cut = cut, n_curves = length(run), n_points = mean(record$n))
}

# The layout's rows put back from the run order into the ids' order.
long_reorder <- function(out, back) {
  for (name in setdiff(names(out), c("failed", "failed_blocks"))) {
    v <- out[[name]]
    out[[name]] <- if (is.matrix(v)) v[back, , drop = FALSE] else v[back]
  }
  out
}
