# The edges where a fit once said wrong or misleading things without a
# word, one row each: the fixture that showed the fault and what the fit
# gives now.

# The weighted example of vignette("one-curve") (once the README's): noise
# ten times larger beyond x = 0.6, statistical weights 1 / sd^2.
readme_weighted <- function() {
  set.seed(42)
  x <- seq(0.01, 1.2, length.out = 200)
  term <- function(b) x / (1 + x * (b - 1))
  rnorm(200)
  d <- data.frame(x = x, sd = ifelse(x < 0.6, 0.005, 0.05))
  d$y <- term(exp(-0.5)) + 6 * term(exp(2)) + 0.2 + rnorm(200, sd = d$sd)
  d$y2 <- 2 * d$y
  d
}

weighted_fit <- function(d = readme_weighted()) {
  wl2_lm(y ~ x, d, theta0 = wl2_starts(k = 2), add_constant = TRUE,
         weights = 1 / sd^2)
}

# The curves of vignette("many-curves") (once the README's): two terms and a
# constant with random sizes on a grid clear of the poles; the first
# n_curves, or those of them picked.
readme_curves <- function(n_curves, pick = seq_len(n_curves)) {
  x <- seq(0.01, 1.2, length.out = 100)
  term <- function(b) x / (1 + x * (b - 1))
  set.seed(1)
  y <- sapply(seq_len(n_curves), function(i) {
    runif(1, 0.5, 2) * term(exp(-0.5)) + runif(1, 0.1, 0.5) * term(exp(2)) +
      0.05 + rnorm(100, sd = 0.01)
  })
  list(x = x, w = 1 + 0.5 * x, y = y[, pick, drop = FALSE])
}

# A fit with a term switched off: the data would take a negative second
# term.
inactive_fit <- function() {
  set.seed(1)
  x <- seq(0.02, 1.2, length.out = 120)
  tb <- function(lr) x / (1 + x * (exp(lr) - 1))
  y <- 3 * tb(1.2) - 0.2 * tb(0.5) + rnorm(120, sd = 0.02)
  wl2_lm(x, rep(1, 120), y, c(1, 0))
}

# A fit with a spare term beside the same fit without it: terms at
# log-rates -0.5 and 2, the constant, from wl2_starts(2) and (3).
spare_fits <- function() {
  set.seed(1)
  x <- seq(0.02, 1.2, length.out = 60)
  tb <- function(lr) x / (1 + x * (exp(lr) - 1))
  d <- data.frame(x = x, y = tb(-0.5) + 5 * tb(2) + rnorm(60, sd = 0.02))
  list(f2 = wl2_lm(y ~ x, d, wl2_starts(2), add_constant = TRUE),
       f3 = wl2_lm(y ~ x, d, wl2_starts(3), add_constant = TRUE))
}

# x with its dim attribute replaced by d, as a damaged file read back would
# give it: R's own setters refuse such dims, unserialize() does not.
damage_dim <- function(x, d) {
  text <- rawToChar(serialize(x, NULL, ascii = TRUE))
  dims <- function(v) {
    paste0("dim\n13\n", length(v), "\n", paste(v, collapse = "\n"), "\n")
  }
  unserialize(charToRaw(sub(dims(dim(x)), dims(d), text, fixed = TRUE)))
}

# The other packages' tools that read a fit.
skip_without_tools <- function() {
  for (pkg in c("car", "lmtest", "sandwich")) skip_if_not_installed(pkg)
}

edges <- list(
  list(
    defect = "predict() on new data multiplied by the statistical weights",
    check = function() {
      d <- readme_weighted()
      fit <- weighted_fit(d)
      # call$weight once matched 'weights' and made 1 / sd^2 the weight.
      expect_identical(unname(fit$data_names[c("weight", "weights")]),
                       c(NA, "1/sd^2"))
      expect_equal(predict(fit, d), fitted(fit), tolerance = 1e-14)
      expect_equal(augment(fit, newdata = d)$.fitted, fitted(fit),
                   tolerance = 1e-14)
      # At x = 0.01 the curve is near 0.265, not 1 / sd^2 = 40000 times that.
      expect_lt(abs(predict(fit, d[1, ]) - 0.265), 0.001)
    }),

  list(
    defect = "coef() and vcov() covered different parameters",
    check = function() {
      fit <- weighted_fit()
      cf <- coef(fit)
      v <- vcov(fit)
      expect_identical(names(cf), c("lograte1", "lograte2", "term1", "term2",
                                    "constant"))
      expect_identical(dimnames(v), list(names(cf), names(cf)))
      expect_identical(cf / sqrt(diag(v)),
                       summary(fit)$coefficients[, "t value"])
      expect_identical(rownames(confint.default(fit)), names(cf))
      expect_identical(wl2_linear_coef(fit), cf[3:5])
    }),

  list(
    defect = "car, lmtest and sandwich could not read a fit",
    check = function() {
      skip_without_tools()
      fit <- weighted_fit()
      s <- summary(fit)
      dm <- car::deltaMethod(fit, "exp(lograte1)")
      expect_equal(dm$Estimate, s$derived["rate1", "Estimate"])
      expect_equal(dm$SE, s$derived["rate1", "Std. Error"])
      ct <- lmtest::coeftest(fit)
      expect_equal(unclass(ct)[, 1:4], s$coefficients, ignore_attr = TRUE)
      expect_identical(rownames(ct), names(coef(fit)))
      # HC0 by hand: (J'J)^-1 J' diag(r^2) J (J'J)^-1 on the weighted
      # residual r and its Jacobian J.
      j <- sqrt(fit$weights) * model.matrix(fit)
      r <- sqrt(fit$weights) * residuals(fit)
      bread <- solve(crossprod(j))
      hc0 <- bread %*% crossprod(r * j) %*% bread
      expect_equal(unname(sandwich::sandwich(fit)), unname(hc0),
                   tolerance = 1e-8)
      expect_equal(sandwich::vcovHC(fit, type = "HC0"),
                   sandwich::sandwich(fit))
      hc3 <- sandwich::vcovHC(fit)
      expect_identical(rownames(hc3), names(coef(fit)))
      expect_true(all(diag(hc3) > diag(hc0)))
      expect_equal(sum(hatvalues(fit)), 5, tolerance = 1e-8)
    }),

  list(
    defect = "a coefficient held at 0 made every delta-method error NA",
    check = function() {
      skip_without_tools()
      fit <- inactive_fit()
      # The routine leaves the inactive term second; its lower rate makes
      # it term 1 for the user, and it is fixed, not estimated.
      expect_identical(fit$c[2], 0)
      expect_identical(names(which(is.na(diag(vcov(fit))))),
                       c("lograte1", "term1"))
      dm <- car::deltaMethod(fit, "term2 * exp(lograte2)")
      expect_true(is.finite(dm$SE) && dm$SE > 0)
      expect_true(all(is.na(car::deltaMethod(fit, "term1 + term2")[, -1])))
      ct <- lmtest::coeftest(fit)
      expect_true(all(is.na(ct[c("lograte1", "term1"), 2:4])))
      expect_true(all(is.finite(ct[c("lograte2", "term2"), 2:4])))
      # sandwich leaves the fixed parameters out, as it leaves out the
      # aliased coefficients of lm; coeftest matches by name.
      expect_identical(rownames(sandwich::sandwich(fit)),
                       c("lograte2", "term2"))
      robust <- lmtest::coeftest(fit, vcov. = sandwich::vcovHC)
      expect_identical(rownames(robust), c("lograte2", "term2"))
    }),

  list(
    defect = "na.exclude acted as na.omit",
    check = function() {
      set.seed(3)
      d <- data.frame(x = seq(0.02, 1.2, length.out = 80))
      d$y <- 2 * d$x / (1 + d$x * (exp(0.5) - 1)) + 0.1 +
        rnorm(80, sd = 0.01)
      d$y[c(7, 41)] <- NA
      fit <- wl2_lm(y ~ x, d, c(0, 1), add_constant = TRUE,
                    na.action = na.exclude)
      holes <- which(is.na(residuals(lm(y ~ x, d, na.action = na.exclude))))
      padded <- list(residuals(fit), residuals(fit, "pearson"), fitted(fit),
                     predict(fit), predict(fit, se.fit = TRUE)$se.fit,
                     predict(fit, interval = "confidence")[, "lwr"],
                     augment(fit)$.fitted, augment(fit, data = d)$.resid)
      for (v in padded) {
        expect_length(v, 80L)
        expect_identical(which(is.na(v)), unname(holes))
      }
      expect_identical(augment(fit, data = d)$x, d$x)
      # plot() draws the points fitted.
      pdf(NULL)
      on.exit(dev.off())
      expect_identical(plot(fit), fit)
      omitted <- update(fit, na.action = na.omit)
      expect_length(residuals(omitted), 78L)
      expect_identical(nrow(augment(omitted, data = d)), 78L)
    }),

  list(
    defect = "prediction intervals of a weighted fit assumed weight 1",
    check = function() {
      d <- readme_weighted()
      fit <- weighted_fit(d)
      nd <- data.frame(x = c(0.3, 0.9), sd = c(0.005, 0.05))
      half <- function(p) unname(p[, "upr"] - p[, "fit"])
      se <- predict(fit, nd, se.fit = TRUE)$se.fit
      q <- qt(0.975, df.residual(fit))
      by_hand <- q * sqrt(se^2 + sigma(fit)^2 * nd$sd^2)
      # From newdata's own columns, from a formula, from numbers.
      given <- list(
        predict(fit, nd, interval = "prediction"),
        predict(fit, nd["x"], interval = "prediction",
                weights = ~ 1 / c(0.005, 0.05)^2),
        predict(fit, nd["x"], interval = "prediction",
                weights = 1 / nd$sd^2))
      for (p in given) expect_equal(half(p), by_hand)
      # Without them: weight 1, said aloud (a half-width near 1.9).
      expect_warning(p <- predict(fit, nd["x"], interval = "prediction"),
                     "the new points have no weights.* variables of 1/sd\\^2")
      expect_gt(min(half(p)), 1.5)
      # On its own points the fit's own weights.
      own <- predict(fit, interval = "prediction", se.fit = TRUE)
      expect_equal(half(own$fit),
                   q * sqrt(own$se.fit^2 + sigma(fit)^2 / fit$weights))
      expect_lt(max(half(own$fit)), 0.2)
    }),

  list(
    defect = "a fit at its minimum reported not converged",
    check = function() {
      d <- readme_curves(34)
      term <- function(b) d$x / (1 + d$x * (b - 1))
      first <- wl2_lm(d$x, d$w, d$y[, 34], c(0, 1), add_constant = TRUE)
      cases <- list(
        restart = list(d$y[, 34], first$theta, TRUE),
        exact = list(1.5 * term(exp(-0.5)) * d$w, -0.5, FALSE),
        constant = list(0.3 * d$w, c(0, 1), TRUE))
      for (name in names(cases)) {
        case <- cases[[name]]
        run <- with_warnings(
          wl2_lm(d$x, d$w, case[[1]], case[[2]], add_constant = case[[3]]))
        expect_true(run$value$converged, label = name)
        expect_identical(run$value$iterations, 0L, label = name)
        expect_match(describe_outcome(run$value), "^Converged: ",
                     label = name)
        expect_identical(run$warnings, character(0), label = name)
      }
    }),

  list(
    defect = "a fit that did not converge was told a remedy that cannot help",
    check = function() {
      x <- seq(0.01, 1.2, length.out = 40)
      y <- 2 * x / (1 + x * (exp(0.5) - 1))
      # A stop on the damping limit short of a minimum, as the engine
      # reports it: no tolerance would end it anywhere better.
      stuck <- function() {
        fit <- wl2_lm(x, rep(1, 40), y + sin(9 * x) / 50, 0,
                      control = wl2_control(ftol = 0, xtol = 0))
        expect_identical(fit$stop_code, "damping")
        fit$converged <- FALSE
        warn_fit(fit)
      }
      cases <- list(
        list(stuck, "try other starts", "ftol|xtol"),
        # Five parameters on three points: no search can settle them.
        list(function() {
          wl2_lm(x[1:3], rep(1, 3), y[1:3], c(0, 1), add_constant = TRUE)
        },
             "5 parameters .* but only 3 points .*: use fewer terms",
             "control values|starts"),
        # Weights whose squares leave double precision.
        list(function() wl2_lm(x, rep(1e-170, 40), y, 0.5),
             "the weights are tiny .*rescale 'weight'", "starts|ftol|xtol"))
      for (case in cases) {
        seen <- with_warnings(case[[1]]())$warnings
        told <- grep("did not converge", seen, value = TRUE)
        expect_length(told, 1L)
        expect_match(told, case[[2]])
        expect_no_match(told, case[[3]])
      }
    }),

  list(
    defect = "the lowest cost won even with a pole among the data",
    check = function() {
      d <- readme_curves(19)
      run <- with_warnings(
        wl2_lm(d$x, d$w, d$y[, 19], wl2_starts(3), add_constant = TRUE))
      fit <- run$value
      out <- fit$outcomes
      # Start 2 reaches a lower cost by putting a pole between two grid
      # points; the pole-free fit of the other starts is kept.
      expect_identical(which.min(out$cost), 2L)
      expect_true(out$pole[2L])
      expect_false(fit$pole)
      expect_false(out$pole[fit$best_start])
      expect_identical(fit$cost, min(out$cost[!out$pole]))
      expect_identical(run$warnings, character(0))
    }),

  list(
    defect = "pole and clamp fits of many curves were silent",
    check = function() {
      # Of 4000 such curves fitted with three terms, these two keep a pole
      # or a log-rate past the clamp from every start.
      d <- readme_curves(2938, c(1:3, 1914, 2938))
      many <- wl2_lm_many(d$x, d$w, d$y, wl2_starts(3), add_constant = TRUE)
      expect_identical(many$pole, c(FALSE, FALSE, FALSE, FALSE, TRUE))
      expect_identical(many$clamped, c(FALSE, FALSE, FALSE, TRUE, FALSE))
      df <- as.data.frame(many)
      expect_identical(df$pole, many$pole)
      expect_identical(df$clamped, many$clamped)
      expect_output(print(many), paste0(
        "With an active term's pole in the grid's range: ", sum(many$pole),
        "; with a log-rate past the clamp: ", sum(many$clamped)))
      # Each curve's flags are those of its own fit.
      for (i in 4:5) {
        fit <- suppressWarnings(wl2_curve(many, i))
        expect_identical(c(fit$pole, fit$clamped),
                         c(many$pole[i], many$clamped[i]))
      }
    }),

  list(
    defect = "a log-rate far past the clamp was reported without a word",
    check = function() {
      x <- seq(0.1, 1.2, length.out = 100)
      set.seed(1)
      y <- x / (1 + x * (exp(-0.5) - 1)) + 0.3 + rnorm(100, sd = 0.01)
      run <- with_warnings(wl2_lm(x, rep(1, 100), y, c(0, 3)))
      fit <- run$value
      expect_gt(fit$theta[2], 1000)
      expect_true(fit$clamped)
      expect_true(fit$converged)
      expect_length(run$warnings, 1L)
      expect_match(run$warnings, paste0(
        "log-rate 2 is 1276.*, past the clamp.*add a constant column ",
        "\\(add_constant = TRUE\\)"))
      expect_output(print(fit), "log-rate 2 is 1276.*, past the clamp")
      # The model no longer moves with that log-rate: no covariance.
      expect_warning(s <- summary(fit), "lograte2 not identified")
      expect_output(print(s), "past the clamp")
    }),

  list(
    defect = "every term off blamed the target's sign for a pole",
    check = function() {
      x <- seq(0.01, 1.2, length.out = 100)
      y <- x / (1 + x * (exp(-0.5) - 1))
      cases <- list(
        list(y, -3, paste0("term 1 has its pole x = 1/\\(1 - b\\) = 1.05.* ",
                           "inside the grid's range \\[0.01, 1.2\\]")),
        list(y, c(-3, -2.8), "term 1 has its pole .* and term 2 has its"),
        list(-y, c(0, 1), "check the sign of 'target'"),
        list(0 * y, c(0, 1), "the target is zero at every point"))
      for (case in cases) {
        run <- with_warnings(wl2_lm(x, rep(1, 100), case[[1]],
                                         case[[2]]))
        all_off <- grep("every coefficient is zero", run$warnings,
                        value = TRUE)
        expect_match(all_off, case[[3]])
      }
      weight <- rep(c(1, -1), 50)
      run <- with_warnings(wl2_lm(x, weight, y * abs(weight), 0))
      expect_match(run$warnings, "'weight' is negative at 50 points",
                   all = FALSE)
    }),

  list(
    defect = "terms were not in a stable order",
    check = function() {
      d <- readme_curves(6)
      # From these starts the routine returns the steeper term first.
      many <- wl2_lm_many(d$x, d$w, d$y, c(1, 0), add_constant = TRUE)
      expect_true(all(many$theta[, 1] > many$theta[, 2]))
      cf <- coef(many)
      expect_true(all(cf[, "lograte1"] < cf[, "lograte2"]))
      expect_identical(unname(cf[, c("lograte1", "term1")]),
                       unname(cbind(many$theta[, 2], many$c[, 2])))
      expect_identical(as.data.frame(many)$term1, unname(cf[, "term1"]))
      # The same fit from either order of the starts reads the same; theta
      # keeps the routine's order.
      a <- wl2_lm(d$x, d$w, d$y[, 1], c(1, 0), add_constant = TRUE)
      b <- wl2_lm(d$x, d$w, d$y[, 1], c(0, 1), add_constant = TRUE)
      expect_equal(coef(a), coef(b), tolerance = 1e-6)
      expect_equal(a$theta, rev(b$theta), tolerance = 1e-6)
      expect_identical(coef(a), cf[1, ])
      expect_identical(rownames(vcov(a)), names(coef(a)))
      expect_identical(tidy(a)$estimate, unname(coef(a)))
      # Equal rates (both past the clamp) keep the routine's order.
      expect_identical(Talvo:::term_orders(rbind(c(2, 1, 2), c(NA, 1, 0))),
                       rbind(c(2L, 1L, 3L), c(3L, 2L, 1L)))
    }),

  list(
    defect = "smaller departures from nls, lm and broom",
    check = function() {
      d <- readme_weighted()
      fit <- weighted_fit(d)
      # update() with a new left side.
      expect_identical(coef(update(fit, y2 ~ .)),
                       coef(wl2_lm(y2 ~ x, d, theta0 = wl2_starts(k = 2),
                                   add_constant = TRUE, weights = 1 / sd^2)))
      # nls's order of the unnamed arguments: formula, data, start.
      plain <- wl2_lm(y ~ x, d, c(0, 1), add_constant = TRUE)
      expect_identical(plain$call, quote(wl2_lm(y ~ x, theta0 = c(0, 1),
                                                add_constant = TRUE,
                                                data = d)))
      expect_error(wl2_lm(y ~ x, d, c(0, 1), 2), "in the order of nls")
      expect_error(wl2_lm(d$x, rep(1, 200), d$y, c(0, 1), power = -1),
                   "'power' must be a single whole number >= 0")
      # glance.nls()'s columns.
      gl <- glance(fit)
      expect_identical(names(gl)[1:3], c("sigma", "isConv", "finTol"))
      expect_true(gl$isConv)
      expect_lt(gl$finTol, 1e-4)
      early <- suppressWarnings(update(fit, control = wl2_control(max_iter = 1),
                                       theta0 = c(0, 1)))
      expect_false(glance(early)$isConv)
      expect_gt(glance(early)$finTol, 1e-2)
      # Pearson residuals as residuals.nls() gives them.
      twin <- nls(y ~ c1 * x / (1 + x * (exp(l1) - 1)) +
                    c2 * x / (1 + x * (exp(l2) - 1)) + c0,
                  data = d, weights = 1 / d$sd^2, algorithm = "port",
                  start = as.list(setNames(coef(fit),
                                           c("l1", "l2", "c1", "c2", "c0"))))
      expect_equal(residuals(fit, type = "pearson"),
                   as.vector(residuals(twin, type = "pearson")),
                   tolerance = 1e-5)
      # augment() with the data of a fit made with subset.
      part <- wl2_lm(y ~ x, d, c(0, 1), add_constant = TRUE,
                     subset = x > 0.5)
      aug <- augment(part, data = d)
      expect_identical(aug$x, d$x[d$x > 0.5])
      expect_identical(aug$.resid, residuals(part))
    }),

  list(
    defect = "the layout of many curves: term-major tidy, skipped by index",
    check = function() {
      d <- readme_curves(3)
      y <- d$y
      colnames(y) <- c("a", "b", "c")
      y[5, "b"] <- NA
      many <- wl2_lm_many(d$x, d$w, y, c(0, 1), add_constant = TRUE)
      td <- tidy(many)
      expect_identical(td$curve, rep(c("a", "b", "c"), each = 5L))
      expect_identical(td$estimate[1:5], unname(coef(many)["a", ]))
      expect_identical(many$skipped$curve, "b")
      expect_output(print(many), "Skipped: 1 \\(curve 'b': non-finite")
      expect_error(wl2_curve(many, "b"), "curve 'b' was not fitted")
    }),

  list(
    defect = "print showed a rate for an inactive term",
    check = function() {
      fit <- inactive_fit()
      out <- capture.output(print(fit))
      rates <- out[which(out == "Rates of the active terms:") + 1L]
      expect_identical(trimws(rates), "rate2")
      expect_true("Inactive (coefficient held at 0, so no rate): term1" %in%
                    out)
      expect_identical(unname(summary(fit)$derived["rate1", ]),
                       c(NA_real_, NA_real_))
    }),

  list(
    defect = "a spare term widened a profile interval with a pole fit",
    check = function() {
      fx <- spare_fits()
      # Equal costs; the spare term once came alive at a pole among the
      # data and took [-0.5458, ...] out to -0.5715, warning twice.
      expect_equal(fx$f3$cost, fx$f2$cost, tolerance = 1e-6)
      expect_no_warning(ci3 <- confint(fx$f3, c("lograte1", "term1")))
      ci2 <- confint(fx$f2, c("lograte1", "term1"))
      expect_equal(ci3, ci2, tolerance = 1e-5)
      expect_equal(unname(ci2["lograte1", ]), c(-0.5458, -0.4564),
                   tolerance = 1e-4)
    }),

  list(
    defect = "confint(profile(fit)) had no method",
    check = function() {
      fit <- spare_fits()$f2
      pr <- profile(fit)
      # MASS reads the interval off the profile; it agrees with the root
      # finding of confint(fit) to the spline's accuracy.
      expect_equal(confint(pr), unclass(confint(fit))[, 1:2],
                   tolerance = 1e-3, ignore_attr = TRUE)
      expect_identical(dim(confint(pr, "term1", level = 0.9)), c(1L, 2L))
      expect_identical(confint(pr, "constant")[1L], 0)
    }),

  list(
    defect = "plot() refused graphical parameters; panels drew segments",
    check = function() {
      pdf(NULL)
      on.exit(dev.off())
      fit <- spare_fits()$f2
      expect_silent(plot(fit, pch = 19, col = "red", cex = 2))
      expect_silent(plot(fit, which = c("fitted", "qq", "scale", "grid",
                                        "acf"), pch = 19, id.n = 2))
      expect_silent(plot(profile(fit, "lograte1"), main = "lograte1",
                         col = "red"))
      # The curve on a fine grid with the weight there: constant, or a
      # formula's weight in the grid's variable; else at the data alone.
      expect_true(curve_points(fit)$fine)
      d <- data.frame(x = fit$grid, y = fit$target, w = 1 + fit$grid)
      fw <- wl2_lm(y ~ x, d, c(-0.5, 2), weight = 1 + x)
      at <- curve_points(fw)
      expect_true(at$fine)
      expect_equal(at$weight, 1 + at$grid)
      fv <- wl2_lm(d$x, sample(d$w), d$y, c(-0.5, 2))
      expect_false(curve_points(fv)$fine)
      expect_identical(axis_names(fit), list(grid = "x", target = "y"))
    }),

  list(
    defect = "predict() failed on NA in newdata",
    check = function() {
      fit <- spare_fits()$f2
      nd <- data.frame(x = c(0.5, NA, 1))
      p <- predict(fit, nd)
      expect_identical(is.na(p), c(FALSE, TRUE, FALSE))
      expect_identical(p[c(1, 3)], predict(fit, nd[c(1, 3), , drop = FALSE]))
      b <- predict(fit, nd, interval = "confidence", se.fit = TRUE)
      expect_identical(is.na(b$fit[, "lwr"]), c(FALSE, TRUE, FALSE))
      expect_identical(is.na(b$se.fit), c(FALSE, TRUE, FALSE))
    }),

  list(
    defect = "compact inputs were expanded before the memory guard",
    check = function() {
      # length() of these does not expand them; any value read would take
      # 8 GB (3.2 GB for the starts), which the guards refuse from the
      # lengths alone, at once: an expansion first would take seconds and
      # gigabytes, or fail in R's allocator.
      big <- as.double(seq_len(1e9))
      long <- data.frame(x = big, y = big, id = big)
      fit <- spare_fits()$f2
      x <- fit$grid
      starts <- structure(as.double(seq_len(4e8)), dim = c(1L, 1L, 4e8))
      raw_control <- c(1e-8, 1e-8, 100, 100)
      points <- "of 1000000000 points needs about"
      cases <- list(
        list(quote(wl2_lm(big, big, big, 0.5)), paste("a fit", points)),
        list(quote(wl2_lm(big, big, big, 0.5, weights = big)),
             paste("a fit", points)),
        list(quote(wl2_lm(y ~ x, long, 0.5)), paste("a fit", points)),
        list(quote(wl2_lm(big, big, big, k = 2)), paste("a fit", points)),
        list(quote(wl2_lm_many(big, big, big, 0.1)),
             paste("a fit of many curves", points)),
        list(quote(wl2_lm_many(y ~ x | id, data = long, theta0 = 0.1)),
             paste("a fit of many curves", points)),
        list(quote(wl2_lm_global(big, big, big, 0.1)),
             paste("a global fit", points)),
        list(quote(wl2_lm_global(y ~ x | id, data = long, theta0 = 0.1)),
             paste("a global fit", points)),
        list(quote(wl2_spectrum(big, big, big)),
             paste("the rate spectrum", points)),
        list(quote(wl2_spectrum(y ~ x, long)),
             paste("the rate spectrum", points)),
        list(quote(predict(fit, grid = big, weight = big)),
             "predicting at 1000000000 points"),
        list(quote(predict(fit, long, interval = "prediction",
                           weights = big)),
             "predicting at 1000000000 points"),
        list(quote(wl2_starts(2, n = 1e9)), "1000000000 starts"),
        list(quote(.Call("talvo_wl2_profile", x, fit$weight, fit$target,
                         0.5, spec_for(1, control = raw_control), 1L, big,
                         PACKAGE = "Talvo")),
             "a profile of 1000000000 fits of 60 points needs about"),
        # The per-start records of the batch and fit routines, 4e8 of them.
        list(quote(wl2_lm_many(x, fit$weight, fit$target, starts,
                               per_curve = TRUE)),
             "a fit of many curves of 60 points from 400000000 starts"),
        list(quote(wl2_lm(y ~ x, data.frame(x = x, y = fit$target),
                          theta0 = structure(starts, dim = c(4e8, 1L)))),
             "a fit of 60 points from 400000000 starts"),
        list(quote(.Call("talvo_wl2_fit", x, fit$weight, fit$target, starts,
                         spec_for(1, control = raw_control),
                         PACKAGE = "Talvo")),
             "a fit of 60 points and 1 parameters from 400000000 starts"),
        list(quote(.Call("talvo_wl2_batch", x, fit$weight, fit$target,
                         starts, spec_for(1, control = raw_control), NULL,
                         FALSE, PACKAGE = "Talvo")),
             "a fit of 60 points and 1 parameters from 400000000 starts"))
      for (case in cases) {
        took <- system.time(
          expect_error(eval(case[[1L]]),
                       paste0(case[[2L]], ".* GB, more than 80% of"),
                       label = deparse1(case[[1L]]))
        )[["elapsed"]]
        expect_lt(took, 10, label = deparse1(case[[1L]]))
      }
    }),

  list(
    defect = "a pole on a grid point was blamed on the shape's overflow",
    check = function() {
      # The pole x = 1/(1 - 0.5) = 2 of a log-rate log(0.5), and of the
      # shape factor at logit 0, is the last grid point.
      x <- seq(0.25, 2, by = 0.25)
      y <- x / (1 + x * (exp(1) - 1))
      term <- paste0("a term's pole \\(term 1's, x = 1/\\(1 - b\\) = 2, ",
                     "grid point 8\\)")
      shape <- paste0("the shape factor's pole \\(x = 1/\\(1 - a\\) = 2, ",
                      "grid point 8\\)")
      cases <- list(
        list(log(0.5), 0L, paste0("sits on ", term, ", .*larger log-rates")),
        list(c(2, log(0.5)), 3L, paste0("sits on ", term, ", ")),
        list(c(0, 1), 3L, paste0("sits on ", shape, ", .*larger shape logit")))
      for (case in cases) {
        run <- with_warnings(wl2_lm(x, rep(1, 8), y, case[[1]],
                                    power = case[[2]]))
        expect_length(run$warnings, 1L)
        expect_match(run$warnings, paste0("not finite .*", case[[3]]))
        expect_no_match(run$warnings, "overflows")
        # The batch says the same of each curve.
        many <- wl2_lm_many(x, rep(1, 8), cbind(y, 2 * y), case[[1]],
                            power = case[[2]])
        expect_match(many$stop_message, paste0("^the cost is NaN: .*",
                                               case[[3]]))
      }
    }),

  list(
    defect = "huge weights were told to check the target's sign",
    check = function() {
      x <- seq(0.01, 1.2, length.out = 40)
      y <- 2 * x / (1 + x * (exp(0.5) - 1))
      run <- with_warnings(wl2_lm(x, rep(1e160, 40), y, 0.5))
      expect_length(run$warnings, 1L)
      expect_match(run$warnings, paste0(
        "the weights are huge \\(the largest is 1e\\+160\\).*rescale ",
        "'weight'"))
    }),

  list(
    defect = "damaged dims got R's internal messages",
    check = function() {
      x <- seq(0.25, 2, by = 0.25)
      y <- x / (1 + x * (exp(1) - 1))
      starts <- matrix(c(0.5, 1, 0.2, 1.5, 2, 0.1), 2)
      curves <- cbind(y, y, y)
      for (d in list(c(-1L, 3L), c(4L, 3L), c(8L, 2L))) {
        bad <- list(theta0 = damage_dim(starts, d),
                    targets = damage_dim(curves, d))
        cases <- list(
          theta0 = quote(wl2_lm(x, rep(1, 8), y, bad$theta0)),
          theta0 = quote(wl2_lm_many(x, rep(1, 8), curves, bad$theta0)),
          theta0 = quote(wl2_lm_many(x, rep(1, 8), curves[, 1:2],
                                     bad$theta0, per_curve = TRUE)),
          targets = quote(wl2_lm_many(x, rep(1, 8), bad$targets, 0.5)))
        for (i in seq_along(cases)) {
          expect_error(eval(cases[[i]]), paste0(
            "^'", names(cases)[i], "' has damaged dimensions \\(",
            d[1L], " x ", d[2L], " for ", length(bad[[names(cases)[i]]]),
            " values\\)"), label = deparse1(cases[[i]]))
        }
      }
    }),

  list(
    defect = "a bootstrap too large for memory failed in R's allocator",
    check = function() {
      fit <- spare_fits()$f2
      expect_error(wl2_boot(fit, R = 1e9), paste0(
        "a bootstrap of 1000000000 replicates needs about .* GB, more ",
        "than 80% of"))
    }),

  list(
    defect = "a swap of weight and weights passed without a word",
    check = function() {
      d <- Puromycin[Puromycin$state == "treated", ]
      # The swap fits another model, which warns of its own troubles.
      model <- suppressWarnings(wl2_lm(rate ~ conc, d, 1, weight = conc))
      stats <- wl2_lm(rate ~ conc, d, 1, weights = conc)
      conc <- "conc (from 0.02 to 1.1)"
      expect_true(paste("Model weight (multiplies the model):", conc) %in%
                    capture.output(print(model)))
      out <- capture.output(print(summary(stats)))
      expect_true(all(c(
        "Model weight (multiplies the model): none (all 1)",
        paste("Statistical weights (of the squared residuals):", conc)
      ) %in% out))
    })
)

for (edge in edges) {
  test_that(edge$defect, {
    edge$check()
  })
}
