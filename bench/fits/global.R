# Global fits side by side in one run: wl2_lm_global() against the same
# global variable projection written in R (nnls::nnls for each curve's
# coefficients inside a stacked residual that minpack.lm::nls.lm minimises
# over the shared log-rates), on the same curves from the same start, at
# B = 100, 1000 and 10,000 curves of 100 points; then Talvo alone at
# B = 100,000, with the peak memory the fit adds (VmHWM in a fresh R
# process) against the size of the data.  Writes bench/results/global.csv
# and bench/results/global.md.
#
# Run from the repository root, with Talvo installed:
#   TALVO_LIB=/tmp/talvo-bench bash tools/install.sh
#   R_LIBS=/tmp/talvo-bench Rscript bench/fits/global.R
# BENCH_GLOBAL_N the curve counts of the side-by-side table
# ("100,1000,10000"); BENCH_GLOBAL_BIG the curves of the run alone (1e5; 0
# skips it); BENCH_GLOBAL_REPS the Talvo timings of which the best is kept
# (3; the R peer runs once).

suppressPackageStartupMessages({
  library(Talvo)
  library(nnls)
  library(minpack.lm)
})
env_number <- function(name, default) {
  v <- Sys.getenv(name)
  if (nzchar(v)) as.numeric(strsplit(v, ",")[[1]]) else default
}
sizes <- env_number("BENCH_GLOBAL_N", c(100, 1000, 10000))
big <- env_number("BENCH_GLOBAL_BIG", 1e5)
reps <- env_number("BENCH_GLOBAL_REPS", 3)
n <- 100
x <- seq(0.01, 3, length.out = n)
w <- rep(1, n)
theta0 <- log(c(1, 4))
tol <- 1e-8
control <- wl2_control(ftol = tol, xtol = tol, max_iter = 100)

# Curves sharing two rates, each with its own amplitudes and 1 % noise,
# written a slice at a time so that no temporary of the whole size exists.
# Both rates are above 1: a rate below 1 puts a pole on this grid.
make_targets <- function(count, seed = 1) {
  set.seed(seed)
  rates <- exp(c(0.4, 2.2))
  a1 <- x / (1 + x * (rates[1] - 1))
  a2 <- x / (1 + x * (rates[2] - 1))
  y <- matrix(0, n, count)
  for (first in seq(1, count, by = 10000)) {
    cols <- first:min(count, first + 9999)
    k <- length(cols)
    y[, cols] <- outer(a1, runif(k, 0.5, 2)) + outer(a2, runif(k, 0.1, 1))
    y[, cols] <- y[, cols] * (1 + 0.01 * rnorm(n * k))
  }
  y
}

# The R global variable projection: the stacked residual over all curves,
# each curve's coefficients by nnls at the trial log-rates.
r_global <- function(y, start) {
  basis <- function(theta) {
    vapply(exp(theta), function(b) x / (1 + x * (b - 1)), numeric(n))
  }
  residual <- function(theta) {
    d <- basis(theta)
    r <- y
    for (j in seq_len(ncol(y))) {
      r[, j] <- d %*% nnls(d, y[, j])$x - y[, j]
    }
    as.vector(r)
  }
  fit <- nls.lm(start, fn = residual,
                control = nls.lm.control(ftol = tol, ptol = tol,
                                         maxiter = 100))
  list(theta = fit$par, cost = sum(residual(fit$par)^2) / 2)
}

# The best elapsed and the best processor seconds (user + system) of
# `times` runs: the machine is shared, so elapsed time includes waiting for
# a core, and the processor time shows the work alone.
best_time <- function(expr_fn, times) {
  best <- cpu <- Inf
  value <- NULL
  for (i in seq_len(times)) {
    t0 <- proc.time()
    value <- expr_fn()
    t1 <- proc.time() - t0
    best <- min(best, t1[["elapsed"]])
    cpu <- min(cpu, t1[["user.self"]] + t1[["sys.self"]])
  }
  list(seconds = best, cpu = cpu, value = value)
}

rows <- list()
for (B in sizes) {
  y <- make_targets(B)
  talvo <- best_time(function() {
    wl2_lm_global(x, w, y, theta0, control = control)
  }, reps)
  peer <- best_time(function() r_global(y, theta0), 1)
  rows[[length(rows) + 1L]] <- data.frame(
    curves = B, talvo_seconds = talvo$seconds, r_seconds = peer$seconds,
    ratio = peer$seconds / talvo$seconds, talvo_cpu = talvo$cpu,
    r_cpu = peer$cpu, cpu_ratio = peer$cpu / talvo$cpu,
    talvo_cost = talvo$value$cost,
    r_cost = peer$value$cost,
    relative_cost = talvo$value$cost / peer$value$cost,
    talvo_evaluations = talvo$value$evaluations)
  cat(sprintf(paste0("B = %6d: Talvo %.3f s (cpu %.3f), R %.3f s (cpu %.3f),",
                     " ratio %.1f (cpu %.1f); costs %.8g / %.8g\n"),
              B, talvo$seconds, talvo$cpu, peer$seconds, peer$cpu,
              peer$seconds / talvo$seconds, peer$cpu / talvo$cpu,
              talvo$value$cost, peer$value$cost))
}
table <- do.call(rbind, rows)

# Talvo alone on the big case, in a fresh R process so that its peak is
# its own: the growth of the resident high-water mark over the fit, after
# the data are made.
alone <- NULL
if (big > 0) {
  lib <- paste(.libPaths(), collapse = .Platform$path.sep)
  script <- tempfile(fileext = ".R")
  writeLines(c(
    "suppressPackageStartupMessages(library(Talvo))",
    "hwm <- function() as.numeric(sub('[^0-9]*([0-9]+).*', '\\\\1',",
    "  grep('^VmHWM', readLines('/proc/self/status'), value = TRUE))) * 1024",
    deparse(make_targets, width.cutoff = 500L) |>
      (\(l) c(paste("make_targets <-", l[1L]), l[-1L]))(),
    sprintf("n <- %d; x <- seq(0.01, 3, length.out = n); w <- rep(1, n)", n),
    sprintf("y <- make_targets(%d)", as.integer(big)),
    "rss <- function() as.numeric(sub('[^0-9]*([0-9]+).*', '\\\\1',",
    "  grep('^VmRSS', readLines('/proc/self/status'), value = TRUE))) * 1024",
    # Making the data had its own peak: the high-water mark is reset to
    # the resident size before the fit, so that its growth is the fit's.
    "invisible(gc()); cat('5', file = '/proc/self/clear_refs')",
    "before <- rss()",
    "t0 <- proc.time()",
    sprintf(paste0("g <- wl2_lm_global(x, w, y, c(%s), control = ",
                   "wl2_control(ftol = %g, xtol = %g, max_iter = 100))"),
            paste(theta0, collapse = ", "), tol, tol),
    "t1 <- proc.time() - t0",
    "grew <- hwm() - before",
    # Where the time goes: the routine's own call on the same data (what
    # wl2_lm_global hands it), against the whole of wl2_lm_global, one
    # after the other; the rest is the R side (checks, the result).
    sprintf(paste0("ctl <- wl2_control(ftol = %g, xtol = %g, ",
                   "max_iter = 100)"), tol, tol),
    sprintf("theta0 <- c(%s)", paste(theta0, collapse = ", ")),
    "skip <- rep(FALSE, ncol(y))",
    "cpu <- function(t) t[['user.self']] + t[['sys.self']]",
    "e0 <- proc.time()",
    paste0("spec <- Talvo:::model_spec(k = length(theta0), ",
           "control = ctl)"),
    paste0("invisible(.Call(Talvo:::talvo_wl2_global, x, w, y, NULL, theta0,",
           " spec, skip, TRUE))"),
    "e1 <- proc.time() - e0",
    "r0 <- proc.time()",
    "invisible(wl2_lm_global(x, w, y, theta0, control = ctl))",
    "r1 <- proc.time() - r0",
    "cat('engine_cpu', cpu(e1), '\\n')",
    "cat('whole_cpu', cpu(r1), '\\n')",
    "cat('load', readLines('/proc/loadavg'), '\\n')",
    "cat('seconds', t1[['elapsed']], '\\n')",
    "cat('cpu', t1[['user.self']] + t1[['sys.self']], '\\n')",
    "cat('grew', grew, '\\n')",
    "cat('data', as.numeric(object.size(y)), '\\n')",
    "cat('cost', g$cost, '\\n')", "cat('converged', g$converged, '\\n')"),
    script)
  out <- system2(file.path(R.home("bin"), "Rscript"), script, stdout = TRUE,
                 env = paste0("R_LIBS=", lib))
  value <- function(key) {
    as.numeric(sub(paste0(key, " "), "", grep(paste0("^", key, " "), out,
                                               value = TRUE)))
  }
  load <- sub("^load ", "", grep("^load ", out, value = TRUE))
  alone <- data.frame(curves = big, seconds = value("seconds"),
                      cpu = value("cpu"), engine_cpu = value("engine_cpu"),
                      whole_cpu = value("whole_cpu"),
                      peak_growth_mb = value("grew") / 2^20,
                      data_mb = value("data") / 2^20,
                      cost = value("cost"))
  cat(sprintf(paste0("B = %d alone: %.2f s (cpu %.2f), peak grew %.1f MB for",
                     " %.1f MB of data; cpu %.2f s in the routine of %.2f s",
                     " in wl2_lm_global (load %s)\n"), big, alone$seconds,
              alone$cpu, alone$peak_growth_mb, alone$data_mb,
              alone$engine_cpu, alone$whole_cpu, load))
}

dir.create("bench/results", showWarnings = FALSE)
utils::write.csv(table, "bench/results/global.csv", row.names = FALSE)
fmt <- function(v, d = 3) formatC(v, digits = d, format = "g")
md <- c(
  "# Global fits: wl2_lm_global() against variable projection in R",
  "",
  paste0("Written by bench/fits/global.R on ",
         format(Sys.time(), "%Y-%m-%d %H:%M UTC", tz = "UTC"), " (",
         parallel::detectCores(), " cores, shared; R ",
         getRversion(), ")."),
  "",
  paste0("Curves of ", n, " points on (0, 3], two terms with shared rates ",
         "and each curve's own amplitudes, 1 % noise; both methods start ",
         "from the same log-rates with tolerances ", tol, ". The R peer is ",
         "nnls::nnls per curve inside minpack.lm::nls.lm over the shared ",
         "log-rates (finite-difference Jacobian). Talvo: best of ", reps,
         " runs; R: one run."),
  "",
  paste0("| curves | Talvo s | R s | ratio | Talvo cpu s | R cpu s | ",
         "cpu ratio | Talvo cost | R cost | cost ratio |"),
  "|---|---|---|---|---|---|---|---|---|---|",
  sprintf("| %d | %s | %s | %s | %s | %s | %s | %s | %s | %s |",
          table$curves, fmt(table$talvo_seconds), fmt(table$r_seconds),
          fmt(table$ratio), fmt(table$talvo_cpu), fmt(table$r_cpu),
          fmt(table$cpu_ratio),
          fmt(table$talvo_cost, 7), fmt(table$r_cost, 7),
          fmt(table$relative_cost, 7)))
if (!is.null(alone)) {
  md <- c(md, "", paste0(
    "Talvo alone at ", format(big, big.mark = ","), " curves: ",
    fmt(alone$seconds), " s elapsed (", fmt(alone$cpu),
    " s of processor time); the resident peak grew by ",
    fmt(alone$peak_growth_mb), " MB over the fit for ",
    fmt(alone$data_mb), " MB of data (ratio ",
    fmt(alone$peak_growth_mb / alone$data_mb), "). Where the time goes, ",
    "measured again one after the other: ", fmt(alone$engine_cpu),
    " s of processor time in the routine's own call, ",
    fmt(alone$whole_cpu), " s in the whole of wl2_lm_global() (the rest is ",
    "the R side: checks and the result). Load average at the end (1, 5, ",
    "15 min): ", sub(" [0-9]+/.*$", "", load), " on ",
    parallel::detectCores(), " cores."))
}
writeLines(md, "bench/results/global.md")
