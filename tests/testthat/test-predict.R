# predict(): new points from a data frame or from vectors, standard errors,
# intervals, the shapes predict.lm returns, and arguments it does not know.
# (The delta method itself is checked against a numerical gradient in
# test-inference.R.)

predict_frame <- function() {
  set.seed(5)
  x <- seq(0.02, 1.2, length.out = 80)
  mw <- rep(c(1, 0.8), 40)
  u <- x / (1 + x * (0.7 - 1))
  y <- 2 * x / (1 + x * (exp(1) - 1)) * mw * u^2 + 0.1 * mw +
    rnorm(80, sd = 0.01)
  data.frame(dose = x, resp = y, mw = mw)
}

predict_fit <- function() {
  wl2_lm(resp ~ dose, predict_frame(), theta0 = c(0.5, 1),
         weight = mw, # nolint: object_usage_linter.
         power = 2L, add_constant = TRUE)
}

test_that("newdata finds the grid and weight the fit names", {
  fit <- predict_fit()
  g <- c(0.1, 0.5, 1.3)
  wt <- c(1, 0.8, 2)
  by_vectors <- predict(fit, grid = g, weight = wt)
  expect_identical(predict(fit, data.frame(dose = g, mw = wt, other = 1)),
                   by_vectors)
  expect_identical(predict(fit, list(mw = wt, dose = g)), by_vectors)
  # An expression of the data as the grid is evaluated in newdata.
  d <- predict_frame()
  half <- wl2_lm(resp ~ I(dose * 2), d, theta0 = c(0.5, 1), weight = mw,
                 power = 2L, add_constant = TRUE)
  expect_identical(predict(half, data.frame(dose = g / 2, mw = wt)),
                   predict(half, grid = g, weight = wt))
  # A vector fit's columns are "grid" and "weight"; the weight may be left
  # out when the fit's weight is all 1.  (Without a constant column the term
  # runs off to follow the data's constant.)
  expect_warning(
    vec <- wl2_lm(d$dose, rep(1, 80), d$resp, c(0.5, 1), power = 2L),
    "log-rate 1 is .*, past the clamp")
  expect_identical(predict(vec, data.frame(grid = g)),
                   predict(vec, grid = g))
  expect_identical(predict(fit), fitted(fit))
})

test_that("predict returns what predict.lm returns, with delta-method bands", {
  fit <- predict_fit()
  nd <- data.frame(dose = c(0.1, 0.5, 1.3), mw = c(1, 0.8, 2))
  p <- predict(fit, nd, se.fit = TRUE)
  expect_named(p, c("fit", "se.fit", "df", "residual.scale"))
  expect_identical(p$fit, predict(fit, nd))
  expect_identical(p$df, df.residual(fit))
  expect_identical(p$residual.scale, sigma(fit))
  q <- qt(0.9, df.residual(fit))
  conf <- predict(fit, nd, interval = "confidence", level = 0.8)
  expect_identical(colnames(conf), c("fit", "lwr", "upr"))
  expect_equal(conf[, "upr"] - conf[, "fit"], q * p$se.fit)
  expect_equal(conf[, "fit"] - conf[, "lwr"], q * p$se.fit)
  pw <- c(1, 4, 0.25)
  pred <- predict(fit, nd, interval = "prediction", level = 0.8, weights = pw)
  expect_equal(pred[, "upr"] - pred[, "fit"],
               q * sqrt(p$se.fit^2 + sigma(fit)^2 / pw))
  both <- predict(fit, nd, se.fit = TRUE, interval = "confidence", level = 0.8)
  expect_identical(both$fit, conf)
  expect_identical(both$se.fit, p$se.fit)
  # At the data: fitted values, and standard errors for every point.
  at_data <- predict(fit, se.fit = TRUE)
  expect_identical(at_data$fit, fitted(fit))
  expect_length(at_data$se.fit, 80)
  expect_true(all(at_data$se.fit > 0))
})

test_that("predict refuses what it cannot do, naming the argument", {
  fit <- predict_fit()
  nd <- data.frame(dose = 0.5, mw = 1)
  cases <- list(
    list(quote(predict(fit, nd, intervals = "confidence")),
         "has no argument 'intervals'"),
    list(quote(predict(fit, nd, FALSE, "none", 0.95, "response", 0.5, 1, 1,
                       "extra")),
         "was given 1 unnamed argument too many"),
    list(quote(predict(fit, 0.5)), "'newdata' must be a data frame"),
    list(quote(predict(fit, data.frame(grid = 0.5, mw = 1))),
         "'newdata' has no column 'dose'"),
    list(quote(predict(fit, data.frame(dose = 0.5))),
         "'newdata' has no column 'mw': the fit's model weight is not all 1"),
    list(quote(predict(fit, nd, grid = 0.5)), "either 'newdata' or 'grid'"),
    list(quote(predict(fit, nd, type = "terms", se.fit = TRUE)),
         "'se.fit' and 'interval' are for type = \"response\""),
    list(quote(predict(fit, nd, interval = "confidence", level = 1)),
         "'level' must be a single number between 0 and 1"),
    list(quote(predict(fit, nd, interval = "prediction", weights = c(1, 2))),
         "'weights' must be positive finite numbers"),
    list(quote(predict(fit, nd, se.fit = NA)), "'se.fit' must be a single"),
    list(quote(predict(fit, data.frame(dose = Inf, mw = 1))),
         "'dose' must hold finite values or NA, but element 1 is Inf"),
    list(quote(predict(fit, weight = 1)), "'weight' is given without 'grid'"))
  for (case in cases) {
    expect_error(eval(case[[1]]), case[[2]], fixed = TRUE,
                 label = deparse(case[[1]]))
  }
})
