# tidy(), glance() and augment(): the generics package's generics, re-exported
# by Talvo and found by broom.

tidiers_fit <- function() {
  set.seed(11)
  x <- seq(0.02, 1.2, length.out = 60)
  y <- x / (1 + x * (exp(-0.5) - 1)) + 4 * x / (1 + x * (exp(2) - 1)) +
    rnorm(60, sd = 0.02)
  d <- data.frame(dose = x, resp = y, sw = rep(c(1, 2), 30))
  list(data = d,
       fit = wl2_lm(resp ~ dose, d, theta0 = c(-0.3, 1.5),
                    weights = sw)) # nolint: object_usage_linter.
}

test_that("tidy and glance carry the summary and the generics", {
  fit <- tidiers_fit()$fit
  td <- tidy(fit, conf.int = TRUE, conf.level = 0.9)
  s <- summary(fit)$coefficients
  expect_identical(names(td), c("term", "estimate", "std.error", "statistic",
                                "p.value", "conf.low", "conf.high",
                                "conf.method"))
  expect_identical(td$term, rownames(s))
  expect_identical(unname(as.matrix(td[, 2:5])), unname(s))
  expect_identical(unname(cbind(td$conf.low, td$conf.high)),
                   unname(confint(fit, level = 0.9)[, 1:2]))
  expect_identical(names(tidy(fit)), names(td)[1:5])
  gl <- glance(fit)
  expect_identical(nrow(gl), 1L)
  expect_equal(unlist(gl[1, c("sigma", "logLik", "AIC", "BIC", "deviance",
                              "df.residual", "nobs")]),
               c(sigma = sigma(fit), logLik = as.numeric(logLik(fit)),
                 AIC = AIC(fit), BIC = BIC(fit), deviance = deviance(fit),
                 df.residual = df.residual(fit), nobs = nobs(fit)))
  expect_identical(gl$converged, fit$converged)
  expect_identical(gl$iterations, fit$iterations)
  expect_error(tidy(fit, conf_int = TRUE), "has no argument 'conf_int'")
})

test_that("augment adds fitted values and residuals, on the data or newdata", {
  tf <- tidiers_fit()
  fit <- tf$fit
  own <- augment(fit)
  expect_identical(names(own), c("resp", "dose", ".fitted", ".resid"))
  expect_identical(own$.fitted, fitted(fit))
  expect_identical(own$.resid, residuals(fit))
  with_data <- augment(fit, data = tf$data)
  expect_identical(names(with_data),
                   c("dose", "resp", "sw", ".fitted", ".resid"))
  nd <- tf$data[c(5, 50), ]
  on_new <- augment(fit, newdata = nd, se_fit = TRUE)
  p <- predict(fit, nd, se.fit = TRUE)
  expect_identical(on_new$.fitted, p$fit)
  expect_identical(on_new$.se.fit, p$se.fit)
  expect_identical(on_new$.resid, nd$resp - p$fit)
  expect_error(augment(fit, data = tf$data[1:10, ]),
               "'data' has 10 rows but the fit has 60 points")
  # Rows dropped for missing values are dropped from the data too.
  d <- tf$data
  d$resp[c(4, 9)] <- NA
  holes <- wl2_lm(resp ~ dose, d, theta0 = c(-0.3, 1.5))
  aug <- augment(holes, data = d)
  expect_identical(aug$dose, d$dose[-c(4, 9)])
  expect_identical(aug$.resid, residuals(holes))
})

test_that("broom finds the tidiers", {
  skip_if_not_installed("broom")
  fit <- tidiers_fit()$fit
  expect_identical(broom::tidy(fit), tidy(fit))
  expect_identical(broom::glance(fit), glance(fit))
  expect_identical(broom::augment(fit), augment(fit))
})
