# wl2_lm_many's statistics of every curve, statistical weights, and a long
# data frame with a curve id.

many_curves <- function(n_curves = 6, n = 60) {
  set.seed(9)
  x <- seq(0.02, 1.2, length.out = n)
  y <- sapply(seq_len(n_curves), function(i) {
    runif(1, 0.5, 2) * term(x, -0.5) + runif(1, 0.1, 3) * term(x, 2) +
      0.05 - 0.1 * (i %% 2) + rnorm(n, sd = 0.02)
  })
  list(x = x, w = 1 + 0.3 * x, y = y)
}

# Every statistic of curve i against the methods of its own wl2_lm fit.
expect_curve_statistics <- function(many, i, fit) {
  expect_identical(many$nobs[i], nobs(fit))
  expect_identical(many$df.residual[i], df.residual(fit))
  expect_identical(many$sigma[i], sigma(fit))
  expect_identical(many$logLik[i], as.numeric(logLik(fit)))
  expect_identical(many$AIC[i], AIC(fit))
  expect_identical(many$BIC[i], BIC(fit))
  # The root of sigma^2 times the engine's unscaled variance, as summary()
  # takes it: the same doubles.
  se <- suppressWarnings(summary(fit)$coefficients[, "Std. Error"])
  expect_identical(many$std.error[i, ], se)
}

test_that("each curve's statistics are those of wl2_lm on it", {
  d <- many_curves()
  many <- wl2_lm_many(d$x, d$w, d$y, rbind(c(-0.3, 1.5), c(0, 3)),
                      add_constant = TRUE)
  for (i in seq_len(6)) expect_curve_statistics(many, i, wl2_curve(many, i))
  # The odd curves would take a negative constant: it is held at 0.
  expect_true(any(is.na(many$std.error[, "constant"])))
  gl <- glance(many)
  fit <- wl2_curve(many, 2)
  expect_identical(as.data.frame(gl[2, -1]),
                   as.data.frame(glance(fit)[, names(gl)[-1]]))
  td <- tidy(many, conf.int = TRUE, conf.level = 0.9)
  one <- tidy(fit, conf.int = TRUE, conf.level = 0.9, conf.method = "wald")
  mine <- td[td$curve == 2, ]
  expect_identical(mine$term, one$term)
  expect_equal(as.data.frame(mine[, -1]), as.data.frame(one),
               tolerance = 1e-12)
  bare <- wl2_lm_many(d$x, d$w, d$y, c(-0.3, 1.5), add_constant = TRUE,
                      statistics = FALSE)
  expect_identical(bare$theta, wl2_lm_many(d$x, d$w, d$y, c(-0.3, 1.5),
                                           add_constant = TRUE)$theta)
  expect_error(glance(bare), "statistics = FALSE")
  expect_identical(names(tidy(bare)), c("curve", "term", "estimate"))
})

test_that("statistical weights, shared or per curve, as wl2_lm takes them", {
  d <- many_curves(4)
  shared <- rep(c(1, 2, 0.5, 0), 15)
  each <- matrix(runif(240, 0.2, 3), 60)
  each[7, 3] <- 0
  for (weights in list(shared, each)) {
    many <- wl2_lm_many(d$x, d$w, d$y, c(-0.3, 1.5), add_constant = TRUE,
                        weights = weights)
    for (i in 1:4) {
      wi <- if (is.matrix(weights)) weights[, i] else weights
      fit <- wl2_lm(d$x, d$w, d$y[, i], c(-0.3, 1.5), add_constant = TRUE,
                    weights = wi)
      expect_identical(unname(many$theta[i, ]), fit$theta)
      expect_identical(unname(many$c[i, ]), fit$c)
      expect_curve_statistics(many, i, fit)
      expect_identical(coef(wl2_curve(many, i)), coef(fit))
    }
  }
  expect_error(wl2_lm_many(d$x, d$w, d$y, 1, weights = 1:3),
               "'weights' must be NULL, 60 values")
  expect_error(wl2_lm_many(d$x, d$w, d$y, 1, weights = -shared),
               "'weights' must be >= 0")
  zero <- each
  zero[, 2] <- 0
  expect_error(wl2_lm_many(d$x, d$w, d$y, 1, weights = zero),
               "all zero for curve 2")
})

test_that("a long data frame: one curve per id, each on its own grid", {
  d <- many_curves(3)
  # Curve "b" is shorter and on other points; the rows are shuffled.
  keep <- list(a = 1:60, b = seq(2, 60, by = 2), c = 1:60)
  long <- do.call(rbind, lapply(1:3, function(i) {
    data.frame(id = names(keep)[i], x = d$x[keep[[i]]],
               y = d$y[keep[[i]], i], wt = 1 + 0.3 * d$x[keep[[i]]],
               sw = rep(c(1, 3), length.out = length(keep[[i]])))
  }))
  long$y[long$id == "c"][5] <- NA
  long <- long[c(seq(1, 150, by = 2), seq(2, 150, by = 2)), ]
  many <- wl2_lm_many(y ~ x | id, data = long, theta0 = c(-0.3, 1.5),
                      weight = wt, weights = sw, # nolint: object_usage_linter.
                      add_constant = TRUE)
  expect_identical(rownames(many$theta), c("a", "b", "c"))
  for (i in 1:2) {
    rows <- long[long$id == names(keep)[i], ]
    fit <- wl2_lm(rows$x, rows$wt, rows$y, c(-0.3, 1.5),
                  add_constant = TRUE, weights = rows$sw)
    expect_identical(unname(many$theta[i, ]), fit$theta)
    expect_identical(many$cost[i], fit$cost)
    expect_curve_statistics(many, i, fit)
  }
  expect_identical(coef(wl2_curve(many, "b")), coef(many)["b", ])
  expect_output(print(many), "3 curves of 30 to 60 points")
  expect_identical(unique(tidy(many)$curve), c("a", "b", "c"))
  expect_error(wl2_lm_many(y ~ x, data = long, theta0 = 1),
               "target ~ grid \\| id")
  expect_error(wl2_lm_many(y ~ x | id, theta0 = 1), "give 'data'")
  # The settings are the call's own arguments, checked as with a matrix.
  expect_error(wl2_lm_many(y ~ x | id, data = long), "'theta0' is missing")
  expect_error(wl2_lm_many(y ~ x | id, data = long, theta0 = 1,
                           power = NULL), "'power' must be")
  expect_error(wl2_lm_many(y ~ x | id, data = long, theta0 = 1,
                           weights = -sw), # nolint: object_usage_linter.
               "'weights' must be >= 0")
  # The weights of long data are checked as a matrix's are.
  long$sw[3] <- Inf
  expect_error(wl2_lm_many(y ~ x | id, data = long, theta0 = 1,
                           weights = sw), # nolint: object_usage_linter.
               "'weights' must hold only finite values")
  long$sw <- ifelse(long$id == "b", 0, 1)
  expect_error(wl2_lm_many(y ~ x | id, data = long, theta0 = 1,
                           weights = sw), # nolint: object_usage_linter.
               "'weights' are all zero for curve b")
})
