# Bounds on the log-rates and the shape logit, given by name: lower = and
# upper = in wl2_lm() (both forms), wl2_lm_many() and wl2_lm_global().

# Two terms, rates exp(-1) and exp(3); unbounded, lograte2 comes out near
# 2.85, so upper = c(lograte2 = 2.5) binds.
two_terms <- function() {
  set.seed(7)
  x <- seq(0.02, 1.2, length.out = 50)
  y <- term(x, -1) + 3 * term(x, 3) + rnorm(50, sd = 0.005)
  list(x = x, w = rep(1, 50), y = y, theta0 = c(-0.5, 2.5),
       upper = c(lograte2 = 2.5))
}

# One term under a shape factor of logit 0.8; unbounded the logit comes out
# near 0.73, so upper = c(logit_shape = 0.3) binds.
shaped_term <- function() {
  set.seed(7)
  x <- seq(0.02, 1.2, length.out = 50)
  a <- stats::plogis(0.8)
  y <- 2 * x / (x * (a - 1) + 1) * term(x, 1) + rnorm(50, sd = 0.01)
  list(x = x, w = rep(1, 50), y = y, theta0 = c(0, 0.5),
       upper = c(logit_shape = 0.3))
}

test_that("a binding bound reaches nls port's minimum of the full problem", {
  cases <- list(
    two = list(data = two_terms(), power = 0L,
               model = y ~ c1 * tm(x, v1) + c2 * tm(x, v2),
               start = list(v1 = -0.5, v2 = 2.5, c1 = 1, c2 = 1),
               lower = c(-5, -5, 0, 0), upper = c(Inf, 2.5, Inf, Inf)),
    shaped = list(data = shaped_term(), power = 1L,
                  model = y ~ c1 * x / (x * (plogis(s) - 1) + 1) * tm(x, v),
                  start = list(s = 0, v = 0.5, c1 = 1),
                  lower = c(-Inf, -5, 0), upper = c(0.3, Inf, Inf)))
  tm <- function(x, v) x / (1 + x * (exp(v) - 1))
  for (name in names(cases)) {
    cs <- cases[[name]]
    d <- cs$data
    fit <- wl2_lm(d$x, d$w, d$y, d$theta0, power = cs$power,
                  upper = d$upper)
    ref <- nls(cs$model, data.frame(x = d$x, y = d$y), start = cs$start,
               algorithm = "port", lower = cs$lower, upper = cs$upper)
    m <- length(d$theta0)
    expect_true(fit$converged, label = name)
    expect_equal(fit$theta, unname(coef(ref)[seq_len(m)]), tolerance = 1e-5,
                 label = name)
    expect_equal(fit$c, unname(coef(ref)[-seq_len(m)]), tolerance = 1e-5,
                 label = name)
    expect_equal(fit$cost, deviance(ref) / 2, tolerance = 1e-7, label = name)
    # The bound is met exactly, and the estimate there says so.
    bounded <- names(d$upper)
    expect_identical(fit$theta[match(bounded, spec_theta_names(fit$spec))],
                     unname(d$upper))
    status <- stats::setNames(fit$model$status, fit$model$names)
    expect_identical(status[[bounded]], "at_bound", label = name)
    expect_true(all(status[names(status) != bounded] == "estimated"),
                label = name)
  }
})

test_that("bounds that do not bind give the unbounded minimum", {
  d <- two_terms()
  free <- wl2_lm(d$x, d$w, d$y, d$theta0)
  for (bounds in list(list(lower = c(lograte1 = -3), upper = NULL),
                      list(lower = c(lograte2 = 0), upper = c(lograte1 = 1,
                                                              lograte2 = 4)))) {
    fit <- wl2_lm(d$x, d$w, d$y, d$theta0, lower = bounds$lower,
                  upper = bounds$upper)
    expect_equal(fit$cost, free$cost, tolerance = 1e-9)
    expect_equal(fit$theta, free$theta, tolerance = 1e-6)
    expect_true(all(fit$model$status == "estimated"))
  }
  # All bounds infinite: the routine's own search, to the bit.
  open <- wl2_lm(d$x, d$w, d$y, d$theta0, lower = c(lograte1 = -Inf),
                 upper = c(lograte2 = Inf))
  expect_identical(open$theta, free$theta)
  expect_identical(open$c, free$c)
})

test_that("an estimate at its bound: no Wald interval, profile ends there", {
  d <- two_terms()
  fit <- wl2_lm(d$x, d$w, d$y, d$theta0, upper = d$upper)
  v <- vcov(fit)
  expect_true(all(is.na(v["lograte2", ])))
  expect_false(anyNA(v[-2, -2]))
  wald <- confint(fit, method = "wald")
  expect_true(all(is.na(wald["lograte2", ])))
  expect_false(anyNA(wald[-2, ]))
  prof <- suppressWarnings(confint(fit, c("lograte2", "rate2", "lograte1")))
  expect_identical(prof["lograte2", 2], 2.5)
  expect_identical(prof["rate2", 2], exp(2.5))
  expect_lt(prof["lograte2", 1], 2.5)
  expect_true(all(is.finite(prof["lograte1", ])))
  # The other parameters' profiles stay in the box: lograte1's refits never
  # let lograte2 past 2.5.
  p <- profile(fit, which = "lograte1")
  expect_true(all(p$lograte1$par.vals[, "lograte2"] <= 2.5))
  # print() and summary() say where it is and why it has no error.
  said <- "At a bound \\(from 'lower' or 'upper'\\), not estimated: lograte2"
  expect_output(print(fit), said)
  expect_output(print(summary(fit)), said)
  expect_false(any(grepl("nonnegativity", capture.output(summary(fit)))))
  # One residual degree of freedom fewer than the unbounded fit's: the
  # bounded log-rate is not estimated.
  free <- wl2_lm(d$x, d$w, d$y, d$theta0)
  expect_identical(df.residual(fit), df.residual(free) + 1L)
})

test_that("the formula form takes bounds by name as the vector form does", {
  d <- two_terms()
  data <- data.frame(x = d$x, y = d$y)
  by_formula <- wl2_lm(y ~ x, data, d$theta0, upper = d$upper)
  by_vectors <- wl2_lm(d$x, d$w, d$y, d$theta0, upper = d$upper)
  expect_identical(by_formula$theta, by_vectors$theta)
  expect_identical(by_formula$c, by_vectors$c)
  # A start outside the box is moved into it; so is every start from the
  # data.
  outside <- wl2_lm(y ~ x, data, c(-0.5, 3.5), upper = d$upper)
  expect_equal(outside$theta, by_vectors$theta, tolerance = 1e-6)
  no_start <- wl2_lm(y ~ x, data, k = 2, upper = c(lograte1 = 2.5,
                                                   lograte2 = 2.5))
  expect_true(all(no_start$theta <= 2.5))
})

test_that("bad bounds are refused, naming the argument", {
  d <- two_terms()
  cases <- list(
    list(lower = c(lograte1 = 1), upper = c(lograte1 = 0), msg = "exceeds"),
    list(lower = c(lograte3 = 0), upper = NULL, msg = "lograte3"),
    list(lower = c(term1 = 0), upper = NULL, msg = "term1"),
    list(lower = c(lograte1 = NA_real_), upper = NULL, msg = "NA"),
    list(lower = NULL, upper = c(lograte1 = NaN), msg = "upper"),
    list(lower = c(lograte1 = -6), upper = NULL, msg = "outside"),
    list(lower = NULL, upper = c(lograte2 = 61), msg = "outside"),
    list(lower = 0, upper = NULL, msg = "named"),
    list(lower = c(lograte1 = Inf), upper = NULL, msg = "lower"))
  for (cs in cases) {
    expect_error(wl2_lm(d$x, d$w, d$y, d$theta0, lower = cs$lower,
                        upper = cs$upper),
                 cs$msg, label = deparse(cs[1:2]))
  }
})

test_that("wl2_lm_many bounds every curve as wl2_lm bounds it", {
  d <- two_terms()
  set.seed(8)
  y2 <- term(d$x, -0.8) + 2 * term(d$x, 3.2) + rnorm(50, sd = 0.005)
  targets <- cbind(a = d$y, b = y2)
  many <- wl2_lm_many(d$x, d$w, targets, d$theta0, upper = d$upper)
  long <- data.frame(x = rep(d$x, 2), y = c(targets), id = rep(1:2, each = 50))
  by_formula <- wl2_lm_many(y ~ x | id, data = long, theta0 = d$theta0,
                            upper = d$upper)
  for (i in 1:2) {
    one <- wl2_lm(d$x, d$w, targets[, i], d$theta0, upper = d$upper)
    expect_identical(unname(many$theta[i, ]), one$theta)
    expect_identical(unname(by_formula$theta[i, ]), one$theta)
    expect_identical(unname(many$c[i, ]), one$c)
    se <- sqrt(diag(vcov(one)))
    expect_equal(unname(many$std.error[i, ]), unname(se))
    expect_identical(many$df.residual[i], df.residual(one))
    expect_identical(wl2_curve(many, i)$theta, one$theta)
  }
  expect_true(all(many$theta[, "lograte2"] <= 2.5))
  expect_error(wl2_lm_many(d$x, d$w, targets, d$theta0,
                           lower = c(lograte9 = 0)), "lograte9")
})

test_that("wl2_lm_global bounds its shared parameters as nls port does", {
  d <- two_terms()
  set.seed(9)
  y2 <- 2 * term(d$x, -1) + 1.5 * term(d$x, 3) + rnorm(50, sd = 0.005)
  targets <- cbind(a = d$y, b = y2)
  g <- wl2_lm_global(d$x, d$w, targets, d$theta0, upper = d$upper)
  tm <- function(x, v) x / (1 + x * (exp(v) - 1))
  long <- data.frame(x = rep(d$x, 2), y = c(targets), b = rep(1:2, each = 50))
  ref <- nls(y ~ ifelse(b == 1, a1 * tm(x, v1) + a2 * tm(x, v2),
                        b1 * tm(x, v1) + b2 * tm(x, v2)), long,
             start = list(v1 = -0.5, v2 = 2, a1 = 1, a2 = 2, b1 = 2, b2 = 1),
             algorithm = "port", lower = c(-5, -5, 0, 0, 0, 0),
             upper = c(Inf, 2.5, Inf, Inf, Inf, Inf))
  expect_true(g$converged)
  expect_equal(unname(g$theta), unname(coef(ref)[1:2]), tolerance = 1e-5)
  expect_equal(c(g$c), unname(coef(ref)[3:6]), tolerance = 1e-5)
  expect_equal(g$cost, deviance(ref) / 2, tolerance = 1e-7)
  expect_identical(g$theta[["lograte2"]], 2.5)
  # At its bound: no Wald error, and the profile ends there.
  expect_true(is.na(vcov(g)["lograte2", "lograte2"]))
  expect_false(is.na(vcov(g)["lograte1", "lograte1"]))
  ci <- confint(g, c("lograte1", "lograte2"))
  expect_identical(ci["lograte2", 2], 2.5)
  expect_lt(ci["lograte2", 1], 2.5)
  expect_true(all(is.finite(ci["lograte1", ])))
  # Bounds that do not bind: the unbounded minimum.
  free <- wl2_lm_global(d$x, d$w, targets, d$theta0)
  wide <- wl2_lm_global(d$x, d$w, targets, d$theta0,
                        lower = c(lograte1 = -3), upper = c(lograte2 = 5))
  expect_equal(wide$cost, free$cost, tolerance = 1e-9)
  expect_error(wl2_lm_global(d$x, d$w, targets, d$theta0,
                             upper = c(term1 = 1)), "term1")
})

test_that("a bounded global fit's bootstrap refits keep its bounds", {
  d <- two_terms()
  set.seed(9)
  y2 <- 2 * term(d$x, -1) + 1.5 * term(d$x, 3) + rnorm(50, sd = 0.005)
  g <- wl2_lm_global(d$x, d$w, cbind(a = d$y, b = y2), d$theta0,
                     upper = d$upper)
  b <- wl2_boot(g, R = 20L, seed = 1L)
  expect_true(all(b$t[, "lograte2"] <= 2.5))
  expect_true(any(b$t[, "lograte2"] == 2.5))
})

test_that("bounds take the bounded search, and a trust request is told so", {
  d <- two_terms()
  targets <- cbind(a = d$y, b = d$y)
  trust <- wl2_control(search = "trust")
  calls <- list(one = wl2_lm, many = wl2_lm_many, global = wl2_lm_global)
  data <- list(one = d$y, many = targets, global = targets)
  fit <- function(entry, ctl) {
    calls[[entry]](d$x, d$w, data[[entry]], d$theta0, upper = d$upper,
                   control = ctl)
  }
  for (entry in names(calls)) {
    expect_warning(told <- fit(entry, trust), "\"trust\" is not used",
                   label = entry)
    plain <- fit(entry, wl2_control())
    expect_identical(told$theta, plain$theta, label = entry)
    expect_output(print(told), "Search: bounded", label = entry)
  }
  # Infinite bounds leave the trust search in charge, and say nothing.
  expect_silent(open <- wl2_lm(d$x, d$w, d$y, d$theta0, control = trust,
                               upper = c(lograte2 = Inf)))
  expect_output(print(open), "Search: trust region")
})
