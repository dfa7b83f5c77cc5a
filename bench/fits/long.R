# The long form of wl2_lm_many() against the matrix form, side by side in
# one run: the same 2000 curves of 60 points, as an n x N matrix and as a
# long data frame (one row per point, an id per curve), fitted from the
# same two starts on two multisession workers, with the blocks each form
# planned and whether the results are identical.
#
# Run from the repository root, with Talvo installed:
#   TALVO_LIB=/tmp/talvo-bench bash tools/install.sh
#   R_LIBS=/tmp/talvo-bench Rscript bench/fits/long.R
# BENCH_LONG_N the number of curves (2000), BENCH_LONG_REPS the timings of
# which the best is kept (3).  The figures go into bench/results/RESULTS.md
# too (bench/results/record.R).

suppressPackageStartupMessages(library(Talvo))
env_number <- function(name, default) {
  v <- Sys.getenv(name)
  if (nzchar(v)) as.numeric(v) else default
}
n_curves <- env_number("BENCH_LONG_N", 2000)
reps <- env_number("BENCH_LONG_REPS", 3)

set.seed(1)
n <- 60
x <- seq(0.01, 1.2, length.out = n)
term <- function(b) x / (1 + x * (b - 1))
y <- vapply(seq_len(n_curves), function(i) {
  runif(1, 0.5, 2) * term(exp(runif(1, -1, 0))) +
    runif(1, 0.1, 0.6) * term(exp(runif(1, 1, 3))) + runif(1, 0, 0.1) +
    rnorm(n, sd = 0.01)
}, numeric(n))
w <- 1 + 0.5 * x
long <- data.frame(id = rep(seq_len(n_curves), each = n), x = x, w = w,
                   y = as.vector(y))
starts <- rbind(c(0, 1), c(-1, 2))

Sys.setenv(R_LIBS = paste(.libPaths(), collapse = .Platform$path.sep))
future::plan(future::multisession, workers = 2)
# Workers started and warm before any timing.
invisible(wl2_lm_many(x, w, y[, 1:4], starts, add_constant = TRUE))

best <- function(f) {
  times <- vapply(seq_len(reps), function(i) {
    system.time(r <<- f())[["elapsed"]]
  }, 0)
  list(seconds = min(times), result = r)
}
r <- NULL
wide <- best(function() wl2_lm_many(x, w, y, starts, add_constant = TRUE))
narrow <- best(function() {
  wl2_lm_many(y ~ x | id, data = long, weight = w, theta0 = starts,
              add_constant = TRUE)
})
info <- Talvo:::plan_info()
model <- list(theta0 = starts, power = 0L, add_constant = TRUE,
              control = wl2_control(), family = "rational")
blocks <- function(job) nrow(Talvo:::batch_plan(job, info))
wide_job <- Talvo:::many_job(list(grid = x, weight = w, targets = y), starts,
                             Talvo:::model_spec(k = ncol(starts),
                                                add_constant = TRUE),
                             NULL, TRUE, NULL)
long_job <- Talvo:::long_job(
  list(rows = list(target = long$y, grid = long$x, weight = long$w),
       id = long$id), model, FALSE, TRUE, NULL)
same <- vapply(c("theta", "c", "cost", "start_costs", "std.error"),
               function(f) {
                 identical(unname(wide$result[[f]]),
                           unname(narrow$result[[f]]))
               }, TRUE)
source("bench/results/record.R")
start_recording()
cat(sprintf("%d curves of %d points, 2 starts, 2 multisession workers (best of %d)\n",
            n_curves, n, reps))
cat(sprintf("  matrix form: %6.3f s, %d blocks\n", wide$seconds,
            blocks(wide_job)))
cat(sprintf("  long form:   %6.3f s, %d blocks (%.2fx the matrix form)\n",
            narrow$seconds, blocks(long_job),
            narrow$seconds / wide$seconds))
cat("  identical results (theta, c, cost, start costs, standard errors):",
    all(same), "\n")
future::plan(future::sequential)
record_results("bench/fits/long.R")
