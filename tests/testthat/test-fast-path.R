# wl2_lm()'s native path for the common case builds the very object of the
# R path, and gives way to it for everything else.

fast_cases <- function() {
  set.seed(5)
  x <- seq(0.01, 1.2, length.out = 60)
  y <- term(x, -0.5) + 6 * term(x, 2) + 0.2 + rnorm(60, sd = 0.03)
  shaped <- 2 * term(x, 0.5) * (x / (1 + x * (plogis(0.3) - 1)))^2
  decays <- 2 * exp(-0.7 * x) + exp(-6 * x) + rnorm(60, sd = 0.01)
  list(
    "two terms and a constant" = list(x, rep(1, 60), y, c(-0.2, 1.6),
                                      add_constant = TRUE),
    "shape factor, power as a double" = list(x, 1 + x, shaped, c(0.1, 0.3),
                                             power = 2),
    "an inactive term" = list(x, rep(1, 60), 2 * term(x, 1), c(-3, 1)),
    "every term off" = list(x, rep(1, 60), -term(x, 0), c(0, 1)),
    "a limit reached" = list(x, rep(1, 60), y, c(-0.2, 1.6),
                             control = wl2_control(max_iter = 1)),
    "a control vector without names" = list(x, rep(1, 60), y, c(0, 1),
                                            control = c(1e-10, 1e-8, 50,
                                                        50)),
    "the trust search" = list(x, rep(1, 60), y, c(-0.2, 1.6),
                              add_constant = TRUE,
                              control = wl2_control(search = "trust")),
    "the trust search, unnamed" = list(x, rep(1, 60), y, c(0, 1),
                                       control = c(1e-10, 1e-8, 50, 50, 1)),
    "the trust search, an inactive term" = list(
      x, rep(1, 60), 2 * term(x, 1), c(-3, 1),
      control = wl2_control(search = "trust")),
    "exponential decays" = list(x, rep(1, 60), decays, c(0, 1.5),
                                family = "exponential"),
    "exponential decays, trust search and a constant" = list(
      x, rep(1, 60), decays, c(0, 1.5), add_constant = TRUE,
      family = "exponential", control = wl2_control(search = "trust")),

    # These take the R path: the native call declines them.
    "an integer grid" = list(1:60 / 50, rep(1, 60), y, c(-0.2, 1.6)),
    "a named target" = list(x, rep(1, 60), stats::setNames(y, seq_along(y)),
                            c(0, 1)),
    "two starts" = list(x, rep(1, 60), y, rbind(c(0, 1), c(-1, 2))),
    "statistical weights" = list(x, rep(1, 60), y, c(0, 1),
                                 weights = rep(2, 60)),
    "a fifth value asking for the routine's search" = list(
      x, rep(1, 60), y, c(0, 1), control = c(1e-10, 1e-8, 50, 50, 0)),
    "a control vector named out of order" = list(
      x, rep(1, 60), y, c(0, 1),
      control = c(xtol = 1e-8, ftol = 1e-10, max_iter = 50, max_evals = 50)))
}

test_that("the native path's fit is the R path's, to the byte", {
  cases <- fast_cases()
  for (name in names(cases)) {
    args <- cases[[name]]
    native <- with_warnings(do.call(wl2_lm, args))
    withr::with_options(list(Talvo.fast_path = FALSE), {
      r_path <- with_warnings(do.call(wl2_lm, args))
    })
    expect_identical(serialize(native$value, NULL),
                     serialize(r_path$value, NULL), info = name)
    expect_identical(native$warnings, r_path$warnings, info = name)
  }
})

test_that("the native path takes the control forms the routine takes", {
  x <- seq(0.01, 1.2, length.out = 30)
  y <- term(x, 1) + 2 * term(x, 3)
  native <- function(control) {
    .Call(talvo_wl2_lm_fit, x, rep(1, 30), y, c(0, 1), 0L, FALSE, control,
          quote(wl2_lm(x, w, y, th)), term_family("rational"))
  }
  plain <- native(c(1e-10, 1e-8, 500, 200))
  expect_s3_class(plain, "wl2_fit")
  expect_identical(plain$spec$control, wl2_control())
  expect_identical(unclass(plain)[1:3], unclass(native(wl2_control()))[1:3])
  # Read by name on the R path, not by place here; an invalid value gets
  # the R path's message.
  expect_null(native(c(xtol = 1e-8, ftol = 1e-10, max_evals = 500,
                       max_iter = 200)))
  expect_null(native(c(1e-10, 1e-8, 0.5, 200)))
  # The trust search's five values, named or not.
  trust <- wl2_control(search = "trust")
  by_name <- native(trust)
  expect_s3_class(by_name, "wl2_fit")
  expect_identical(by_name$spec$control, trust)
  expect_identical(unclass(native(unname(trust)))[1:3], unclass(by_name)[1:3])
  expect_false(identical(by_name$theta, plain$theta))
  expect_null(native(c(1e-10, 1e-8, 500, 200, 0)))
  expect_null(native(c(1e-10, 1e-8, 500, 200, 2)))
})

test_that("the native path gives way, and R's messages stay", {
  x <- seq(0.01, 1.2, length.out = 30)
  y <- term(x, 1)
  expect_error(wl2_lm(x, rep(1, 29), y, 1), "'weight' has 29 values")
  expect_error(wl2_lm(x, rep(1, 30), replace(y, 3, NA), 1),
               "'target' must hold only finite values")
  expect_error(wl2_lm(x, rep(1, 30), y, 1, power = -1), "'power'")
  expect_error(wl2_lm(x, rep(1, 30), y, numeric(0)), "'theta0'")
  # A compact grid is fitted, and left compact.
  seq_grid <- seq(0.01, 1.2, length.out = 30)
  fit <- wl2_lm(seq_grid, rep(1, 30), y, 1)
  expect_identical(fit$grid, seq_grid)
})

test_that("the native path records the call as match.call() does", {
  set.seed(6)
  x <- seq(0.01, 1.2, length.out = 40)
  w <- rep(1, 40)
  y <- term(x, -0.5) + 6 * term(x, 2) + 0.2 + rnorm(40, sd = 0.03)
  th <- c(-0.2, 1.6)
  passes_on <- function(...) wl2_lm(...)
  calls <- list(
    quote(wl2_lm(x, w, y, th)),
    quote(wl2_lm(theta0 = th, x, add_constant = TRUE, w, y)),
    quote(wl2_lm(x, w, y, th, 0L, TRUE, wl2_control())),
    quote(Talvo::wl2_lm(grid = x, weight = w, target = y, theta0 = th)),
    # The R path matches these: a partial name, dots, an empty argument.
    quote(withr::with_options(list(warnPartialMatchArgs = FALSE),
                              wl2_lm(x, w, y, th, add_const = TRUE))),
    quote(passes_on(x, w, target = y, th)),
    quote(wl2_lm(x, w, y, th, )))
  for (call in calls) {
    native <- eval(call)
    withr::with_options(list(Talvo.fast_path = FALSE), r_path <- eval(call))
    expect_identical(serialize(native, NULL), serialize(r_path, NULL),
                     info = deparse1(call))
  }
  fit <- wl2_lm(theta0 = th, x, add_constant = TRUE, w, y)
  expect_identical(update(fit, theta0 = th + 0.1)$call,
                   quote(wl2_lm(grid = x, weight = w, target = y,
                                theta0 = th + 0.1, add_constant = TRUE)))
  # An argument given twice is R's error on either path.
  expect_error(wl2_lm(x, w, y, th, power = 0L, power = 1L),
               "matched by multiple")
})
