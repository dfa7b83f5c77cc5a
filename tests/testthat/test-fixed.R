# Fixed parameters: fixed = c(lograte2 = 1.2) holds a log-rate, the shape
# logit or the constant's coefficient exactly, and everything downstream
# counts only what is estimated.

# Two terms and a little noise; the second rate is known from elsewhere.
fixed_fixture <- local({
  set.seed(26)
  x <- seq(0.05, 3, length.out = 40)
  y <- 2 * term(x, 0.3) + 1.5 * term(x, 2) + 0.2 +
    stats::rnorm(40, sd = 0.01)
  list(x = x, w = rep(1, 40), y = y)
})

# The independent fit with the held values in place: a one-dimensional
# search over the one free entry of theta, the coefficients by nnls at each
# value (a held coefficient's part subtracted from the target first).
reference_fit <- function(d, free_range, columns, held_part = 0) {
  cost <- function(v) {
    a <- columns(v)
    0.5 * nnls::nnls(a, d$y - held_part)$deviance
  }
  best <- stats::optimize(cost, free_range, tol = 1e-10)
  list(theta = best$minimum, cost = best$objective)
}

test_that("a held parameter is exact and the rest is the independent fit's", {
  skip_if_not_installed("nnls")
  d <- fixed_fixture
  x <- d$x
  shape_col <- function(logit) (x / (1 + x * (plogis(logit) - 1)))
  cases <- list(
    "a log-rate" = list(
      args = list(theta0 = c(0, 1.5), add_constant = TRUE,
                  fixed = c(lograte2 = 1.8)),
      free = 1L, range = c(-1, 1.5),
      columns = function(v) cbind(term(x, v), term(x, 1.8), 1)),
    "the constant's coefficient" = list(
      args = list(theta0 = c(0, 1.5), add_constant = TRUE,
                  fixed = c(constant = 0.25, lograte1 = 0.3)),
      free = 2L, range = c(1, 3), held_part = 0.25,
      columns = function(v) cbind(term(x, 0.3), term(x, v))),
    "the shape logit" = list(
      y = 2 * term(x, 1) * shape_col(1.5) + d$y - stats::fitted(
        stats::lm(d$y ~ term(x, 0.3) + term(x, 2))),
      args = list(theta0 = c(0, 0.5), power = 1L,
                  fixed = c(logit_shape = 1.4)),
      free = 2L, range = c(-1, 3),
      columns = function(v) cbind(term(x, v) * shape_col(1.4))))
  for (name in names(cases)) {
    case <- cases[[name]]
    d <- fixed_fixture
    if (!is.null(case$y)) d$y <- case$y
    fit <- suppressWarnings(do.call(wl2_lm, c(list(x, d$w, d$y), case$args)))
    ref <- reference_fit(d, case$range, case$columns,
                         if (is.null(case$held_part)) 0 else case$held_part)
    held <- case$args$fixed
    on_theta <- names(held) != "constant"
    index <- match(names(held)[on_theta], Talvo:::spec_theta_names(fit$spec))
    expect_identical(fit$theta[index], unname(held[on_theta]), info = name)
    if (any(!on_theta)) {
      expect_identical(fit$c[length(fit$c)], unname(held[!on_theta]),
                       info = name)
    }
    expect_equal(fit$theta[case$free], ref$theta, tolerance = 1e-5,
                 info = name)
    expect_equal(fit$cost, ref$cost, tolerance = 1e-7, info = name)
    fixed_names <- coef(fit)[fit$model$status == "fixed"]
    expect_setequal(unname(fixed_names), unname(held))
  }
})

test_that("only the estimated parameters count", {
  d <- fixed_fixture
  free <- wl2_lm(d$x, d$w, d$y, c(0, 1.5), add_constant = TRUE)
  held <- wl2_lm(d$x, d$w, d$y, c(0, 1.5), add_constant = TRUE,
                 fixed = c(lograte2 = 1.8, constant = 0.2))
  status <- held$model$status
  names(status) <- held$model$names
  expect_identical(unname(status[c("lograte2", "constant")]),
                   c("fixed", "fixed"))
  expect_identical(sum(held$model$estimated), 3L)
  expect_equal(df.residual(held), df.residual(free) + 2)
  expect_identical(attr(logLik(held), "df"), attr(logLik(free), "df") - 2L)
  v <- vcov(held)
  expect_identical(dim(v), c(5L, 5L))
  expect_true(all(is.na(v[status == "fixed", ])))
  expect_true(all(is.finite(v[status == "estimated", status == "estimated"])))
  # The covariance of the rest is that of the model in which the held ones
  # are constants: the free log-rate's and coefficients' Jacobian alone.
  j <- Talvo:::residual_jacobian(held)
  expect_identical(ncol(j), 3L)
  expect_equal(v[status == "estimated", status == "estimated"],
               sigma(held)^2 * solve(crossprod(j)), tolerance = 1e-6,
               ignore_attr = TRUE)
  expect_identical(wald <- confint(held, method = "wald")[
    c("lograte2", "constant"), ], matrix(NA_real_, 2, 2,
                                         dimnames = dimnames(wald)))
})

test_that("fixed is read by name in both forms, and refused when wrong", {
  d <- fixed_fixture
  vec <- wl2_lm(d$x, d$w, d$y, c(0, 1.5), fixed = c(lograte1 = 0.3))
  form <- wl2_lm(y ~ x, data = data.frame(x = d$x, y = d$y), weight = d$w,
                 theta0 = c(0, 1.5), fixed = c(lograte1 = 0.3))
  expect_identical(form$theta, vec$theta)
  expect_identical(form$model$status, vec$model$status)
  bad <- list(
    list(c(lograte3 = 1), "'fixed' names lograte3, not a parameter"),
    list(c(lograte1 = NA_real_), "'fixed' holds NA for lograte1"),
    list(c(lograte1 = Inf), "'fixed' must hold finite values"),
    list(c(lograte1 = 1, lograte1 = 2), "names lograte1 more than once"),
    list(c(1), "'fixed' must be a named numeric vector"),
    list("lograte1", "'fixed' must be a named numeric vector"),
    list(c(lograte1 = 61), "'fixed' puts lograte1 at 61, outside \\[-5, 60\\]"),
    list(c(term1 = -1), "'fixed' holds a coefficient below 0"),
    list(c(term1 = 1, term2 = 1), "at most one coefficient"))
  for (b in bad) {
    expect_error(wl2_lm(d$x, d$w, d$y, c(0, 1.5), fixed = b[[1]]), b[[2]],
                 info = b[[2]])
  }
  expect_error(wl2_lm(d$x, d$w, d$y, c(0, 1), power = 1L,
                      fixed = c(logit_shape = 41)),
               "'fixed' puts logit_shape at 41, outside \\[-40, 40\\]")
})

test_that("the fit routine refuses malformed constraints, naming them", {
  d <- fixed_fixture
  call <- function(cons, theta = c(0, 1.5)) {
    .Call("talvo_wl2_fit", d$x, d$w, d$y, one_start(theta),
          spec_for(2, constraints = cons), PACKAGE = "Talvo")
  }
  free <- .Call("talvo_wl2_fit", d$x, d$w, d$y, one_start(c(0, 1.5)),
                spec_for(2), PACKAGE = "Talvo")
  expect_identical(call(NULL), free)
  expect_identical(call(list(fixed = c(NA_real_, NaN))), free)
  held <- call(list(fixed = c(NA, 1.8)))
  expect_identical(held$theta[2], 1.8)
  bad <- list(
    list(list(fixed = 1),
         "'spec\\$constraints\\$fixed' must be NULL or a double"),
    list(list(fixed = c(NA, Inf)), "theta\\[2\\] at inf"),
    list(list(fixed_c = c(-1, NA)), "c\\[1\\] at -1"),
    list(list(fixed_c = c(1, 1)), "at most one coefficient"),
    list(list(lower = c(0, NA)), "bounds must not be NA"),
    list(list(lower = c(1, -Inf), upper = c(0, Inf)), "lower <= upper"),
    list(list(fixed = c(2, NA), upper = c(1, Inf)), "outside its bounds"),
    list(list(what = 1), "unknown field 'what'"),
    list(list(fixed = c(NA, 1), fixed = c(1, NA)), "the field 'fixed' twice"),
    list(1, "'spec\\$constraints' must be a named list"))
  for (b in bad) expect_error(call(b[[1]]), b[[2]], info = b[[2]])
})

test_that("profiles refit only what was estimated, holding the rest", {
  d <- fixed_fixture
  held <- wl2_lm(d$x, d$w, d$y, c(0, 1.5), add_constant = TRUE,
                 fixed = c(lograte2 = 1.8, constant = 0.2))
  pr <- profile(held)
  expect_setequal(names(pr), c("lograte1", "term1", "term2"))
  for (name in names(pr)) {
    vals <- pr[[name]]$par.vals
    expect_true(all(vals[, "lograte2"] == 1.8), info = name)
    expect_true(all(vals[, "constant"] == 0.2), info = name)
    expect_gt(max(abs(pr[[name]]$tau)), 2, label = name)
  }
  expect_error(profile(held, which = "constant"), "held fixed by the fit")
  ci <- confint(held)
  expect_true(all(is.na(ci[c("lograte2", "constant"), ])))
  expect_true(all(is.finite(ci[c("lograte1", "term1", "term2"), ])))
  # The interval of the free log-rate from the profile of the held fit is
  # the one of a fit in which the constant's part is taken off the target
  # and the second rate is a given column: the same problem.
  bare <- wl2_lm(d$x, d$w, d$y - 0.2, c(0, 1.5), fixed = c(lograte2 = 1.8))
  expect_equal(confint(held, "lograte1"), confint(bare, "lograte1"),
               tolerance = 1e-6)
})

test_that("the bootstrap, anova and selection count only what is estimated", {
  d <- fixed_fixture
  held <- wl2_lm(d$x, d$w, d$y, c(0, 1.5), add_constant = TRUE,
                 fixed = c(lograte2 = 1.8))
  free <- wl2_lm(d$x, d$w, d$y, c(0, 1.5), add_constant = TRUE)
  b <- wl2_boot(held, R = 30, seed = 1)
  expect_true(all(b$t[, "lograte2"] == 1.8))
  ci <- confint(b, level = 0.8)
  expect_true(all(is.na(ci["lograte2", ])))
  expect_true(all(is.finite(ci[c("lograte1", "term1", "term2"), ])))
  tb <- tidy(b, conf.int = FALSE)
  expect_true(is.na(tb$std.error[tb$term == "lograte2"]))

  # Holding one log-rate is one degree of freedom: the F test and the
  # bootstrap test of the held value against the free fit.
  f <- anova(held, free)
  expect_identical(f$Df[2], 1)
  expect_equal(f$`Res.Df`, c(df.residual(held), df.residual(free)))
  a <- anova(held, free, test = "boot", R = 19, seed = 2)
  expect_true(is.finite(a$LR[2]))
  expect_error(anova(free, held, test = "boot"), "fewer held fixed")

  # Selection holds what the fit held in every model that has it.
  s <- wl2_select(held, k = 1:2, constant = TRUE)
  expect_identical(s$fits[[2]]$theta[2], 1.8)
  expect_identical(s$fits[[1]]$model$status[1], "estimated")
  expect_identical(s$table$estimated,
                   vapply(s$fits, function(f) sum(f$model$estimated), 0L))
  expect_identical(s$table$estimated[2], 4L)
  expect_error(wl2_select(held, k = 1:2, fixed = c(lograte3 = 1)),
               "'fixed' names lograte3, a parameter of none of the models")
})

test_that("many curves hold the same parameters, each as its own fit", {
  d <- fixed_fixture
  set.seed(3)
  targets <- cbind(d$y, d$y + stats::rnorm(40, sd = 0.01), 2 * d$y)
  many <- wl2_lm_many(d$x, d$w, targets, c(0, 1.5), add_constant = TRUE,
                      fixed = c(lograte2 = 1.8, constant = 0.1))
  expect_true(all(many$theta[, "lograte2"] == 1.8))
  expect_true(all(many$c[, "constant"] == 0.1))
  for (i in 1:3) {
    one <- wl2_curve(many, i)
    expect_identical(one$theta, unname(many$theta[i, ]))
    expect_identical(one$cost, many$cost[i])
    expect_identical(many$df.residual[i], as.integer(df.residual(one)))
    expect_equal(unname(many$std.error[i, ]),
                 unname(sqrt(diag(vcov(one)))), tolerance = 1e-10)
  }
  long <- data.frame(x = rep(d$x, 3), y = as.vector(targets),
                     id = rep(1:3, each = 40))
  by_id <- wl2_lm_many(y ~ x | id, data = long, weight = rep(d$w, 3),
                       theta0 = c(0, 1.5), add_constant = TRUE,
                       fixed = c(lograte2 = 1.8, constant = 0.1))
  expect_identical(unname(by_id$theta), unname(many$theta))
})

test_that("a global fit holds shared parameters and counts the rest", {
  skip_if_not_installed("nnls")
  d <- fixed_fixture
  set.seed(4)
  targets <- sapply(1:4, function(i) {
    stats::runif(1, 1, 2) * term(d$x, 0.3) +
      stats::runif(1, 1, 2) * term(d$x, 2) + stats::rnorm(40, sd = 0.01)
  })
  held <- wl2_lm_global(d$x, d$w, targets, c(0, 1.5),
                        fixed = c(lograte2 = 1.8))
  free <- wl2_lm_global(d$x, d$w, targets, c(0, 1.5))
  expect_identical(held$theta[["lograte2"]], 1.8)
  # The independent fit: one search over the free log-rate, every curve's
  # coefficients by nnls.
  cost <- function(v) {
    a <- cbind(term(d$x, v), term(d$x, 1.8))
    sum(apply(targets, 2, function(y) 0.5 * nnls::nnls(a, y)$deviance))
  }
  ref <- stats::optimize(cost, c(-1, 1.5), tol = 1e-10)
  expect_equal(held$theta[["lograte1"]], ref$minimum, tolerance = 1e-5)
  expect_equal(held$cost, ref$objective, tolerance = 1e-7)
  expect_equal(df.residual(held), df.residual(free) + 1)
  expect_true(all(is.na(vcov(held)["lograte2", ])))
  expect_true(is.finite(vcov(held)["lograte1", "lograte1"]))
  ci <- confint(held)
  expect_true(all(is.na(ci["lograte2", ])) && all(is.finite(ci["lograte1", ])))
  expect_identical(names(profile(held)), "lograte1")
  b <- wl2_boot(held, R = 20, seed = 1)
  expect_true(all(b$t[, "lograte2"] == 1.8))
  expect_true(all(is.na(confint(b, level = 0.5)["lograte2", ])))
  expect_error(wl2_lm_global(d$x, d$w, targets, c(0, 1.5),
                             add_constant = TRUE, fixed = c(constant = 1)),
               "'fixed' holds a coefficient: in a global fit")
})
