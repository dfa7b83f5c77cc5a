# Statistical weights multiply each squared residual; the model's own
# weight multiplies the model.  The routine sees both through sqrt(weights)
# scaling, while fitted values and residuals stay on the data's scale.

weighted_data <- function(n = 80) {
  set.seed(5)
  x <- seq(0.02, 1.2, length.out = n)
  w <- 1 + 0.5 * x
  sd <- 0.01 * (1 + 3 * x)
  y <- (1.5 * x / (1 + x * (exp(-0.8) - 1)) + 0.1) * w + rnorm(n, sd = sd)
  list(x = x, w = w, y = y, weights = 1 / sd^2)
}

test_that("weights equal the fit of the data scaled by their square roots", {
  d <- weighted_data()
  fit <- wl2_lm(d$x, d$w, d$y, 0, add_constant = TRUE, weights = d$weights)
  root <- sqrt(d$weights)
  scaled <- wl2_lm(d$x, d$w * root, d$y * root, 0, add_constant = TRUE)
  expect_identical(fit[c("theta", "cost", "c")],
                   scaled[c("theta", "cost", "c")])
  expect_identical(fit$weights, d$weights)
  # Fitted values on the data's scale: the model with the user's weight.
  expect_identical(fitted(fit),
                   predict(fit, grid = d$x, weight = d$w))
  expect_equal(fitted(fit), fitted(scaled) / root, tolerance = 1e-12)
  expect_identical(residuals(fit), d$y - fitted(fit))
  expect_identical(residuals(fit, type = "response"), residuals(fit))
  # As nls gives them: weighted, and divided by the residual standard error.
  pearson <- residuals(fit, type = "pearson")
  expect_identical(pearson, root * residuals(fit) / sigma(fit))
  expect_equal(sum(pearson^2), df.residual(fit), tolerance = 1e-12)
  expect_error(residuals(fit, type = "deviance"), "should be one of")
})

test_that("unit weights change no bit, and zero weights drop their points", {
  d <- weighted_data(60)
  plain <- wl2_lm(d$x, d$w, d$y, c(0, 1))
  ones <- wl2_lm(d$x, d$w, d$y, c(0, 1), weights = rep(1, 60))
  expect_identical(ones[c("theta", "cost", "c", "fitted.values")],
                   plain[c("theta", "cost", "c", "fitted.values")])
  expect_identical(plain$weights, rep(1, 60))
  expect_identical(residuals(plain, "pearson"),
                   residuals(plain) / sigma(plain))

  # Wild values at points of weight zero do not move the fit.
  y <- d$y
  y[c(5, 30)] <- c(100, -50)
  keep <- -c(5, 30)
  dropped <- wl2_lm(d$x, d$w, y, c(0, 1),
                    weights = replace(rep(1, 60), c(5, 30), 0))
  short <- wl2_lm(d$x[keep], d$w[keep], d$y[keep], c(0, 1))
  expect_equal(dropped[c("theta", "cost", "c")],
               short[c("theta", "cost", "c")], tolerance = 1e-8)
  expect_identical(length(fitted(dropped)), 60L)
  expect_identical(residuals(dropped, "pearson")[c(5, 30)], c(0, 0))
})
