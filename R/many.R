# Fitting many curves on one grid: wl2_lm_many(), whose result has class
# "wl2_many", and wl2_curve(), which gives one of its curves as the full
# wl2_fit.  The methods of "wl2_many" are with their generics' families
# (print.R, accessors.R, tidiers.R).
#
# The curves are cut into blocks, each block is fitted by one call of the
# native batch routine (one workspace, no R work per curve), and the blocks
# go where the user's future::plan() puts them (plans.R reads it).  A
# curve's fit depends on nothing but its own data and starts, so neither
# the plan nor the block size can change a bit of it.
#
# The blocks stream: each worker gets the next block as soon as it hands
# back the last, with no rounds to wait for, and results are written into
# the result matrices as they arrive.  Beyond the input and the results the
# master holds one block per worker.  A block whose worker died is sent
# again; one that fails twice leaves its curves marked "worker_failed" and
# the others are kept.

# Documented in man/wl2_lm_many.Rd.
wl2_lm_many <- function(grid, weight, targets, theta0, power = 0L,
                        add_constant = FALSE, control = wl2_control(),
                        per_curve = FALSE, block_size = NULL, weights = NULL,
                        statistics = TRUE, data = NULL) {
  call <- match.call()
  if (!missing(grid) && inherits(grid, "formula")) {
    # A long data frame, one row per point, the curves told apart by an
    # id (many_data.R).
    long <- many_long(call, parent.frame())
    return(long_fit(long$rows, long$id, call, theta0, power, add_constant,
                    control, per_curve, block_size, statistics))
  }
  check_grid(grid)
  n <- length(grid)
  check_data(weight, "weight", n)
  check_finite(grid, "grid")
  check_finite(weight, "weight")
  targets <- many_targets(targets, n)
  power <- check_power(power)
  check_flag(add_constant, "add_constant")
  control <- as_control(control)
  check_flag(per_curve, "per_curve")
  starts <- if (per_curve) many_curve_starts(theta0, power, ncol(targets))
            else check_theta0(theta0, power)
  if (!is.null(block_size)) check_limit(block_size, "block_size")
  weights <- many_weights(weights, n, ncol(targets))
  check_flag(statistics, "statistics")

  job <- list(grid = as.double(grid), weight = as.double(weight),
              targets = targets, starts = starts, per_curve = per_curve,
              power = power, add_constant = add_constant, control = control,
              weights = weights, statistics = statistics,
              n_curves = ncol(targets), names = colnames(targets))
  job$m <- if (per_curve) dim(starts)[2L] else ncol(starts)
  job$n_starts <- if (per_curve) dim(starts)[3L] else nrow(starts)
  job$p <- n_terms(job$m, power) + add_constant
  info <- plan_info()
  bounds <- many_plan_blocks(ncol(targets), many_curve_seconds(job), info,
                             block_size)
  out <- many_fit(job, bounds, info)
  many_result(out, job, call, unname(bounds[1L, 2L] - bounds[1L, 1L] + 1L))
}

# Fits every block and writes each block's curves into the result as it
# arrives.  Blocks run one after the other in this process on a plan of
# one process; otherwise up to one per slot of the plan is in flight.
#
# A future that fails (FutureError: its worker died, its connection broke,
# its job failed or expired) or whose worker was interrupted sends its
# block again, first in the queue; a block that fails twice has its curves
# marked failed.  A plan whose workers future started itself is restarted
# once the futures still in flight are in, so that the plan works
# afterwards; on a cluster the user made, the dead worker's slot is given
# up, and with none left the blocks run here.  An interrupt or an error
# here restarts such a plan too when futures were in flight, since a
# worker interrupted between two messages could leave its connection
# waiting forever.
many_fit <- function(job, bounds, info) {
  n_curves <- bounds[nrow(bounds), 2L]
  # The routine's layout of shared starts: a 1 x m x S array.
  shared <- if (job$per_curve) NULL
            else array(t(job$starts), c(1L, job$m, job$n_starts))
  out <- many_empty(n_curves, job$m, job$p, job$n_starts, job$statistics)
  fields <- many_fields(job$statistics)
  progress <- progressr::progressor(steps = n_curves)
  st <- list(kind = info$kind, slots = info$slots,
             queue = seq_len(nrow(bounds)), tries = integer(nrow(bounds)),
             failed = character(nrow(bounds)), broken = FALSE,
             restartable = info$kind == "workers" && plan_restartable())
  flying <- list()
  flying_block <- integer(0)
  old_workers <- NULL
  on.exit(many_abandon(flying, st, old_workers))

  repeat {
    while (!st$broken && length(flying) < st$slots && length(st$queue)) {
      b <- st$queue[1L]
      st$queue <- st$queue[-1L]
      flying[[length(flying) + 1L]] <- many_launch(job, bounds[b, ], shared,
                                                   st$kind)
      flying_block <- c(flying_block, b)
      old_workers <- future_workers(flying[[length(flying)]], old_workers)
    }
    if (length(flying) == 0L) {
      if (!st$broken) break
      plan_restart(old_workers)
      old_workers <- NULL
      st$broken <- FALSE
      next
    }
    i <- wait_any(flying, st$kind)
    b <- flying_block[i]
    fit <- many_collect(flying[[i]])
    flying[[i]] <- NULL
    flying_block <- flying_block[-i]
    rows <- bounds[b, 1L]:bounds[b, 2L]
    if (is.character(fit)) {
      st <- many_retry(st, b, fit)
      progress(amount = nzchar(st$failed[b]) * length(rows))
      next
    }
    # Written here rather than in a helper, so that R modifies the result
    # matrices in place instead of copying them for every block.  The
    # outcome record is copied field by field as the routine names it.
    for (name in fields$matrices) {
      out[[name]][rows, ] <- fit[[name]]
    }
    for (name in fields$vectors) out[[name]][rows] <- fit[[name]]
    progress(amount = length(rows))
  }
  many_mark_failed(out, bounds, st$failed)
}

# The curves of the blocks given up: "worker_failed", the reason, not
# converged, NA elsewhere.
many_mark_failed <- function(out, bounds, reasons) {
  failed <- which(nzchar(reasons))
  for (b in failed) {
    rows <- bounds[b, 1L]:bounds[b, 2L]
    out$stop_code[rows] <- "worker_failed"
    out$stop_message[rows] <- reasons[b]
    out$converged[rows] <- FALSE
  }
  out$failed_blocks <- bounds[failed, , drop = FALSE]
  out$failed_reasons <- reasons[failed]
  out
}

# Futures still in flight when the fitting stops on an interrupt or an
# error are left behind; on a plan future restarts, so are their workers.
many_abandon <- function(flying, st, workers) {
  if (length(flying) > 0L && st$restartable) plan_restart(workers)
}

# What a failed future changes: its block goes back to the head of the
# queue, or, failing a second time, is given up with the reason.  A dead
# worker of a plan future can restart has the plan restarted once the
# futures in flight are in; on other plans of workers its slot is given
# up, and with none left the blocks run in this process.  A worker that
# was interrupted is still there.
many_retry <- function(st, b, reason) {
  st$tries[b] <- st$tries[b] + 1L
  if (st$tries[b] < 2L) {
    st$queue <- c(b, st$queue)
  } else {
    st$failed[b] <- reason
  }
  if (startsWith(reason, "interrupted")) return(st)
  if (st$restartable) {
    st$broken <- TRUE
  } else if (st$kind == "workers") {
    st$slots <- st$slots - 1L
    if (st$slots < 1L) {
      st$kind <- "here"
      st$slots <- 1L
    }
  }
  st
}

# One block on its way: fitted at once in this process, or a future.  The
# block's data come from many_cut(): for curves given as a matrix, its
# targets are one contiguous run of the column-major matrix, cut out by a
# vector index (a copy, not an element-by-element gather); a block of
# every curve is the matrix itself.
#
# Fresh memory costs this machine about 4 ms per MiB to touch, far more
# than the copy, so each copy is let go as soon as it is sent and a minor
# collection frees it while it is still young: the next block's copy then
# reuses the same memory.  The copy travels in an environment, emptied
# once the future is launched (a launched future has sent it), since the
# future itself keeps what it was given; the worker empties it in turn.
many_launch <- function(job, bound, shared, kind) {
  box <- new.env(parent = emptyenv())
  box$data <- many_cut(job, bound)
  starts <- if (job$per_curve) {
    job$starts[bound[[1L]]:bound[[2L]], , , drop = FALSE]
  } else {
    shared
  }
  if (kind == "here") {
    return(many_block(box, starts, job$power, job$add_constant,
                      job$control, job$statistics, here = TRUE))
  }
  globals <- list(block = many_block, box = box, starts = starts,
                  power = job$power, add_constant = job$add_constant,
                  control = job$control, statistics = job$statistics)
  f <- suspendInterrupts(tryCatch(
    future::future(
      quote(block(box, starts, power, add_constant, control, statistics)),
      substitute = FALSE, globals = globals, packages = "Talvo",
      seed = FALSE,
      label = paste0("wl2_lm_many-", bound[[1L]], "-", bound[[2L]])),
    FutureError = function(e) e))
  if (inherits(f, "Future") && !identical(f$state, "created")) {
    rm("data", envir = box)
    gc(FALSE, full = FALSE)
  }
  f
}

# The data of the curves from bound[1] to bound[2], as the batch routine
# takes them: targets (n x B), grid and weight (shared, or n x B), the
# statistical weights (NULL, shared, or n x B).  A job that makes its
# curves as it goes (resamples of a fit) has its own cut(); otherwise the
# columns are cut out of the job's matrices.
many_cut <- function(job, bound) {
  if (!is.null(job$cut)) return(job$cut(bound))
  n <- nrow(job$targets)
  whole <- bound[[1L]] == 1L && bound[[2L]] == ncol(job$targets)
  columns <- function(m) {
    if (!is.matrix(m) || whole) return(m)
    out <- m[(n * (bound[[1L]] - 1) + 1):(n * bound[[2L]])]
    dim(out) <- c(n, bound[[2L]] - bound[[1L]] + 1L)
    out
  }
  list(targets = columns(job$targets), grid = columns(job$grid),
       weight = columns(job$weight), weights = columns(job$weights))
}

# The fit of a block that was launched, or, when its future failed, the
# reason as one line.  Any other error (a refusal by the routine, Talvo
# missing on a worker) is the user's to see and stops the call.
many_collect <- function(launched) {
  if (!inherits(launched, c("Future", "error"))) return(launched)
  fit <- if (inherits(launched, "error")) {
    launched
  } else {
    suspendInterrupts(tryCatch(future::value(launched),
                               FutureError = function(e) e))
  }
  if (inherits(fit, "error")) {
    return(paste0("the worker failed: ",
                  strsplit(conditionMessage(fit), "\n")[[1L]][1L]))
  }
  if (is.null(fit)) return("interrupted on its worker")
  fit
}

# The result matrices, and a vector of NA for every field of the outcome
# record (and of the statistics), of that field's type: a field no block
# returns (every block failed) stays all NA.
many_empty <- function(n_curves, m, p, n_starts, statistics = FALSE) {
  fields <- c(outcome_fields, if (statistics) statistics_fields)
  record <- lapply(fields, function(name) {
    switch(name,
           iterations = , evaluations = , nobs = ,
           estimated = rep(NA_integer_, n_curves),
           stop_code = , stop_message = rep(NA_character_, n_curves),
           rep(NA, n_curves))
  })
  names(record) <- fields
  c(list(theta = matrix(NA_real_, n_curves, m),
         cost = rep(NA_real_, n_curves), c = matrix(NA_real_, n_curves, p),
         best_start = rep(NA_integer_, n_curves),
         start_costs = matrix(NA_real_, n_curves, n_starts),
         var_unscaled = if (statistics) matrix(NA_real_, n_curves, m + p)),
    record)
}

# The routine's results of each curve a block writes into the result: the
# matrices, one row a curve, and the vectors.
many_fields <- function(statistics) {
  list(matrices = c("theta", "c", "start_costs",
                    if (statistics) "var_unscaled"),
       vectors = c("cost", "best_start", outcome_fields,
                   if (statistics) statistics_fields))
}

# One block, its targets taken out of their box.  On a worker an interrupt
# that reaches it (a terminal's Ctrl-C goes to every process of its group)
# ends the fit and returns NULL, so that the future still answers: without
# an answer the master would wait on it forever.  In this process the
# interrupt goes on to the user.
many_block <- function(box, starts, power, add_constant, control,
                       statistics = FALSE, here = FALSE) {
  d <- box$data
  rm("data", envir = box)
  fit_block <- function() {
    .Call(talvo_wl2_batch, d$grid, d$weight, d$targets, starts, power,
          add_constant, control, d$weights, statistics)
  }
  fit <- if (here) {
    fit_block()
  } else {
    tryCatch(fit_block(), interrupt = function(e) NULL)
  }
  rm(d)
  gc(FALSE, full = FALSE)
  fit
}

# The batch routine's statistics of each curve, besides var_unscaled.
statistics_fields <- c("nobs", "estimated", "identified")

# The targets as an n x N double matrix; a vector is one curve.
many_targets <- function(targets, n) {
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

# Seconds one curve takes to fit from all its starts.
many_curve_seconds <- function(job) {
  fit_seconds(length(job$grid), job$m, job$p) * job$n_starts
}

# First and last curve of each block, one block per row.  A block size the
# user gives wins.  In this process, blocks of about 2 s report progress
# and cost nothing else (a fit of all curves in one block copies nothing).
# Elsewhere a block carries the plan's cost per future, so blocks take
# at least 50 times that (2 s on local workers, minutes on a scheduler),
# and come in whole rounds of the plan's slots, each slot one block a
# round, so that every slot gets the same share; the last round goes out
# in half blocks, so that a slot that finishes early takes one of them
# instead of waiting for the others.  Equal blocks in whole rounds suit
# the equal cost of the curves; the streaming evens out what differs.
many_plan_blocks <- function(n_curves, seconds_per_curve, info,
                             block_size) {
  if (!is.null(block_size)) return(many_blocks(n_curves, block_size))
  total <- n_curves * seconds_per_curve
  if (info$kind == "here") {
    return(many_blocks(n_curves, ceiling(n_curves / ceiling(total / 2))))
  }
  slots <- max(1, min(info$slots, n_curves))
  longest <- max(2, 50 * info$cost)
  rounds <- max(1, ceiling(total / (slots * longest)))
  sizes <- diff(round(seq(0, n_curves, length.out = slots * rounds + 1)))
  if (rounds > 1) {
    k <- length(sizes) - slots
    last <- sizes[-seq_len(k)]
    sizes <- c(sizes[seq_len(k)],
               as.vector(rbind(ceiling(last / 2), floor(last / 2))))
  }
  sizes <- sizes[sizes > 0]
  last <- cumsum(sizes)
  cbind(first = as.integer(last - sizes + 1), as.integer(last))
}

# Blocks of one size, the last one shorter.
many_blocks <- function(n_curves, size) {
  first <- seq(1L, n_curves, by = size)
  cbind(first, pmin(first + size - 1L, n_curves))
}

many_result <- function(out, job, call, block_size) {
  skipped <- which(out$stop_code == "non_finite_data")
  failed <- many_failed(out$failed_blocks, out$failed_reasons)
  k <- n_terms(job$m, job$power)
  colnames(out$theta) <- theta_names(k, job$power)
  colnames(out$c) <- coef_names(job$p, job$add_constant)
  rownames(out$theta) <- rownames(out$c) <- job$names
  fields <- c("grid", "weight", "targets", "weights", "long", "starts",
              "per_curve", "power", "add_constant", "control")
  result <- structure(
    c(list(theta = out$theta, cost = out$cost, c = out$c,
           best_start = out$best_start),
      out[outcome_fields],
      list(start_costs = out$start_costs,
           n_skipped = length(skipped),
           skipped = data.frame(
             curve = curve_ids(job$names, skipped),
             reason = many_skip_reasons(job, skipped),
             stringsAsFactors = FALSE),
           n_failed = nrow(failed), failed = failed,
           call = call, k = k),
      job[fields], list(block_size = block_size)),
    class = "wl2_many")
  if (job$statistics) result <- many_statistics(result, out)
  if (nrow(failed) > 0L) many_warn_failed(result, out$failed_blocks)
  result
}

# One row per curve of the blocks that failed twice, with the reason.
many_failed <- function(blocks, reasons) {
  curves <- unlist(lapply(seq_len(nrow(blocks)), function(b) {
    blocks[b, 1L]:blocks[b, 2L]
  }))
  sizes <- blocks[, 2L] - blocks[, 1L] + 1L
  data.frame(curve = as.integer(curves), reason = rep(reasons, sizes),
             stringsAsFactors = FALSE)
}

# The failed curves are kept in the result, marked, beside every curve
# that was fitted, so the warning says which they are and how to refit
# them rather than stopping with the work lost.
many_warn_failed <- function(x, blocks) {
  ranges <- ifelse(blocks[, 1L] == blocks[, 2L], blocks[, 1L],
                   paste0(blocks[, 1L], "-", blocks[, 2L]))
  shown <- paste(ranges[seq_len(min(5L, length(ranges)))], collapse = ", ")
  if (length(ranges) > 5L) shown <- paste0(shown, ", ...")
  warning(structure(class = c("wl2_many_failed", "warning", "condition"),
    list(message = paste0(
      x$n_failed, " of ", length(x$cost), " curves were not fitted: ",
      "their block failed twice on the plan's workers (curves ", shown,
      "; ", x$failed$reason[1L], "). Every other curve is fitted. The ",
      "failed curves have stop_code \"worker_failed\" and are listed in ",
      "$failed; fit them again with wl2_lm_many(grid, weight, ",
      "targets[, x$failed$curve], ...) or one by one with wl2_curve()."),
      call = x$call)))
}

# "non-finite data", with the first bad point of each skipped curve.
many_skip_reasons <- function(job, skipped) {
  vapply(skipped, function(i) {
    col <- many_curve_data(job, i)$target
    row <- which(!is.finite(col))[1L]
    v <- col[row]
    what <- if (is.nan(v)) "NaN" else if (is.na(v)) "NA" else format(v)
    paste0("non-finite data: point ", row, " is ", what)
  }, character(1))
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
  fit <- wl2_lm(d$grid, d$weight, d$target, starts, x$power,
                x$add_constant, x$control, weights = d$weights)
  # Shown as what the user wrote rather than as the internal call.
  fit$call <- match.call()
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

# Every parameter of every curve, one row each, in coef()'s order of that
# curve's fit: the terms by ascending rate (term_orders()), the rates
# clamped by the engine.  theta and c keep the routine's order.  Values
# laid out as theta and c are (the standard errors of each) are ordered
# the same way when given.
many_params <- function(x, theta = x$theta, c = x$c) {
  n_curves <- nrow(x$theta)
  k <- x$k
  s <- as.integer(has_shape(x$power))
  order <- term_orders(rates_of(x$theta[, s + seq_len(k), drop = FALSE]))
  pick <- function(m, offset) {
    matrix(m[cbind(rep(seq_len(n_curves), k), offset + as.vector(order))],
           n_curves, k)
  }
  p <- ncol(x$c)
  out <- cbind(theta[, seq_len(s), drop = FALSE], pick(theta, s),
               pick(c, 0L), c[, seq_len(p)[-seq_len(k)], drop = FALSE])
  dimnames(out) <- list(rownames(x$theta),
                        c(theta_names(k, x$power),
                          coef_names(p, x$add_constant)))
  out
}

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

long_fit <- function(rows, id, call, theta0, power, add_constant, control,
                     per_curve, block_size, statistics) {
  power <- check_power(power)
  check_flag(add_constant, "add_constant")
  control <- as_control(control)
  check_flag(per_curve, "per_curve")
  check_flag(statistics, "statistics")
  if (!is.null(block_size)) check_limit(block_size, "block_size")
  groups <- if (is.factor(id)) droplevels(id) else
    factor(id, levels = unique(id))
  order <- order(as.integer(groups))
  lengths <- tabulate(as.integer(groups), nlevels(groups))
  long <- list(ids = if (is.factor(id)) levels(groups) else unique(id),
               first = cumsum(c(1L, lengths))[seq_along(lengths)],
               n = lengths)
  for (name in names(rows)) long[[name]] <- rows[[name]][order]
  if (!is.null(long$weights)) {
    check_weight_values(long$weights, rep(seq_along(lengths), lengths),
                        long$ids)
  }
  n_curves <- length(lengths)
  starts <- if (per_curve) many_curve_starts(theta0, power, n_curves)
            else check_theta0(theta0, power)
  m <- if (per_curve) dim(starts)[2L] else ncol(starts)
  job <- list(starts = starts, per_curve = per_curve, power = power,
              add_constant = add_constant, control = control,
              statistics = statistics, n_curves = n_curves,
              names = long$ids, long = long, m = m,
              n_starts = if (per_curve) dim(starts)[3L] else nrow(starts),
              p = n_terms(m, power) + add_constant)
  out <- many_empty(n_curves, job$m, job$p, job$n_starts, statistics)
  out$failed_blocks <- matrix(integer(0), 0L, 2L)
  info <- plan_info()
  for (size in unique(lengths)) {
    curves <- which(lengths == size)
    part <- long_job(job, curves, size)
    bounds <- many_plan_blocks(length(curves), many_curve_seconds(part),
                               info, block_size)
    got <- many_fit(part, bounds, info)
    for (name in unlist(many_fields(statistics))) {
      if (is.matrix(out[[name]])) {
        out[[name]][curves, ] <- got[[name]]
      } else {
        out[[name]][curves] <- got[[name]]
      }
    }
    # A failed block's curves, one by one in the numbering of all curves.
    for (b in seq_len(nrow(got$failed_blocks))) {
      lost <- curves[got$failed_blocks[b, 1L]:got$failed_blocks[b, 2L]]
      out$failed_blocks <- rbind(out$failed_blocks, cbind(lost, lost))
      out$failed_reasons <- c(out$failed_reasons,
                              rep(got$failed_reasons[b], length(lost)))
    }
  }
  many_result(out, job, call, block_size)
}

# The batch job of the curves of one length: their data as n x B
# matrices, one column per curve.
long_job <- function(job, curves, size) {
  at <- outer(seq_len(size) - 1L, job$long$first[curves], `+`)
  pick <- function(v) if (is.null(v)) NULL else matrix(v[at], size)
  c(job[c("power", "add_constant", "control", "statistics", "m", "p",
          "n_starts", "per_curve")],
    list(targets = pick(job$long$target), grid = pick(job$long$grid),
         weight = pick(job$long$weight), weights = pick(job$long$weights),
         starts = if (job$per_curve) job$starts[curves, , , drop = FALSE]
                  else job$starts,
         n_curves = length(curves)))
}

# Each curve's statistics as wl2_lm's methods give them for its fit, from
# the batch routine's counts, costs and unscaled variances:
# nobs, df.residual (nobs less the estimated parameters), sigma, logLik
# (with the statistical weights' own term), AIC, BIC, and the standard
# errors in coef()'s order, NA where a parameter is not estimated or not
# identified.
many_statistics <- function(x, out) {
  nobs <- out$nobs
  df <- nobs - out$estimated
  deviance <- 2 * x$cost
  x$nobs <- nobs
  x$df.residual <- df
  x$sigma <- ifelse(df > 0, sqrt(deviance / df), NaN)
  log_w <- many_log_weights(x)
  x$logLik <- normal_loglik(nobs, log_w, deviance)
  x$AIC <- -2 * x$logLik + 2 * (out$estimated + 1L)
  x$BIC <- -2 * x$logLik + log(nobs) * (out$estimated + 1L)
  m <- ncol(x$theta)
  # As summary() of one fit takes them: the root of sigma^2 times the
  # variance, so that a curve's errors are that fit's to the bit.
  se <- sqrt(x$sigma^2 * out$var_unscaled)
  se[!(out$identified %in% TRUE) | !is.finite(x$sigma), ] <- NA
  se[is.nan(se)] <- NA
  x$std.error <- many_params(x, se[, seq_len(m), drop = FALSE],
                             se[, m + seq_len(ncol(x$c)), drop = FALSE])
  x
}
