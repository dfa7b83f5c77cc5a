# What each routine holds at its peak against the estimate its memory guard
# uses: every case runs in a fresh Rscript, which records its resident set
# after loading Talvo and its data, runs the call, and reports the growth of
# the resident high-water mark (VmHWM).  Nothing is asserted.
#   R_LIBS=<library with Talvo> Rscript bench/memory/peaks.R
# Run from the repository root (the children are started by the tests'
# helper).  About a minute; the largest case needs about 1.5 GB.
source("tests/testthat/helper-child.R")
cases <- list(
  list(what = "talvo_wl2_lm, n = 1e6, 8 terms + constant",
       setup = "n <- 1e6; k <- 8", kind = "fit",
       call = paste(".Call('talvo_wl2_lm', x, w, y, seq(-1, 2, length.out = k),",
                    "0L, TRUE, c(0, 0, 3, 2), PACKAGE = 'Talvo')")),
  list(what = "talvo_wl2_fit, n = 1e6, 8 terms + constant",
       setup = "n <- 1e6; k <- 8", kind = "fit",
       call = paste(".Call('talvo_wl2_fit', x, w, y,",
                    "array(seq(-1, 2, length.out = k), c(1L, k, 1L)),",
                    "Talvo:::model_spec(k = k, add_constant = TRUE,",
                    "control = c(0, 0, 3, 2)), PACKAGE = 'Talvo')")),
  list(what = "talvo_wl2_model with derivatives, n = 1e6, 8 terms",
       setup = "n <- 1e6; k <- 8", kind = "derivatives",
       call = paste(".Call('talvo_wl2_model', x, w, seq(-1, 2, length.out = k),",
                    "rep(1, k + 1), Talvo:::model_spec(k = k,",
                    "add_constant = TRUE), TRUE, PACKAGE = 'Talvo')")),
  list(what = "talvo_wl2_batch, 2e5 curves of 100 points, 2 terms",
       setup = "n <- 100; k <- 2; curves <- 2e5", kind = "batch",
       call = paste(".Call('talvo_wl2_batch', x, w, y,",
                    "array(c(0, 1), c(1L, 2L, 1L)),",
                    "Talvo:::model_spec(k = 2, add_constant = TRUE,",
                    "control = c(0, 0, 3, 2)), NULL, FALSE,",
                    "PACKAGE = 'Talvo')")),
  list(what = "wl2_lm, n = 1e6, 8 terms + constant",
       setup = "n <- 1e6; k <- 8", kind = "wl2_lm",
       call = paste("suppressWarnings(wl2_lm(x, w, y,",
                    "seq(-1, 2, length.out = k), add_constant = TRUE,",
                    "control = c(0, 0, 3, 2)))")),
  list(what = "wl2_lm with weights, n = 1e6, 8 terms + constant",
       setup = "n <- 1e6; k <- 8", kind = "wl2_lm_weighted",
       call = paste("suppressWarnings(wl2_lm(x, w, y,",
                    "seq(-1, 2, length.out = k), add_constant = TRUE,",
                    "control = c(0, 0, 3, 2), weights = w))")))
run_case <- function(case) {
  out <- run_child(c(
    child_setup(),
    "hwm <- function() as.numeric(sub('[^0-9]*([0-9]+).*', '\\\\1',",
    "  grep('^VmHWM', readLines('/proc/self/status'), value = TRUE))) * 1024",
    case$setup,
    "x <- seq(0.01, 1.2, length.out = n) + 0; w <- 1 + 0 * x",
    "y0 <- x / (1 + x * (exp(-0.5) - 1)) + 2 * x / (1 + x * (exp(1.5) - 1))",
    "y <- if (exists('curves')) matrix(y0, n, curves) else y0",
    "invisible(gc()); before <- hwm()",
    paste0("r <- ", case$call),
    "cat('grew', hwm() - before, '\\n')"))
  grew <- as.numeric(sub("grew ", "", grep("^grew", out, value = TRUE)))
  if (length(grew) != 1L) stop(case$what, ": ", paste(out, collapse = "\n"))
  grew
}
library(Talvo)
# The estimates the guards use: the engine's, and for wl2_lm the R layer's
# own copies on top (Talvo's fit_memory_bytes()).
estimate <- function(case) {
  k <- 8; n <- 1e6
  fit <- function(n, k) .Call(Talvo:::talvo_wl2_memory, "fit", n, k, k + 1)
  switch(case$kind,
         fit = fit(n, k) + 8 * n,
         derivatives = .Call(Talvo:::talvo_wl2_memory, "derivatives", n, k,
                             k + 1),
         # One fit, and per curve theta, cost, c, a start cost, two string
         # pointers (8 bytes each) and nine 4-byte columns.
         batch = .Call(Talvo:::talvo_wl2_memory, "fit", 100, 2, 3) +
           2e5 * (8 * (2 + 1 + 3 + 1 + 2) + 4 * 9),
         wl2_lm = Talvo:::fit_memory_bytes(n, k, k + 1, FALSE),
         wl2_lm_weighted = Talvo:::fit_memory_bytes(n, k, k + 1, TRUE))
}
for (case in cases) {
  measured <- run_case(case)
  est <- estimate(case)
  cat(sprintf("%-52s measured %7.1f MB  estimate %7.1f MB  ratio %.2f\n",
              case$what, measured / 1e6, est / 1e6, est / measured))
}
