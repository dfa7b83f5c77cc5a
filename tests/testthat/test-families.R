# The term families: every entry point for each family, the refits of an
# exponential fit (each one fits the exponential model, none falls back to
# the rational one), and decays fitted by independent tools.

# A curve of the family, two terms and a constant, with a little noise.
family_curve <- function(family, n = 60, seed = 1, noise = 0.01) {
  set.seed(seed)
  if (family == "rational") {
    x <- seq(0.02, 1.2, length.out = n)
    y <- 1.5 * term(x, -0.7) + 0.6 * term(x, 2.2) + 0.1
    start <- c(-0.3, 1.8)
  } else {
    x <- seq(0, 5, length.out = n)
    y <- 2 * exp(-0.5 * x) + exp(-4 * x) + 0.1
    start <- c(0, 1)
  }
  list(x = x, w = rep(1, n), y = y + rnorm(n, sd = noise), start = start,
       family = family)
}

# Curves of the family sharing its rates, each with its own amplitudes.
family_curves <- function(family, curves = 4, n = 40, seed = 2) {
  set.seed(seed)
  d <- family_curve(family, n)
  basis <- if (family == "rational") {
    cbind(term(d$x, -0.7), term(d$x, 2.2))
  } else {
    cbind(exp(-0.5 * d$x), exp(-4 * d$x))
  }
  amp <- matrix(runif(2 * curves, 0.5, 2), 2)
  d$y <- basis %*% amp + 0.1 + rnorm(n * curves, sd = 0.01)
  d$long <- data.frame(y = as.vector(d$y), x = rep(d$x, curves),
                       id = rep(seq_len(curves), each = n))
  d
}

# The model's half residual sum of squares at (theta, c) on the rows of
# the data rule, by the engine's model of `spec`.
model_cost <- function(grid, weight, target, weights, theta, c, spec) {
  rows <- fit_rows(grid, weight, target, weights)
  fitted <- wl2_model_values(rows$grid, rows$weight, theta, c, spec)$fitted
  sum((rows$target - fitted)^2) / 2
}

# The same at theta with the coefficients of each curve the best
# nonnegative ones (an independent NNLS), summed over the curves.
projected_cost <- function(grid, weight, targets, theta, spec) {
  design <- wl2_model_values(grid, weight, theta, rep(0, spec_p(spec)),
                             spec)$design
  targets <- as.matrix(targets)
  sum(vapply(seq_len(ncol(targets)), function(i) {
    sum(nnls::nnls(design, targets[, i])$residuals^2) / 2
  }, 0))
}

# The rational model of the same layout.
as_rational <- function(spec) spec_update(spec, family = "rational")

# Every text a result prints.
printed <- function(x) {
  paste(c(utils::capture.output(print(x)),
          if (inherits(x, c("wl2_fit", "wl2_global"))) {
            utils::capture.output(print(summary(x)))
          }), collapse = "\n")
}

test_that("every entry point fits and reports each family", {
  for (family in family_names()) {
    d <- family_curve(family)
    many <- family_curves(family)
    data <- data.frame(x = d$x, y = d$y, w = 1 + d$x / 10)
    other <- setdiff(family_names(), family)
    results <- list(
      vectors = wl2_lm(d$x, d$w, d$y, d$start, add_constant = TRUE,
                       family = family),
      vectors_k = wl2_lm(d$x, d$w, d$y, k = 2, add_constant = TRUE,
                         family = family),
      formula_k = wl2_lm(y ~ x, data, k = 2, add_constant = TRUE,
                         weights = w, family = family),
      formula_start = wl2_lm(y ~ x, data, d$start, add_constant = TRUE,
                             family = family),
      starts = wl2_lm(d$x, d$w, d$y,
                      wl2_starts(2, n = 4, family = family),
                      add_constant = TRUE, family = family),
      shaped = suppressWarnings(wl2_lm(d$x, d$w, d$y, c(0.5, d$start),
                                       power = 1L, family = family)),
      fixed = wl2_lm(d$x, d$w, d$y, d$start, add_constant = TRUE,
                     fixed = c(lograte1 = d$start[1L]), family = family),
      bounded = wl2_lm(d$x, d$w, d$y, d$start, add_constant = TRUE,
                       upper = c(lograte2 = d$start[2L] + 0.5),
                       family = family),
      many = wl2_lm_many(many$x, many$w, many$y, d$start, add_constant = TRUE,
                         family = family),
      many_k = wl2_lm_many(many$x, many$w, many$y, k = 2, add_constant = TRUE,
                           family = family),
      many_long = wl2_lm_many(y ~ x | id, data = many$long, k = 2,
                              add_constant = TRUE, family = family),
      global = wl2_lm_global(many$x, many$w, many$y, d$start,
                             add_constant = TRUE, family = family),
      global_k = wl2_lm_global(many$x, many$w, many$y, k = 2,
                               add_constant = TRUE, family = family),
      global_long = wl2_lm_global(y ~ x | id, data = many$long,
                                  theta0 = d$start, add_constant = TRUE,
                                  family = family),
      spectrum = wl2_spectrum(d$x, d$w, d$y, add_constant = TRUE, k = 2,
                              family = family))
    results$curve <- wl2_curve(results$many, 2)
    groups <- wl2_lm_global(many$x, many$w, many$y, d$start,
                            add_constant = TRUE, groups = c(1, 1, 2, 2),
                            family = family)
    results <- c(results, groups$fits)
    for (name in names(results)) {
      r <- results[[name]]
      info <- paste(family, name)
      expect_identical(r$spec$family, family, info = info)
      if (!inherits(r, "wl2_spectrum") && name != "shaped") {
        expect_true(all(r$converged %in% TRUE), info = info)
      }
      text <- printed(r)
      expect_match(text, spec_family(r$spec)$text[["term"]], fixed = TRUE,
                   info = info)
      expect_no_match(text, term_family(other)$text[["term"]], fixed = TRUE,
                      info = info)
      if (!term_family(family)$has_pole && !has_shape(r$spec$power)) {
        expect_no_match(text, "pole", info = info)
      }
    }
    fit <- results$vectors
    # The curve's rates found by each way in.
    for (name in c("vectors_k", "formula_start", "starts")) {
      expect_equal(exp(coef(results[[name]])[1:2]), exp(coef(fit)[1:2]),
                   tolerance = 0.1, info = paste(family, name))
    }
    expect_equal(unname(sort(results$spectrum$starts[1L, ])),
                 unname(coef(fit)[1:2]),
                 tolerance = 0.5, info = family)
    expect_identical(results$fixed$model$status[1L], "fixed")
    # The methods of a fit, each on the family's model.
    expect_true(all(is.finite(confint(fit))))
    expect_true(all(is.finite(confint(fit, method = "wald"))))
    one <- wl2_lm(d$x, d$w, d$y, d$start[2L], add_constant = TRUE,
                  family = family)
    expect_lt(anova(one, fit)[2L, "Pr(>F)"], 1e-3)
    at <- seq(min(d$x), max(d$x), length.out = 7)
    p <- predict(fit, grid = at, weight = rep(1, 7), interval = "prediction")
    expect_true(all(p[, "lwr"] < p[, "fit"] & p[, "fit"] < p[, "upr"]))
    expect_equal(p[, "fit"], fit_model_values(fit, at, rep(1, 7))$fitted)
    delta <- wl2_delta(fit, "rate1 + rate2")
    expect_equal(delta$estimate, sum(fit$rates), tolerance = 1e-12)
    expect_identical(nrow(tidy(fit, conf.int = TRUE)), 5L)
    expect_identical(glance(fit)$nobs, 60L)
    expect_identical(nrow(augment(fit)), 60L)
    boot <- wl2_boot(fit, R = 30L, seed = 1)
    expect_identical(boot$fit$spec$family, family)
    expect_gt(mean(boot$converged), 0.9)
    sel <- wl2_select(fit, k = 1:2, constant = TRUE)
    expect_identical(sel$table$k[sel$chosen], 2L)
    grDevices::pdf(NULL)
    expect_silent(plot(fit))
    expect_silent(plot(results$spectrum))
    expect_silent(plot(results$global))
    grDevices::dev.off()
  }
})

test_that("held values and bounds are checked against the family's clamp", {
  for (family in family_names()) {
    d <- family_curve(family)
    clamp <- term_family(family)$clamp
    for (arg in c("fixed", "upper")) {
      args <- list(d$x, d$w, d$y, d$start, family = family)
      args[[arg]] <- c(lograte2 = clamp[2L] + 1)
      expect_error(do.call(wl2_lm, args),
                   paste0("outside \\[", clamp[1L], ", ", clamp[2L], "\\]"),
                   info = paste(family, arg))
      args[[arg]] <- c(lograte2 = clamp[2L])
      expect_s3_class(suppressWarnings(do.call(wl2_lm, args)), "wl2_fit")
    }
  }
  expect_error(wl2_lm(1:3 / 3, rep(1, 3), 1:3, 0, family = "pade"),
               "'family' must be the name of a term family")
  expect_error(wl2_lm_many(1:3 / 3, rep(1, 3), cbind(1:3), 0, family = NA),
               "'family'")
})

# Every specification within x.
specs_of <- function(x) {
  if (inherits(x, "wl2_spec")) return(list(x))
  if (is.list(x)) return(do.call(c, lapply(unname(x), specs_of)))
  list()
}

# A fit of the exponential model: its cost is that model's at its own
# parameters, and not the rational model's.
expect_exponential_cost <- function(at, spec, cost, info = NULL) {
  expect_identical(spec$family, "exponential", info = info)
  own <- do.call(model_cost, c(at, list(spec)))
  expect_equal(cost, own, tolerance = 1e-8, info = info)
  rational <- do.call(model_cost, c(at, list(as_rational(spec))))
  expect_gt(abs(rational - own), 1e-3 * own)
}

expect_fit_cost <- function(f) {
  expect_exponential_cost(list(f$grid, f$weight, f$target, f$weights,
                               f$theta, f$c), f$spec, f$cost)
}

# What a batch job refitted: the specifications it hands the routines, and
# for fits of curves the cost of its first units on their own data.
check_job <- function(job, out) {
  for (s in specs_of(job$args)) {
    expect_identical(s$family, "exponential", info = job$label)
  }
  if (identical(job$work, batch_curves)) {
    units <- seq_len(min(job$n, 5L))
    data <- job$cut(c(1L, max(units)))
    column <- function(v, i) if (is.matrix(v)) v[, i] else v
    for (i in units) {
      at <- list(column(data$grid, i), column(data$weight, i),
                 data$targets[, i], column(data$weights, i), out$theta[i, ],
                 out$c[i, ])
      expect_exponential_cost(at, job$args$spec, out$cost[i], job$label)
    }
  }
  if (identical(job$work, select_work)) {
    for (f in out$fit) expect_fit_cost(f)
  }
}

test_that("every refit of an exponential fit fits the exponential model", {
  # Every batch job is checked as it ends; a refit of the rational model
  # would show in the cost of its units or in the specification it hands
  # the routines.
  seen <- new.env()
  seen$jobs <- character()
  run_jobs <- batch_run
  local_replacement("batch_run", function(job, ...) {
    out <- run_jobs(job, ...)
    seen$jobs <- c(seen$jobs, job$label)
    check_job(job, out)
    out
  })

  d <- family_curve("exponential")
  fit <- wl2_lm(d$x, d$w, d$y, d$start, add_constant = TRUE,
                family = "exponential")
  for (type in c("residual", "wild", "case")) {
    b <- wl2_boot(fit, R = 20L, type = type, seed = 3)
    expect_false(anyNA(b$t))
  }
  # The profile's points: the cost at each is the exponential model's.
  pr <- profile(fit, which = c("lograte1", "term2"))
  for (name in names(pr)) {
    for (r in c(1L, nrow(pr[[name]]))) {
      pars <- pr[[name]]$par.vals[r, ]
      raw <- numeric(length(pars))
      raw[fit$model$index] <- pars
      m <- length(fit$theta)
      cost <- fit$cost + (pr[[name]]$tau[r] * sigma(fit))^2 / 2
      expect_equal(model_cost(d$x, d$w, d$y, NULL, raw[seq_len(m)],
                              raw[-seq_len(m)], fit$spec), cost,
                   tolerance = 1e-8)
    }
  }
  expect_true(all(is.finite(confint(fit))))
  sel <- wl2_select(fit, k = 1:2, constant = c(FALSE, TRUE))
  for (f in sel$fits) expect_fit_cost(f)
  small <- wl2_lm(d$x, d$w, d$y, 0, add_constant = TRUE,
                  family = "exponential")
  expect_lt(anova(small, fit, test = "boot", R = 19L, seed = 1)[2L, 6L],
            0.1)

  many <- family_curves("exponential")
  batch <- wl2_lm_many(many$x, many$w, many$y, d$start, add_constant = TRUE,
                       family = "exponential")
  expect_fit_cost(wl2_curve(batch, 3))
  long <- wl2_lm_many(y ~ x | id, data = many$long, k = 2,
                      add_constant = TRUE, family = "exponential")
  expect_fit_cost(wl2_curve(long, 2))

  g <- wl2_lm_global(many$x, many$w, many$y, d$start, add_constant = TRUE,
                     family = "exponential")
  gb <- wl2_boot(g, R = 10L, seed = 2)
  # The replicates' costs at their shared rates, each curve's
  # coefficients the best nonnegative ones.
  expect_false(anyNA(gb$t))
  gp <- profile(g, which = "lograte2")
  for (r in c(1L, nrow(gp$lograte2))) {
    theta <- gp$lograte2$par.vals[r, ][order(global_theta_index(g))]
    cost <- g$cost + (gp$lograte2$tau[r] * sigma(g))^2 / 2
    expect_equal(projected_cost(many$x, many$w, many$y, theta, g$spec), cost,
                 tolerance = 1e-7)
  }
  expect_true(all(is.finite(confint(g))))
  separate <- wl2_lm_many(many$x, many$w, many$y, d$start, add_constant = TRUE,
                          family = "exponential")
  expect_gt(anova(g, separate, test = "boot", R = 9L, seed = 1)[2L, 6L], 0)
  groups <- wl2_lm_global(many$x, many$w, many$y, d$start, add_constant = TRUE,
                          groups = c(1, 1, 2, 2), family = "exponential")
  for (f in groups$fits) expect_identical(f$spec$family, "exponential")

  expect_setequal(unique(seen$jobs), c(
    "wl2_boot", "wl2_boot-jackknife", "wl2_select", "anova-boot",
    "wl2_lm_many", "wl2_boot-global", "wl2_boot-global-jackknife",
    "anova-global-boot", "wl2_lm_global"))
})

test_that("decays agree with nls (port, nonnegative amplitudes)", {
  cases <- list(
    list(rates = c(0.5, 4), amps = c(2, 1), constant = 0.1),
    list(rates = c(0.2, 1.5), amps = c(1, 3), constant = 0),
    list(rates = c(0.8, 8), amps = c(0.5, 2), constant = 0.3))
  for (case in cases) {
    set.seed(11)
    x <- seq(0, 6, length.out = 80)
    y <- case$amps[1] * exp(-case$rates[1] * x) +
      case$amps[2] * exp(-case$rates[2] * x) + case$constant +
      rnorm(80, sd = 0.005)
    fit <- wl2_lm(x, rep(1, 80), y, k = 2, add_constant = TRUE,
                  family = "exponential", control = wl2_control(ftol = 1e-14))
    ref <- stats::nls(
      y ~ a1 * exp(-exp(l1) * x) + a2 * exp(-exp(l2) * x) + a0,
      start = list(l1 = log(case$rates[1]) + 0.2,
                   l2 = log(case$rates[2]) - 0.2, a1 = 1, a2 = 1, a0 = 0.1),
      algorithm = "port", lower = c(-Inf, -Inf, 0, 0, 0),
      control = stats::nls.control(tol = 1e-10))
    r <- stats::coef(ref)
    expect_equal(unname(coef(fit)),
                 unname(r[c("l1", "l2", "a1", "a2", "a0")]), tolerance = 1e-5)
    expect_equal(fit$cost, stats::deviance(ref) / 2, tolerance = 1e-8)
    # Where every parameter is inside its bounds, the same standard errors;
    # a constant at 0 is not estimated here (NA) but is by nls.
    if (case$constant > 0) {
      expect_equal(unname(sqrt(diag(vcov(fit)))),
                   unname(sqrt(diag(stats::vcov(ref)))), tolerance = 1e-4)
    } else {
      expect_identical(fit$model$status[5L], "at_bound")
    }
  }
})

test_that("two decays are SSbiexp's model, self-start and all", {
  # A1 exp(-exp(lrc1) x) + A2 exp(-exp(lrc2) x), the fast term first.
  data <- datasets::Indometh[datasets::Indometh$Subject == 1, ]
  ref <- stats::nls(conc ~ SSbiexp(time, A1, lrc1, A2, lrc2), data = data)
  fit <- wl2_lm(conc ~ time, data, k = 2, family = "exponential")
  r <- stats::coef(ref)
  expect_equal(unname(coef(fit)),
               unname(r[c("lrc2", "lrc1", "A2", "A1")]), tolerance = 1e-5)
  expect_equal(fit$cost, stats::deviance(ref) / 2, tolerance = 1e-7)
  expect_equal(unname(confint(fit, method = "wald")[1:2, ]),
               unname(cbind(r[c("lrc2", "lrc1")], r[c("lrc2", "lrc1")]) +
                        outer(sqrt(diag(stats::vcov(ref)))[c(4, 2)],
                              c(-1, 1) * stats::qt(0.975, 7))),
               tolerance = 1e-4)
})

test_that("the decays' spectrum spans the grid's own time scales", {
  for (scale in c(1e-3, 1, 1e4)) {
    x <- seq(0, 5, length.out = 60) * scale
    y <- 2 * exp(-0.5 * x / scale) + exp(-4 * x / scale)
    sp <- wl2_spectrum(x, rep(1, 60), y, k = 2, family = "exponential")
    # Rates from where a decay is flat over the grid to where it has died
    # out by the grid's second point, in the grid's unit.
    expect_gt(min(sp$lograte), log(0.01 / (5 * scale)))
    expect_lt(max(sp$lograte), log(30 * 59 / (5 * scale)))
    expect_equal(unname(sort(sp$starts[1L, ])), log(c(0.5, 4) / scale),
                 tolerance = 0.1, info = scale)
  }
})
