# The formula front end: target ~ grid with data, the model weight and the
# statistical weights looked up in the data, subset and na.action as in
# lm(); it fits exactly what the vector interface fits.

curve_frame <- function(n = 60) {
  set.seed(9)
  x <- seq(0.02, 1.2, length.out = n)
  w <- rep(c(1, 0.8), length.out = n)
  y <- (2 * x / (1 + x * (exp(-0.5) - 1)) + 0.2) * w + rnorm(n, sd = 0.01)
  data.frame(dose = x, resp = y, mw = w, sw = 1 + x)
}

test_that("a formula fit equals the vector fit of the same data", {
  d <- curve_frame()
  vec <- wl2_lm(d$dose, d$mw, d$resp, c(0, 1), add_constant = TRUE,
                weights = d$sw)
  fits <- list(
    wl2_lm(resp ~ dose, data = d, theta0 = c(0, 1), weight = mw,
           weights = sw, add_constant = TRUE),
    # The data as second argument, as nls() takes it.
    wl2_lm(resp ~ dose, d, theta0 = c(0, 1), weight = mw, weights = sw,
           add_constant = TRUE),
    wl2_lm(resp ~ dose, d, weight = mw, theta0 = c(0, 1), weights = sw,
           add_constant = TRUE)
  )
  for (fit in fits) {
    expect_identical(fit[c("theta", "cost", "c", "fitted.values", "weights")],
                     vec[c("theta", "cost", "c", "fitted.values", "weights")])
    expect_identical(formula(fit), resp ~ dose)
    expect_identical(fit$data_names,
                     c(target = "resp", grid = "dose", weight = "mw",
                       weights = "sw"))
    expect_identical(deparse(fit$call[[2]]), "resp ~ dose")
  }
  # A formula held in a variable.
  f <- resp ~ dose
  held <- wl2_lm(f, d, theta0 = c(0, 1), weight = mw, weights = sw,
                 add_constant = TRUE)
  expect_identical(held[c("theta", "cost", "c")], vec[c("theta", "cost", "c")])
  expect_identical(formula(held), f)
  # Without a model weight the weight is one; an expression is a grid too.
  one <- wl2_lm(resp ~ I(dose / 2), d, theta0 = 0)
  expect_identical(one$weight, rep(1, 60))
  expect_identical(one$grid, d$dose / 2)
  expect_identical(unname(one$data_names["weight"]), NA_character_)
})

test_that("subset and na.action choose the rows, as in lm()", {
  d <- curve_frame()
  d$resp[3] <- NA
  d$mw[10] <- NA
  rows <- setdiff(which(d$dose > 0.1), c(3, 10))
  vec <- wl2_lm(d$dose[rows], d$mw[rows], d$resp[rows], c(0, 1))
  fit <- wl2_lm(resp ~ dose, d, theta0 = c(0, 1), weight = mw,
                subset = dose > 0.1)
  expect_identical(fit[c("theta", "cost", "c")], vec[c("theta", "cost", "c")])
  # Row 3 is outside the subset already; row 10 is dropped for its NA.
  expect_identical(names(fit$na.action), "10")
  expect_error(wl2_lm(resp ~ dose, d, theta0 = 0, na.action = na.fail),
               "missing values")
})

test_that("formula() and update() work for both interfaces", {
  d <- curve_frame()
  x <- d$dose
  y <- d$resp
  vec <- wl2_lm(x, rep(1, 60), y, 0)
  expect_identical(formula(vec), y ~ x)
  cases <- list(
    list(vec, wl2_lm(x, rep(1, 60), y, c(-1, 1), add_constant = TRUE)),
    list(wl2_lm(resp ~ dose, d, theta0 = 0),
         wl2_lm(resp ~ dose, d, theta0 = c(-1, 1), add_constant = TRUE))
  )
  for (case in cases) {
    up <- update(case[[1]], theta0 = c(-1, 1), add_constant = TRUE)
    expect_identical(up[c("theta", "cost", "c")],
                     case[[2]][c("theta", "cost", "c")])
    expect_identical(up$call, case[[2]]$call)
  }
})

test_that("formulas it cannot read are refused with the reason", {
  d <- curve_frame()
  d$label <- letters[rep(1:3, 20)]
  cases <- list(
    list(quote(wl2_lm(~ dose, d, theta0 = 0)), "must have a left side"),
    list(quote(wl2_lm(resp ~ dose + mw, d, theta0 = 0)),
         "one target and one grid variable: target ~ grid, not resp ~ dose"),
    list(quote(wl2_lm(resp ~ label, d, theta0 = 0)),
         "right side, label, must be a numeric vector"),
    list(quote(wl2_lm(label ~ dose, d, theta0 = 0)),
         "left side, label, must be a numeric vector"),
    list(quote(wl2_lm(resp ~ dose, d, target = d$resp, theta0 = 0)),
         "'target' is given with a formula"),
    list(quote(wl2_lm(resp ~ dose, d, d$resp, theta0 = 0)),
         "reads its unnamed arguments in the order of nls\\(\\)"),
    list(quote(wl2_lm(resp ~ dose, d, theta0 = 0, weights = -sw)),
         "'weights' must be >= 0"),
    list(quote(wl2_lm(resp ~ dose, d, theta0 = 0, weight = label)),
         "'weight' must be a numeric vector")
  )
  for (case in cases) {
    expect_error(eval(case[[1]]), case[[2]], info = case[[2]])
  }
})
