# The model written out independently of the package: term j is
# c_j x / (1 + x (b_j - 1)) w u^power with u = x / (1 + x (a - 1)),
# a = logistic(theta[1]) when power >= 1, b_j = exp(log-rate j).
model_by_hand <- function(x, w, theta, coefs, power = 0L,
                          add_constant = FALSE) {
  shape <- power >= 1
  k <- length(theta) - shape
  b <- exp(theta[shape + seq_len(k)])
  upow <- 1
  if (shape) {
    a <- 1 / (1 + exp(-theta[1]))
    upow <- (x / (1 + x * (a - 1)))^power
  }
  f <- if (add_constant) coefs[k + 1] * w else 0
  for (j in seq_len(k)) f <- f + coefs[j] * x / (1 + x * (b[j] - 1)) * w * upow
  f
}

# Three fits, each meeting a different part of the Jacobian: statistical
# weights with zeros among them; a shape factor with a model weight that is
# not 1; a term switched off by the nonnegativity (data that would take a
# negative second term).
inference_cases <- function() {
  set.seed(3)
  x <- seq(0.02, 1.2, length.out = 120)
  tb <- function(x, lr) x / (1 + x * (exp(lr) - 1))
  y1 <- tb(x, -0.5) + 6 * tb(x, 2) + 0.2 + rnorm(120, sd = 0.03)
  sw <- rep(c(1, 2, 0.5, 0), 30)
  wm <- rep(c(1, 0.8), 60)
  u <- x / (1 + x * (0.7 - 1))
  y2 <- (2 * tb(x, 1) + 0.5 * tb(x, -1)) * wm * u^2 + 0.1 * wm +
    rnorm(120, sd = 0.01)
  set.seed(1)
  y3 <- 3 * tb(x, 1.2) - 0.2 * tb(x, 0.5) + rnorm(120, sd = 0.02)
  list(
    weighted = list(x = x, w = rep(1, 120), y = y1, sw = sw, power = 0L,
                    add_constant = TRUE, theta0 = c(-0.3, 1.5)),
    shape = list(x = x, w = wm, y = y2, sw = rep(1, 120), power = 2L,
                 add_constant = TRUE, theta0 = rbind(c(0.5, -0.5, 1.5),
                                                     c(1, -1, 1))),
    inactive = list(x = x, w = rep(1, 120), y = y3, sw = rep(1, 120),
                    power = 0L, add_constant = FALSE, theta0 = c(1, 0)))
}

fit_case <- function(d) {
  wl2_lm(d$x, d$w, d$y, d$theta0, power = d$power,
         add_constant = d$add_constant, weights = d$sw)
}

# sigma^2 (J'J)^-1 with J the numerical Jacobian (Richardson extrapolation)
# of the weighted residual over the estimated parameters: theta but the
# log-rates of inactive terms, and the active coefficients.  The terms are
# interchangeable, so the model by hand takes them in coef()'s order.
vcov_numerical <- function(fit, d) {
  m <- length(fit$theta)
  k <- length(fit$c) - d$add_constant
  est <- coef(fit)
  active <- est[-(1:m)] > 0
  free <- c(if (d$power >= 1) TRUE, active[seq_len(k)], active)
  res <- function(p) {
    full <- est
    full[free] <- p
    sqrt(d$sw) * (d$y - model_by_hand(d$x, d$w, full[1:m], full[-(1:m)],
                                      d$power, d$add_constant))
  }
  j <- numDeriv::jacobian(res, est[free])
  s2 <- sum(res(est[free])^2) / (sum(d$sw != 0) - sum(free))
  out <- matrix(NA_real_, length(est), length(est))
  out[free, free] <- s2 * solve(crossprod(j))
  out
}

test_that("vcov agrees with a numerical Jacobian of the residual", {
  skip_if_not_installed("numDeriv")
  cases <- inference_cases()
  for (name in names(cases)) {
    d <- cases[[name]]
    fit <- fit_case(d)
    v <- vcov(fit)
    ref <- vcov_numerical(fit, d)
    expect_identical(unname(is.na(v)), is.na(ref), label = name)
    ok <- !is.na(ref)
    expect_lt(max(abs(v[ok] - ref[ok]) / abs(ref[ok])), 1e-6)
    expect_true(isSymmetric(unname(v)))
  }
  # The routine leaves the inactive term second; its rate (exp(0)) is the
  # lower, so the user reads it as term 1.
  fit <- fit_case(cases$inactive)
  expect_identical(fit$c[2], 0)
  expect_identical(dimnames(vcov(fit))[[1]],
                   c("lograte1", "lograte2", "term1", "term2"))
  expect_identical(names(which(is.na(diag(vcov(fit))))), c("lograte1", "term1"))
  expect_identical(rownames(vcov(fit_case(cases$shape))),
                   c("logit_shape", "lograte1", "lograte2", "term1", "term2",
                     "constant"))
})

# nls in the same parametrisation (log-rates, coefficients), started at the
# wl2 estimates so that both describe the same optimum.
nls_twin <- function(fit, d, k) {
  lr <- paste0("l", seq_len(k))
  cf <- c(paste0("c", seq_len(k)), if (d$add_constant) "c0")
  rhs <- sprintf("model_by_hand(x, w, c(%s), c(%s), %d, %s)",
                 paste(lr, collapse = ", "), paste(cf, collapse = ", "),
                 d$power, d$add_constant)
  start <- as.list(setNames(c(fit$theta, fit$c), c(lr, cf)))
  data <- data.frame(x = d$x, w = d$w, y = d$y, sw = d$sw)
  nls(as.formula(paste("y ~", rhs)), data = data, start = start,
      weights = sw, algorithm = "port") # nolint: object_usage_linter.
}

test_that("standard errors and the generics agree with nls port", {
  d <- inference_cases()$weighted
  fit <- fit_case(d)
  twin <- nls_twin(fit, d, 2)
  se_nls <- summary(twin)$coefficients[, "Std. Error"]
  se <- summary(fit)$coefficients[, "Std. Error"]
  expect_lt(max(abs(se - se_nls) / se_nls), 1e-4)
  # Zero weights leave 90 points: nobs, df and the likelihood count those.
  expect_identical(nobs(fit), 90L)
  expect_identical(df.residual(fit), 85L)
  for (g in list(nobs, df.residual, deviance, sigma, logLik, AIC, BIC)) {
    expect_equal(as.numeric(g(fit)), as.numeric(g(twin)), tolerance = 1e-8)
  }
  expect_identical(attr(logLik(fit), "df"), attr(logLik(twin), "df"))
  expect_identical(attr(logLik(fit), "nobs"), 90L)
  expect_equal(deviance(fit), 2 * fit$cost, tolerance = 1e-12)
  expect_error(logLik(fit, REML = TRUE), "REML")
})

test_that("anova builds the F test of nested fits as anova.nls does", {
  d <- inference_cases()$weighted
  small_d <- d
  small_d$theta0 <- 1.5
  big <- fit_case(d)
  small <- fit_case(small_d)
  tab <- anova(small, big)
  expect_s3_class(tab, c("anova", "data.frame"))
  ref <- anova(nls_twin(small, small_d, 1), nls_twin(big, d, 2))
  expect_identical(names(tab), names(ref))
  expect_equal(unname(as.matrix(tab)), unname(as.matrix(ref)),
               tolerance = 1e-6)
  expect_output(print(tab), "Model 2: 120 points, 2 rational terms")
  expect_error(anova(big), "give two or more")
  other <- d
  other$y <- rev(d$y)
  expect_error(anova(small, suppressWarnings(fit_case(other))),
               "not to the same data")
  expect_error(anova(small, lm(y ~ x, d)), "argument 2 of anova\\(\\) is not")
})

test_that("summary shows estimates, errors, t and p values as summary.nls", {
  cases <- inference_cases()
  for (name in c("shape", "inactive")) {
    fit <- fit_case(cases[[name]])
    s <- summary(fit)
    tab <- s$coefficients
    se <- sqrt(diag(vcov(fit)))
    expect_identical(colnames(tab),
                     c("Estimate", "Std. Error", "t value", "Pr(>|t|)"))
    expect_identical(tab[, "Estimate"], coef(fit))
    expect_identical(tab[, "Std. Error"], se)
    expect_equal(tab[, "Pr(>|t|)"],
                 2 * pt(-abs(tab[, "t value"]), df.residual(fit)))
    lr <- grep("^lograte", rownames(tab))
    expect_equal(unname(s$derived[seq_along(lr), "Std. Error"]),
                 unname(sort(fit$rates) * se[lr]))
    out <- capture.output(print(s))
    expect_true(any(grepl(sprintf("^Residual standard error: %s on %d degrees",
                                  format(sigma(fit), digits = 4),
                                  df.residual(fit)), out)))
    expect_true(any(out == describe_outcome(fit)))
  }
  expect_true("shape" %in% rownames(summary(fit_case(cases$shape))$derived))
  expect_output(print(summary(fit_case(cases$inactive))),
                "Not estimated .*: lograte1, term1")
})

test_that("confint's Wald intervals, by name or index, rates as exp", {
  fit <- fit_case(inference_cases()$shape)
  est <- coef(fit)
  se <- sqrt(diag(vcov(fit)))
  wald <- function(...) confint(fit, ..., method = "wald")
  ci <- wald(level = 0.9)
  expect_identical(colnames(ci), c("5 %", "95 %"))
  expect_identical(attr(ci, "method"), "wald")
  q <- qt(0.95, df.residual(fit))
  expect_equal(unname(ci[, 1:2]), unname(cbind(est - q * se, est + q * se)))
  expect_identical(wald(2:3)[, 1:2], wald()[2:3, ])
  derived <- wald(c("rate2", "shape", "lograte2", "logit_shape"))
  expect_equal(derived["rate2", ], exp(derived["lograte2", ]))
  expect_equal(derived["shape", ], plogis(derived["logit_shape", ]))
  expect_error(wald("rate9"), "'parm' names no parameter .*'rate9'")
  expect_error(wald(7), "'parm' must index the 6 parameters")
  expect_error(wald(level = 95), "'level' must be a single number")
  inactive <- confint(fit_case(inference_cases()$inactive), method = "wald")
  expect_true(all(is.na(inactive[c("lograte1", "term1"), ])))
})

test_that("vcov is NA with a warning when the parameters are not identified", {
  fit <- fit_case(inference_cases()$weighted)
  # Both terms at the same rate: their columns of J coincide.
  fit$theta[2] <- fit$theta[1]
  expect_warning(v <- vcov(fit), "rank 3 for 5 free parameters")
  expect_true(all(is.na(v)))
  # Below the clamp of the log-rates the model no longer moves with one.
  fit <- fit_case(inference_cases()$weighted)
  fit$theta[1] <- -7
  expect_warning(vcov(fit), "rank 4 for 5 free parameters \\(lograte1 not")
  x <- c(0.2, 0.5)
  exact <- wl2_lm(x, c(1, 1), 2 * x / (1 + x * (exp(0.5) - 1)), 0.3)
  expect_identical(df.residual(exact), 0L)
  expect_identical(sigma(exact), NaN)
  expect_warning(v <- vcov(exact), "no residual degrees of freedom")
  expect_true(all(is.na(v)))
})

test_that("predict's standard errors follow the delta method", {
  skip_if_not_installed("numDeriv")
  cases <- inference_cases()
  g <- c(0.05, 0.4, 1.1, 1.5)
  wt <- c(1, 0.8, 1, 2)
  for (name in c("shape", "inactive")) {
    d <- cases[[name]]
    fit <- fit_case(d)
    m <- length(fit$theta)
    v <- vcov(fit)
    free <- !is.na(diag(v))
    est <- coef(fit)
    at <- function(p) {
      full <- est
      full[free] <- p
      model_by_hand(g, wt, full[1:m], full[-(1:m)], d$power, d$add_constant)
    }
    grad <- numDeriv::jacobian(at, est[free])
    ref <- sqrt(diag(grad %*% v[free, free] %*% t(grad)))
    p <- predict(fit, grid = g, weight = wt, se.fit = TRUE)
    expect_lt(max(abs(p$se.fit - ref) / ref), 1e-6)
    expect_equal(p$fit, at(est[free]), tolerance = 1e-12)
  }
})

test_that("vcov's robust types are sandwich's vcovHC", {
  skip_if_not_installed("sandwich")
  d <- inference_cases()$weighted
  # Positive weights: sandwich counts every row for HC1.
  d$sw <- rep(c(1, 2, 0.5), 40)
  fit <- fit_case(d)
  for (type in c("HC0", "HC1", "HC2", "HC3")) {
    v <- vcov(fit, type = type)
    ref <- sandwich::vcovHC(fit, type = type)
    expect_equal(v[rownames(ref), colnames(ref)], ref, tolerance = 1e-9,
                 label = type)
  }
  expect_identical(vcov(fit, type = "const"), vcov(fit))
  # A parameter held at 0 stays NA, as in vcov().
  inactive <- fit_case(inference_cases()$inactive)
  expect_identical(is.na(vcov(inactive, type = "HC3")), is.na(vcov(inactive)))
  expect_error(vcov(fit, type = "HC9"), "'arg' should be one of")
})

test_that("wl2_delta gives Vm and K of Michaelis-Menten as nls does", {
  d <- datasets::Puromycin[datasets::Puromycin$state == "treated", ]
  fit <- wl2_lm(rate ~ conc, d, theta0 = 2.8)
  mm <- nls(rate ~ vm * conc / (k + conc), d, start = list(vm = 200, k = 0.05))
  out <- wl2_delta(fit, c(K = "1 / (rate1 - 1)",
                          Vm = "term1 / (exp(lograte1) - 1)"))
  expect_identical(out$term, c("K", "Vm"))
  ref <- summary(mm)$coefficients[c("k", "vm"), ]
  expect_equal(out$estimate, unname(ref[, 1]), tolerance = 1e-5)
  expect_equal(out$std.error, unname(ref[, 2]), tolerance = 1e-4)
  q <- qt(0.975, df.residual(fit))
  expect_equal(out$conf.high - out$estimate, q * out$std.error)
  # Functions outside R's table of derivatives are differenced.
  logit <- wl2_delta(fit, list(quote(qlogis(term1 / 1e4))))
  by_chain <- wl2_delta(fit, "log(term1 / (1e4 - term1))")
  expect_equal(logit$std.error, by_chain$std.error, tolerance = 1e-7)
  robust <- wl2_delta(fit, "term1", type = "HC3")
  expect_equal(robust$std.error, sqrt(vcov(fit, type = "HC3")[4]))
  inactive <- fit_case(inference_cases()$inactive)
  held <- wl2_delta(inactive, c("term1 + term2", "term2"))
  expect_true(is.na(held$std.error[1]) && is.finite(held$std.error[2]))
  expect_error(wl2_delta(fit, "Vmax / 2"), "'Vmax', which the fit has no")
  expect_error(wl2_delta(fit, 3), "'g' must be expressions")
})
