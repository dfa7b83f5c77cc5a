# Many curves, side by side in one run: curves per second of a loop of the
# raw routine, a loop of wl2_lm(), wl2_lm_many() on one process, on two
# local workers (new R processes, and forks where R can fork) and on a
# one-node Slurm cluster with two slots, and of variable projection in R
# (nnls::nnls for the coefficients inside a residual that
# minpack.lm::nls.lm minimises, as in compare.R); then the fixed cost of a
# call, an 8-start wl2_lm() on each plan, and the peak memory of one run
# over a million curves on two workers.
#
# Run from the repository root, with Talvo installed:
#   TALVO_LIB=/tmp/talvo-bench bash tools/install.sh
#   R_LIBS=/tmp/talvo-bench Rscript bench/fits/many.R
# BENCH_MANY_N the numbers of curves of the speed table ("1e4,1e5"; 0
# skips it); the loops and the R peer fit the first BENCH_MANY_LOOP_N
# (5000) and BENCH_MANY_PEER_N (1000) of them, their rates not depending
# on how many; BENCH_MANY_BIG the curves of the memory run (1e6; 0 skips
# it); BENCH_MANY_REPS the timings of which the best is kept (3);
# BENCH_MANY_SLURM=0 leaves Slurm out.  With SLURM_CONF set, that cluster
# is used; otherwise, as root, tools/slurm.sh starts one for the run.  The
# figures go into bench/results/RESULTS.md too (bench/results/record.R).

suppressPackageStartupMessages(library(Talvo))
source("bench/results/record.R")
start_recording()
env_number <- function(name, default) {
  v <- Sys.getenv(name)
  if (nzchar(v)) as.numeric(strsplit(v, ",")[[1]]) else default
}
sizes <- env_number("BENCH_MANY_N", c(1e4, 1e5))
sizes <- sizes[sizes > 0]
n_loop <- env_number("BENCH_MANY_LOOP_N", 5000)
n_peer <- env_number("BENCH_MANY_PEER_N", 1000)
n_big <- env_number("BENCH_MANY_BIG", 1e6)
reps <- env_number("BENCH_MANY_REPS", 3)
n <- 100
# Workers and jobs are new R processes: they find Talvo through R_LIBS.
Sys.setenv(R_LIBS = paste(.libPaths(), collapse = .Platform$path.sep))
# This process's end of each worker's socket sends without waiting to fill
# a packet (the workers' ends already do).  Without it, on Linux every
# future waits about 40 ms for the kernel's delayed acknowledgement before
# its worker starts; BENCH_MANY_NAGLE=1 keeps R's default to show that.
if (!nzchar(Sys.getenv("BENCH_MANY_NAGLE"))) {
  options(socketOptions = "no-delay")
}

x <- seq(0.01, 1.2, length.out = n)
w <- 1 + 0.5 * x
theta0 <- c(0, 1)
tol <- 1e-8
control <- wl2_control(ftol = tol, xtol = tol, max_iter = 100)

# Curves of two terms and a constant, each with its own rates, sizes and
# noise, written into the matrix a slice at a time so that no temporary of
# the whole size exists.
make_targets <- function(count, seed = 1) {
  set.seed(seed)
  y <- matrix(0, n, count)
  term <- function(b) x / (1 + outer(x, b - 1))
  for (first in seq(1, count, by = 10000)) {
    cols <- first:min(count, first + 9999)
    k <- length(cols)
    y[, cols] <- term(exp(runif(k, -1, 0))) * rep(runif(k, 0.5, 2), each = n) +
      term(exp(runif(k, 1, 3))) * rep(runif(k, 0.1, 0.6), each = n) +
      rep(runif(k, 0, 0.1), each = n) + rnorm(n * k, sd = 0.01)
  }
  y
}

# ---- The plans -----------------------------------------------------------
# Two local workers as new R processes (future::multisession, started
# once here so that the plans can take turns), two forks where R can fork
# (future::multicore), and Slurm's two slots through future.batchtools
# with Talvo's template.

slurm_dir <- NULL
have_slurm <- Sys.getenv("BENCH_MANY_SLURM") != "0" &&
  requireNamespace("future.batchtools", quietly = TRUE)
if (have_slurm && !nzchar(Sys.getenv("SLURM_CONF"))) {
  slurm_dir <- tempfile("slurm")
  started <- system2("bash", c("tools/slurm.sh", "start", slurm_dir)) == 0
  if (started) {
    Sys.setenv(SLURM_CONF = file.path(slurm_dir, "slurm.conf"))
  } else {
    have_slurm <- FALSE
  }
}
if (!nzchar(Sys.getenv("USER"))) {
  Sys.setenv(USER = system2("id", "-un", stdout = TRUE))
}
options(future.cache.path = tempfile("future-cache"))

local_workers <- parallelly::makeClusterPSOCK(2)
plans <- list(
  list(label = "one process (sequential)",
       plan = list(future::sequential)),
  list(label = "2 local workers (multisession)",
       plan = list(future::cluster, workers = local_workers)))
if (parallelly::supportsMulticore()) {
  plans[[length(plans) + 1]] <- list(
    label = "2 forks (multicore)", plan = list(future::multicore, workers = 2))
}
if (have_slurm) {
  plans[[length(plans) + 1]] <- list(
    label = "Slurm, 2 slots (batchtools_slurm)",
    plan = list(future.batchtools::batchtools_slurm,
                template = system.file("templates", "slurm.tmpl",
                                       package = "Talvo")))
}

use_plan <- function(p) {
  do.call(future::plan, p$plan)
  # Warm: local workers load Talvo before any timing.
  if (!grepl("Slurm", p$label)) {
    invisible(wl2_lm_many(x, w, make_targets(40, seed = 9), theta0))
  }
}

load_average <- function() {
  paste(strsplit(readLines("/proc/loadavg"), " ")[[1]][1:3], collapse = " ")
}

# Wall-clock seconds of f().
seconds_of <- function(f) {
  t0 <- proc.time()[["elapsed"]]
  f()
  proc.time()[["elapsed"]] - t0
}

# ---- The loops, in this process ------------------------------------------

loop_raw <- function(y) {
  for (i in seq_len(ncol(y))) {
    .Call("talvo_wl2_lm", x, w, y[, i], theta0, 0L, TRUE, control,
          PACKAGE = "Talvo")
  }
}

loop_wl2_lm <- function(y) {
  for (i in seq_len(ncol(y))) {
    suppressWarnings(wl2_lm(x, w, y[, i], theta0, add_constant = TRUE,
                            control = control))
  }
}

design_matrix <- function(theta) {
  b <- exp(pmin(pmax(theta, -5), 60))
  cbind((x / (outer(x, b - 1) + 1)) * w, w)
}

vp_peer <- function(y) {
  for (i in seq_len(ncol(y))) {
    target <- y[, i]
    fn <- function(theta) {
      d <- design_matrix(theta)
      drop(d %*% nnls::nnls(d, target)$x) - target
    }
    minpack.lm::nls.lm(theta0, fn = fn,
                       control = minpack.lm::nls.lm.control(
                         ftol = tol, ptol = tol, maxiter = 100,
                         maxfev = 100000))
  }
}

# ---- Speed ----------------------------------------------------------------
# The ways take turns within each repetition, so that a spell of other
# work on the machine does not fall on one of them only; the best of the
# repetitions is kept, since other work only ever adds time.

rates <- list()
if (length(sizes) > 0) {
  load_before <- load_average()
  have_peer <- requireNamespace("nnls", quietly = TRUE) &&
    requireNamespace("minpack.lm", quietly = TRUE)
  y_loop <- make_targets(n_loop, seed = 3)
  loops <- list(`loop of the raw routine` = function() loop_raw(y_loop),
                `loop of wl2_lm()` = function() loop_wl2_lm(y_loop))
  if (have_peer) {
    loops$`R peer (nnls + nls.lm), loop` <- function() {
      vp_peer(y_loop[, seq_len(n_peer)])
    }
  }
  loop_n <- c(n_loop, n_loop, n_peer)[seq_along(loops)]
  best <- matrix(Inf, length(plans) + length(loops), length(sizes))
  blocks <- matrix(NA, length(plans), length(sizes))
  results <- list()
  for (r in seq_len(reps)) {
    future::plan(future::sequential)
    for (j in seq_along(loops)) {
      best[j, ] <- min(best[j, 1], seconds_of(loops[[j]]))
    }
    for (s in seq_along(sizes)) {
      y <- make_targets(sizes[s])
      for (i in seq_along(plans)) {
        use_plan(plans[[i]])
        row <- length(loops) + i
        best[row, s] <- min(best[row, s], seconds_of(function() {
          results[[i]] <<- wl2_lm_many(x, w, y, theta0, add_constant = TRUE,
                                       control = control)
        }))
        blocks[i, s] <- results[[i]]$block_size
      }
      same <- vapply(results, function(a) {
        identical(a[!names(a) %in% c("block_size", "call")],
                  results[[1]][!names(a) %in% c("block_size", "call")])
      }, logical(1))
      stopifnot(all(same))
      rm(y)
    }
  }
  future::plan(future::sequential)
  counts <- c(loop_n, rep(NA, length(plans)))
  table <- data.frame(way = c(names(loops),
                              paste("wl2_lm_many,",
                                    vapply(plans, `[[`, "", "label"))))
  for (s in seq_along(sizes)) {
    per <- ifelse(is.na(counts), sizes[s], counts) / best[, s]
    table[[sprintf("%g curves", sizes[s])]] <- sprintf("%.0f", per)
    table[[sprintf("blocks (%g)", sizes[s])]] <-
      c(rep("", length(loops)), sprintf("%d", blocks[, s]))
    rates[[s]] <- per
  }
  cat(sprintf("Curves per second, curves of %d points (2 terms and a ",
              n),
      sprintf("constant; sockets %s); the loops on %d curves, the R peer ",
              getOption("socketOptions", "default"), n_loop),
      sprintf("on %d; best of %d runs; load average %s before, %s after\n\n",
              n_peer, reps, load_before, load_average()), sep = "")
  print(table, row.names = FALSE)
  many_row <- length(loops) + 1
  for (s in seq_along(sizes)) {
    per <- rates[[s]]
    cat(sprintf("\n%g curves: one process against the raw loop %.2fx; ",
                sizes[s], per[many_row] / per[1]),
        sprintf("against the wl2_lm loop %.2fx; ", per[many_row] / per[2]),
        paste(sprintf("%s against one process %.2fx",
                      vapply(plans[-1], `[[`, "", "label"),
                      per[many_row + seq_along(plans[-1])] / per[many_row]),
              collapse = "; "),
        sep = "")
  }
  cat(sprintf("\nwl2_lm against the raw routine, per curve: %.2fx\n",
              rates[[1]][1] / rates[[1]][2]),
      "Every plan gives the same results, bit for bit.\n", sep = "")
}

# ---- Fixed costs -----------------------------------------------------------
# A call's cost beyond its fits: wl2_lm_many() of one curve less the raw
# routine on that curve, median of 200 calls on one process; and an
# 8-start wl2_lm() at n = 100 on each local plan against one process.

median_seconds <- function(f, times) {
  as.numeric(bench::mark(f(), min_iterations = times, check = FALSE,
                         filter_gc = FALSE)$median)
}
future::plan(future::sequential)
one <- make_targets(1, seed = 4)
fixed <- median_seconds(function() {
  wl2_lm_many(x, w, one, theta0, add_constant = TRUE, control = control)
}, 200) - median_seconds(function() loop_raw(one), 200)
starts <- wl2_starts(k = 2, n = 8)
start_times <- vapply(plans[!grepl("Slurm", vapply(plans, `[[`, "", "label"))],
                      function(p) {
  use_plan(p)
  median_seconds(function() {
    suppressWarnings(wl2_lm(x, w, one[, 1], starts, add_constant = TRUE))
  }, 50)
}, 0)
future::plan(future::sequential)
cat(sprintf("\nFixed cost of a wl2_lm_many() call on one process: %.2f ms\n",
            fixed * 1e3),
    sprintf("8-start wl2_lm() at n = %d: %s\n", n, paste(sprintf(
      "%s %.2f ms (%.2fx)", vapply(plans, `[[`, "", "label")[
        seq_along(start_times)], start_times * 1e3,
      start_times / start_times[1]), collapse = "; ")), sep = "")

# ---- Memory ---------------------------------------------------------------
# The peak resident memory of this process during one run over n_big
# curves on two local workers, against the input and the result; the
# kernel's high-water mark is reset just before the run.

status_mb <- function(key, file = "/proc/self/status") {
  line <- grep(paste0("^", key, ":"), readLines(file), value = TRUE)
  as.numeric(strsplit(trimws(sub(".*:", "", line)), " ")[[1]][1]) / 1024
}

if (n_big > 0 && file.exists("/proc/self/clear_refs")) {
  y <- make_targets(n_big, seed = 2)
  invisible(gc())
  use_plan(plans[[2]])
  before <- status_mb("VmRSS")
  writeLines("5", "/proc/self/clear_refs")
  t0 <- proc.time()[["elapsed"]]
  many <- wl2_lm_many(x, w, y, theta0, add_constant = TRUE, control = control)
  seconds <- proc.time()[["elapsed"]] - t0
  peak <- status_mb("VmHWM")
  input_mb <- as.numeric(object.size(y)) / 2^20
  result_mb <- as.numeric(object.size(many[setdiff(names(many),
    c("targets", "grid", "weight", "starts"))])) / 2^20
  future::plan(future::sequential)
  cat(sprintf(paste0(
    "\n%.0f curves of %d points on 2 local workers: %.1f s (%.0f curves/s), ",
    "blocks of %d curves\n",
    "main process: %.0f MB resident with the input (%.0f MB) before, peak ",
    "%.0f MB; result %.0f MB; peak over resident-before plus result %.2fx ",
    "(over input plus result, with the session's own memory: %.0f MB)\n"),
    n_big, n, seconds, n_big / seconds, many$block_size, before, input_mb,
    peak, result_mb, peak / (before + result_mb),
    before - input_mb))
}
parallel::stopCluster(local_workers)
if (!is.null(slurm_dir)) {
  invisible(system2("bash", c("tools/slurm.sh", "stop", slurm_dir)))
}
record_results("bench/fits/many.R")
