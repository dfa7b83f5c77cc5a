# Fits without a start against many spread starts, on a table of problems
# across grid scales (the grid's end from 0.1 to 100) and k = 1 to 3 terms.
#
# For each problem: wl2_lm(..., k = k), whose starts come from the rate
# spectrum, and the reference, the best cost of 65 spread starts
# (wl2_starts()) over the default range of log-rates and of 65 over the
# spectrum's dictionary range (the default range misses the rates of short
# grids).  A hit is a cost within 1e-6 (relative) of the reference, or
# below it.  The time is set against 8 spread starts over the default
# range, the two run alternately, each problem many times.
#
# Run from the repository root, with Talvo installed:
#   R_LIBS=$PWD/.lib Rscript bench/fits/no_start.R [problems] [repeats]
# It prints a line per problem and the totals, and puts what it printed
# into bench/results/RESULTS.md (bench/results/record.R).

suppressPackageStartupMessages(library(Talvo))
source("bench/results/record.R")
args <- as.integer(commandArgs(trailingOnly = TRUE))
problems <- if (length(args) >= 1L) args[1L] else 30L
repeats <- if (length(args) >= 2L) args[2L] else 20L

# Problem i: a grid of 50 points on (0, scale], k terms whose rates put
# x (b - 1) between 0.3 and 100 at the grid's end, so every term is told
# apart from a line and from a constant, amplitudes from 0.5 to 2, 1 %
# noise; a constant column in every third problem.
make_problem <- function(i) {
  set.seed(1000 + i)
  scale <- 10^stats::runif(1, -1, 2)
  k <- (i - 1L) %% 3L + 1L
  x <- seq(scale / 50, scale, length.out = 50)
  q <- sort(10^(stats::runif(1, -0.5, 0.2) + (seq_len(k) - 1) *
                  stats::runif(1, 0.6, 1)))
  rates <- 1 + q / scale
  amps <- stats::runif(k, 0.5, 2)
  y <- 0
  for (j in seq_len(k)) y <- y + amps[j] * x / (1 + x * (rates[j] - 1))
  constant <- i %% 3L == 0L
  if (constant) y <- y + 0.2 * max(y)
  y <- y + 0.01 * max(y) * stats::rnorm(length(x))
  list(x = x, w = rep(1, length(x)), y = y, k = k, scale = scale,
       constant = constant)
}

quiet <- function(expr) suppressWarnings(expr)
fit_cost <- function(p, theta0 = NULL) {
  quiet(if (is.null(theta0)) {
    wl2_lm(p$x, p$w, p$y, k = p$k, add_constant = p$constant)$cost
  } else {
    wl2_lm(p$x, p$w, p$y, theta0, add_constant = p$constant)$cost
  })
}

start_recording()
rows <- lapply(seq_len(problems), function(i) {
  p <- make_problem(i)
  sp <- wl2_spectrum(p$x, p$w, p$y, add_constant = p$constant)
  ref_default <- fit_cost(p, wl2_starts(p$k, n = 65L))
  ref_wide <- fit_cost(p, wl2_starts(p$k, n = 65L,
                                     lograte_range = range(sp$lograte)))
  reference <- min(ref_default, ref_wide)
  cost <- fit_cost(p)
  spread8 <- wl2_starts(p$k, n = 8L)
  t_none <- 0
  t_eight <- 0
  for (r in seq_len(repeats)) {
    t_none <- t_none + system.time(fit_cost(p))[["elapsed"]]
    t_eight <- t_eight + system.time(fit_cost(p, spread8))[["elapsed"]]
  }
  hit <- cost <= reference * (1 + 1e-6) + 1e-12
  cat(sprintf("%2d  scale %7.3f  k %d  constant %-5s  cost %.6g  best of 65 %.6g  %s  %.2f ms vs %.2f ms\n",
              i, p$scale, p$k, p$constant, cost, reference,
              if (hit) "hit " else "MISS", 1000 * t_none / repeats,
              1000 * t_eight / repeats))
  data.frame(problem = i, scale = p$scale, k = p$k, constant = p$constant,
             cost = cost, best_of_65 = reference,
             best_of_65_default_range = ref_default, hit = hit,
             ms_no_start = 1000 * t_none / repeats,
             ms_8_spread = 1000 * t_eight / repeats)
})
table <- do.call(rbind, rows)
hits <- sum(table$hit)
ratio <- sum(table$ms_no_start) / sum(table$ms_8_spread)
default_hits <- sum(table$best_of_65_default_range <=
                      table$best_of_65 * (1 + 1e-6) + 1e-12)
summary_lines <- c(
  sprintf("Fits without a start reaching the best of 65 spread starts: %d of %d",
          hits, problems),
  sprintf("(65 spread starts over the default range -1..3 reach it on %d of %d)",
          default_hits, problems),
  sprintf("Time of a fit without a start / time of 8 spread starts: %.2f",
          ratio))
cat("\n", paste(summary_lines, collapse = "\n"), "\n", sep = "")
record_results("bench/fits/no_start.R")
