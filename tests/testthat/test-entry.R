test_that("the result is a named list of theta, cost and c", {
  x <- c(0.1, 0.5, 0.9)
  fit <- wl2(x, rep(1, 3), 2 * x, c(0, 1), add_constant = TRUE)
  expect_type(fit, "list")
  expect_named(fit, c("theta", "cost", "c"))
  expect_length(fit$theta, 2)
  expect_length(fit$cost, 1)
  expect_length(fit$c, 3)
})
