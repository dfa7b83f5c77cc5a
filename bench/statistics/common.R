# What the simulations of bench/statistics share: Talvo, the grid of 100
# points on [0.02, 1.2] and the term, their arguments from the command
# line, and a rate with its binomial standard error.
suppressPackageStartupMessages(library(Talvo))
x <- seq(0.02, 1.2, length.out = 100)
term <- function(lr) x / (1 + x * (exp(lr) - 1))

# The trailing arguments as whole numbers, in the order of 'defaults'
# (named), the defaults where left out.
bench_args <- function(defaults) {
  args <- commandArgs(trailingOnly = TRUE)
  out <- defaults
  given <- seq_len(min(length(args), length(defaults)))
  out[given] <- as.integer(args[given])
  as.list(out)
}

# k of n as a percentage, with the binomial standard error of a rate of
# 'nominal' over n (that of the rate itself would be 0 at 0 % and 100 %).
rate_text <- function(k, n, nominal) {
  sprintf("%5.1f +- %3.1f %%", 100 * k / n,
          100 * sqrt(nominal * (1 - nominal) / n))
}
