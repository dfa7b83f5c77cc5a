# Profile intervals: confint(method = "profile"), the default, and
# profile() of a fit.

# Michaelis-Menten, Vm x / (K + x), is one term c x / (1 + x (b - 1)) with
# b = 1 + 1 / K and c = Vm / K.
puromycin_fit <- function(state) {
  d <- datasets::Puromycin[datasets::Puromycin$state == state, ]
  list(data = d, fit = wl2_lm(rate ~ conc, d, theta0 = 2.8))
}

# A constant of 0.005 under noise of 0.03: held at 0 by the constraint.
constant_near_zero <- function() {
  set.seed(2)
  x <- seq(0.02, 1.2, length.out = 120)
  y <- term(x, -0.5) + 5 * term(x, 2) + 0.005 + rnorm(120, sd = 0.03)
  list(x = x, y = y, fit = wl2_lm(x, rep(1, 120), y, wl2_starts(2),
                                  add_constant = TRUE))
}

test_that("profile limits agree with MASS's profile of nls on Puromycin", {
  skip_if_not_installed("MASS")
  for (state in c("treated", "untreated")) {
    p <- puromycin_fit(state)
    fit <- p$fit
    twin <- nls(rate ~ cc * conc / (1 + conc * (exp(l) - 1)), p$data,
                start = list(l = fit$theta, cc = fit$c))
    # MASS interpolates a spline through the profile's points; at its
    # default step (a fifth of the quantile) that alone is off by up to
    # 7e-4 of a half-width, at a twentieth by 2e-6.
    cut <- qt(0.975, df.residual(twin))
    ref <- confint(profile(twin, alphamax = 0.0125, delta.t = cut / 20,
                           maxpts = 1000))
    ci <- confint(fit)
    expect_identical(attr(ci, "method"), "profile")
    wald <- confint(fit, method = "wald")
    half <- (wald[, 2] - wald[, 1]) / 2
    expect_lt(max(abs(unname(ci) - unname(ref)) / half), 1e-4)
    # The Wald upper limits fall well short of the profile's.
    expect_true(all(ci[, 2] - wald[, 2] > 0.05 * half))
    rate <- confint(fit, c("rate1", "lograte1"))
    expect_equal(rate["rate1", ], exp(rate["lograte1", ]))
  }
})

test_that("a coefficient at zero gets an interval from 0", {
  cz <- constant_near_zero()
  fit <- cz$fit
  expect_identical(wl2_linear_coef(fit)[["constant"]], 0)
  ci <- confint(fit)
  expect_identical(ci["constant", 1], 0)
  expect_true(all(is.na(confint(fit, "constant", method = "wald"))))
  # At the upper limit the fit with the constant held there, made
  # separately by wl2_lm on the data less the constant, is the quantile
  # of tau above the fit.
  up <- ci["constant", 2]
  held <- wl2_lm(cz$x, rep(1, 120), cz$y - up, wl2_starts(2))
  tau <- sqrt(2 * (held$cost - fit$cost)) / sigma(fit)
  expect_equal(tau, qt(0.975, df.residual(fit)), tolerance = 1e-6)
  # The others are no longer conditional on the constant staying at 0.
  wald <- confint(fit, method = "wald")
  expect_lt(ci["term2", 1], wald["term2", 1])
  # An inactive term: its coefficient from 0, its rate unbounded (a term
  # with nothing to fit may sit at any rate).
  set.seed(1)
  x <- seq(0.02, 1.2, length.out = 120)
  y <- 3 * term(x, 1.2) - 0.2 * term(x, 0.5) + rnorm(120, sd = 0.02)
  off <- wl2_lm(x, rep(1, 120), y, c(1, 0))
  # Here the inactive term, held at a rate that puts its pole among the
  # data, lowers the cost a little: a fit of the kind every fit sets
  # aside, and the profile says so (not that the fit missed its minimum).
  expect_warning(ci <- confint(off, c("term1", "lograte1", "rate1")),
                 "profile of lograte1 a lower cost .* only with a term's pole")
  expect_identical(ci["term1", 1], 0)
  expect_gt(ci["term1", 2], 0)
  expect_identical(unname(ci["lograte1", ]), c(-Inf, Inf))
  expect_identical(unname(ci["rate1", ]), c(0, Inf))
})

test_that("tidy reports the method of its intervals", {
  fit <- puromycin_fit("treated")$fit
  td <- tidy(fit, conf.int = TRUE)
  expect_identical(td$conf.method, c("profile", "profile"))
  expect_identical(unname(cbind(td$conf.low, td$conf.high)),
                   unname(confint(fit)[, 1:2]))
  wald <- tidy(fit, conf.int = TRUE, conf.method = "wald", conf.level = 0.9)
  expect_identical(wald$conf.method, c("wald", "wald"))
  expect_identical(unname(cbind(wald$conf.low, wald$conf.high)),
                   unname(confint(fit, level = 0.9, method = "wald")[, 1:2]))
  expect_error(confint(fit, method = "boot"), "'arg' should be one of")
  expect_error(confint(fit, levels = 0.9), "no argument 'levels'")
})

test_that("profile() traces tau and every parameter out to the quantile", {
  fit <- constant_near_zero()$fit
  pr <- profile(fit, which = c("lograte2", "constant"))
  expect_s3_class(pr, "profile")
  expect_identical(names(pr), c("lograte2", "constant"))
  lr <- pr$lograte2
  expect_identical(colnames(lr$par.vals), names(coef(fit)))
  # tau rises through 0 at the estimate, past the 99 % quantile each way.
  expect_true(all(diff(lr$par.vals[, "lograte2"]) > 0))
  expect_true(all(diff(lr$tau) > 0))
  expect_identical(lr$tau[lr$par.vals[, "lograte2"] == coef(fit)[["lograte2"]]],
                   0)
  cut <- qt(0.995, df.residual(fit))
  expect_true(min(lr$tau) <= -cut && max(lr$tau) >= cut)
  # The constant starts at its bound: one side only.
  expect_identical(min(pr$constant$par.vals[, "constant"]), 0)
  expect_identical(attr(pr$constant, "ends")[["lower"]], "bound")
  pdf(NULL)
  on.exit(dev.off())
  expect_identical(plot(pr), pr)
  expect_error(profile(fit, which = "rate7"), "names no parameter")
  x <- c(0.2, 0.5)
  exact <- wl2_lm(x, c(1, 1), 2 * x / (1 + x * (exp(0.5) - 1)), 0.3)
  run <- with_warnings(confint(exact))
  expect_match(run$warnings, "no residual variance", all = FALSE)
  expect_true(all(is.na(run$value)))
})
