# What the user's future::plan() offers the fits that go out as futures:
# where a future runs, how many run at once, what one costs beyond its
# own work, how to mend the plan when a worker dies, and how a batch job
# (batch.R) is cut into blocks for it.  Nothing here fits anything.

# Where futures would run now:
#   kind  "here" (this process: sequential or any plan of one process),
#         "workers" (processes on this machine or others, answering in
#         milliseconds), or "scheduler" (each future a batch job, which
#         takes seconds to queue and to start R);
#   slots how many futures the plan can run at once, which for a
#         scheduler is never more than the cluster's processors;
#   cost  seconds a future takes beyond its own work.
plan_info <- function() {
  strategy <- future::plan("next")
  if (inherits(strategy, "uniprocess")) {
    return(list(kind = "here", slots = 1, cost = 0))
  }
  # Asking the plan takes a millisecond or more (its workers, the
  # scheduler's processors, a round trip), so the answer is kept until
  # the plan changes.
  if (identical(plan_memo$strategy, strategy)) return(plan_memo$info)
  plan_memo$strategy <- NULL
  workers <- future::nbrOfWorkers()
  info <- if (inherits(strategy, "batchtools")) {
    # future.batchtools reports 100 workers unless told otherwise; a
    # block sized for 100 jobs at once would wait for its turn instead.
    list(kind = "scheduler",
         slots = min(workers, scheduler_slots(strategy)),
         cost = getOption("Talvo.scheduler_seconds", 5))
  } else {
    list(kind = "workers", slots = workers, cost = future_cost())
  }
  plan_memo$info <- info
  plan_memo$strategy <- strategy
  info
}

# Seconds one fit from one start takes, to weigh it against a future's
# cost: about 0.07 ms at n = 100 with m + p = 5 on a current core
# (measured), growing about linearly in n and in m + p.
fit_seconds <- function(n, m, p) 1.4e-7 * n * (m + p)

# Processors of the Slurm cluster behind a batchtools_slurm plan (sinfo's
# total less those down or drained), or Inf where that cannot be read.
scheduler_slots <- function(strategy) {
  if (!inherits(strategy, "batchtools_slurm") || !nzchar(Sys.which("sinfo"))) {
    return(Inf)
  }
  counts <- suppressWarnings(tryCatch(
    system2("sinfo", c("-h", "-o", "%C"), stdout = TRUE, stderr = FALSE),
    error = function(e) character(0)))
  cpus <- suppressWarnings(as.numeric(strsplit(counts[1L], "/")[[1L]]))
  if (length(cpus) != 4L || anyNA(cpus) || cpus[4L] - cpus[3L] < 1) {
    return(Inf)
  }
  cpus[4L] - cpus[3L]
}

# The round trip of an empty future on the plan's workers, the best of
# two, since the first may meet a worker still starting.  With R's
# default sockets it is about 45 ms on Linux (a delayed acknowledgement),
# with options(socketOptions = "no-delay") a few milliseconds.
plan_memo <- new.env(parent = emptyenv())

future_cost <- function() {
  tryCatch(min(replicate(2L, {
    t0 <- proc.time()[["elapsed"]]
    f <- future::future(NULL, substitute = FALSE, globals = FALSE,
                        packages = character(0), seed = FALSE)
    future::value(f)
    proc.time()[["elapsed"]] - t0
  })), error = function(e) 0.05)
}

# Whether future keeps the plan's workers itself, so that setting the same
# plan again stops them and starts new ones: multisession, and cluster
# plans given a number of workers or host names.  A cluster object the
# user made is the user's to restart.
plan_restartable <- function() {
  strategy <- future::plan("next")
  inherits(strategy, "cluster") &&
    !inherits(formals(strategy)$workers, "cluster")
}

# Stops the plan's workers and starts new ones in their place, leaving the
# plan as the user set it.  Stopping a cluster ends at its first dead
# worker, so the connections of the old workers (`workers`, the cluster a
# future ran on) that are still open are closed here, rather than by the
# garbage collector later with a warning for each.
plan_restart <- function(workers = NULL) {
  plan_memo$strategy <- NULL
  future::plan(future::plan("list"), substitute = FALSE, .skip = FALSE,
               .call = NULL)
  for (node in workers) {
    if (inherits(node$con, "connection")) try(close(node$con), silent = TRUE)
  }
  invisible()
}

# The cluster a future ran on, where it has one, or `known`.
future_workers <- function(f, known = NULL) {
  if (is.null(known) && inherits(f, "ClusterFuture")) f$workers else known
}

# The index of one resolved future among `futures`, waiting until there is
# one (a block fitted here is in already).  Asking future costs about a
# third of a millisecond of this process's time, which it shares with the
# workers, so the wait is spent blocked on the socket of the oldest
# future, the one due first, 50 ms at a time, and the others are only
# glanced at in between; a scheduler's jobs are looked at twice a second.
# A future whose worker is gone counts as resolved: collecting it gives
# the error.  Interrupts are held while future reads from a worker, so
# that Ctrl-C never leaves half a message on a connection.
wait_any <- function(futures, kind) {
  if (kind == "here") return(1L)
  wait <- if (kind == "scheduler") 0 else 0.05
  repeat {
    for (i in seq_along(futures)) {
      done <- suspendInterrupts(tryCatch(
        without_delivery_warning(future::resolved(
          futures[[i]], timeout = if (i == 1L) wait else 0)),
        error = function(e) TRUE))
      if (isTRUE(done)) return(i)
    }
    if (kind == "scheduler") Sys.sleep(0.5)
  }
}

# First and last unit of each block of a job (batch.R), one block per
# row.  A block size the user gives wins.  In this process, blocks of
# about 2 s report progress and cost nothing else (a job in one block
# copies nothing).  Elsewhere a block carries the plan's cost per future,
# so blocks take at least 50 times that (2 s on local workers, minutes on
# a scheduler), and come in whole rounds of the plan's slots, each slot
# one block a round, so that every slot gets the same share; the last
# round goes out in half blocks, so that a slot that finishes early takes
# one of them instead of waiting for the others.  Equal blocks in whole
# rounds suit the equal cost of the units; the streaming evens out what
# differs.  The time of a job is its units' count times the seconds of
# one, so two jobs of the same units plan the same blocks however their
# data are laid out.  A job's breaks (units where a block must start)
# then split the blocks that span them.
batch_plan <- function(job, info, block_size = NULL) {
  n_units <- job$n
  bounds <- if (!is.null(block_size)) {
    fixed_blocks(n_units, block_size)
  } else {
    work_blocks(n_units, n_units * job$seconds, info)
  }
  split_blocks(bounds, job$breaks)
}

work_blocks <- function(n_units, total, info) {
  if (info$kind == "here") {
    return(fixed_blocks(n_units, ceiling(n_units / ceiling(total / 2))))
  }
  slots <- max(1, min(info$slots, n_units))
  longest <- max(2, 50 * info$cost)
  rounds <- max(1, ceiling(total / (slots * longest)))
  sizes <- diff(round(seq(0, n_units, length.out = slots * rounds + 1)))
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
fixed_blocks <- function(n_units, size) {
  first <- seq(1L, n_units, by = size)
  cbind(first = as.integer(first), as.integer(pmin(first + size - 1L,
                                                   n_units)))
}

# The blocks cut again where a unit in `breaks` falls inside one.
split_blocks <- function(bounds, breaks) {
  if (!length(breaks)) return(bounds)
  firsts <- sort(unique(c(bounds[, 1L], breaks[breaks > 1L &
                                               breaks <= max(bounds)])))
  lasts <- c(firsts[-1L] - 1L, bounds[nrow(bounds), 2L])
  cbind(first = as.integer(firsts), as.integer(lasts))
}
