# Fitting many curves on one grid: wl2_lm_many(), whose result has class
# "wl2_many", its checks, and wl2_curve(), which gives one of its curves as
# the full wl2_fit.  The job and its runner are in batch.R, the blocks in
# plans.R, the result's layout in many_result.R, the long data frame in
# many_data.R and each curve's statistics in many_statistics.R.  The
# methods of "wl2_many" are with their generics' families (print.R,
# accessors.R, tidiers.R).
#
# The curves are cut into blocks, each block is fitted by one call of the
# native batch routine (one workspace, no R work per curve), and the blocks
# go where the user's future::plan() puts them.  A curve's fit depends on
# nothing but its own data and starts, so neither the plan nor the block
# size can change a bit of it.

# Documented in man/wl2_lm_many.Rd.
wl2_lm_many <- function(grid, weight, targets, theta0, power = 0L,
                        add_constant = FALSE, control = wl2_control(),
                        per_curve = FALSE, block_size = NULL, weights = NULL,
                        statistics = TRUE, data = NULL,
                        na.action = stats::na.omit, # nolint
                        k = NULL, fixed = NULL, lower = NULL,
                        upper = NULL, family = "rational") {
  call <- match.call()
  if (missing(theta0)) theta0 <- NULL
  model <- list(theta0 = theta0, k = k, family = family, power = power,
                add_constant = add_constant, control = control,
                fixed = fixed, lower = lower, upper = upper)
  if (!missing(grid) && inherits(grid, "formula")) {
    # A long data frame, one row per point, the curves told apart by an
    # id (many_data.R).
    long <- many_long(call, parent.frame(), na.action)
    return(long_fit(long, call, model, per_curve, block_size, statistics))
  }
  if (!missing(na.action)) {
    fail("'na.action' applies to a formula target ~ grid | id with 'data'; ",
         "a curve of 'targets' holding a non-finite value is skipped")
  }
  check_vector_size(grid, weight, targets, theta0, add_constant, weights,
                    "a fit of many curves")
  targets <- grid_targets(grid, weight, targets)
  n <- length(grid)
  check_many_settings(per_curve, block_size, statistics)
  weights <- many_weights(weights, n, ncol(targets))
  model <- many_model(model, per_curve, ncol(targets), function(spec) {
    # Each curve's starts from its own spectrum.
    data_starts_many(grid, weight, targets, spec, weights)
  })
  grid <- as.double(grid)
  weight <- as.double(weight)
  job <- many_job(list(grid = grid, weight = weight, targets = targets),
                  model$starts, model$spec, weights, statistics, call)
  info <- plan_info()
  bounds <- batch_plan(job, info, block_size)
  out <- batch_run(job, info, bounds = bounds)
  record <- list(grid = grid, weight = weight, targets = targets,
                 weights = weights, starts = model$starts,
                 per_curve = model$per_curve, names = colnames(targets),
                 spec = model$spec, statistics = statistics)
  result <- many_result(out, record, job, call, bounds)
  result$start_source <- start_source(model$starts)
  result
}

# The settings of the fit itself, checked.
check_many_settings <- function(per_curve, block_size, statistics) {
  check_flag(per_curve, "per_curve")
  if (!is.null(block_size)) check_limit(block_size, "block_size")
  check_flag(statistics, "statistics")
}

# The model every curve shares, from the arguments of wl2_lm_many()
# (`args`: theta0, k, family, power, add_constant, control, fixed, lower,
# upper): its specification and the starts.  Given k and no theta0, each
# curve's starts come from the data (`from_data(spec)`, an array of starts
# per curve); else from theta0, shared or per curve.
many_model <- function(args, per_curve, n_curves, from_data) {
  power <- check_power(args$power)
  check_flag(args$add_constant, "add_constant")
  spec_of <- function(k) {
    model_spec(args$family, k, power, args$add_constant, args$control,
               args$fixed, args$lower, args$upper)
  }
  if (is.null(args$theta0) && !is.null(args$k)) {
    spec <- spec_of(args$k)
    return(list(spec = spec, starts = from_data(spec), per_curve = TRUE))
  }
  starts <- many_starts(args$theta0, power, per_curve, n_curves, args$k)
  m <- if (length(dim(starts)) == 3L) dim(starts)[2L] else ncol(starts)
  list(spec = spec_of(n_terms(m, power)), starts = starts,
       per_curve = per_curve)
}

# The starts: shared (one per row) or each curve's own.  Given k as well,
# or neither, there is no telling which to use.
many_starts <- function(theta0, power, per_curve, n_curves, k = NULL) {
  if (!is.null(k)) fail_both_starts()
  if (is.null(theta0)) fail_no_start()
  if (per_curve) many_curve_starts(theta0, power, n_curves)
  else check_theta0(theta0, power)
}

# The job of wl2_lm_many's curves (batch.R), with what its warning says.
many_job <- function(data, starts, spec, weights, statistics, call) {
  batch_job(data, starts, spec, weights, statistics, done = "fitted",
            label = "wl2_lm_many", call = call,
            redo = paste0(
              "The failed curves have stop_code \"worker_failed\" and are ",
              "listed in $failed; fit them again with wl2_lm_many(grid, ",
              "weight, targets[, x$failed$curve], ...) or one by one with ",
              "wl2_curve()."))
}

# One grid shared by many curves: the grid and the weight checked, and
# the targets read as an n x N matrix, one column per curve.
grid_targets <- function(grid, weight, targets) {
  many_targets(targets, check_shared_grid(grid, weight))
}

# A grid and the model weight on it, checked; the number of points.
check_shared_grid <- function(grid, weight) {
  check_grid(grid)
  n <- length(grid)
  check_data(weight, "weight", n)
  check_finite(grid, "grid")
  check_finite(weight, "weight")
  n
}

# The targets as an n x N double matrix; a vector is one curve.
many_targets <- function(targets, n) {
  check_dims(targets, "targets")
  if (!is.numeric(targets) || length(dim(targets)) > 2L) {
    fail("'targets' must be a numeric matrix with one curve per column")
  }
  if (!is.matrix(targets)) targets <- matrix(targets, ncol = 1L)
  if (nrow(targets) != n) {
    fail("'targets' has ", nrow(targets), " rows but 'grid' has ", n,
         " points; give one curve per column, one row per grid point")
  }
  if (ncol(targets) == 0L) fail("'targets' has no curves (columns)")
  if (storage.mode(targets) != "double") storage.mode(targets) <- "double"
  targets
}

# One set of starts per curve: an N x m matrix (one start each) or an
# N x m x S array (S starts each), returned as the N x m x S array.
many_curve_starts <- function(theta0, power, n_curves) {
  check_dims(theta0, "theta0")
  d <- dim(theta0)
  if (!is.numeric(theta0) || !(length(d) %in% 2:3)) {
    fail("with per_curve = TRUE, 'theta0' must be a numeric matrix with ",
         "one row (start) per curve, or an array curves x parameters x ",
         "starts")
  }
  if (d[1L] != n_curves) {
    fail("with per_curve = TRUE, 'theta0' needs one row per curve (",
         n_curves, "), but it has ", d[1L])
  }
  if (length(d) == 3L && d[3L] == 0L) fail("'theta0' holds no starts")
  check_theta0(matrix(theta0[1L], 1L, d[2L]), power)
  check_finite(theta0, "theta0")
  if (length(d) == 2L) dim(theta0) <- c(d, 1L)
  if (storage.mode(theta0) != "double") storage.mode(theta0) <- "double"
  dimnames(theta0) <- NULL
  theta0
}

# The full wl2_fit of curve i: wl2_lm() on that curve alone from the same
# starts, so it is that very fit (the batch gives the same theta, cost and
# c to the bit).
wl2_curve <- function(x, i) {
  if (!inherits(x, "wl2_many")) fail("'x' must be a result of wl2_lm_many()")
  i <- many_curve_index(x, i)
  if (x$stop_code[i] == "non_finite_data") {
    id <- curve_ids(many_names(x), i)
    fail("curve ", if (is.character(id)) paste0("'", id, "'") else id,
         " was not fitted (", x$skipped$reason[match(id, x$skipped$curve)],
         ")")
  }
  starts <- if (x$per_curve) {
    d <- dim(x$starts)
    t(matrix(x$starts[i, , , drop = FALSE], d[2L], d[3L]))
  } else {
    x$starts
  }
  d <- many_curve_data(x, i)
  fit <- fit_spec(d$grid, d$weight, d$target, d$weights, starts, x$spec)
  # Shown as what the user wrote rather than as the internal call.
  fit$call <- match.call()
  warn_fit(fit)
  fit
}

# Curve i's own data: grid, model weight, target and statistical weights
# (NULL for none), of a result or of a job.
many_curve_data <- function(x, i) {
  if (!is.null(x$long)) return(long_curve(x$long, i))
  column <- function(v) if (is.matrix(v)) v[, i] else v
  list(grid = column(x$grid), weight = column(x$weight),
       target = x$targets[, i], weights = column(x$weights))
}

# The curves' names: the targets' column names, or a long data frame's ids.
many_names <- function(x) {
  if (!is.null(x$long)) x$long$ids else colnames(x$targets)
}

# Curves as the user knows them: by name when the targets' columns have
# names, else by number.
curve_ids <- function(names, i) if (is.null(names)) i else names[i]

# A curve's number, from its number or its name.
many_curve_index <- function(x, i) {
  n_curves <- length(x$cost)
  names <- many_names(x)
  if (!is.null(names) && !is.character(names)) names <- as.character(names)
  if (is.character(i) && length(i) == 1L && !is.null(names)) {
    i <- match(i, names)
  }
  one <- is.numeric(i) && length(i) == 1L
  if (!one || !isTRUE(i >= 1 && i <= n_curves && i == round(i))) {
    fail("'i' must be one curve: a whole number from 1 to ", n_curves,
         if (!is.null(names)) " or a column name of the targets")
  }
  as.integer(i)
}
