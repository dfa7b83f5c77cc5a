# Compact inputs a billion long (as.double(1:1e9), which R keeps
# unexpanded) at every entry point that takes data, and 4e8 starts kept
# compact in an array: each call runs in a fresh Rscript, which records its
# resident high-water mark (VmHWM) once its inputs are made, runs the call,
# and reports how long the refusal took, how much the high-water mark grew
# and the first words of the error.  A guard that reads the lengths alone
# refuses in milliseconds with no growth; a check that expands an input
# first takes seconds and gigabytes, or dies in R's allocator.  Nothing is
# asserted.
#   R_LIBS=<library with Talvo> Rscript bench/memory/compact.R
# Run from the repository root (the children are started by the tests'
# helper).  Each child runs under an 8 GB address-space limit, so that an
# entry point that did expand its input fails instead of taking the
# machine's memory.
source("tests/testthat/helper-child.R")
calls <- c(
  # The error path alone, for the growth every refusal shares.
  "stop('nothing to refuse')",
  "wl2_lm(big, big, big, 0.5)",
  "wl2_lm(big, big, big, 0.5, weights = big)",
  "wl2_lm(y ~ x, long, 0.5)",
  "wl2_lm(big, big, big, k = 2)",
  "wl2_lm_many(big, big, big, 0.1)",
  "wl2_lm_many(y ~ x | id, data = long, theta0 = 0.1)",
  "wl2_lm_global(big, big, big, 0.1)",
  "wl2_lm_global(y ~ x | id, data = long, theta0 = 0.1)",
  "wl2_spectrum(big, big, big)",
  "wl2_spectrum(y ~ x, long)",
  "predict(fit, grid = big, weight = big)",
  "predict(fit, long, interval = 'prediction', weights = big)",
  "wl2_starts(2, n = 1e9)",
  "wl2_boot(fit, R = 1e9)",
  paste(".Call('talvo_wl2_profile', fit$grid, fit$weight, fit$target, 0.5,",
        "Talvo:::model_spec(k = 1, control = c(1e-8, 1e-8, 100, 100)), 1L,",
        "big, PACKAGE = 'Talvo')"),
  "wl2_lm_many(fit$grid, fit$weight, fit$target, starts, per_curve = TRUE)",
  paste(".Call('talvo_wl2_fit', fit$grid, fit$weight, fit$target, starts,",
        "Talvo:::model_spec(k = 1, control = c(1e-8, 1e-8, 100, 100)),",
        "PACKAGE = 'Talvo')"))
run_case <- function(call) {
  out <- run_child(c(
    child_setup(),
    "hwm <- function() as.numeric(sub('[^0-9]*([0-9]+).*', '\\\\1',",
    "  grep('^VmHWM', readLines('/proc/self/status'), value = TRUE))) * 1024",
    "big <- as.double(seq_len(1e9))",
    "long <- data.frame(x = big, y = big, id = big)",
    "starts <- structure(as.double(seq_len(4e8)), dim = c(1L, 1L, 4e8))",
    "x <- seq(0.02, 1.2, length.out = 60)",
    "d <- data.frame(x = x, y = x / (1 + x * (exp(-0.5) - 1)))",
    "fit <- wl2_lm(y ~ x, d, 0)",
    "invisible(gc()); before <- hwm(); t0 <- proc.time()[['elapsed']]",
    paste0("said <- tryCatch({", call, "; 'not refused'}, ",
           "error = function(e) conditionMessage(e))"),
    "took <- proc.time()[['elapsed']] - t0",
    "cat('result', took, hwm() - before, substr(said, 1, 60), '\\n')"),
    ulimit_kb = 8e6)
  line <- grep("^result", out, value = TRUE)
  if (length(line) != 1L) {
    return(sprintf("%-62s failed: %s", call, paste(utils::tail(out, 2),
                                                  collapse = " ")))
  }
  f <- strsplit(sub("^result ", "", line), " ")[[1L]]
  sprintf("%-62s %6.2f s %8.1f MB  %s", substr(call, 1, 62),
          as.numeric(f[1L]), as.numeric(f[2L]) / 1e6,
          paste(f[-(1:2)], collapse = " "))
}
cat(sprintf("%-62s %8s %11s  %s\n", "call", "refused", "growth",
            "message"))
for (call in calls) cat(run_case(call), "\n", sep = "")
