# What wl2_lm costs beyond the native fit it calls, at n = 100: the median
# time of wl2_lm against the median time of the raw routine on the same
# problem, on wl2_lm's native path for the common case and on its R path,
# for each form of control the routine takes.
#   R_LIBS=<library with Talvo> Rscript bench/fits/wrapper.R [fits]
# Prints one line per problem and form of control, into bench/results/RESULTS.md too
# (bench/results/record.R; run from the repository root).  Needs the bench
# package.
args <- commandArgs(TRUE)
reps <- if (length(args) >= 1) as.integer(args[1]) else 3000L
source("bench/fits/small.R")
# Every form of control the routine takes, as wl2_lm() is given it: its
# own wl2_control(), the routine's plain vector, the same named.
controls <- list("wl2_control()" = wl2_control(),
                 "plain vector" = c(1e-10, 1e-8, 500, 200),
                 "named vector" = c(ftol = 1e-10, xtol = 1e-8,
                                    max_evals = 500, max_iter = 200))
source("bench/results/record.R")
start_recording()
for (name in names(problems)) {
  p <- problems[[name]]
  for (form in names(controls)) {
    ctl <- controls[[form]]
    raw <- median_time(function() {
      .Call("talvo_wl2_lm", x, w, p$y, p$theta0, p$power, p$cst, ctl,
            PACKAGE = "Talvo")
    })
    # Both problems converge without a warning, so nothing is wrapped
    # around the call (a suppressWarnings() would cost as much as the
    # wrapper).
    wrapped <- median_time(function() {
      wl2_lm(x, w, p$y, p$theta0, power = p$power, add_constant = p$cst,
             control = ctl)
    })
    # The same fit through the R path, for comparison.
    options(Talvo.fast_path = FALSE)
    r_path <- median_time(function() {
      wl2_lm(x, w, p$y, p$theta0, power = p$power, add_constant = p$cst,
             control = ctl)
    })
    options(Talvo.fast_path = NULL)
    cat(sprintf(paste("%-16s %-14s raw %.3f ms  wl2_lm %.3f ms  ratio %.2f",
                      "(R path %.3f ms, ratio %.2f)\n"),
                name, form, raw * 1e3, wrapped * 1e3, wrapped / raw,
                r_path * 1e3, r_path / raw))
  }
}
record_results("bench/fits/wrapper.R")
