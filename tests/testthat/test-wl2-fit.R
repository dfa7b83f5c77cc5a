# Two terms and a constant on a grid that keeps every pole away (rates of at
# least exp(-1) have their poles beyond x = 1.58).
two_terms <- function(n = 120, noise = 0.005) {
  set.seed(7)
  x <- seq(0.01, 1.2, length.out = n)
  term <- function(b) x / (1 + x * (b - 1))
  y <- 1.5 * term(exp(-0.8)) + 0.4 * term(exp(2)) + 0.05 +
    rnorm(n, sd = noise)
  list(x = x, w = 1 + 0.5 * x, y = y)
}

routine <- function(d, theta0, power, add_constant, control,
                    name = "talvo_wl2_lm") {
  if (name == "talvo_wl2_fit") {
    return(.Call(name, d$x, d$w, d$y, one_start(theta0),
                 spec_of_theta(theta0, power, add_constant, control),
                 PACKAGE = "Talvo"))
  }
  .Call(name, d$x, d$w, d$y, theta0, power, add_constant, control,
        PACKAGE = "Talvo")
}

# Half the sum of squares in index order from zero, as the routine sums.
half_rss <- function(r) {
  s <- 0
  for (v in r) s <- s + v * v
  s * 0.5
}

test_that("wl2_lm returns the routine's theta, cost and c unchanged", {
  d <- two_terms()
  ctl <- wl2_control()
  cases <- list(
    list(theta0 = c(0, 1), power = 0L, add_constant = TRUE),
    list(theta0 = c(0.3, -0.5, 1.5), power = 2L, add_constant = TRUE),
    list(theta0 = c(1, 0, 2), power = 1L, add_constant = FALSE),
    list(theta0 = c(-7, 70), power = 0L, add_constant = TRUE)
  )
  for (case in cases) {
    # Some of these end on the damping limit, which draws a warning.
    fit <- suppressWarnings(
      wl2_lm(d$x, d$w, d$y, case$theta0, case$power, case$add_constant, ctl))
    raw <- routine(d, case$theta0, case$power, case$add_constant, ctl)
    expect_identical(fit[1:3], raw)
    # The fitted values are the routine's own: the ones whose residuals the
    # cost measures, to the last bit.
    full <- routine(d, case$theta0, case$power, case$add_constant, ctl,
                    "talvo_wl2_fit")
    expect_identical(fit$fitted.values, full$fitted)
    expect_identical(half_rss(fit$fitted.values - d$y), fit$cost)
    for (field in c("iterations", "evaluations", "stop_code",
                    "stop_message")) {
      expect_identical(fit[[field]], full[[field]])
    }
    # The engine's evaluation routine gives the same doubles again.
    expect_identical(predict(fit, grid = d$x, weight = d$w),
                     fit$fitted.values)
    expect_identical(fit$residuals, d$y - fit$fitted.values)
    lr <- if (case$power >= 1) fit$theta[-1] else fit$theta
    expect_equal(fit$rates, exp(pmin(pmax(lr, -5), 60)))
    if (case$power >= 1) {
      expect_equal(fit$shape, 1 / (1 + exp(-fit$theta[1])))
    } else {
      expect_null(fit$shape)
    }
    expect_identical(fit$n_active, sum(fit$c > 0))
  }
  # Integer input reaches the routine as the same doubles.
  xi <- 1:6
  yi <- c(2L, 3L, 3L, 4L, 4L, 4L)
  expect_identical(
    wl2_lm(xi, rep(1L, 6), yi, 0L)[1:3],
    .Call("talvo_wl2_lm", as.double(xi), rep(1, 6), as.double(yi), 0, 0L,
          FALSE, wl2_control(), PACKAGE = "Talvo"))
})

test_that("a multi-start fit is the lowest-cost single fit of its starts", {
  d <- two_terms()
  # Both rates high first: the search switches a term off or stalls there,
  # so the starts do not all reach the same cost.
  starts <- rbind(c(4, 4.2), c(-0.9, -0.8), c(-0.5, 1.5), c(0.5, 2.5))
  ctl <- wl2_control(max_iter = 30)
  # Low rates put a term's pole inside the grid: a warning, not the point.
  fit <- suppressWarnings(
    wl2_lm(d$x, d$w, d$y, starts, add_constant = TRUE, control = ctl))
  singles <- lapply(seq_len(nrow(starts)), function(i) {
    suppressWarnings(
      wl2_lm(d$x, d$w, d$y, starts[i, ], add_constant = TRUE, control = ctl))
  })
  costs <- vapply(singles, function(f) f$cost, numeric(1))
  expect_gt(diff(range(costs)), 1e-6)
  expect_identical(fit$start_costs, costs)
  # Every start's outcome is kept, in the order of the starts.
  expect_identical(nrow(fit$outcomes), nrow(starts))
  expect_identical(fit$outcomes$cost, costs)
  expect_identical(fit$outcomes$iterations,
                   vapply(singles, function(f) f$iterations, integer(1)))
  expect_identical(fit$outcomes$stop_code,
                   vapply(singles, function(f) f$stop_code, character(1)))
  expect_identical(fit$converged, fit$outcomes$converged[fit$best_start])
  expect_identical(fit$best_start, which.min(costs))
  expect_identical(fit$cost, min(costs))
  best <- singles[[which.min(costs)]]
  expect_identical(fit[1:3], best[1:3])
  expect_identical(fit$fitted.values, best$fitted.values)
  expect_identical(fit$starts, starts)
})

test_that("the best start is the first lowest cost, never a NaN", {
  best_start <- function(costs, poles = rep(FALSE, length(costs))) {
    .Call("talvo_wl2_best_start", costs, poles, PACKAGE = "Talvo")
  }
  expect_identical(best_start(c(NaN, 2, 1, 1)), 3L)
  # A fit with a pole among the data loses to any fit without one.
  expect_identical(best_start(c(1, 2, 3), c(TRUE, FALSE, FALSE)), 2L)
  expect_identical(best_start(c(NaN, 2), c(FALSE, TRUE)), 2L)
  expect_identical(best_start(c(NA, NaN)), 1L)
  expect_identical(best_start(5), 1L)
})

test_that("wl2_starts spreads sorted starts over the requested box", {
  cases <- list(
    list(k = 1, power = 0L, n = 5), list(k = 3, power = 0L, n = 9),
    list(k = 2, power = 2L, n = 6))
  for (case in cases) {
    s <- wl2_starts(case$k, case$power, case$n, lograte_range = c(-1, 3),
                    logit_range = c(-2, 1))
    shape <- case$power >= 1
    expect_identical(dim(s), as.integer(c(case$n, case$k + shape)))
    rates <- s[, shape + seq_len(case$k), drop = FALSE]
    expect_true(all(rates >= -1 & rates <= 3))
    expect_true(all(apply(rates, 1, function(r) !is.unsorted(r))))
    expect_equal(unname(rates[1, ]), -1 + 4 * (seq_len(case$k) - 0.5) / case$k)
    if (shape) expect_true(all(s[, 1] >= -2 & s[, 1] <= 1))
    expect_identical(anyDuplicated(s), 0L)
    expect_identical(s, wl2_starts(case$k, case$power, case$n,
                                   c(-1, 3), c(-2, 1)))
    # They are valid starts as they stand (the fits, with more parameters
    # than points, warn).
    fit <- suppressWarnings(wl2_lm(c(0.2, 0.6, 1), c(1, 1, 1),
                                   c(0.3, 0.5, 0.6), s, case$power,
                                   control = wl2_control(max_iter = 2)))
    expect_identical(nrow(fit$outcomes), as.integer(case$n))
  }
  expect_error(wl2_starts(0), "'k' must be a single whole number between 1 and")
  expect_error(wl2_starts(2, n = 2.5), "'n' must be a single whole number")
  expect_error(wl2_starts(2, lograte_range = c(3, -1)),
               "'lograte_range' must be two finite numbers")
})

test_that("a fit saved with saveRDS keeps working methods after readRDS", {
  d <- two_terms(60)
  expect_warning(
    fit <- wl2_lm(d$x, d$w, d$y, cbind(0.5, rbind(c(0, 1), c(-0.5, 2))),
                  power = 1L, add_constant = TRUE),
    "past the clamp")
  path <- tempfile(fileext = ".rds")
  on.exit(unlink(path))
  saveRDS(fit, path)
  back <- readRDS(path)
  expect_identical(back, fit)
  expect_identical(predict(back, grid = c(0.3, 0.9)),
                   predict(fit, grid = c(0.3, 0.9)))
  expect_identical(coef(back), coef(fit))
  expect_identical(fitted(back), fitted(fit))
  expect_identical(residuals(back), residuals(fit))
  expect_identical(capture.output(print(back)), capture.output(print(fit)))
  expect_identical(suppressWarnings(capture.output(summary(back))),
                   suppressWarnings(capture.output(summary(fit))))
})
