# wl2_lm_global(): shared rates and each curve's own nonnegative
# coefficients, against independent references (the stacked problem by
# nls's port algorithm with the coefficients bounded at 0, and variable
# projection written in R: nnls per curve inside minpack.lm::nls.lm), its
# two data layouts, its groups, the shared-or-separate test and bad input.

test_that("the global fit is the stacked problem nls(port) solves, c >= 0", {
  d <- global_curves()
  nc <- ncol(d$y)
  g <- wl2_lm_global(d$x, d$w, d$y, log(c(1.5, 5)), control = global_tight)
  long <- data.frame(y = as.vector(d$y), x = rep(d$x, nc),
                     curve = rep(seq_len(nc), each = length(d$x)))
  model <- function(t1, t2, cc, x, curve) {
    a <- global_design(x, rep(1, length(x)), c(t1, t2), 0L, FALSE)
    rowSums(a * t(matrix(cc, 2L)[, curve]))
  }
  start <- c(t1 = log(1.5), t2 = log(5),
             stats::setNames(rep(1, 2 * nc), paste0("c", seq_len(2 * nc))))
  form <- stats::as.formula(paste0(
    "y ~ model(t1, t2, c(", paste0("c", seq_len(2 * nc), collapse = ", "),
    "), x, curve)"))
  ref <- nls(form, data = long, start = start, algorithm = "port",
             lower = c(-Inf, -Inf, rep(0, 2 * nc)))
  expect_true(g$converged)
  expect_equal(unname(g$theta), unname(coef(ref)[1:2]), tolerance = 1e-6)
  expect_equal(g$cost, deviance(ref) / 2, tolerance = 1e-8)
  expect_equal(as.vector(g$c), unname(coef(ref)[-(1:2)]), tolerance = 1e-5)
  # The shared block by the Schur complement, and the whole matrix, are
  # nls's covariance of the same parameters (the rates here are in
  # ascending order, so coef()'s order is the routine's).
  expect_equal(unname(vcov(g)), unname(vcov(ref)[1:2, 1:2]),
               tolerance = 1e-4)
  expect_equal(unname(vcov(g, whole = TRUE)), unname(vcov(ref)),
               tolerance = 1e-4)
  expect_equal(df.residual(g), df.residual(ref))
  expect_equal(as.numeric(logLik(g)), as.numeric(logLik(ref)),
               tolerance = 1e-8)
})

test_that("the global fit is R's variable projection, with shape, constant", {
  # With the shape factor and the constant one term can go unused by every
  # curve, and its log-rate is then free: the costs and the model values
  # are compared, not theta.
  cases <- list(
    list(power = 0L, add_constant = FALSE, truth = log(c(2, 10)),
         theta0 = log(c(1.5, 5))),
    list(power = 2L, add_constant = TRUE, truth = c(0, log(c(2, 10))),
         theta0 = c(0.3, log(c(1.5, 5)))))
  set.seed(3)
  x <- seq(0.05, 1.2, length.out = 30)
  w <- rep(1, 30)
  for (case in cases) {
    d <- global_design(x, w, case$truth, case$power, case$add_constant)
    y <- d %*% matrix(runif(ncol(d) * 5, 0.5, 2), ncol(d)) +
      matrix(rnorm(30 * 5, sd = 0.01), 30)
    curves <- lapply(1:5, function(i) list(x = x, w = w, y = y[, i]))
    g <- wl2_lm_global(x, w, y, case$theta0, case$power, case$add_constant,
                       control = global_tight)
    ref <- r_global(curves, case$theta0, case$power, case$add_constant)
    expect_equal(g$cost, ref$cost, tolerance = 1e-7)
    ref_fitted <- vapply(curves, function(cv) {
      d <- global_design(x, w, ref$theta, case$power, case$add_constant)
      drop(d %*% nnls::nnls(d, cv$y)$x)
    }, numeric(30))
    expect_equal(unname(fitted(g)), ref_fitted, tolerance = 1e-5)
    expect_true(all(g$c >= 0))
  }
})

test_that("long data give the matrix form's fit, whatever the rows' order", {
  d <- global_curves(3)
  g <- wl2_lm_global(d$x, d$w, d$y, log(c(1.5, 5)), control = global_tight)
  set.seed(2)
  rows <- data.frame(y = as.vector(d$y), x = rep(d$x, 3),
                     id = rep(colnames(d$y), each = length(d$x)))
  rows <- rows[sample(nrow(rows)), ]
  gl <- wl2_lm_global(y ~ x | id, data = rows, theta0 = log(c(1.5, 5)),
                      control = global_tight)
  expect_equal(gl$theta, g$theta, tolerance = 1e-10)
  expect_equal(gl$c[, colnames(g$c)], g$c, tolerance = 1e-10)
  expect_equal(gl$cost, g$cost, tolerance = 1e-12)
  # Model values and residuals come back in the data's own row order.
  expect_equal(fitted(gl) + residuals(gl), rows$y)
  expect_equal(fitted(gl), as.vector(fitted(g))[match(
    paste(rows$id, rows$x), paste(rep(colnames(d$y), each = length(d$x)),
                                  rep(d$x, 3)))])
})

test_that("curves on grids of their own lengths fit as R's projection fits", {
  set.seed(5)
  lr <- log(c(2, 10))
  curves <- lapply(c(25, 40, 33), function(n) {
    x <- sort(runif(n, 0.05, 3))
    w <- 1 + 0.2 * x
    y <- drop(global_design(x, w, lr, 0L, FALSE) %*% runif(2, 0.5, 2)) +
      rnorm(n, sd = 0.01)
    list(x = x, w = w, y = y)
  })
  rows <- data.frame(
    y = unlist(lapply(curves, `[[`, "y")),
    x = unlist(lapply(curves, `[[`, "x")),
    w = unlist(lapply(curves, `[[`, "w")),
    id = rep(c("a", "b", "c"), c(25, 40, 33)))
  g <- wl2_lm_global(y ~ x | id, data = rows, theta0 = log(c(1.5, 5)),
                     weight = w, control = global_tight)
  ref <- r_global(curves, log(c(1.5, 5)))
  expect_equal(unname(g$theta), ref$theta, tolerance = 1e-5)
  expect_equal(g$cost, ref$cost, tolerance = 1e-8)
  expect_identical(g$curves$n, c(25L, 40L, 33L))
  expect_equal(sum(g$curves$cost), g$cost)
})

test_that("statistical weights fit as the data scaled by their roots", {
  d <- global_curves(3)
  set.seed(4)
  wts <- matrix(runif(length(d$y), 0.5, 2), nrow(d$y))
  g <- wl2_lm_global(d$x, d$w, d$y, log(c(1.5, 5)), weights = wts,
                     control = global_tight)
  curves <- lapply(1:3, function(i) {
    list(x = d$x, w = d$w * sqrt(wts[, i]), y = d$y[, i] * sqrt(wts[, i]))
  })
  ref <- r_global(curves, log(c(1.5, 5)))
  expect_equal(unname(g$theta), ref$theta, tolerance = 1e-5)
  expect_equal(g$cost, ref$cost, tolerance = 1e-8)
  expect_equal(nobs(g), length(d$y))
})

test_that("a curve the fit cannot use is left out with its reason", {
  d <- global_curves(4)
  alone <- wl2_lm_global(d$x, d$w, d$y[, -2], log(c(1.5, 5)),
                         control = global_tight)
  bad_na <- d$y
  bad_na[7, 2] <- NA
  zero <- matrix(1, nrow(d$y), 4)
  zero[, 2] <- 0
  cases <- list(
    list(fit = function() {
      wl2_lm_global(d$x, d$w, bad_na, log(c(1.5, 5)), control = global_tight)
    },
         reason = "non-finite data: point 7 is NA"),
    list(fit = function() {
      wl2_lm_global(d$x, d$w, d$y, log(c(1.5, 5)), weights = zero,
                    control = global_tight)
    },
         reason = "all weights are zero"))
  for (case in cases) {
    g <- case$fit()
    expect_identical(g$curves$skipped, c(FALSE, TRUE, FALSE, FALSE))
    expect_match(g$curves$reason[2], case$reason, fixed = TRUE)
    expect_true(all(is.na(g$c[, 2])))
    # The others are fitted as they are without it.
    expect_equal(g$theta, alone$theta, tolerance = 1e-10)
    expect_equal(g$cost, alone$cost, tolerance = 1e-12)
    expect_output(print(g), "Left out: 1 curve")
  }
  # A curve of one point is fitted: it takes its own coefficients.
  rows <- data.frame(y = c(as.vector(d$y[, 1:2]), 0.3),
                     x = c(rep(d$x, 2), 1), id = rep(1:3, c(40, 40, 1)))
  g <- wl2_lm_global(y ~ x | id, data = rows, theta0 = log(c(1.5, 5)))
  expect_false(any(g$curves$skipped))
  expect_equal(g$curves$cost[3], 0, tolerance = 1e-12)
})

test_that("bad input is refused with the argument named", {
  d <- global_curves(3)
  fit <- function(...) {
    args <- list(grid = d$x, weight = d$w, targets = d$y,
                 theta0 = log(c(1.5, 5)))
    do.call(wl2_lm_global, utils::modifyList(args, list(...)))
  }
  expect_error(fit(targets = d$y[-1, ]), "'targets' has 39 rows")
  expect_error(fit(weights = -d$y), "'weights' must be >= 0")
  expect_error(fit(weights = matrix(0, 40, 3)), "no curve can be fitted")
  expect_error(fit(groups = 1:2), "one group per curve \\(3\\)")
  expect_error(fit(groups = c(s1 = 1, s2 = 1, zz = 2)),
               "no group for curve s3; 'zz' is not a curve")
  expect_error(fit(theta0 = numeric(0)), "'theta0' has no log-rate")
  all_na <- d$y
  all_na[1, ] <- NA
  expect_error(fit(targets = all_na), "no curve can be fitted")
})

test_that("groups are fitted apart, each as its curves alone, on any plan", {
  d <- global_curves(6)
  groups <- c(s1 = "a", s2 = "b", s3 = "a", s4 = "b", s5 = "a", s6 = "b")
  seq_fit <- wl2_lm_global(d$x, d$w, d$y, log(c(1.5, 5)), groups = groups)
  expect_s3_class(seq_fit, "wl2_global_groups")
  for (g in c("a", "b")) {
    alone <- wl2_lm_global(d$x, d$w, d$y[, groups == g], log(c(1.5, 5)))
    expect_identical(seq_fit$fits[[g]]$theta, alone$theta)
    expect_identical(seq_fit$fits[[g]]$c, alone$c)
  }
  local_plan(future::multisession, workers = 2)
  par_fit <- wl2_lm_global(d$x, d$w, d$y, log(c(1.5, 5)), groups = groups)
  expect_identical(coef(par_fit), coef(seq_fit))
})

test_that("the shared-or-separate test holds its size, finds other rates", {
  reject <- function(shift, reps, seed) {
    set.seed(seed)
    x <- seq(0.05, 3, length.out = 30)
    mean(vapply(seq_len(reps), function(r) {
      y <- shifted_curves(x, 4, shift)
      g <- wl2_lm_global(x, rep(1, 30), y, log(c(2, 10)))
      s <- wl2_lm_many(x, rep(1, 30), y, log(c(2, 10)))
      anova(g, s)[2, "Pr(>F)"] < 0.05
    }, logical(1)))
  }
  expect_lte(reject(0, 40, 1), 0.15)
  expect_gte(reject(0.3, 20, 2), 0.9)
})

test_that("the methods agree with each other and with the tables they print", {
  d <- global_curves(3)
  g <- wl2_lm_global(d$x, d$w, d$y, log(c(5, 1.5)), control = global_tight)
  # Started with the rates swapped: coef() still lists them ascending, and
  # each curve's coefficients follow their terms.
  rates <- exp(coef(g)[c("lograte1", "lograte2")])
  expect_true(rates[1] < rates[2])
  co <- coef(g)
  expect_equal(unname(co[paste0("term1:s", 1:3)]),
               unname(g$c[which.min(g$theta), ]))
  s <- summary(g)
  expect_equal(s$coefficients[, "Std. Error"], sqrt(diag(vcov(g))))
  expect_output(print(s), "Shared parameters \\(3 curves\\)")
  ci <- confint(g, c("lograte1", "rate2"))
  expect_true(ci["lograte1", 1] < co[["lograte1"]] &&
                co[["lograte1"]] < ci["lograte1", 2])
  expect_equal(unname(ci["rate2", ]),
               exp(unname(confint(g)["lograte2", ])))
  expect_equal(sum(residuals(g)^2) / 2, g$cost, tolerance = 1e-10)
  expect_equal(predict(g, curves = "s2")[, 1], fitted(g)[, 2])
  expect_equal(AIC(g), -2 * as.numeric(logLik(g)) + 2 * attr(logLik(g), "df"))
  expect_identical(nrow(tidy(g)), 2L)
  expect_identical(nrow(tidy(g, curves = TRUE)), 2L + length(g$c))
  expect_equal(glance(g)$deviance, deviance(g))
  expect_equal(augment(g)$.resid, as.vector(residuals(g)))
  pdf(NULL)
  on.exit(dev.off())
  expect_invisible(plot(g, curves = 1:2))
})
