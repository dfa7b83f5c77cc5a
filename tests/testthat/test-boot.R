# wl2_boot(): resamples of a fit refitted on the batch engine.

boot_fit <- function(n = 40, weights = NULL) {
  set.seed(8)
  x <- seq(0.02, 1.2, length.out = n)
  y <- term(x, -0.5) + 5 * term(x, 2) + 0.01 + rnorm(n, sd = 0.03)
  wl2_lm(x, rep(1, n), y, c(-0.3, 1.5), add_constant = TRUE,
         weights = weights)
}

test_that("each replicate is wl2_lm on its resample, from the fit", {
  sw <- rep(c(1, 2, 0.5, 0), 10)
  for (type in c("residual", "wild", "case")) {
    fit <- boot_fit(weights = sw)
    b <- wl2_boot(fit, R = 4, type = type, seed = 5)
    # The draws, made again from the seed as wl2_boot documents them.
    set.seed(5)
    use <- which(sw != 0)
    k <- length(use)
    e <- sqrt(sw[use]) * residuals(fit)[use] / sqrt(1 - hatvalues(fit)[use])
    for (r in 1:4) {
      if (r == 1) {
        draws <- switch(type,
                        residual = matrix(sample.int(k, 4 * k, TRUE), k),
                        wild = matrix(sample(c(-1L, 1L), 4 * k, TRUE), k),
                        # Only points of nonzero weight are drawn.
                        case = matrix(use[sample.int(k, 4 * k, TRUE)], k))
      }
      y <- fit$target
      g <- fit$grid
      w <- sw
      if (type == "case") {
        y <- y[draws[, r]]
        g <- g[draws[, r]]
        w <- w[draws[, r]]
      } else {
        noise <- if (type == "wild") e * draws[, r] else
          (e - mean(e))[draws[, r]]
        y[use] <- fitted(fit)[use] + noise / sqrt(sw[use])
      }
      ref <- wl2_lm(g, rep(1, length(g)), y, fit$theta, add_constant = TRUE,
                    weights = w)
      expect_identical(b$t[r, ], coef(ref), label = paste(type, r))
    }
  }
})

test_that("a seed gives the same replicates on any plan and block size", {
  fit <- boot_fit()
  before <- runif(1)
  set.seed(3)
  b <- wl2_boot(fit, R = 60, type = "case", seed = 11)
  # The session's own stream is left alone.
  expect_identical(runif(1), {
    set.seed(3)
    runif(1)
  })
  expect_identical(wl2_boot(fit, R = 60, type = "case", seed = 11,
                            block_size = 7)$t, b$t)
  skip_on_cran()
  local_plan(future::multisession, workers = 2)
  expect_identical(wl2_boot(fit, R = 60, type = "case", seed = 11,
                            block_size = 13)$t, b$t)
  expect_false(identical(wl2_boot(fit, R = 60, type = "case", seed = 12)$t,
                         b$t))
  expect_true(is.numeric(before))
})

test_that("percentile and BCa intervals from the replicates and jackknife", {
  fit <- boot_fit(n = 30)
  b <- wl2_boot(fit, R = 400, seed = 2)
  expect_identical(colnames(b$t), names(coef(fit)))
  ci <- confint(b, level = 0.9)
  expect_identical(attr(ci, "method"), "perc")
  expect_equal(ci[, 1:2], t(apply(b$t, 2, function(v) {
    quantile(v, c(0.05, 0.95), type = 6, names = FALSE, na.rm = TRUE)
  })), ignore_attr = TRUE)
  # The jackknife: the fit without each point, as wl2_lm gives it.
  for (i in c(1, 17)) {
    w <- rep(1, 30)
    w[i] <- 0
    drop <- wl2_lm(fit$grid, fit$weight, fit$target, fit$theta,
                   add_constant = TRUE, weights = w)
    expect_identical(b$jack[i, ], coef(drop))
  }
  p <- "term2"
  z0 <- qnorm(mean(b$t[, p] < coef(fit)[[p]]))
  u <- mean(b$jack[, p]) - b$jack[, p]
  a <- sum(u^3) / (6 * sum(u^2)^1.5)
  z <- qnorm(c(0.05, 0.95))
  probs <- pnorm(z0 + (z0 + z) / (1 - a * (z0 + z)))
  bca <- confint(b, p, level = 0.9, type = "bca")
  expect_equal(unname(bca[1, ]), quantile(b$t[, p], probs, type = 6,
                                          names = FALSE))
  rates <- confint(b, c("rate1", "lograte1"), type = "bca")
  expect_equal(rates["rate1", ], exp(rates["lograte1", ]))
  td <- tidy(b, conf.method = "bca", conf.level = 0.9)
  expect_identical(td$conf.method, rep("bca", 5))
  expect_identical(td$conf.low[4], bca[1, 1])
  expect_equal(td$std.error, unname(apply(b$t, 2, sd)))
  long <- as.data.frame(b)
  expect_identical(dim(long), c(2000L, 3L))
  expect_identical(long$value[long$term == p], unname(b$t[, p]))
  expect_output(print(b), "400 residual resamples \\(seed 2\\)")
})

test_that("a coefficient at the bound stays there or above in replicates", {
  # The constant, 0.01 under noise of 0.03, is often held at 0.
  fit <- boot_fit()
  b <- wl2_boot(fit, R = 200, seed = 1)
  expect_true(all(b$t[, "constant"] >= 0))
  expect_gt(mean(b$t[, "constant"] == 0), 0.1)
  expect_identical(confint(b, "constant")[1, 1], 0)
  # A replicate whose term is switched off has no rate for it.
  off <- is.na(b$t[, "lograte1"]) | is.na(b$t[, "lograte2"])
  expect_identical(off, b$t[, "term1"] == 0 | b$t[, "term2"] == 0)
})

test_that("wl2_boot checks its arguments", {
  fit <- boot_fit()
  expect_error(wl2_boot(lm(1 ~ 1)), "'object' must be a result of wl2_lm")
  expect_error(wl2_boot(fit, R = 0), "'R' must be a single whole number")
  expect_error(wl2_boot(fit, type = "smooth"), "'arg' should be one of")
  expect_error(wl2_boot(fit, seed = "a"), "'seed' must be NULL or a single")
  expect_error(confint(wl2_boot(fit, 10, seed = 1), "rate9"),
               "names no parameter")
})
