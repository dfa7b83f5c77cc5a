# The two problems of n = 100 points that bench/fits/wrapper.R and
# bench/fits/methods.R time, and their timer; each script sets `reps`, the
# least number of iterations of a timing, and sources this file from the
# repository root.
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
# Median seconds of a call, from bench::mark (nanosecond timer).
median_time <- function(f) {
  m <- bench::mark(f(), min_iterations = reps, check = FALSE,
                   filter_gc = FALSE)
  as.numeric(m$median)
}
