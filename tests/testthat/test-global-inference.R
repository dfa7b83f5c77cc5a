# Inference on a global fit beyond its Wald statistics: profile intervals
# of the shared parameters (c >= 0 at every held value), the parametric
# bootstrap of the shared-or-separate test, wl2_boot() of a global fit,
# and starts from the data (k =).  Fixtures are in helper-global.R.

# The stacked problem with log-rate `held` held at `value`: the other
# log-rate and every curve's coefficients fitted by nls(port), the
# coefficients bounded at 0.  Half its residual sum of squares.
stacked_held_cost <- function(d, held, value, start) {
  nc <- ncol(d$y)
  long <- data.frame(y = as.vector(d$y), x = rep(d$x, nc),
                     curve = rep(seq_len(nc), each = length(d$x)))
  model <- function(free, cc, x, curve) {
    theta <- numeric(2)
    theta[held] <- value
    theta[-held] <- free
    a <- global_design(x, rep(1, length(x)), theta, 0L, FALSE)
    rowSums(a * t(matrix(cc, 2L)[, curve]))
  }
  names_c <- paste0("c", seq_len(2 * nc))
  form <- stats::as.formula(paste0(
    "y ~ model(free, c(", paste(names_c, collapse = ", "), "), x, curve)"))
  ref <- nls(form, data = long,
             start = c(free = unname(start$theta[-held]),
                       stats::setNames(pmax(as.vector(start$c), 0.01),
                                       names_c)),
             algorithm = "port", lower = c(-Inf, rep(0, 2 * nc)),
             control = nls.control(maxiter = 200))
  deviance(ref) / 2
}

test_that("profile limits are where the stacked refit with c >= 0 reaches t", {
  d <- global_curves(3, n = 25)
  g <- wl2_lm_global(d$x, d$w, d$y, log(c(1.5, 5)), control = global_tight)
  ci <- confint(g)
  expect_identical(attr(ci, "method"), "profile")
  cut <- qt(0.975, df.residual(g))
  for (j in 1:2) {
    for (side in 1:2) {
      cost <- stacked_held_cost(d, j, ci[j, side],
                                list(theta = g$theta, c = g$c))
      expect_equal(sqrt(2 * (cost - g$cost)) / sigma(g), cut,
                   tolerance = 1e-5)
    }
  }
  # The rates' limits are the log-rates' mapped; profile() reads the same
  # limits off its points, and keeps the other shared parameter's path.
  expect_equal(confint(g, "rate2")[1, ], exp(ci["lograte2", ]))
  pr <- profile(g, which = "lograte1", delta.t = cut / 20)
  expect_s3_class(pr, "profile.wl2_global")
  expect_identical(colnames(pr$lograte1$par.vals), c("lograte1", "lograte2"))
  expect_equal(confint(pr)[1, ], ci[1, ], tolerance = 1e-4)
  wald <- confint(g, method = "wald")
  expect_identical(attr(wald, "method"), "wald")
  expect_equal(unname(wald[, 2] - wald[, 1]),
               unname(2 * cut * sqrt(diag(vcov(g)))))
  expect_error(profile(g, which = "term1"), "'parm' names no parameter")
})

test_that("a held shared parameter stays put and the rest is refitted", {
  d <- global_curves(3, n = 25)
  g <- wl2_lm_global(d$x, d$w, d$y, log(c(1.5, 5)), control = global_tight)
  at <- g$theta + c(0.05, 0)
  spec <- Talvo:::spec_update(g$spec, fixed = c(lograte1 = at[[1]]))
  run <- .Call(Talvo:::talvo_wl2_global, d$x, d$w, d$y, NULL, at, spec,
               NULL, FALSE)
  expect_identical(run$theta[1], unname(at[1]))
  expect_equal(run$cost, stacked_held_cost(d, 1L, at[1],
                                           list(theta = g$theta, c = g$c)),
               tolerance = 1e-7)
  spec$constraints$fixed_c <- c(1, NA)
  expect_error(.Call(Talvo:::talvo_wl2_global, d$x, d$w, d$y, NULL, at, spec,
                     NULL, FALSE),
               "holds coefficient 1: a global fit's coefficients")
})

test_that("the bootstrap shared-or-separate test holds size, finds shifts", {
  # A lean simulation: data sets of three short curves, each tested with
  # 39 simulated sets; p values of the shared case are about uniform.
  p_value <- function(shift, seed) {
    set.seed(seed)
    x <- seq(0.05, 3, length.out = 20)
    y <- shifted_curves(x, 3, shift)
    g <- wl2_lm_global(x, rep(1, 20), y, log(c(2, 10)))
    s <- wl2_lm_many(x, rep(1, 20), y, log(c(2, 10)))
    anova(g, s, test = "boot", R = 39L, seed = seed)[2, "Pr(boot)"]
  }
  null <- vapply(1:20, p_value, 0, shift = 0)
  expect_lte(mean(null <= 0.1), 0.25)
  expect_gte(mean(null <= 0.5), 0.25)
  shifted <- vapply(1:5, p_value, 0, shift = 0.4)
  expect_true(all(shifted <= 0.05))
})

test_that("the bootstrap test's table, its collapsed and undefined ratios", {
  d <- global_curves(3, n = 25)
  g <- wl2_lm_global(d$x, d$w, d$y, log(c(1.5, 5)))
  s <- wl2_lm_many(d$x, d$w, d$y, log(c(1.5, 5)))
  a <- anova(g, s, test = "boot", R = 19L, seed = 3)
  expect_identical(names(a), c("Res.Df", "Res.Sum Sq", "Df", "Sum Sq", "LR",
                               "Pr(boot)"))
  expect_equal(a[2, "LR"], nobs(g) * log(g$cost / sum(s$cost)))
  expect_length(attr(a, "simulated")[[1]], 19L)
  expect_identical(anova(g, s, test = "boot", R = 19L, seed = 3), a)
  # One curve: the global fit is the separate fit, the ratio collapses to
  # 0 and p is 1.  Curves the model fits exactly: two costs of 0, no
  # ratio and no p value.
  one_g <- wl2_lm_global(d$x, d$w, d$y[, 1, drop = FALSE], log(c(1.5, 5)))
  one_s <- wl2_lm_many(d$x, d$w, d$y[, 1, drop = FALSE], log(c(1.5, 5)))
  expect_identical(anova(one_g, one_s, test = "boot", R = 9L,
                         seed = 1)[2, "Pr(boot)"], 1)
  exact <- global_design(d$x, d$w, log(c(2, 10)), 0L, FALSE) %*%
    matrix(c(1, 2, 2, 1), 2)
  ex_g <- wl2_lm_global(d$x, d$w, exact, log(c(2, 10)))
  ex_s <- wl2_lm_many(d$x, d$w, exact, log(c(2, 10)))
  if (ex_g$cost == 0 && all(ex_s$cost == 0)) {
    expect_true(is.na(anova(ex_g, ex_s, test = "boot", R = 9L,
                            seed = 1)[2, "Pr(boot)"]))
  }
})

test_that("wl2_boot of a global fit: whole curves or residuals per curve", {
  d <- global_curves(8, n = 25, sd = 0.02)
  g <- wl2_lm_global(d$x, d$w, d$y, log(c(1.5, 5)), control = global_tight)
  se <- sqrt(diag(vcov(g)))
  for (type in c("residual", "case", "wild")) {
    b <- wl2_boot(g, R = 200L, type = type, seed = 4)
    expect_s3_class(b, "wl2_boot")
    expect_identical(colnames(b$t), names(global_theta(g)))
    # The replicates' spread is the standard error's order (the case
    # bootstrap's of eight curves is rougher).
    ratio <- apply(b$t, 2, sd, na.rm = TRUE) / se
    expect_true(all(ratio > 0.5 & ratio < 2), info = type)
    ci <- confint(b, c("lograte1", "rate2"))
    expect_true(ci[1, 1] < coef(g)[["lograte1"]] &&
                  coef(g)[["lograte1"]] < ci[1, 2])
    expect_equal(unname(ci[2, ]),
                 unname(exp(confint(b, "lograte2")[1, ])))
  }
  # The same bits whatever the block size.
  expect_identical(wl2_boot(g, R = 30L, seed = 2, block_size = 7L)$t,
                   wl2_boot(g, R = 30L, seed = 2)$t)
  expect_output(print(b), "Global fit of 8 curves")
  expect_true(all(is.finite(confint(b, level = 0.8, type = "bca"))))
})

test_that("k = starts a global fit from the data at the spread starts' best", {
  d <- global_curves(5, n = 30, sd = 0.005)
  rows <- data.frame(y = as.vector(d$y), x = rep(d$x, 5),
                     id = rep(colnames(d$y), each = 30))
  cases <- list(
    list(power = 0L, add_constant = FALSE),
    list(power = 1L, add_constant = FALSE),
    list(power = 0L, add_constant = TRUE))
  for (case in cases) {
    spread <- wl2_lm_global(d$x, d$w, d$y, wl2_starts(2, case$power),
                            case$power, case$add_constant)
    g <- wl2_lm_global(d$x, d$w, d$y, power = case$power,
                       add_constant = case$add_constant, k = 2)
    expect_lte(g$cost, spread$cost * (1 + 1e-6))
    expect_identical(g$start_source, "spectrum")
  }
  # Long data: each curve's starts, and the median of each entry.
  gl <- wl2_lm_global(y ~ x | id, data = rows, k = 2)
  mat <- wl2_lm_global(d$x, d$w, d$y, k = 2)
  expect_equal(gl$cost, mat$cost, tolerance = 1e-6)
  expect_error(wl2_lm_global(d$x, d$w, d$y, log(c(1, 2)), k = 2),
               "give 'theta0' or 'k'")
  expect_error(wl2_lm_global(d$x, d$w, d$y), "'theta0' is missing")
})
