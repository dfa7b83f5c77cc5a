# Regression tests for faults found while hardening the raw routine.

too_large <- "more than 80% of the memory available|address-space"

test_that("a fit too large for the machine's memory fails with an R error", {
  # Every fit holds two m x m matrices for the normal equations and two
  # n x m Jacobians, zero-filled as they are made.  When each allocation
  # fits on its own but all together exceed memory, the kernel kills R while
  # the pages are touched; the routine must refuse such sizes beforehand.
  expect_error(wl2(numeric(0), numeric(0), numeric(0), numeric(1e6),
                   control = c(0, 0, 1, 0)),
               too_large)
  skip_if_not(file.exists("/proc/meminfo"))
  total <- as.numeric(sub("\\D*(\\d+).*", "\\1",
                          grep("^MemTotal", readLines("/proc/meminfo"),
                               value = TRUE))) * 1024
  # Each m x m matrix takes three quarters of the memory: it is granted,
  # the pair is not.
  m <- ceiling(sqrt(0.75 * total / 8))
  expect_error(wl2(numeric(0), numeric(0), numeric(0), numeric(m),
                   control = c(0, 0, 1, 0)),
               too_large)
  n <- 2e6
  m <- ceiling(0.75 * total / 8 / n)
  x <- rep(0.5, n)
  expect_error(wl2(x, x, x, numeric(m), control = c(0, 0, 1, 0)),
               too_large)
})
