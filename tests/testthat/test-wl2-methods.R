# One term dominates and a second one is switched off by the nonnegativity,
# so the methods meet an inactive term; a shape factor and a constant make
# every column kind appear.
shape_fit <- function() {
  x <- seq(0.02, 1.1, length.out = 80)
  w <- rep(c(1, 0.8), 40)
  a <- 0.7
  u <- x / (1 + x * (a - 1))
  y <- (2 * x / (1 + x * (exp(1) - 1)) * w) * u^2 + 0.1 * w
  wl2_lm(x, w, y, rbind(c(0, 0.5, 2), c(1, 0.8, 3)), power = 2L,
         add_constant = TRUE)
}

one_term_fit <- function() {
  x <- seq(0.05, 1.2, length.out = 50)
  y <- 3 * x / (1 + x * (exp(1.2) - 1))
  wl2_lm(x, rep(1, 50), y, c(-0.5, 1.0))
}

test_that("predict at the fitting grid is fitted, and terms add up to it", {
  for (fit in list(shape_fit(), one_term_fit())) {
    expect_identical(predict(fit), fitted(fit))
    expect_identical(predict(fit, grid = fit$grid, weight = fit$weight),
                     fitted(fit))
    parts <- predict(fit, type = "terms")
    expect_identical(colnames(parts), names(wl2_linear_coef(fit)))
    expect_equal(rowSums(parts), fitted(fit))
  }
})

test_that("predict on a new grid evaluates the model as written", {
  fit <- shape_fit()
  g <- c(0.05, 0.33, 0.9, 1.05)
  wt <- c(1, 2, 0.5, 1)
  b <- exp(fit$theta[-1])
  a <- 1 / (1 + exp(-fit$theta[1]))
  u <- g / (1 + g * (a - 1))
  by_hand <- fit$c[3] * wt
  for (j in 1:2) {
    by_hand <- by_hand + fit$c[j] * g / (1 + g * (b[j] - 1)) * wt * u^2
  }
  expect_equal(predict(fit, grid = g, weight = wt), by_hand, tolerance = 1e-14)
  # Missing weights are ones.
  expect_identical(predict(fit, grid = g),
                   predict(fit, grid = g, weight = rep(1, 4)))
  expect_error(predict(fit, grid = g, weight = c(1, 2)),
               "'weight' has 2 values but 'grid' has 4")
  expect_error(predict(fit, weight = 1), "'weight' is given without 'grid'")
})

test_that("print reports the fit and how it ended", {
  fit <- one_term_fit()
  expect_identical(names(coef(fit)), c("lograte1", "lograte2", "term1",
                                       "term2"))
  expect_identical(fit$n_active, 1L)
  expect_output(print(fit), "Active terms: 1 of 2\n")
  # The rates carry summary()'s and confint()'s names, not the terms'; an
  # inactive term has none.
  inactive <- which(wl2_linear_coef(fit) == 0)
  expect_output(print(fit), sprintf(
    "Rates of the active terms:\n *rate%d *\n[^\n]*\nInactive .*: term%d\n",
    3L - inactive, inactive))
  expect_output(print(fit), describe_outcome(fit), fixed = TRUE)
  expect_output(print(shape_fit()), "Best of 2 starts")
  expect_output(print(shape_fit()), "Shape parameter: ")
})

test_that("plot draws on a null device, with and without terms", {
  pdf(NULL)
  on.exit(dev.off())
  for (fit in list(shape_fit(), one_term_fit())) {
    expect_identical(plot(fit), fit)
    expect_silent(plot(fit, terms = FALSE, legend = FALSE, main = "x"))
  }
})

test_that("plot draws the diagnostic panels plot.lm users know", {
  pdf(NULL)
  on.exit(dev.off())
  fit <- shape_fit()
  expect_identical(plot(fit, which = 1:6), fit)
  expect_silent(plot(fit, which = c(2, 5), main = "x"))
  expect_error(plot(fit, which = 7), "'which' must name panels")
  expect_error(plot(fit, level = 2), "'level'")
})

test_that("the summary's runs test finds a missing term", {
  set.seed(4)
  x <- seq(0.02, 1.2, length.out = 150)
  y <- term(x, -0.5) + 5 * term(x, 2) + rnorm(150, sd = 0.02)
  two <- summary(wl2_lm(x, rep(1, 150), y, c(-0.3, 1.5)))$diagnostics
  one <- summary(wl2_lm(x, rep(1, 150), y, 1))$diagnostics
  expect_gt(two$p.value, 0.01)
  expect_lt(one$p.value, 1e-6)
  expect_lt(one$runs, one$expected)
  expect_gt(one$lag1, 0.5)
  # By hand: 1 + the sign changes in grid order; Wald and Wolfowitz's mean.
  fit <- wl2_lm(x, rep(1, 150), y, 1)
  s <- sign(residuals(fit))
  expect_identical(one$runs, 1L + sum(s[-1] != s[-150]))
  expect_equal(one$expected, 2 * sum(s > 0) * sum(s < 0) / 150 + 1)
  expect_output(print(summary(fit)), "Residual runs in grid order: ")
})
