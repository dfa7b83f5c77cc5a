# How many terms: wl2_select() and anova(test = "boot").

two_term_data <- function(n = 80) {
  set.seed(42)
  x <- seq(0.01, 1.2, length.out = n)
  data.frame(x = x, y = term(x, -0.5) + 6 * term(x, 2) + 0.2 +
               rnorm(n, sd = 0.03))
}

test_that("wl2_select fits each number of terms and picks by a criterion", {
  d <- two_term_data()
  fit <- wl2_lm(y ~ x, d, theta0 = 1)
  s <- wl2_select(fit, k = 1:3, starts = 6L)
  tab <- s$table
  expect_identical(nrow(tab), 6L)
  expect_identical(tab$k, rep(1:3, 2))
  expect_identical(tab$constant, rep(c(FALSE, TRUE), each = 3))
  # Each row is wl2_lm with starts from the data, as the user would fit
  # it; given a range of log-rates, from starts spread over it.
  ref <- wl2_lm(d$x, rep(1, 80), d$y, k = 2, add_constant = TRUE)
  expect_identical(coef(s$fits[[5]]), coef(ref))
  spread <- wl2_select(fit, k = 2, constant = TRUE, starts = 6L,
                       lograte_range = c(-1, 3))
  ref <- wl2_lm(d$x, rep(1, 80), d$y, wl2_starts(2, n = 6),
                add_constant = TRUE)
  expect_identical(coef(spread$fits[[1]]), coef(ref))
  expect_equal(tab$AIC, vapply(s$fits, AIC, 0))
  expect_equal(tab$BIC, vapply(s$fits, BIC, 0))
  df <- vapply(s$fits, function(f) attr(logLik(f), "df"), 0)
  expect_equal(tab$AICc, tab$AIC + 2 * df * (df + 1) / (80 - df - 1))
  expect_identical(tab$estimated, as.integer(df - 1))
  # Three terms with one switched off tie with two: the smaller wins.
  expect_identical(tab$active[6], 2L)
  expect_equal(tab$BIC[6], tab$BIC[5], tolerance = 1e-8)
  expect_identical(s$chosen, 5L)
  expect_identical(s$best, s$fits[[s$chosen]])
  expect_identical(c(tab$k[s$chosen], tab$constant[s$chosen]), c(2L, 1L))
  aic <- wl2_select(fit, k = 2:3, constant = TRUE, criterion = "AIC",
                    starts = 4L)
  expect_identical(aic$chosen, which.min(aic$table$AIC))
  expect_output(print(s), "By BIC: 2 terms and a constant")
  expect_error(wl2_select(fit, k = 0), "'k' must be distinct whole numbers")
  expect_error(wl2_select(fit, constant = NA), "'constant' must be")
  expect_error(wl2_select(d), "'object' must be a result of wl2_lm")
})

test_that("anova's bootstrap test simulates the ratio under the smaller fit", {
  d <- two_term_data()
  fits <- lapply(1:3, function(k) {
    wl2_lm(y ~ x, d, theta0 = wl2_starts(k, n = 4), add_constant = TRUE)
  })
  a <- anova(fits[[1]], fits[[2]], fits[[3]], test = "boot", R = 39,
             seed = 1)
  expect_identical(names(a), c("Res.Df", "Res.Sum Sq", "Df", "Sum Sq", "LR",
                               "Pr(boot)"))
  lr <- 80 * log(deviance(fits[[2]]) / deviance(fits[[3]]))
  expect_equal(a$LR[3], lr)
  sims <- attr(a, "simulated")
  expect_identical(lengths(sims), c(39L, 39L))
  # The larger model starts from the smaller fit too, so it fits each
  # simulated set at least as well.
  expect_gt(min(unlist(sims)), -1e-6)
  expect_equal(a$`Pr(boot)`[3], (1 + sum(sims[[2]] >= lr)) / 40)
  # Two terms are plainly needed; the third is not.
  expect_identical(a$`Pr(boot)`[2], 1 / 40)
  expect_gt(a$`Pr(boot)`[3], 0.05)
  again <- anova(fits[[2]], fits[[3]], test = "boot", R = 39, seed = 1)
  expect_identical(again, anova(fits[[2]], fits[[3]], test = "boot", R = 39,
                                seed = 1))
  expect_output(print(a), "parametric bootstrap, R = 39")
  expect_error(anova(fits[[2]], fits[[1]], test = "boot", R = 9),
               "from the smaller model to the larger")
  expect_error(anova(fits[[1]], fits[[2]], test = "boot", R = 0),
               "'R' must be")
})

test_that("selection and the bootstrap test at their edges", {
  x <- seq(0.02, 1.2, length.out = 30)
  zero <- data.frame(x = x, y = 0)
  set.seed(1)
  one_term <- data.frame(x = x, y = 2 * term(x, 1) + rnorm(30, sd = 0.02))
  quiet <- function(expr) suppressWarnings(expr)
  # Criteria of -Inf: a fit of cost 0 (a zero target) and one of a single
  # point; the smallest model is taken and print says why.
  cases <- list(
    list(fit = quiet(wl2_lm(y ~ x, zero, theta0 = 0)), warn = NA,
         says = "BIC is -Inf \\(a fit of cost 0"),
    list(fit = quiet(wl2_lm(0.5, 1, 1, 0)),
         warn = "the fit did not converge .*the models are fitted",
         says = "among all fits: none converged"),
    list(fit = quiet(wl2_lm(y ~ x, one_term, theta0 = 0,
                            control = wl2_control(max_iter = 1))),
         warn = "the fit did not converge .*the models are fitted",
         says = "fitted with the control of the fit given"))
  for (case in cases) {
    run <- function() quiet(wl2_select(case$fit, k = 1:2, starts = 2L))
    if (!is.na(case$warn)) {
      expect_warning(wl2_select(case$fit, k = 1:2, starts = 2L), case$warn)
    }
    s <- run()
    expect_output(print(s), case$says)
  }
  expect_identical(run()$chosen, 1L)
  # anova(test = "boot"): a larger fit that collapsed onto the smaller one
  # (its ratio a few ulps from 0) has p = 1; two fits of cost 0 have no
  # ratio and no p.
  pairs <- list(
    list(small = wl2_lm(y ~ x, one_term, theta0 = wl2_starts(1, n = 3)),
         big = wl2_lm(y ~ x, one_term, theta0 = wl2_starts(2, n = 3)),
         lr = 0, p = 1),
    list(small = quiet(wl2_lm(y ~ x, zero, theta0 = 0)),
         big = quiet(wl2_lm(y ~ x, zero, theta0 = c(0, 1))),
         lr = NaN, p = NA_real_))
  for (pair in pairs) {
    a <- anova(pair$small, pair$big, test = "boot", R = 19, seed = 1)
    expect_identical(a$LR[2], pair$lr)
    expect_identical(a$`Pr(boot)`[2], pair$p)
  }
})
