# Coverage of the intervals of wl2 fits, in figures (nothing is asserted):
# 95 % profile, Wald, bootstrap percentile and BCa intervals of every
# parameter over simulated data sets of a known model, with binomial
# standard errors; once with a constant well inside its range and once
# with a constant near its bound of 0, which the constraint often holds at
# 0: there also among only the fits that held it at 0.
# Run from the repository root, with Talvo installed:
#   TALVO_LIB=/tmp/talvo-cov bash tools/install.sh
#   R_LIBS=/tmp/talvo-cov Rscript bench/statistics/intervals.R [sets] [R] [seed]
# (500 data sets, R = 499, seed 1: under a minute).  The figures go into
# bench/results/RESULTS.md too (bench/results/record.R).
source("bench/statistics/common.R")
opt <- bench_args(c(sets = 500L, R = 499L, seed = 1L))

# x / (1 + x (b1 - 1)) + 5 x / (1 + x (b2 - 1)) + c0, log-rates -0.5 and 2,
# 100 points on [0.02, 1.2], normal noise of sd 0.03.
starts <- wl2_starts(2, n = 8)
methods <- c("profile", "wald", "boot_perc", "boot_bca")

simulate <- function(constant) {
  truth <- c(lograte1 = -0.5, lograte2 = 2, term1 = 1, term2 = 5,
             constant = constant)
  mean_y <- term(-0.5) + 5 * term(2) + constant
  hits <- array(NA, c(opt$sets, length(truth), length(methods)),
                dimnames = list(NULL, names(truth), methods))
  at_zero <- logical(opt$sets)
  for (i in seq_len(opt$sets)) {
    y <- mean_y + rnorm(length(x), sd = 0.03)
    fit <- suppressWarnings(wl2_lm(x, rep(1, 100), y, starts,
                                   add_constant = TRUE))
    if (!isTRUE(fit$converged) || any(wl2_linear_coef(fit)[1:2] <= 0)) next
    at_zero[i] <- wl2_linear_coef(fit)[["constant"]] == 0
    b <- wl2_boot(fit, opt$R, seed = i)
    ci <- list(profile = suppressWarnings(confint(fit)),
               wald = suppressWarnings(confint(fit, method = "wald")),
               boot_perc = confint(b), boot_bca = confint(b, type = "bca"))
    for (m in methods) {
      hits[i, , m] <- ci[[m]][, 1] <= truth & truth <= ci[[m]][, 2]
    }
  }
  list(hits = hits, at_zero = at_zero, truth = truth)
}

report <- function(res, rows, label) {
  cat(sprintf("\n%s (%d data sets)\n", label, length(rows)))
  cat(sprintf("  %-9s %s\n", "", paste(sprintf("%-15s", methods),
                                       collapse = "")))
  for (p in names(res$truth)) {
    cells <- vapply(methods, function(m) {
      h <- res$hits[rows, p, m]
      # A Wald interval of a coefficient held at 0 is NA: it misses.
      rate_text(sum(h, na.rm = TRUE), length(h), 0.95)
    }, "")
    cat(sprintf("  %-9s %s\n", p, paste(sprintf("%-15s", cells),
                                        collapse = "")))
  }
}

set.seed(opt$seed)
source("bench/results/record.R")
start_recording()
t0 <- proc.time()[["elapsed"]]
cat(sprintf(paste0("Coverage of 95 %% intervals (binomial standard error ",
                   "at 95 %%); ",
                   "bootstrap: %d residual resamples each\n"), opt$R))
for (constant in c(0.2, 0.01)) {
  res <- simulate(constant)
  used <- which(!is.na(res$hits[, 1, 1]))
  report(res, used, sprintf("constant %.2f, all fits with both terms active",
                            constant))
  zero <- intersect(used, which(res$at_zero))
  if (length(zero) >= 20L) {
    report(res, zero, sprintf("constant %.2f, the fits that held it at 0",
                              constant))
  }
}
cat(sprintf("\n%.0f s\n", proc.time()[["elapsed"]] - t0))
record_results("bench/statistics/intervals.R")
