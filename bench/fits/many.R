# Many curves: curves per second of wl2_lm_many() against a loop of
# wl2_lm() and against variable projection in R (nnls::nnls for the
# coefficients inside a residual that minpack.lm::nls.lm minimises, as in
# compare.R), each on 1 worker and on 2 (new R processes, and forks
# where R can fork); then the peak memory of one run over a million curves
# on 2 workers.
#
# Run from the repository root, with Talvo installed:
#   TALVO_LIB=/tmp/talvo-bench bash tools/install.sh
#   R_LIBS=/tmp/talvo-bench Rscript bench/fits/many.R
# BENCH_MANY_N sets the number of curves of the speed table (10000; 0
# skips it);
# BENCH_MANY_PEER_N how many of them the R peer fits (1000: it is slow, and
# its rate does not depend on how many); BENCH_MANY_BIG the number of
# curves of the memory run (1e6; 0 skips it); BENCH_MANY_REPS the timings
# of which the best is kept (5).

suppressPackageStartupMessages(library(Talvo))
env_number <- function(name, default) {
  v <- Sys.getenv(name)
  if (nzchar(v)) as.numeric(v) else default
}
n_curves <- env_number("BENCH_MANY_N", 1e4)
n_peer <- min(n_curves, env_number("BENCH_MANY_PEER_N", 1000))
n_big <- env_number("BENCH_MANY_BIG", 1e6)
reps <- env_number("BENCH_MANY_REPS", 5)
n <- 100
# Workers are new R processes: they find Talvo through R_LIBS.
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

# ---- The methods, each on a block of curves -------------------------------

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

# Wall-clock seconds of f().
seconds_of <- function(f) {
  t0 <- proc.time()[["elapsed"]]
  f()
  proc.time()[["elapsed"]] - t0
}

# A method run over the curves in one block per worker, dispatched like
# wl2_lm_many's blocks.
over_blocks <- function(method, y, workers) {
  cut <- split(seq_len(ncol(y)), rep(seq_len(workers), length.out = ncol(y)))
  blocks <- lapply(cut, function(cols) y[, cols, drop = FALSE])
  function() {
    future.apply::future_lapply(blocks, method, future.seed = FALSE,
                                future.packages = "Talvo")
  }
}

# The plans compared: this process alone, two local workers as new R
# processes (the workers of future::multisession, started once here so
# that the plans can take turns) and, where R can fork, two forks
# (future::multicore).
local_workers <- parallelly::makeClusterPSOCK(2)
plans <- list(
  list(label = "sequential", workers = 1, plan = list(future::sequential)),
  list(label = "multisession", workers = 2,
       plan = list(future::cluster, workers = local_workers)))
if (parallelly::supportsMulticore()) {
  plans[[3]] <- list(label = "multicore", workers = 2,
                     plan = list(future::multicore, workers = 2))
}

use_plan <- function(p) {
  do.call(future::plan, p$plan)
  # Warm: the workers load Talvo before any timing.
  invisible(wl2_lm_many(x, w, make_targets(40, seed = 9), theta0))
}

load_average <- function() {
  paste(strsplit(readLines("/proc/loadavg"), " ")[[1]][1:3], collapse = " ")
}

# ---- Speed ----------------------------------------------------------------
# The plans take turns within each repetition, so that a spell of other
# work on the machine does not fall on one plan only; the best of the
# repetitions is kept, since other work only ever adds time.

if (n_curves > 0) {
  y <- make_targets(n_curves)
  have_peer <- requireNamespace("nnls", quietly = TRUE) &&
    requireNamespace("minpack.lm", quietly = TRUE)
  load_before <- load_average()
  methods <- c("wl2_lm_many", "wl2_lm_loop", if (have_peer) "vp_nls.lm")
  best <- matrix(Inf, length(plans), 3,
                 dimnames = list(NULL, c("wl2_lm_many", "wl2_lm_loop",
                                         "vp_nls.lm")))
  results <- list()
  for (r in seq_len(reps)) {
    for (i in seq_along(plans)) {
      p <- plans[[i]]
      use_plan(p)
      runs <- list(
        wl2_lm_many = function() {
          results[[p$label]] <<- wl2_lm_many(x, w, y, theta0,
                                             add_constant = TRUE,
                                             control = control)
        },
        wl2_lm_loop = over_blocks(loop_wl2_lm, y, p$workers),
        vp_nls.lm = over_blocks(vp_peer, y[, seq_len(n_peer)], p$workers))
      for (m in methods) {
        best[i, m] <- min(best[i, m], seconds_of(runs[[m]]))
      }
    }
  }
  future::plan(future::sequential)
  same <- function(a, b) {
    identical(a[names(a) != "block_size"], b[names(b) != "block_size"])
  }
  stopifnot(all(vapply(results, same, logical(1), b = results[[1]])))
  table <- data.frame(
    plan = vapply(plans, `[[`, "", "label"),
    workers = vapply(plans, `[[`, 0, "workers"),
    block_size = vapply(results, `[[`, 0, "block_size"),
    wl2_lm_many = n_curves / best[, "wl2_lm_many"],
    wl2_lm_loop = n_curves / best[, "wl2_lm_loop"],
    vp_nls.lm = n_peer / best[, "vp_nls.lm"])
  cat(sprintf("Curves per second, %d curves of %d points (2 terms and a ",
              n_curves, n),
      sprintf("constant; sockets %s; ", getOption("socketOptions", "default")),
      sprintf("the R peer on the first %d); best of %d runs; ",
              n_peer, reps),
      sprintf("load average %s before, %s after\n\n", load_before,
              load_average()), sep = "")
  shown <- table
  for (col in c("wl2_lm_many", "wl2_lm_loop", "vp_nls.lm")) {
    shown[[col]] <- sprintf("%.0f", table[[col]])
  }
  print(shown, row.names = FALSE)
  cat(sprintf("\nwl2_lm_many against the wl2_lm loop on 1 worker: %.1fx\n",
              table$wl2_lm_many[1] / table$wl2_lm_loop[1]),
      sprintf("wl2_lm_many on 2 workers (%s) against 1: %.2fx\n",
              table$plan[-1], table$wl2_lm_many[-1] / table$wl2_lm_many[1]),
      sprintf("wl2_lm_many against the R peer on 1 worker: %.0fx\n",
              table$wl2_lm_many[1] / table$vp_nls.lm[1]),
      "Every plan gives the same results, bit for bit.\n",
      sep = "")
  rm(y, results)
}

# ---- Memory ---------------------------------------------------------------
# The peak resident memory of this process during one run over n_big
# curves, beyond what it held with the input in place; the kernel's
# high-water mark is reset just before the run.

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
  result_mb <- as.numeric(object.size(many[setdiff(names(many),
    c("targets", "grid", "weight", "starts"))])) / 2^20
  # Each worker's own high-water mark: two futures that overlap in time
  # land on the two workers.
  worker_peaks <- future.apply::future_sapply(1:2, function(i) {
    Sys.sleep(1)
    line <- grep("^VmHWM:", readLines("/proc/self/status"), value = TRUE)
    as.numeric(strsplit(trimws(sub(".*:", "", line)), " ")[[1]][1]) / 1024
  }, future.seed = FALSE)
  future::plan(future::sequential)
  cat(sprintf(paste0(
    "\n%.0f curves of %d points on 2 workers: %.0f s (%.0f curves/s), ",
    "blocks of %d curves\n",
    "input %.0f MB; main process: %.0f MB resident with the input, peak %.0f",
    " MB, so %.0f MB beyond the input, of which the results are %.0f MB\n",
    "workers' peak resident memory: %s MB\n"),
    n_big, n, seconds, n_big / seconds, many$block_size,
    as.numeric(object.size(y)) / 2^20, before, peak, peak - before,
    result_mb, paste(sprintf("%.0f", worker_peaks), collapse = ", ")))
}
parallel::stopCluster(local_workers)
