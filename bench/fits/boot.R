# The bootstrap on the batch engine: seconds for R replicates of a
# 100-point fit with two terms and a constant (each replicate refitted from
# the fit), for each kind of resampling, on one core (the sequential plan)
# and on two local workers; best of a few runs.  Nothing is asserted.
#
# Run from the repository root, with Talvo installed:
#   TALVO_LIB=/tmp/talvo-bench bash tools/install.sh
#   R_LIBS=/tmp/talvo-bench Rscript bench/fits/boot.R [R] [runs]
# The figures go into bench/results/RESULTS.md too (bench/results/record.R).
suppressPackageStartupMessages(library(Talvo))
args <- commandArgs(trailingOnly = TRUE)
n_rep <- if (length(args) >= 1L) as.integer(args[1L]) else 2000L
runs <- if (length(args) >= 2L) as.integer(args[2L]) else 5L
Sys.setenv(R_LIBS = paste(.libPaths(), collapse = .Platform$path.sep))
options(socketOptions = "no-delay")

set.seed(42)
x <- seq(0.01, 1.2, length.out = 100)
term <- function(b) x / (1 + x * (b - 1))
y <- term(exp(-0.5)) + 6 * term(exp(2)) + 0.2 + rnorm(100, sd = 0.03)
fit <- wl2_lm(x, rep(1, 100), y, wl2_starts(2), add_constant = TRUE)

best_of <- function(f) min(replicate(runs, system.time(f())[["elapsed"]]))
source("bench/results/record.R")
start_recording()
cat(sprintf("%d replicates of a fit of 100 points, 2 terms and a constant",
            n_rep), sprintf("(best of %d runs; load average %s)\n", runs,
                            paste(strsplit(readLines("/proc/loadavg"),
                                           " ")[[1]][1:3], collapse = " ")))
ref <- NULL
for (plan in c("sequential", "multisession")) {
  if (plan == "sequential") {
    future::plan(future::sequential)
  } else {
    future::plan(future::multisession, workers = 2)
  }
  for (type in c("residual", "wild", "case")) {
    secs <- best_of(function() wl2_boot(fit, n_rep, type = type, seed = 1))
    b <- wl2_boot(fit, n_rep, type = type, seed = 1)
    same <- if (plan == "sequential") {
      ref[[type]] <- b$t
      NA
    } else {
      identical(ref[[type]], b$t)
    }
    cat(sprintf("  %-12s %-8s %6.3f s  (%5.0f replicates a second)%s\n",
                plan, type, secs, n_rep / secs,
                if (is.na(same)) "" else if (same) ", same bits" else
                  ", DIFFERENT bits"))
  }
}
future::plan(future::sequential)
record_results("bench/fits/boot.R")
