# The bootstrap likelihood-ratio test of k terms against k + 1
# (anova(small, big, test = "boot")) and the F test, in figures (nothing
# is asserted): their rejection rates at the 5 % level over data sets of a
# model with k terms (the size), and of one with k + 1 (the power), with
# binomial standard errors; and how often wl2_select() picks each number
# of terms by BIC.
# Run from the repository root, with Talvo installed:
#   TALVO_LIB=/tmp/talvo-cov bash tools/install.sh
#   R_LIBS=/tmp/talvo-cov Rscript bench/statistics/select.R [sets] [R] [seed]
# (200 data sets, R = 199, seed 1: about four minutes).  The figures go
# into bench/results/RESULTS.md too (bench/results/record.R).
source("bench/statistics/common.R")
opt <- bench_args(c(sets = 200L, R = 199L, seed = 1L))

# The second model's second term is small, so that the test's power
# shows.
models <- list(
  "1 term + constant (size)" = 2 * term(1) + 0.2,
  "2 terms + constant (power)" = 2 * term(1) + 0.04 * term(-1) + 0.2)
set.seed(opt$seed)
source("bench/results/record.R")
start_recording()
t0 <- proc.time()[["elapsed"]]
cat(sprintf(paste0("1 term against 2 (both with the constant), 5 %% level, ",
                   "%d data sets, R = %d, noise sd 0.03\n"), opt$sets, opt$R))
for (name in names(models)) {
  reject <- c(boot = 0, F = 0)
  picks <- integer(0)
  for (i in seq_len(opt$sets)) {
    y <- models[[name]] + rnorm(length(x), sd = 0.03)
    d <- data.frame(x = x, y = y)
    small <- suppressWarnings(wl2_lm(y ~ x, d, theta0 = wl2_starts(1),
                                     add_constant = TRUE))
    big <- suppressWarnings(wl2_lm(y ~ x, d, theta0 = wl2_starts(2),
                                   add_constant = TRUE))
    boot <- anova(small, big, test = "boot", R = opt$R, seed = i)
    f <- anova(small, big)
    reject["boot"] <- reject["boot"] + (boot$`Pr(boot)`[2] <= 0.05)
    reject["F"] <- reject["F"] + isTRUE(f$`Pr(>F)`[2] <= 0.05)
    if (i <= 50L) {
      s <- suppressWarnings(wl2_select(small, k = 1:3, constant = TRUE))
      picks <- c(picks, s$table$k[s$chosen])
    }
  }
  nominal <- if (grepl("size", name)) 0.05 else 0.5
  cat(sprintf("  %-27s rejected: bootstrap %s, F test %s\n", name,
              rate_text(reject[["boot"]], opt$sets, nominal),
              rate_text(reject[["F"]], opt$sets, nominal)))
  cat(sprintf("  %-27s wl2_select by BIC (first %d sets): %s\n", "",
              length(picks), paste(sprintf("k = %d: %d", 1:3,
                                           tabulate(picks, 3)),
                                   collapse = ", ")))
}
cat(sprintf("%.0f s\n", proc.time()[["elapsed"]] - t0))
record_results("bench/statistics/select.R")
