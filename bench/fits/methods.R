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
source("bench/fits/small.R")
source("bench/results/record.R")
start_recording()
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
