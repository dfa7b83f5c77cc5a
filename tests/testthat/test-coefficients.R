# The coefficients and the cost of the starting theta (no search step).
at_start <- function(grid, weight, target, theta, power = 0L,
                     add_constant = FALSE) {
  wl2(grid, weight, target, theta, power, add_constant,
      control = c(0, 0, 100, 0))
}

test_that("the coefficients agree with an independent NNLS solver", {
  skip_if_not_installed("nnls")
  set.seed(11)
  for (trial in 1:20) {
    n <- sample(c(8, 30, 200), 1)
    k <- sample(1:4, 1)
    power <- sample(c(0L, 2L), 1)
    add <- sample(c(FALSE, TRUE), 1)
    x <- sort(runif(n, 0.05, 1.2))
    w <- runif(n, 0.5, 2)
    theta <- c(if (power >= 1) rnorm(1),
               sort(runif(k, -1, 3)) + (0:(k - 1)) * 0.7)
    d <- design_matrix(x, w, theta, power, add)
    y <- drop(d %*% runif(ncol(d), -0.5, 2)) + rnorm(n, sd = 0.05)
    fit <- at_start(x, w, y, theta, power, add)
    ref <- nnls::nnls(d, y)$x
    expect_equal(fit$c, ref, tolerance = 1e-10, info = paste("trial", trial))
    expect_true(all(fit$c >= 0))
    # The cost is that of these coefficients, to the last bit.
    expect_identical(fit$cost, half_rss(d, fit$c, y))
  }
})

test_that("one column: the projection, or zero when it points away", {
  x <- seq(0.1, 1, by = 0.1)
  w <- rep(1, 10)
  col <- design_matrix(x, w, 0.4)[, 1]
  y <- 3 * col + sin(1:10) / 10
  fit <- at_start(x, w, y, 0.4)
  expect_equal(fit$c, sum(col * y) / sum(col * col), tolerance = 1e-14)
  expect_identical(at_start(x, w, -y, 0.4)$c, 0)
  expect_identical(at_start(x, w, 0 * y, c(0.4, 1), add_constant = TRUE)$c,
                   c(0, 0, 0))
})

test_that("identical columns: the lower index takes the fit, the other is 0", {
  x <- seq(0.1, 1, by = 0.1)
  w <- rep(1, 10)
  y <- 2 * term(x, 0.3)
  fit <- at_start(x, w, y, c(0.3, 0.3))
  expect_gt(fit$c[1], 0)
  expect_identical(fit$c[2], 0)
  expect_equal(fit$c[1], 2, tolerance = 1e-12)
})

test_that("one point with several columns returns a result", {
  # A step with more passive columns than points is rejected by LAPACK;
  # it must end that step, not the call.
  for (add in c(FALSE, TRUE)) {
    fit <- wl2(0.5, 1, 2, c(0.1, 0.9, 2), add_constant = add)
    expect_named(fit, c("theta", "cost", "c"))
    expect_lte(sum(fit$c > 0), 1)
  }
  fit <- wl2(c(0.5, 0.7), c(1, 1), c(2, 1), c(0.1, 0.9, 2), power = 1L,
             add_constant = TRUE)
  expect_lte(sum(fit$c > 0), 2)
})

test_that("rates are clamped to [exp(-5), exp(60)]", {
  x <- seq(0.1, 1, by = 0.1)
  w <- rep(1, 10)
  y <- 1 + x
  cases <- list(list(c(100, -100), c(60, -5)), list(c(Inf, -Inf), c(60, -5)),
                list(c(1e300, -1e300), c(60, -5)))
  for (case in cases) {
    a <- at_start(x, w, y, case[[1]])
    b <- at_start(x, w, y, case[[2]])
    expect_identical(a$c, b$c)
    expect_identical(a$cost, b$cost)
  }
})

test_that("the shape parameter at its edges", {
  x <- seq(0.1, 0.9, by = 0.1)
  w <- rep(1, 9)
  y <- 2 * term(x, 0.5) * x^2
  # theta[1] = +Inf gives a = 1 and u = x, as any theta[1] with exp(-theta) = 0.
  same_fit <- function(a, b) {
    expect_identical(a[c("cost", "c")], b[c("cost", "c")])
  }
  same_fit(at_start(x, w, y, c(Inf, 0.5), 2L),
           at_start(x, w, y, c(800, 0.5), 2L))
  # -Inf gives a = 0, as any theta[1] whose exp(-theta) overflows.
  same_fit(at_start(x, w, y, c(-Inf, 0.5), 2L),
           at_start(x, w, y, c(-800, 0.5), 2L))
  # theta[1] = 0 gives a = 1/2.
  fit <- at_start(x, w, y, c(0, 0.5), 2L)
  expect_identical(fit$cost,
                   half_rss(design_matrix(x, w, c(0, 0.5), 2L), fit$c, y))
  # NaN spoils every rational column, never the constant one.
  fit <- at_start(x, w, y, c(NaN, 0.5), 2L, add_constant = TRUE)
  expect_identical(fit$c[1], 0)
  expect_equal(fit$c[2], sum(w * y) / sum(w * w), tolerance = 1e-14)
  expect_true(is.nan(fit$cost))
})

test_that("a NaN rate or a zero denominator never enters the fit", {
  x <- c(0.5, 1, 2, 3)
  w <- rep(1, 4)
  y <- c(1, 2, 3, 4)
  # b = 1/2 makes 1 + x (b - 1) vanish at x = 2.
  fit <- at_start(x, w, y, c(log(0.5), 0.2), add_constant = TRUE)
  expect_identical(fit$c[1], 0)
  expect_gt(fit$c[2] + fit$c[3], 0)
  fit <- at_start(x, w, y, c(NaN, 0.2))
  expect_identical(fit$c[1], 0)
  expect_gt(fit$c[2], 0)
})
