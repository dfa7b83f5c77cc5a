# No internal error and no silent non-finite answer: inference on a fit with
# nothing estimated, standard errors that overflow, a prediction at an
# inactive term's pole, and curves of many whose cost is not finite or
# whose points are too few.

grid <- seq(0.01, 1.2, length.out = 40)
ones <- rep(1, 40)

test_that("a fit with every coefficient at zero has NA inference, said so", {
  # A negative target: every coefficient is held at zero.
  fit <- with_warnings(wl2_lm(grid, ones, -term(grid, 0), c(0, 1)))$value
  expect_identical(fit$c, c(0, 0))
  calls <- list(
    summary = function() summary(fit), vcov = function() vcov(fit),
    confint = function() confint(fit, method = "wald"),
    predict = function() predict(fit, se.fit = TRUE)$se.fit,
    tidy = function() tidy(fit))
  for (name in names(calls)) {
    run <- with_warnings(calls[[name]]())
    expect_match(run$warnings, "no parameter of the fit is estimated",
                 all = FALSE, info = name)
  }
  expect_true(all(is.na(suppressWarnings(vcov(fit)))))
  expect_s3_class(augment(fit), "data.frame")
})

test_that("standard errors that are not finite come with a warning", {
  y <- term(grid, 1) + 0.01 * sin(30 * grid)
  fit <- suppressWarnings(wl2_lm(grid, ones, y, 1, weights = rep(1e-310, 40)))
  run <- with_warnings(vcov(fit))
  expect_match(run$warnings, "covariance of the estimates is not finite")
})

test_that("an inactive term contributes exactly 0, also at its pole", {
  # Term 1 (rate e^-3) has its pole at x = 1.052; its coefficient is 0.
  fit <- suppressWarnings(
    wl2_lm(grid, ones, 2 * term(grid, 1), c(-3, 1)))
  expect_identical(fit$c[1], 0)
  pole <- 1 / (1 - exp(-3))
  p <- predict(fit, grid = c(0.5, pole))
  expect_true(all(is.finite(p)))
  expect_equal(p[1], fit$c[2] * term(0.5, fit$theta[2]))
})

test_that("wl2_lm_many flags curves that are out of scale or too short", {
  y <- cbind(term(grid, 1), 1e300 * term(grid, 1) + 1e300)
  many <- suppressWarnings(wl2_lm_many(grid, ones, y, 1, add_constant = TRUE))
  expect_identical(many$converged[2], FALSE)
  expect_identical(many$badly_scaled, c(FALSE, TRUE))
  short <- suppressWarnings(
    wl2_lm_many(grid[1:3], ones[1:3], cbind(1:3, 3:1), c(0, 1),
                add_constant = TRUE))
  expect_identical(short$too_few_points, c(TRUE, TRUE))
  expect_false(any(short$converged))
})
