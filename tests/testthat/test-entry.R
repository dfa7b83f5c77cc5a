x <- seq(0.05, 1.2, length.out = 40)
w <- 1 + x / 4
y <- 2 * term(x, -0.8) + 0.4 * term(x, 1.3) + 0.1

test_that("the result is a named list of theta, cost and c", {
  for (add in c(FALSE, TRUE)) {
    fit <- wl2(x, w, y, c(-0.5, 1), add_constant = add)
    expect_type(fit, "list")
    expect_named(fit, c("theta", "cost", "c"))
    expect_type(fit$theta, "double")
    expect_length(fit$theta, 2)
    expect_length(fit$cost, 1)
    expect_length(fit$c, 2 + add)
  }
  fit <- wl2(x, w, y, c(0.2, -0.5, 1), power = 2L)
  expect_length(fit$theta, 3)
  expect_length(fit$c, 2)
})

test_that("theta0 is never written", {
  theta0 <- c(-0.5, 1)
  keep <- theta0 + 0
  fit <- wl2(x, w, y, theta0)
  expect_false(identical(fit$theta, keep))
  expect_identical(theta0, keep)
})

test_that("cost is half the residual sum of squares at the returned theta", {
  fit <- wl2(x, w, y, c(0.3, -0.5, 1), power = 1L, add_constant = TRUE,
             control = c(1e-10, 1e-10, 5, 3))
  d <- design_matrix(x, w, fit$theta, power = 1L, add_constant = TRUE)
  expect_identical(fit$cost, half_rss(d, fit$c, y))
})

test_that("a limit below 1 means no search step", {
  theta0 <- c(-0.5, 1)
  start <- wl2(x, w, y, theta0, control = c(1e-10, 1e-10, 100, 0))
  expect_identical(start$theta, theta0)
  big <- 2147483648
  limits <- list(c(100, 0), c(100, -3), c(100, NaN), c(100, Inf), c(100, -Inf),
                 c(100, big), c(100, -big - 1), c(100, 1e300), c(100, NA),
                 c(0, 100), c(-1, 100), c(NaN, 100), c(Inf, 100), c(big, 100),
                 c(0.99, 100))
  for (lim in limits) {
    fit <- wl2(x, w, y, theta0, control = c(1e-10, 1e-10, lim))
    expect_identical(fit, start, info = paste(lim, collapse = ", "))
  }
})

test_that("fractional limits are truncated toward zero", {
  theta0 <- c(-0.5, 1)
  ctl <- function(evals, iter) c(0, 0, evals, iter)
  expect_identical(wl2(x, w, y, theta0, control = ctl(100, 3.9)),
                   wl2(x, w, y, theta0, control = ctl(100, 3)))
  expect_identical(wl2(x, w, y, theta0, control = ctl(2.999, 100)),
                   wl2(x, w, y, theta0, control = ctl(2, 100)))
  # The largest limit that still fits in 32 bits works as a limit.
  expect_identical(wl2(x, w, y, theta0, control = ctl(2147483647.5, 100)),
                   wl2(x, w, y, theta0, control = ctl(2147483647, 100)))
  expect_false(identical(wl2(x, w, y, theta0, control = ctl(100, 3)),
                         wl2(x, w, y, theta0, control = ctl(100, 4))))
})

test_that("only TRUE adds the constant column", {
  theta0 <- c(-0.5, 1)
  without <- wl2(x, w, y, theta0)
  expect_identical(wl2(x, w, y, theta0, add_constant = NA), without)
  expect_length(wl2(x, w, y, theta0, add_constant = TRUE)$c, 3)
  # Only the first element is read.
  expect_identical(wl2(x, w, y, theta0, add_constant = c(FALSE, TRUE)), without)
})

test_that("longer weight, target and control vectors are accepted", {
  theta0 <- c(-0.5, 1)
  fit <- wl2(x, w, y, theta0, control = c(1e-10, 1e-10, 100, 100))
  expect_identical(wl2(x, c(w, 5), c(y, 7), theta0,
                       control = c(1e-10, 1e-10, 100, 100, 42)), fit)
})

test_that("an empty grid gives a cost of exactly 0", {
  fit <- wl2(numeric(0), numeric(0), numeric(0), c(0.5, 1), add_constant = TRUE)
  expect_identical(fit$cost, 0)
  expect_identical(fit$theta, c(0.5, 1))
  expect_identical(fit$c, c(0, 0, 0))
  fit <- wl2(numeric(0), numeric(0), numeric(0), c(0.5, 1), power = 3L)
  expect_identical(fit$c, 0)
})

test_that("empty theta fits the constant column alone", {
  fit <- wl2(x, w, y, numeric(0), add_constant = TRUE)
  expect_identical(fit$theta, numeric(0))
  expect_length(fit$c, 1)
  expect_gt(fit$c, 0)
  expect_identical(wl2(x, w, y, numeric(0))$c, numeric(0))
})

test_that("bad arguments give an R error that names them", {
  ok <- list(x, w, y, c(-0.5, 1), 0L, FALSE, c(1e-10, 1e-10, 100, 100))
  call_with <- function(pos, value) {
    args <- ok
    args[pos] <- list(value)
    do.call(function(...) .Call("talvo_wl2_lm", ..., PACKAGE = "Talvo"), args)
  }
  cases <- list(
    list(1, 1:3, "'grid' must be a double vector"),
    list(1, NULL, "'grid' must be a double vector"),
    list(2, w[1:3], "'weight' has 3 values but 40 are needed"),
    list(3, numeric(0), "'target' has 0 values but 40 are needed"),
    list(3, as.character(y), "'target' must be a double vector"),
    list(3, NULL, "'target' must be a double vector"),
    list(4, list(1, 2), "'theta0' must be a double vector"),
    list(6, logical(0), "'add_constant' has 0 values but 1 are needed"),
    list(6, 1L, "'add_constant' must be a logical vector"),
    list(7, c(1e-10, 1e-10, 100), "'control' has 3 values but 4 are needed"),
    list(7, NULL, "'control' must be a double vector")
  )
  for (case in cases) {
    expect_error(call_with(case[[1]], case[[2]]), case[[3]], fixed = TRUE)
  }
  # power >= 1 needs theta0[1] for the shape parameter.
  for (power in list(1L, 2L, 3.7, TRUE, .Machine$integer.max)) {
    expect_error(wl2(x, w, y, numeric(0), power = power), "'theta0' is empty")
  }
  # The process is alive and the routine still works.
  expect_named(wl2(x, w, y, c(-0.5, 1)), c("theta", "cost", "c"))
})

test_that("power is read as R's integer coercion reads it", {
  theta0 <- c(0.2, -0.5, 1)
  two <- wl2(x, w, y, theta0, power = 2L)
  expect_identical(wl2(x, w, y, theta0, power = 2.9), two)
  expect_identical(wl2(x, w, y, theta0, power = "2"), two)
  # NA and non-positive powers mean no shape factor: theta0[1] is a rate.
  none <- wl2(x, w, y, theta0, power = 0L)
  expect_length(none$c, 3)
  expect_identical(wl2(x, w, y, theta0, power = NA_integer_), none)
  expect_identical(wl2(x, w, y, theta0, power = -5L), none)
})
