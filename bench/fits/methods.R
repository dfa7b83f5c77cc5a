# What a fit's methods cost against the fit itself, at n = 100: the median
# time of coef(), vcov(), confint(method = "wald"), summary() and tidy()
# of a fit, each as a ratio to the median time of the wl2_lm() call that
# made it.  Side by side in one run, as the machine is shared.
#   R_LIBS=<library with Talvo> Rscript bench/fits/methods.R [iterations]
# Prints one line per problem, into bench/results/RESULTS.md too
# (bench/results/record.R; run from the repository root).  Needs the bench
# package.
args <- commandArgs(TRUE)
reps <- if (length(args) >= 1) as.integer(args[1]) else 2000L
library(Talvo)
set.seed(3)
x <- seq(0.01, 1.2, length.out = 100)
w <- rep(1, 100)
term <- function(b) x / (1 + x * (b - 1))
problems <- list(
  "k = 2, constant" = list(y = term(exp(-0.5)) + 6 * term(exp(2)) + 0.2 +
                             rnorm(100, sd = 0.03),
                           theta0 = c(-0.2, 1.6), power = 0L, cst = TRUE),
  "k = 1, power 2" = list(y = (2 * term(exp(0.5))) *
                            (x / (1 + x * (plogis(0.3) - 1)))^2 +
                            rnorm(100, sd = 0.01),
                          theta0 = c(0.1, 0.3), power = 2L, cst = FALSE))
source("bench/results/record.R")
start_recording()
median_time <- function(f) {
  m <- bench::mark(f(), min_iterations = reps, check = FALSE,
                   filter_gc = FALSE)
  as.numeric(m$median)
}
for (name in names(problems)) {
  p <- problems[[name]]
  make <- function() {
    wl2_lm(x, w, p$y, p$theta0, power = p$power, add_constant = p$cst)
  }
  fit <- make()
  times <- c(fit = median_time(make),
             coef = median_time(function() coef(fit)),
             vcov = median_time(function() vcov(fit)),
             wald = median_time(function() confint(fit, method = "wald")),
             summary = median_time(function() summary(fit)))
  cat(sprintf("%-16s fit %.1f us | %s\n", name, times[["fit"]] * 1e6,
              paste(sprintf("%s %.1f us (%.2fx)", names(times)[-1L],
                            times[-1L] * 1e6, times[-1L] / times[["fit"]]),
                    collapse = "  ")))
}
record_results("bench/fits/methods.R")
