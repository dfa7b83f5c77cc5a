# Regression tests for faults found while hardening the raw routine.

test_that("a theta0 too long for the search's m x m buffers fails with an R error", {
  # Bug (binding, src/binding/wl2_lm.cpp): the routine accepts any theta0
  # whose LAPACK work array fits in 32 bits (up to 33554430 values), but
  # every fit then allocates and zero-fills two m x m matrices of doubles in
  # lm_search (16 m^2 bytes), even with max_iter = 0 and no points.  For
  # m = 8000 that is 1 GB; from about m = 38000 it exceeds this 23 GB
  # machine and the kernel kills R instead of the allocation failing.
  # Enable once the routine rejects such lengths before allocating.
  skip("bug: theta0 lengths whose m x m search buffers exhaust memory are accepted")
  res <- tryCatch(wl2(numeric(0), numeric(0), numeric(0), numeric(40000),
                      control = c(0, 0, 1, 0)),
                  error = function(e) e)
  expect_s3_class(res, "error")
})
