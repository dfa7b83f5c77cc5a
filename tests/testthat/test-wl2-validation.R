# Every refusal of wl2_lm() and wl2_control(), one row each: the arguments
# that differ from a valid call, and the words the message must contain.
# A row that passes validation by mistake would run a fit and fail the
# expect_error, so each row also proves the check is in place.

valid_args <- function() {
  list(grid = c(0.1, 0.4, 0.7, 1.0), weight = c(1, 1, 1, 1),
       target = c(0.2, 0.5, 0.8, 0.9), theta0 = c(0, 1))
}

test_that("each bad argument of wl2_lm() is refused with a message naming it", {
  cases <- list(
    list(list(grid = letters[1:4]), "'grid' must be a non-empty numeric"),
    list(list(grid = numeric(0), weight = numeric(0), target = numeric(0)),
         "'grid' must be a non-empty numeric"),
    list(list(grid = factor(1:4)), "'grid' must be a non-empty numeric"),
    list(list(weight = c(1, 1, 1)),
         "'weight' has 3 values but 'grid' has 4"),
    list(list(target = rep(1, 5)),
         "'target' has 5 values but 'grid' has 4"),
    list(list(weight = as.character(1:4)), "'weight' must be a numeric"),
    list(list(target = as.list(1:4)), "'target' must be a numeric"),
    list(list(grid = c(0.1, NA, 0.7, 1)),
         "'grid' must hold only finite values, but element 2 is NA"),
    list(list(weight = c(1, 1, NaN, 1)),
         "'weight' must hold only finite values, but element 3 is NaN"),
    list(list(target = c(Inf, 1, -Inf, 1)),
         paste0("'target' must hold only finite values, but element 1 is ",
                "Inf \\(2 non-finite")),
    list(list(theta0 = "0"), "'theta0' must be a numeric vector"),
    list(list(theta0 = c(0, NA)), "'theta0' must hold only finite values"),
    list(list(theta0 = c(NaN, 1)), "'theta0' .* element 1 is NaN"),
    list(list(theta0 = rbind(c(0, 1), c(0, -Inf))),
         "'theta0' .* element 4 is -Inf"),
    list(list(theta0 = matrix(0, 0, 2)), "'theta0' is a matrix without rows"),
    list(list(theta0 = numeric(0), power = 1L),
         "'theta0' is too short for power = 1"),
    list(list(theta0 = matrix(0, 3, 0), power = 2),
         "'theta0' is too short for power = 2"),
    list(list(theta0 = 0.5, power = 1), "'theta0' is too short for power = 1"),
    list(list(theta0 = numeric(0)), "'theta0' has no log-rate"),
    list(list(theta0 = matrix(0, 2, 0)), "'theta0' has no log-rate"),
    list(list(theta0 = array(0, c(2, 2, 2))),
         "'theta0' is an array of 3 dimensions"),
    list(list(weights = c(1, 1, 1)), "'weights' has 3 values but 'grid' has 4"),
    list(list(weights = c(1, -1, 1, 1)),
         "'weights' must be >= 0, but element 2 is -1"),
    list(list(weights = c(1, NA, 1, 1)),
         "'weights' must hold only finite values, but element 2 is NA"),
    list(list(weights = c(0, 0, 0, 0)), "'weights' are all zero"),
    list(list(weights = letters[1:4]), "'weights' must be a numeric"),
    list(list(data = data.frame(x = 1:4)),
         "'data', 'subset' and 'na.action' go with a formula"),
    list(list(power = 1.5), "'power' must be a single whole number"),
    list(list(power = c(1, 2)), "'power' must be a single whole number"),
    list(list(power = NA_integer_), "'power' must be a single whole number"),
    list(list(power = TRUE), "'power' must be a single whole number"),
    list(list(power = 3e9), "'power' must be a single whole number"),
    list(list(add_constant = NA), "'add_constant' must be a single TRUE"),
    list(list(add_constant = 1), "'add_constant' must be a single TRUE"),
    list(list(add_constant = c(TRUE, FALSE)),
         "'add_constant' must be a single TRUE or FALSE"),
    list(list(control = c(1e-8, 1e-8, 100)),
         "'control' must be a numeric vector of 4"),
    list(list(control = c(-1, 1e-8, 100, 100)),
         "'ftol' must be a single finite number >= 0"),
    list(list(control = c(1e-8, NaN, 100, 100)),
         "'xtol' must be a single finite number >= 0"),
    list(list(control = c(1e-8, 1e-8, 0, 100)),
         "'max_evals' must be a single whole number"),
    list(list(control = c(1e-8, 1e-8, 100, 2.5)),
         "'max_iter' must be a single whole number"),
    list(list(control = c(ftol = 1e-8, tol = 1)),
         "'control' has the unknown name 'tol'; the names are ftol, xtol"),
    list(list(control = c(ftol = 1e-8, ftol = 1e-6)),
         "'control' gives 'ftol' more than once"),
    list(list(control = c(ftol = 1e-8, 1e-8, 100, 100)),
         "'control' names some of its values but not all"),
    list(list(control = c(max_iter = 0)), "'max_iter' must be a single whole")
  )
  for (case in cases) {
    args <- valid_args()
    args[names(case[[1]])] <- case[[1]]
    expect_error(do.call(wl2_lm, args), case[[2]], info = case[[2]])
  }
  expect_error(wl2_lm(1:4, rep(1, 4), 1:4), "'theta0' is missing")
  expect_error(wl2_lm(y ~ x, data.frame(x = 1:4, y = 1:4)),
               "'theta0' is missing")
})

test_that("each bad value of wl2_control() is refused, naming it", {
  cases <- list(
    list(list(ftol = -1e-12), "'ftol' must be a single finite number >= 0"),
    list(list(ftol = Inf), "'ftol' must be a single finite number >= 0"),
    list(list(xtol = c(1, 2)), "'xtol' must be a single finite number >= 0"),
    list(list(xtol = "1e-8"), "'xtol' must be a single finite number >= 0"),
    list(list(max_evals = 0), "'max_evals' must be a single whole number"),
    list(list(max_evals = 10.5), "'max_evals' must be a single whole number"),
    list(list(max_evals = 2^31), "'max_evals' must be a single whole number"),
    list(list(max_iter = -3), "'max_iter' must be a single whole number"),
    list(list(max_iter = NA), "'max_iter' must be a single whole number")
  )
  for (case in cases) {
    expect_error(do.call(wl2_control, case[[1]]), case[[2]], info = case[[2]])
  }
})

test_that("integer data and the smallest valid values are accepted", {
  # One step at most: the search stops on a limit and says so.
  expect_warning(
    fit <- wl2_lm(1:5, rep(1L, 5), c(1L, 2L, 2L, 3L, 3L), 0L, power = 0,
                  control = wl2_control(0, 0, 1, 1)),
    "did not converge")
  expect_s3_class(fit, "wl2_fit")
  expect_type(fit$theta, "double")
  expect_identical(wl2_control(0, 0, 1, 1),
                   c(ftol = 0, xtol = 0, max_evals = 1, max_iter = 1))
})

test_that("a named control vector is read by name, an unnamed one by order", {
  cases <- list(
    list(c(xtol = 1e-2, ftol = 1e-12, max_iter = 3, max_evals = 500),
         wl2_control(ftol = 1e-12, xtol = 1e-2, max_evals = 500, max_iter = 3)),
    list(c(max_iter = 3), wl2_control(max_iter = 3)),
    list(c(1e-12, 1e-2, 50, 3), wl2_control(1e-12, 1e-2, 50, 3)),
    list(wl2_control(ftol = 0), wl2_control(ftol = 0))
  )
  for (case in cases) {
    fit <- suppressWarnings(do.call(wl2_lm, c(valid_args(),
                                              list(control = case[[1]]))))
    expect_identical(fit$spec$control, case[[2]])
  }
})
