# How long after SIGINT a fit stops: a child Rscript starts a long fit
# inside tryCatch(interrupt = ), the parent sends SIGINT after a few
# seconds and measures until the child has caught the interrupt (the child
# stamps the time the handler ran).  Two fits: n = 1e6 points with three
# terms and a constant, and one point with the power 2^31 - 1, whose shape
# factor takes about 17 s of products.
#   R_LIBS=<library with Talvo> Rscript bench/latency/interrupt.R [repeats]
# Each case is interrupted `repeats` times (default 5), after 3 s plus a
# different fraction of a second each time, so the signal lands at
# different points of the work; the slowest stop is what counts.
args <- commandArgs(TRUE)
repeats <- if (length(args) >= 1) as.integer(args[1]) else 5L
dir <- tempfile()
dir.create(dir)
child <- file.path(dir, "child.R")
writeLines(c(
  paste0(".libPaths(c(", paste(deparse(.libPaths()), collapse = ""), "))"),
  "library(Talvo)",
  "a <- commandArgs(TRUE)",
  "if (a[3] == 'large') {",
  "  n <- 1e6; x <- seq(0.01, 1.2, length.out = n); w <- rep(1, n)",
  "  y <- x / (1 + x * (exp(-0.5) - 1)) + 3 * x / (1 + x * (exp(1) - 1)) +",
  "    x / (1 + x * (exp(2.5) - 1)) + 0.1 + 0.01 * sin(50 * x)",
  "  call <- quote(.Call('talvo_wl2_fit', x, w, y, c(-1, 0.5, 3), 0L, TRUE,",
  "                      c(0, 0, 1e4, 1e4), PACKAGE = 'Talvo'))",
  "} else {",
  "  call <- quote(.Call('talvo_wl2_lm', 1, 1, 1, c(20, 0),",
  "    .Machine$integer.max, FALSE, c(0, 0, 1, 0), PACKAGE = 'Talvo'))",
  "}",
  "r <- tryCatch({ writeLines('go', a[2]); eval(call); 'finished' },",
  "              interrupt = function(e) 'interrupted')",
  "writeLines(c(r, sprintf('%.6f', as.numeric(Sys.time()))), a[1])"),
  child)
stop_after <- function(case, delay) {
  out <- file.path(dir, paste0(case, ".out"))
  ready <- file.path(dir, paste0(case, ".ready"))
  unlink(c(out, ready))
  cmd <- paste(shQuote(file.path(R.home("bin"), "Rscript")), shQuote(child),
               shQuote(out), shQuote(ready), case, "> /dev/null 2>&1 & echo $!")
  pid <- as.integer(system2("sh", c("-c", shQuote(cmd)), stdout = TRUE))
  while (!file.exists(ready)) Sys.sleep(0.05)
  Sys.sleep(delay)
  sent <- as.numeric(Sys.time())
  tools::pskill(pid, tools::SIGINT)
  while (!file.exists(out) || length(readLines(out)) < 2) Sys.sleep(0.01)
  res <- readLines(out)
  if (res[1] != "interrupted") stop(case, ": the fit was not interrupted")
  as.numeric(res[2]) - sent
}
for (case in c("large", "power")) {
  delays <- 3 + (seq_len(repeats) - 1) / repeats
  took <- vapply(delays, function(d) stop_after(case, d), numeric(1))
  cat(sprintf("%-6s stopped %.3f s after SIGINT at the slowest (median %.3f s, %d signals)\n",
              case, max(took), stats::median(took), repeats))
}
unlink(dir, recursive = TRUE)
