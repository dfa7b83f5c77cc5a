# The batch job and its runner: every fit of many independent units
# (curves of wl2_lm_many(), resamples of wl2_boot(), the jackknife, the
# simulated sets of the bootstrap LR test, the models of wl2_select(), a
# global fit's groups) is a job that batch_run() cuts into blocks and
# sends where the user's future::plan() puts them (plans.R reads the plan
# and sizes the blocks).  A unit's result depends on nothing but its own
# data, so neither the plan nor the block size can change a bit of it.
#
# A job is a list; new_batch_job() makes one from its parts:
#   n        the number of units;
#   seconds  the estimated seconds one unit takes, for sizing the blocks;
#   cut      function(bound) giving the data of units bound[1] to
#            bound[2], made in this process as their block goes out.  It
#            must give the same value whenever it is called for the same
#            bound: a block sent again is cut again;
#   work     function(data, args) that does a block where the plan puts
#            it.  Give a function of the Talvo namespace (it travels as a
#            reference, not with its environment); it returns a list whose
#            fields named in `layout` hold one row (a matrix field) or one
#            element (a vector or list field) per unit of the block;
#   args     what every block shares, sent with each (settings, starts);
#   layout   the result: each field NA (or NULL in a list) for every unit,
#            one row per unit in a matrix; a field no block writes stays
#            as it is;
#   breaks   optional: units where a block must start (the first unit of
#            each run the work cannot mix, as curves of another length);
#   noun     the singular and plural the warnings call a unit, and done
#            the word for a unit finished ("fitted");
#   ids      optional: the number (or name) the user knows each unit by;
#   redo     optional: a sentence saying how to do the failed units again;
#   label    the futures' label, for the plan's logs;
#   call     the call the warnings name.
# batch_job() (below) makes the job of curves for the native batch
# routine; a caller with other work (a global fit's groups) makes its own
# with new_batch_job() and runs it with batch_run().
#
# The blocks stream: each slot of the plan gets the next block as soon as
# it hands back the last, with no rounds to wait for, and results are
# written into the layout as they arrive.  Beyond the input and the
# results this process holds one block per slot.  A block whose worker
# died is sent again; one that fails twice leaves its units NA, marked
# (stop_code "worker_failed", its reason, not converged, where the layout
# has those fields) and listed, with one warning for the call, and every
# other unit is kept.

new_batch_job <- function(n, seconds, cut, work, layout, args = list(),
                          breaks = NULL, noun = c("unit", "units"),
                          done = "done", ids = NULL, redo = NULL,
                          label = "talvo", call = NULL) {
  list(n = as.integer(n), seconds = seconds, cut = cut, work = work,
       layout = layout, args = args, breaks = breaks, noun = noun,
       done = done, ids = ids, redo = redo, label = label, call = call)
}

# The job of fitting curves with the native batch routine:
#   data      the curves: list(grid, weight, targets), the targets an
#             n x N double matrix, grid and weight n values shared by the
#             curves or n x N matrices; or, for curves made as they go out
#             (resamples), list(cut = function(bound), n_curves = N,
#             n_points = n), the cut giving the block's targets, grid,
#             weight and weights as above;
#   starts    shared starts, one per row (S x m), or each curve's own, an
#             N x m x S array;
#   spec      the model's specification (spec.R), every curve's: the fit
#             of a result refits with the result's own;
#   weights   statistical weights: NULL, n values shared, or n x N (for
#             curves given as matrices), which the routine applies by the
#             data rule;
#   statistics  whether each curve's statistics are computed.
# The result fields are those of the routine (many_empty()).
batch_job <- function(data, starts, spec, weights = NULL, statistics = FALSE,
                      noun = c("curve", "curves"), ...) {
  per_curve <- length(dim(starts)) == 3L
  m <- if (per_curve) dim(starts)[2L] else ncol(starts)
  n_starts <- if (per_curve) dim(starts)[3L] else nrow(starts)
  p <- spec_p(spec)
  if (is.null(data$cut)) {
    n_curves <- ncol(data$targets)
    n_points <- nrow(data$targets)
    cut <- curves_cut(data$grid, data$weight, data$targets, weights)
  } else {
    n_curves <- data$n_curves
    n_points <- data$n_points
    cut <- data$cut
  }
  if (per_curve) {
    # Each block carries its curves' own starts.
    columns <- cut
    cut <- function(bound) {
      out <- columns(bound)
      out$starts <- starts[bound[[1L]]:bound[[2L]], , , drop = FALSE]
      out
    }
  }
  # The routine's layout of shared starts: a 1 x m x S array.
  args <- list(starts = if (!per_curve) array(t(starts), c(1L, m, n_starts)),
               spec = spec, statistics = statistics)
  job <- new_batch_job(
    n_curves, fit_seconds(n_points, m, p) * n_starts, cut, batch_curves,
    many_empty(n_curves, m, p, n_starts, statistics), args, noun = noun,
    ...)
  c(job, list(m = m, p = p, n_starts = n_starts, per_curve = per_curve))
}

# The cut of curves given as matrices: for a block, its targets are one
# contiguous run of the column-major matrix, cut out by a vector index (a
# copy, not an element-by-element gather); a block of every curve is the
# matrix itself.  Shared grid, weight and weights go as they are.
curves_cut <- function(grid, weight, targets, weights) {
  force(grid)
  force(weight)
  force(targets)
  force(weights)
  function(bound) {
    n <- nrow(targets)
    whole <- bound[[1L]] == 1L && bound[[2L]] == ncol(targets)
    columns <- function(m) {
      if (!is.matrix(m) || whole) return(m)
      out <- m[(n * (bound[[1L]] - 1) + 1):(n * bound[[2L]])]
      dim(out) <- c(n, bound[[2L]] - bound[[1L]] + 1L)
      out
    }
    list(targets = columns(targets), grid = columns(grid),
         weight = columns(weight), weights = columns(weights))
  }
}

# A block of curves: one call of the native batch routine.
batch_curves <- function(data, args) {
  .Call(talvo_wl2_batch, data$grid, data$weight, data$targets,
        if (is.null(data$starts)) args$starts else data$starts, args$spec,
        data$weights, args$statistics)
}

# Runs every block of the job and returns its layout filled in, with
# $failed (a data frame: unit, reason, one row per unit given up) and
# $failed_blocks.  Blocks run one after the other in this process on a
# plan of one process; otherwise up to one per slot of the plan is in
# flight.
#
# A future that fails (FutureError: its worker died, its connection broke,
# its job failed or expired) or whose worker was interrupted sends its
# block again, first in the queue; a block that fails twice has its units
# given up.  A plan whose workers future started itself is restarted once
# the futures still in flight are in, so that the plan works afterwards;
# should the restart itself fail, the remaining blocks run here.  On a
# cluster the user made, the dead worker's slot is given up, and with none
# left the blocks run here.  An interrupt or an error here restarts such a
# plan too when futures were in flight, since a worker interrupted between
# two messages could leave its connection waiting forever.
batch_run <- function(job, info = plan_info(), block_size = NULL,
                      bounds = batch_plan(job, info, block_size)) {
  out <- job$layout
  job$layout <- NULL
  fields <- names(out)
  is_matrix <- vapply(out, is.matrix, TRUE)
  progress <- progressr::progressor(steps = job$n)
  st <- list(kind = info$kind, slots = info$slots,
             queue = seq_len(nrow(bounds)), tries = integer(nrow(bounds)),
             failed = character(nrow(bounds)), broken = FALSE,
             restartable = info$kind == "workers" && plan_restartable(),
             notes = character(0))
  flying <- list()
  flying_block <- integer(0)
  old_workers <- NULL
  on.exit(batch_abandon(flying, st, old_workers))

  repeat {
    while (!st$broken && length(flying) < st$slots && length(st$queue)) {
      b <- st$queue[1L]
      st$queue <- st$queue[-1L]
      flying[[length(flying) + 1L]] <- batch_launch(job, bounds[b, ],
                                                    st$kind)
      flying_block <- c(flying_block, b)
      old_workers <- future_workers(flying[[length(flying)]], old_workers)
    }
    if (length(flying) == 0L) {
      if (!st$broken) break
      st <- batch_restart(st, old_workers)
      old_workers <- NULL
      next
    }
    i <- wait_any(flying, st$kind)
    b <- flying_block[i]
    fit <- batch_collect(flying[[i]])
    flying[[i]] <- NULL
    flying_block <- flying_block[-i]
    rows <- bounds[b, 1L]:bounds[b, 2L]
    if (is.character(fit)) {
      st <- batch_retry(st, b, fit)
      progress(amount = nzchar(st$failed[b]) * length(rows))
      next
    }
    # Written here rather than in a helper, so that R modifies the result
    # in place instead of copying it for every block.
    for (f in seq_along(fields)) {
      name <- fields[f]
      if (is_matrix[f]) {
        out[[name]][rows, ] <- fit[[name]]
      } else {
        out[[name]][rows] <- fit[[name]]
      }
    }
    progress(amount = length(rows))
  }
  out <- batch_mark_failed(out, bounds, st$failed)
  if (nrow(out$failed) > 0L) batch_warn_failed(job, out)
  for (note in st$notes) warning(note, call. = FALSE)
  out
}

# Futures still in flight when the run stops on an interrupt or an error
# are left behind; on a plan future restarts, so are their workers.
batch_abandon <- function(flying, st, workers) {
  if (length(flying) > 0L && st$restartable) {
    try(plan_restart(workers), silent = TRUE)
  }
}

# The plan is restarted once a dead worker's futures are all in.  When
# that fails (the new workers cannot connect), the remaining blocks run in
# this process and the call says so at its end; every finished block is
# kept either way.
batch_restart <- function(st, workers) {
  st$broken <- FALSE
  ok <- tryCatch({
    plan_restart(workers)
    TRUE
  }, error = function(e) e)
  if (isTRUE(ok)) return(st)
  st$restartable <- FALSE
  st$kind <- "here"
  st$slots <- 1L
  st$notes <- c(st$notes, paste0(
    "the plan's workers could not be restarted after a worker died (",
    short_reason(ok), "); the remaining blocks ran in this process. ",
    "Set the plan again before the next call."))
  st
}

# The units of the blocks given up: NA, and where the layout has them,
# stop_code "worker_failed", the reason, not converged.
batch_mark_failed <- function(out, bounds, reasons) {
  failed <- which(nzchar(reasons))
  units <- integer(0)
  for (b in failed) {
    rows <- bounds[b, 1L]:bounds[b, 2L]
    units <- c(units, rows)
    if (!is.null(out$stop_code)) out$stop_code[rows] <- "worker_failed"
    if (!is.null(out$stop_message)) out$stop_message[rows] <- reasons[b]
    if (!is.null(out$converged)) out$converged[rows] <- FALSE
  }
  sizes <- bounds[failed, 2L] - bounds[failed, 1L] + 1L
  out$failed_blocks <- bounds[failed, , drop = FALSE]
  out$failed <- data.frame(unit = as.integer(units),
                           reason = rep(reasons[failed], sizes),
                           stringsAsFactors = FALSE)
  out
}

# The units given up are kept in the result, marked, beside every unit
# that was done, so the warning says which they are and how to do them
# again rather than stopping with the work lost.  When none was done (a
# scheduler that refused every submission) it says so.
batch_warn_failed <- function(job, out) {
  failed <- out$failed
  n_failed <- nrow(failed)
  ids <- if (is.null(job$ids)) failed$unit else job$ids[failed$unit]
  noun <- job$noun
  shown <- unit_ranges(ids)
  head <- if (n_failed == job$n) {
    paste0("no ", noun[1L], " was ", job$done, ": every block of the ",
           job$n, " ", noun[2L], " failed twice on the plan (",
           failed$reason[1L], ")")
  } else {
    paste0(n_failed, " of ", job$n, " ", noun[2L], " were not ", job$done,
           ": their block failed twice on the plan's workers (", noun[2L],
           " ", shown, "; ", failed$reason[1L], "). Every other ",
           noun[1L], " is ", job$done)
  }
  warning(structure(class = c("wl2_many_failed", "warning", "condition"),
    list(message = paste0(head, ". ", job$redo), call = job$call)))
}

# "1-80, 93, 101-120, ..." from unit numbers (or names, listed as they
# are): runs of consecutive numbers, the first five.
unit_ranges <- function(ids) {
  if (is.numeric(ids)) {
    ids <- sort(ids)
    start <- c(TRUE, diff(ids) != 1)
    first <- ids[start]
    last <- ids[c(start[-1L], TRUE)]
    ids <- ifelse(first == last, first, paste0(first, "-", last))
  }
  shown <- paste(utils::head(ids, 5L), collapse = ", ")
  if (length(ids) > 5L) paste0(shown, ", ...") else shown
}

# What a failed future changes: its block goes back to the head of the
# queue, or, failing a second time, is given up with the reason.  A dead
# worker of a plan future can restart has the plan restarted once the
# futures in flight are in; on other plans of workers its slot is given
# up, and with none left the blocks run in this process.  A worker that
# was interrupted is still there; a job the scheduler refused changes
# nothing of the plan.
batch_retry <- function(st, b, reason) {
  st$tries[b] <- st$tries[b] + 1L
  if (st$tries[b] < 2L) {
    st$queue <- c(b, st$queue)
  } else {
    st$failed[b] <- reason
  }
  if (startsWith(reason, "interrupted") ||
      startsWith(reason, "the scheduler refused")) {
    return(st)
  }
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

# One block on its way: done at once in this process, or a future.
#
# Fresh memory costs this machine about 4 ms per MiB to touch, far more
# than the copy of a block's data, so each copy is let go as soon as it is
# sent and a minor collection frees it while it is still young: the next
# block's copy then reuses the same memory.  The copy travels in an
# environment, emptied once the future is launched (a launched future has
# sent it), since the future itself keeps what it was given; the worker
# empties it in turn.
batch_launch <- function(job, bound, kind) {
  box <- new.env(parent = emptyenv())
  box$data <- job$cut(bound)
  if (kind == "here") {
    return(batch_block(job$work, box, job$args, here = TRUE))
  }
  globals <- list(block = batch_block, work = job$work, box = box,
                  args = job$args)
  f <- suspendInterrupts(tryCatch(
    future::future(
      quote(block(work, box, args)),
      substitute = FALSE, globals = globals, packages = "Talvo",
      seed = FALSE,
      label = paste0(job$label, "-", bound[[1L]], "-", bound[[2L]])),
    FutureError = function(e) {
      # On a scheduler a future that cannot start was refused by it (the
      # submission failed); on workers, its worker is gone.
      structure(e, submission = kind == "scheduler")
    }))
  if (inherits(f, "Future") && !identical(f$state, "created")) {
    rm("data", envir = box)
    gc(FALSE, full = FALSE)
  }
  f
}

# The result of a block that was launched, or, when its future failed,
# the reason as a short line.  Any other error (a refusal by the routine,
# Talvo missing on a worker) is the user's to see and stops the call.
# parallel's warning that a killed forked worker "did not deliver a
# result" is the failure this reports, so it is not passed on.
batch_collect <- function(launched) {
  if (!inherits(launched, c("Future", "error"))) return(launched)
  if (isTRUE(attr(launched, "submission"))) {
    return(paste0("the scheduler refused the job (its submission failed): ",
                  short_reason(launched)))
  }
  if (inherits(launched, "error")) {
    return(paste0("the worker failed: ", short_reason(launched)))
  }
  fit <- suspendInterrupts(tryCatch(
    without_delivery_warning(future::value(launched)),
    FutureError = function(e) e))
  if (inherits(fit, "error")) {
    return(paste0("the worker failed: ", short_reason(fit)))
  }
  if (is.null(fit)) return("interrupted on its worker")
  fit
}

without_delivery_warning <- function(expr) {
  withCallingHandlers(expr, warning = function(w) {
    if (grepl("did not deliver", conditionMessage(w), fixed = TRUE)) {
      invokeRestart("muffleWarning")
    }
  })
}

# A condition's message cut short: its first line, from the scheduler's
# own reason where future quotes one, to the end of the first sentence, at
# most 150 characters.  future's messages run on with diagnostics that
# belong in its log, not in every failed unit's record.
short_reason <- function(e) {
  text <- strsplit(conditionMessage(e), "\n", fixed = TRUE)[[1L]]
  text <- trimws(if (length(text)) text[1L] else "")
  text <- sub("^.*The reason was: ", "", text)
  text <- sub("^(.*?[.!?]) [A-Z].*$", "\\1", text, perl = TRUE)
  if (nchar(text) > 150L) text <- paste0(substr(text, 1L, 147L), "...")
  if (!nzchar(text)) text <- class(e)[1L]
  text
}

# One block, its data taken out of their box.  On a worker an interrupt
# that reaches it (a terminal's Ctrl-C goes to every process of its group)
# ends the work and returns NULL, so that the future still answers:
# without an answer the master would wait on it forever.  In this process
# the interrupt goes on to the user.
batch_block <- function(work, box, args, here = FALSE) {
  d <- box$data
  rm("data", envir = box)
  out <- if (here) {
    work(d, args)
  } else {
    tryCatch(work(d, args), interrupt = function(e) NULL)
  }
  rm(d)
  gc(FALSE, full = FALSE)
  out
}
