x <- seq(0.02, 1.2, length.out = 120)
w <- rep(1, 120)
truth <- c(-0.7, 0.9, 2.2)
y <- 1.5 * term(x, truth[1]) + 0.6 * term(x, truth[2]) + 0.3 * term(x, truth[3])
start <- truth + c(0.3, -0.25, 0.3)
long <- c(1e-15, 1e-15, 1000, 1000)

test_that("noise-free data from a perturbed start gives the truth", {
  fit <- wl2(x, w, y, start, control = long)
  # The terms may trade places on the way.
  o <- order(fit$theta)
  expect_equal(fit$theta[o], truth, tolerance = 1e-6)
  expect_equal(fit$c[o], c(1.5, 0.6, 0.3), tolerance = 1e-6)
  expect_lt(fit$cost, 1e-20)

  # With a shape factor and a constant column.
  lp <- 0.4
  a <- 1 / (1 + exp(-lp))
  u <- x / (1 + x * (a - 1))
  y2 <- (2 * term(x, -0.5) + 0.7 * term(x, 1.5)) * u^2 + 0.2
  fit <- wl2(x, w, y2, c(lp, -0.5, 1.5) + c(-0.3, 0.2, -0.3), power = 2L,
             add_constant = TRUE, control = long)
  expect_equal(fit$theta, c(lp, -0.5, 1.5), tolerance = 1e-6)
  expect_equal(fit$c, c(2, 0.7, 0.2), tolerance = 1e-6)
})

test_that("cost and c belong to the returned theta", {
  controls <- list(long, c(0, 0, 3, 100), c(0, 0, 100, 2),
                   c(1e-3, 1e-3, 100, 100))
  for (ctl in controls) {
    fit <- wl2(x, w, y, start, control = ctl)
    again <- wl2(x, w, y, fit$theta, control = c(0, 0, 100, 0))
    expect_identical(fit, again)
  }
})

test_that("the limits bound accepted steps and trials", {
  ctl <- function(evals, iter) c(0, 0, evals, iter)
  runs <- lapply(0:4, function(i) wl2(x, w, y, start, control = ctl(1000, i)))
  # Each further accepted step moves theta; 3.9 allows exactly three.
  for (i in 1:4) expect_false(identical(runs[[i]]$theta, runs[[i + 1]]$theta))
  expect_identical(wl2(x, w, y, start, control = ctl(1000, 3.9)), runs[[4]])

  # One trial at most: either the start or the first accepted step.
  one <- wl2(x, w, y, start, control = ctl(1, 1000))
  expect_true(identical(one, runs[[1]]) || identical(one, runs[[2]]))
})

test_that("a fit with the tolerances loose stops early", {
  tight <- wl2(x, w, y, start, control = long)
  loose <- wl2(x, w, y, start, control = c(0.5, 0, 1000, 1000))
  expect_gt(loose$cost, tight$cost)
  loose <- wl2(x, w, y, start, control = c(0, 0.5, 1000, 1000))
  expect_gt(loose$cost, tight$cost)
  # NaN tolerances never end the search.
  expect_identical(wl2(x, w, y, start, control = c(NaN, NaN, 1000, 1000))$theta,
                   wl2(x, w, y, start, control = c(0, 0, 1000, 1000))$theta)
})

test_that("a NaN starting cost leaves theta at theta0", {
  ybad <- y
  ybad[7] <- NaN
  fit <- wl2(x, w, ybad, start, control = long)
  expect_identical(fit$theta, start)
  expect_true(is.nan(fit$cost))
})

test_that("the cost is never above a general fitter's on the full problem", {
  skip_if_not_installed("minpack.lm")
  set.seed(5)
  problems <- list(
    list(truth = c(-0.7, 1.8), power = 0L, add = FALSE),
    list(truth = c(0.3, -0.4, 1.2), power = 2L, add = TRUE),
    list(truth = c(-0.9, 0.5, 2.5), power = 0L, add = TRUE)
  )
  for (pr in problems) {
    p <- length(pr$truth) - (pr$power >= 1) + pr$add
    d <- design_matrix(x, w, pr$truth, pr$power, pr$add)
    yn <- drop(d %*% seq(1, 0.4, length.out = p)) + rnorm(length(x), sd = 0.01)
    theta0 <- pr$truth + runif(length(pr$truth), -0.4, 0.4)
    talvo <- wl2(x, w, yn, theta0, pr$power, pr$add,
                 control = c(1e-12, 1e-12, 2000, 1000))
    m <- length(theta0)
    c0 <- wl2(x, w, yn, theta0, pr$power, pr$add, control = c(0, 0, 1, 0))$c
    resid <- function(par) {
      drop(design_matrix(x, w, par[1:m], pr$power, pr$add) %*% par[-(1:m)]) - yn
    }
    peer_control <- minpack.lm::nls.lm.control(maxiter = 1000, ftol = 1e-12,
                                               ptol = 1e-12)
    peer <- minpack.lm::nls.lm(c(theta0, c0),
                               lower = c(rep(-Inf, m), rep(0, p)),
                               fn = resid, control = peer_control)
    peer_cost <- sum(resid(peer$par)^2) / 2
    expect_lte(talvo$cost, peer_cost * (1 + 1e-9))
  }
})
