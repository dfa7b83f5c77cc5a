# How long after SIGINT a fit stops: a child Rscript starts a long fit
# inside tryCatch(interrupt = ), the parent sends SIGINT after a few
# seconds and measures until the child has caught the interrupt (the child
# stamps the time the handler ran).  Five cases: fits of n = 1e6 points
# with three terms and a constant and of n = 1e5 points with 200 terms, the
# model routine at n = 4e6 with derivatives, and four points with the power
# 2^31 - 1, whose shape factor takes about 2 s of products per point; and
# wl2_boot() of 200,000 residual resamples of a fit at n = 400, drawn and
# fitted block by block.  BENCH_INTERRUPT_CASES picks some of them ("boot",
# say).
#   R_LIBS=<library with Talvo> Rscript bench/latency/interrupt.R [repeats]
# Run from the repository root: the child processes are started by the
# tests' own helper.  Each case is interrupted `repeats` times (default 5),
# after 3 s plus a different fraction of a second each time, so the signal
# lands at different points of the work (the bootstrap's from 0.05 s to
# 6 s); the slowest stop is what counts.
source("tests/testthat/helper-child.R")
args <- commandArgs(TRUE)
repeats <- if (length(args) >= 1) as.integer(args[1]) else 5L
dir <- tempfile()
dir.create(dir)
child <- file.path(dir, "child.R")
writeLines(c(
  child_setup(),
  "a <- commandArgs(TRUE)",
  "if (a[2] == 'large') {",
  "  n <- 1e6; x <- seq(0.01, 1.2, length.out = n); w <- rep(1, n)",
  "  y <- x / (1 + x * (exp(-0.5) - 1)) + 3 * x / (1 + x * (exp(1) - 1)) +",
  "    x / (1 + x * (exp(2.5) - 1)) + 0.1 + 0.01 * sin(50 * x)",
  "  spec <- Talvo:::model_spec(k = 3, add_constant = TRUE,",
  "                             control = c(0, 0, 1e4, 1e4))",
  "  call <- quote(.Call('talvo_wl2_fit', x, w, y,",
  "                      array(c(-1, 0.5, 3), c(1L, 3L, 1L)), spec,",
  "                      PACKAGE = 'Talvo'))",
  "} else if (a[2] == 'terms') {",
  "  n <- 1e5; x <- seq(0.01, 1.2, length.out = n); w <- rep(1, n)",
  "  y <- x / (1 + x * (exp(-0.5) - 1)) + 0.01 * sin(50 * x)",
  "  call <- quote(.Call('talvo_wl2_lm', x, w, y,",
  "                      seq(-1, 2, length.out = 200), 0L, TRUE,",
  "                      c(0, 0, 1e4, 1e4), PACKAGE = 'Talvo'))",
  "} else if (a[2] == 'model') {",
  "  n <- 4e6; x <- seq(0.01, 1.2, length.out = n) + 0; w <- rep(1, n)",
  "  spec <- Talvo:::model_spec(k = 4, add_constant = TRUE)",
  "  call <- quote(repeat .Call('talvo_wl2_model', x, w, c(-1, 0, 1, 2),",
  "                             rep(1, 5), spec, TRUE, PACKAGE = 'Talvo'))",
  "} else if (a[2] == 'boot') {",
  "  n <- 400; x <- seq(0.02, 1.2, length.out = n); set.seed(1)",
  "  y <- x / (1 + x * (exp(-0.5) - 1)) + 5 * x / (1 + x * (exp(2) - 1)) +",
  "    rnorm(n, sd = 0.02)",
  "  fit <- wl2_lm(x, rep(1, n), y, c(-0.3, 1.5), add_constant = TRUE)",
  "  call <- quote(wl2_boot(fit, R = 2e5, seed = 1))",
  "} else {",
  "  call <- quote(.Call('talvo_wl2_lm', rep(1, 4), rep(1, 4), rep(1, 4),",
  "    c(20, 0),",
  "    .Machine$integer.max, FALSE, c(0, 0, 1, 0), PACKAGE = 'Talvo'))",
  "}",
  "r <- tryCatch({ writeLines('ready', a[1]); eval(call); 'finished' },",
  "              interrupt = function(e) 'interrupted')",
  "cat(r, sprintf('%.6f', as.numeric(Sys.time())), '\\n', sep = ' ',",
  "    file = a[1], append = TRUE)"),
  child)
stop_after <- function(case, delay) {
  out <- file.path(dir, paste0(case, ".out"))
  unlink(out)
  pid <- start_child(child, c(out, case))
  if (!wait_until(function() output_has(out, "ready"), 60)) {
    stop(case, ": the child did not start")
  }
  sent <- as.numeric(interrupt_after(pid, delay))
  # The whole line, with the time the handler ran (cat() may write it in
  # pieces).
  done <- "(interrupted|finished) [0-9]+\\.[0-9]{6} *$"
  if (!wait_until(function() suppressWarnings(output_has(out, done)), 60,
                  every = 0.01)) {
    stop(case, ": the child did not stop")
  }
  res <- strsplit(trimws(readLines(out)[2L]), " +")[[1L]]
  if (res[1L] != "interrupted") stop(case, ": the fit was not interrupted")
  as.numeric(res[2L]) - sent
}
cases <- strsplit(Sys.getenv("BENCH_INTERRUPT_CASES",
                            "large,terms,model,power,boot"), ",")[[1L]]
for (case in cases) {
  delays <- 3 + (seq_len(repeats) - 1) / repeats
  # The bootstrap's signals spread over its first seconds, from its checks
  # and the first block's draws to the fits of later blocks.
  if (case == "boot") delays <- 0.05 + 6 * (seq_len(repeats) - 1) / repeats
  took <- vapply(delays, function(d) stop_after(case, d), numeric(1))
  cat(sprintf("%-6s stopped %.3f s after SIGINT at the slowest (median %.3f s, %d signals)\n",
              case, max(took), stats::median(took), repeats))
  cat("  seconds to stop, by the signal's delay:",
      sprintf("%.2f:%.3f", delays, took), fill = 78)
}
unlink(dir, recursive = TRUE)
