# Global fits: many curves that share theta (the log-rates and the shape
# logit), each curve with its own nonnegative coefficients.  The native
# routine projects every curve's coefficients out by its own NNLS and
# searches theta alone on the stacked problem; the result has class
# "wl2_global", whose methods are in global_methods.R.
#
# Curves come as a matrix on one grid (the routine then builds the design
# once per evaluation for every curve) or as long data, each curve on its
# own grid.  A curve the fit cannot use (a non-finite target value, no
# point of nonzero weight) is left out with its reason, and the others are
# fitted.  With `groups`, the curves of each group share their parameters
# and the groups are independent fits, which go out on the future plan.

# Documented in man/wl2_lm_global.Rd.
wl2_lm_global <- function(grid, weight, targets, theta0 = NULL, power = 0L,
                          add_constant = FALSE, control = wl2_control(),
                          weights = NULL, groups = NULL, data = NULL,
                          k = NULL, fixed = NULL, lower = NULL,
                          upper = NULL, family = "rational") {
  call <- match.call()
  if (!missing(grid) && inherits(grid, "formula")) {
    # Rows with a missing value are kept: a curve with a missing target is
    # left out whole, with its reason, and the others are fitted.
    long <- many_long(call, parent.frame(), stats::na.pass, "a global fit")
    job <- global_long_job(long$rows, long$id)
  } else {
    check_vector_size(grid, weight, targets, theta0, add_constant, weights,
                      "a global fit")
    job <- global_matrix_job(grid, weight, targets, weights)
  }
  power <- check_power(power)
  check_flag(add_constant, "add_constant")
  # Held shared parameters and bounds on them, as wl2_lm takes them; the
  # routine holds the held ones at their values from every start.
  spec_of <- function(k) {
    model_spec(family, k, power, add_constant, control, fixed, lower, upper)
  }
  if (is.null(theta0) && !is.null(k)) {
    spec <- spec_of(k)
    starts <- global_data_starts(job, spec)
  } else {
    if (!is.null(k)) fail_both_starts()
    if (is.null(theta0)) fail_no_start()
    starts <- check_theta0(theta0, power)
    spec <- spec_of(n_terms(ncol(starts), power))
  }
  job <- c(job, list(spec = spec, starts = starts))
  if (!is.null(spec$constraints$fixed_c)) {
    fail("'fixed' holds a coefficient: in a global fit each curve has its ",
         "own coefficients; only the shared log-rates and the shape logit ",
         "can be held")
  }
  if (!is.null(groups)) {
    return(global_groups(job, global_group_index(groups, job), call))
  }
  global_fit(job, call)
}

# Curves as an n x B matrix on one grid: the statistical weights (NULL, n
# values shared or n x B) are folded into the routine's weight and target
# as wl2_lm folds them, sqrt(weights) times each.
global_matrix_job <- function(grid, weight, targets, weights) {
  targets <- grid_targets(grid, weight, targets)
  n <- length(grid)
  weights <- global_weights(weights, n, ncol(targets))
  list(grid = as.double(grid), weight = as.double(weight),
       targets = targets, weights = weights, long = NULL,
       n_curves = ncol(targets), names = colnames(targets))
}

# Statistical weights of the matrix form: as wl2_lm_many takes them, except
# that a curve whose weights are all zero is left out rather than refused.
global_weights <- function(weights, n, n_curves) {
  if (is.null(weights)) return(NULL)
  check_weights_shape(weights, n, n_curves)
  check_finite(weights, "weights")
  if (any(weights < 0)) fail("'weights' must be >= 0")
  if (length(weights) == n) {
    if (all(weights == 0)) fail("'weights' are all zero: no point is fitted")
    return(as.double(weights))
  }
  matrix(as.double(weights), n, n_curves)
}

# Long data: the rows of each id are one curve, in the order of the data,
# the ids in order of first appearance (a factor's in its levels' order).
global_long_job <- function(rows, id) {
  ids <- if (is.factor(id)) droplevels(id) else factor(id, levels = unique(id))
  order <- order(as.integer(ids))
  lengths <- tabulate(as.integer(ids), nlevels(ids))
  long <- list(ids = if (is.factor(id)) levels(ids) else unique(id),
               first = cumsum(c(1L, lengths))[seq_along(lengths)],
               n = lengths, order = order)
  for (name in names(rows)) long[[name]] <- rows[[name]][order]
  if (!is.null(long$weights)) {
    check_finite(long$weights, "weights")
    if (any(long$weights < 0)) fail("'weights' must be >= 0")
  }
  list(grid = long$grid, weight = long$weight, targets = long$target,
       weights = long$weights, long = long, n_curves = length(lengths),
       names = long$ids)
}

# The curves' data as the routine takes them: grid and weight (shared, or
# one value per target value), the targets (the user's matrix itself when
# unweighted: no copy), the lengths (NULL on one grid), and the curves left
# out beforehand, those without a point of nonzero weight.
global_routine_data <- function(job) {
  rows <- fit_rows(job$grid, job$weight, job$targets, job$weights)
  lengths <- if (!is.null(job$long)) as.integer(job$long$n)
  list(grid = job$grid, weight = as.double(as.vector(rows$weight)),
       targets = rows$target, lengths = lengths,
       weightless = global_weightless(job))
}

# The curves whose every point has zero weight (model weight times
# statistical weight): nothing of them can be fitted.
global_weightless <- function(job) {
  if (is.null(job$long)) {
    if (all(job$weight == 0)) fail("'weight' is all zero: no point is fitted")
    w <- job$weights
    if (!is.matrix(w)) return(rep(FALSE, job$n_curves))
    return(colSums(w[job$weight != 0, , drop = FALSE] != 0) == 0)
  }
  long <- job$long
  carries <- long$weight != 0 &
    (if (is.null(long$weights)) TRUE else long$weights != 0)
  curve <- rep(seq_len(job$n_curves), long$n)
  tabulate(curve[carries], job$n_curves) == 0
}

# Why each curve was left out ("" for a curve that was fitted): no point of
# nonzero weight, or a non-finite target value, with the first one.
global_skip_reasons <- function(job, weightless, fitted) {
  reasons <- character(job$n_curves)
  reasons[weightless] <- "all weights are zero: no point of it is fitted"
  for (i in which(!fitted & !weightless)) {
    target <- global_curve_data(job, i)$target
    bad <- which(!is.finite(target))[1L]
    v <- target[bad]
    what <- if (is.nan(v)) "NaN" else if (is.na(v)) "NA" else format(v)
    reasons[i] <- paste0("non-finite data: point ", bad, " is ", what)
  }
  reasons
}

# Curve i's own data: grid, model weight, target and statistical weights.
global_curve_data <- function(x, i) {
  if (!is.null(x$long)) return(long_curve(x$long, i))
  column <- function(v) if (is.matrix(v)) v[, i] else v
  list(grid = x$grid, weight = x$weight, target = x$targets[, i],
       weights = column(x$weights))
}

# Starts of a global fit of `spec` from the data: on one grid with one
# weight, the rate spectrum of every curve that can be fitted (one solve
# for all of them), its amplitudes summed over the curves, so that a term
# strong in a few curves and one present in all both show as peaks; the
# starts are then made from that spectrum as one curve's are (no_start.R).
# Curves on grids or weights of their own have spectra on dictionaries of
# their own: each curve's starts are made, and each entry of each start is
# the median over the curves.
global_data_starts <- function(job, spec) {
  d <- global_routine_data(job)
  total <- length(d$targets)
  first <- if (is.null(d$lengths)) {
    seq(0, total - 1, by = length(d$grid))
  } else {
    cumsum(c(0, d$lengths))[seq_along(d$lengths)]
  }
  n <- if (is.null(d$lengths)) rep(length(d$grid), job$n_curves)
       else d$lengths
  rows <- function(i) first[i] + seq_len(n[i])
  usable <- which(!d$weightless & vapply(seq_len(job$n_curves), function(i) {
    all(is.finite(d$targets[rows(i)]))
  }, TRUE))
  if (length(usable) == 0L) {
    fail("no curve can be fitted: there are no data to take starts from")
  }
  shared <- is.null(d$lengths) && length(d$weight) == length(d$grid)
  if (shared) {
    sp <- spectrum_run(d$grid, d$weight,
                       matrix(d$targets, length(d$grid))[, usable,
                                                          drop = FALSE],
                       spec, 0, spectrum_size)
    sp$amplitude <- matrix(rowSums(sp$amplitude))
    return(spectrum_start_rows(sp, 1L, spec))
  }
  per_point <- function(v, i) if (length(v) == total) v[rows(i)] else v
  each <- lapply(usable, function(i) {
    sp <- spectrum_run(per_point(d$grid, i), per_point(d$weight, i),
                       matrix(d$targets[rows(i)]), spec, 0, spectrum_size)
    spectrum_start_rows(sp, 1L, spec, distinct = FALSE)
  })
  starts <- apply(per_curve_array(each), c(3L, 2L), stats::median)
  starts <- unique(matrix(starts, ncol = spec_m(spec)))
  dimnames(starts) <- list(NULL, spec_theta_names(spec))
  attr(starts, "source") <- "spectrum"
  starts
}

# One global fit of the job's curves, from each start, the best kept (one
# without a pole beats one with; then the lower cost).
global_fit <- function(job, call) {
  d <- global_routine_data(job)
  if (all(d$weightless)) {
    fail("no curve can be fitted: the weights of every curve are all zero")
  }
  best <- NULL
  for (s in seq_len(nrow(job$starts))) {
    run <- .Call(talvo_wl2_global, d$grid, d$weight, d$targets, d$lengths,
                 job$starts[s, ], job$spec, d$weightless, TRUE)
    if (!any(run$fitted)) {
      reasons <- global_skip_reasons(job, d$weightless, run$fitted)
      fail("no curve can be fitted: curve ", curve_ids(job$names, 1L),
           " has ", reasons[1L], ", and every other curve is left out too")
    }
    if (is.null(best) || global_beats(run, best)) {
      best <- run
      best$best_start <- s
    }
  }
  global_result(best, job, global_skip_reasons(job, d$weightless, best$fitted),
                call)
}

global_beats <- function(run, best) {
  if (is.nan(run$cost)) return(FALSE)
  if (is.nan(best$cost)) return(TRUE)
  if (run$pole != best$pole) return(!run$pole)
  run$cost < best$cost
}

global_result <- function(run, job, reasons, call) {
  theta <- run$theta
  names(theta) <- spec_theta_names(job$spec)
  c <- run$c
  ids <- if (is.null(job$names)) seq_len(job$n_curves) else job$names
  dimnames(c) <- list(spec_coef_names(job$spec), as.character(ids))
  skipped <- nzchar(reasons)
  n_points <- if (is.null(job$long)) rep(length(job$grid), job$n_curves)
              else job$long$n
  curves <- data.frame(curve = ids, n = n_points, cost = run$curve_cost,
                       pole = run$curve_pole, clamped = run$curve_clamped,
                       skipped = skipped, reason = reasons,
                       stringsAsFactors = FALSE)
  fit <- c(list(theta = theta, cost = run$cost, c = c),
           run[outcome_fields],
           list(curves = curves, best_start = run$best_start,
                start_source = start_source(job$starts),
                information = run$information, call = call),
           job[c("grid", "weight", "targets", "weights", "long", "spec",
                 "starts", "names", "n_curves")])
  structure(fit, class = "wl2_global")
}

# The group of each curve, from `groups`: one value per curve, in the
# curves' order, or named by the curves' ids (names that do not match the
# ids are an error).
global_group_index <- function(groups, job) {
  ids <- if (is.null(job$names)) seq_len(job$n_curves) else job$names
  if (!is.null(names(groups))) {
    at <- match(as.character(ids), names(groups))
    if (anyNA(at) || length(groups) != job$n_curves) {
      missing_ids <- setdiff(as.character(ids), names(groups))
      extra <- setdiff(names(groups), as.character(ids))
      fail("the names of 'groups' must be the curves' ids: ",
           if (length(missing_ids)) paste0("no group for curve ",
                                           missing_ids[1L]),
           if (length(missing_ids) && length(extra)) "; ",
           if (length(extra)) paste0("'", extra[1L], "' is not a curve"))
    }
    groups <- groups[at]
  }
  if (length(groups) != job$n_curves || anyNA(groups)) {
    fail("'groups' must hold one group per curve (", job$n_curves,
         "), none missing; it has ", length(groups), " values")
  }
  factor(groups, levels = unique(groups))
}

# The job of the curves `which` alone.
global_subjob <- function(which, job) {
  sub <- job
  sub$n_curves <- length(which)
  sub$names <- if (is.null(job$names)) which else job$names[which]
  if (!is.null(job$long)) {
    rows <- unlist(lapply(which, function(i) {
      job$long$first[i] + seq_len(job$long$n[i]) - 1L
    }))
    long <- job$long
    for (name in c("grid", "weight", "target", "weights")) {
      if (!is.null(long[[name]])) long[[name]] <- long[[name]][rows]
    }
    long$ids <- job$long$ids[which]
    long$n <- job$long$n[which]
    long$first <- cumsum(c(1L, long$n))[seq_along(which)]
    sub$long <- long
    sub[c("grid", "weight", "targets", "weights")] <-
      long[c("grid", "weight", "target", "weights")]
  } else {
    sub$targets <- job$targets[, which, drop = FALSE]
    if (is.matrix(job$weights)) {
      sub$weights <- job$weights[, which, drop = FALSE]
    }
  }
  sub
}

# Each group's curves fitted on their own: a batch job whose units are the
# groups, run on the future plan as wl2_lm_many's blocks are.
global_groups <- function(job, groups, call) {
  levels <- levels(groups)
  members <- lapply(levels, function(g) which(groups == g))
  seconds <- fit_seconds(max(job$long$n, length(job$grid) %/% job$n_curves,
                             nrow(job$targets)), spec_m(job$spec),
                         spec_p(job$spec)) *
    mean(lengths(members)) * nrow(job$starts)
  batch <- new_batch_job(
    n = length(levels), seconds = seconds,
    cut = function(bound) {
      lapply(members[bound[[1L]]:bound[[2L]]], global_subjob, job = job)
    },
    work = global_group_block, layout = list(fits = vector("list",
                                                            length(levels))),
    args = list(call = call), noun = c("group", "groups"), done = "fitted",
    ids = levels, label = "wl2_lm_global", call = call)
  out <- batch_run(batch)
  fits <- out$fits
  names(fits) <- levels
  structure(list(fits = fits, groups = groups, failed = out$failed,
                 call = call), class = "wl2_global_groups")
}

# A block of groups, each one global fit.
global_group_block <- function(data, args) {
  list(fits = lapply(data, global_fit, call = args$call))
}
