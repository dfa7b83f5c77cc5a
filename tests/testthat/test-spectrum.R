# The rate spectrum and the fits that take their starts from it.

# A curve of 50 points on (0, scale] with terms at rates 1 + q / scale
# (so x (b - 1) runs to q at the grid's end), amplitudes `amps`.
mixture <- function(scale, q, amps = rep(1, length(q)), noise = 0,
                    constant = 0, seed = 1) {
  set.seed(seed)
  x <- seq(scale / 50, scale, length.out = 50)
  rates <- 1 + q / scale
  y <- constant
  for (j in seq_along(q)) y <- y + amps[j] * x / (1 + x * (rates[j] - 1))
  y <- y + noise * max(y) * rnorm(length(x))
  list(x = x, w = rep(1, length(x)), y = y, lograte = log(rates))
}

# Where a log-rate falls in the dictionary, in steps (1 to size).
dictionary_position <- function(lograte, at) {
  stats::approx(lograte, seq_along(lograte), xout = at)$y
}

test_that("the spectrum's peaks sit at the rates of known mixtures", {
  cases <- list(list(scale = 0.1, q = 3), list(scale = 1, q = c(0.5, 20)),
                list(scale = 10, q = c(0.3, 5)),
                list(scale = 100, q = c(0.5, 30)),
                list(scale = 1, q = c(0.3, 3, 40)))
  for (case in cases) {
    d <- mixture(case$scale, case$q)
    s <- wl2_spectrum(d$x, d$w, d$y, k = length(case$q))
    truth <- dictionary_position(s$lograte, d$lograte)
    found <- dictionary_position(s$lograte, s$starts[1L, ])
    expect_true(all(abs(found - truth) <= 4),
                label = paste("scale", case$scale, "peaks"))
    expect_lt(s$cost, 1e-6 * sum(d$y^2))
    # No term of the dictionary has its pole on the grid's range.
    t <- exp(s$lograte) - 1
    expect_true(all(1 + min(d$x) * t > 0 & 1 + max(d$x) * t > 0))
  }
})

test_that("points of zero weight leave the dictionary's range free", {
  d <- mixture(1, c(0.5, 20))
  w <- ifelse(d$x > 0.5, 0, 1)
  s_all <- wl2_spectrum(d$x, d$w, d$y)
  s_half <- wl2_spectrum(d$x, w, d$y)
  # Without the points beyond 0.5, rates whose pole lies in (0.5, 1] are
  # allowed.
  expect_lt(min(s_half$lograte), min(s_all$lograte))
  expect_true(all(1 + 0.5 * (exp(s_half$lograte) - 1) > 0))
})

test_that("many curves give each curve's own spectrum, and the forms agree", {
  d1 <- mixture(1, c(0.5, 20))
  d2 <- mixture(1, c(2, 60), noise = 0.01)
  many <- wl2_spectrum(d1$x, d1$w, cbind(d1$y, d2$y), k = 2)
  one <- wl2_spectrum(d1$x, d1$w, d2$y, k = 2)
  expect_identical(many$amplitude[, 2L], one$amplitude[, 1L])
  expect_identical(many$starts[2L, ], one$starts[1L, ])
  df <- as.data.frame(many)
  expect_named(df, c("curve", "lograte", "rate", "amplitude"))
  expect_identical(df$rate, exp(df$lograte))
  expect_named(as.data.frame(one), c("lograte", "rate", "amplitude"))
  data <- data.frame(t = d2$x, v = d2$y, w = 2)
  expect_identical(wl2_spectrum(v ~ t, data, k = 2)$amplitude,
                   one$amplitude)
  # Statistical weights enter as they do in a fit: sqrt(weights) on
  # weight and target.
  expect_equal(wl2_spectrum(v ~ t, data, weights = w)$amplitude,
               wl2_spectrum(d2$x, sqrt(2) * d1$w, sqrt(2) * d2$y)$amplitude)
  expect_output(print(many), "Curve 2: cost")
  expect_output(print(one), "peaks at log-rate")
  pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_silent(plot(many))
  expect_silent(plot(one))
})

test_that("a ridge shrinks the spectrum and GCV chooses one", {
  d <- mixture(1, c(0.5, 20), noise = 0.01)
  norm <- function(s) sum((s$amplitude[, 1L] * s$norms)^2)
  plain <- wl2_spectrum(d$x, d$w, d$y)
  small <- wl2_spectrum(d$x, d$w, d$y, ridge = 1e-4)
  big <- wl2_spectrum(d$x, d$w, d$y, ridge = 1e-1)
  expect_lt(norm(big), norm(small))
  expect_lt(plain$cost, small$cost)
  expect_lt(small$cost, big$cost)
  # Smoothing spreads the amplitude over more terms.
  expect_gt(sum(big$amplitude > 0), sum(plain$amplitude > 0))
  g <- wl2_spectrum(d$x, d$w, d$y, ridge = "gcv")
  expect_true(g$ridge > 0 && g$ridge <= 10)
})

test_that("with a shape factor the shape logit is scanned or held", {
  d <- mixture(1, c(0.5, 20))
  s <- wl2_spectrum(d$x, d$w, d$y, power = 2L, k = 2)
  expect_true(s$logit_shape %in% -3:3)
  held <- wl2_spectrum(d$x, d$w, d$y, power = 2L, logit_shape = 0.5)
  expect_identical(held$logit_shape, 0.5)
})

test_that("bad arguments are refused by name", {
  d <- mixture(1, 3)
  cases <- list(
    list(args = list(d$x, d$w, d$y[-1]), error = "'target' has 49 values"),
    list(args = list(d$x, d$w, matrix(d$y, 25)),
         error = "'target' as a matrix"),
    list(args = list(d$x, d$w, d$y, ridge = -1), error = "'ridge'"),
    list(args = list(d$x, d$w, d$y, ridge = "aic"), error = "'ridge'"),
    list(args = list(d$x, d$w, d$y, logit_shape = 1),
         error = "'logit_shape' goes with power"),
    list(args = list(d$x, d$w * 0, d$y), error = "'weight' is all zero"),
    list(args = list(d$x, d$w, d$y, size = 1), error = "'size'"),
    list(args = list(d$x, d$w, d$y, k = 0), error = "'k'"))
  for (case in cases) {
    expect_error(do.call(wl2_spectrum, case$args), case$error)
  }
  expect_error(.Call(Talvo:::talvo_wl2_spectrum, d$x, d$w, d$y, c(0, 1),
                     spec_for(2), NaN), "'ridge'")
  expect_error(.Call(Talvo:::talvo_wl2_spectrum, d$x, d$w, d$y[-1], c(0, 1),
                     spec_for(2), 0), "'targets'")
})

# Problems over grid scales and numbers of terms, with noise and, in some,
# a constant: a fit without a start reaches the best of 65 spread starts
# (over the dictionary's range, which the default range misses on short
# grids), to the search's own tolerance.
no_start_cases <- list(
  list(scale = 0.1, q = c(0.5, 8), constant = 0),
  list(scale = 1, q = 2, constant = 0.3),
  list(scale = 1, q = c(0.3, 3, 40), constant = 0),
  list(scale = 10, q = c(0.4, 6), constant = 0.2),
  list(scale = 100, q = c(0.5, 20), constant = 0))

test_that("a fit without a start reaches the best of many spread starts", {
  for (case in no_start_cases) {
    d <- mixture(case$scale, case$q, noise = 0.01, constant = case$constant)
    k <- length(case$q)
    constant <- case$constant > 0
    fit <- suppressWarnings(wl2_lm(d$x, d$w, d$y, k = k,
                                   add_constant = constant))
    sp <- wl2_spectrum(d$x, d$w, d$y)
    spread <- wl2_starts(k, n = 65L, lograte_range = range(sp$lograte))
    best <- suppressWarnings(wl2_lm(d$x, d$w, d$y, spread,
                                    add_constant = constant))
    expect_lte(fit$cost, best$cost * (1 + 1e-4))
    expect_identical(fit$start_source, "spectrum")
  }
  expect_output(print(fit), "taken from the data's rate spectrum")
  expect_null(best$start_source)
})

test_that("every entry point takes k in place of theta0", {
  d1 <- mixture(1, c(0.5, 20), noise = 0.01, seed = 2)
  d2 <- mixture(1, c(1, 40), noise = 0.01, seed = 3)
  targets <- cbind(d1$y, d2$y)
  many <- wl2_lm_many(d1$x, d1$w, targets, k = 2)
  expect_identical(many$start_source, "spectrum")
  for (i in 1:2) {
    one <- wl2_lm(d1$x, d1$w, targets[, i], k = 2)
    expect_equal(many$cost[i], one$cost, tolerance = 1e-9)
  }
  long <- data.frame(x = rep(d1$x, 2), y = as.vector(targets),
                     id = rep(c("a", "b"), each = 50))
  by_id <- wl2_lm_many(y ~ x | id, data = long, k = 2)
  expect_equal(by_id$cost, many$cost, tolerance = 1e-9)
  data <- data.frame(x = d1$x, y = d1$y)
  expect_identical(wl2_lm(y ~ x, data, k = 2)$cost,
                   wl2_lm(d1$x, d1$w, d1$y, k = 2)$cost)
  sel <- wl2_select(wl2_lm(d1$x, d1$w, d1$y, k = 2), k = 1:2,
                    constant = FALSE)
  expect_identical(sel$fits[[2L]]$start_source, "spectrum")
  expect_identical(sel$fits[[2L]]$call$k, 2L)
  expect_error(wl2_lm(d1$x, d1$w, d1$y, c(0, 1), k = 2), "not both")
  expect_error(wl2_lm(d1$x, d1$w, d1$y), "or 'k', the number of terms")
  expect_error(wl2_lm_many(d1$x, d1$w, targets), "'theta0' is missing")
})
