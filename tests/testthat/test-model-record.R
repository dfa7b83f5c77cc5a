# The model record every fit carries (fit$model): made once by the builder
# of the fit, read by every method.

test_that("the record orders, names and classifies every parameter", {
  x <- seq(0.01, 1.2, length.out = 50)
  shaped <- function(t) t * (x / (1 + x * (plogis(0.3) - 1)))^2
  cases <- list(
    # The routine's terms come back in descending rate: the record
    # reverses them.
    "two terms and a constant" = list(
      args = list(x, rep(1, 50), term(x, 2) + 3 * term(x, -0.5) + 0.1,
                  c(1.8, -0.4), add_constant = TRUE),
      status = rep("estimated", 5)),
    # The inactive term's coefficient is at its bound, its log-rate is
    # inactive; the shape logit is estimated while a term is active.
    "shape factor and an inactive term" = list(
      args = list(x, rep(1, 50), shaped(2 * term(x, 1)), c(0.3, 1, -4),
                  power = 2L),
      status = c("estimated", "inactive", "estimated", "at_bound",
                 "estimated")),
    # Nothing active: neither the shape logit nor any log-rate moves the
    # model.
    "every term off" = list(
      args = list(x, rep(1, 50), -shaped(term(x, 0)), c(0.3, 0), power = 1L),
      status = c("inactive", "inactive", "at_bound")))
  for (name in names(cases)) {
    fit <- suppressWarnings(do.call(wl2_lm, cases[[name]]$args))
    r <- fit$model
    raw <- c(fit$theta, fit$c)
    expect_identical(sort(r$index), seq_along(raw), info = name)
    expect_identical(unname(coef(fit)), raw[r$index], info = name)
    expect_identical(names(coef(fit)), r$names, info = name)
    # Ascending rate, and the coefficients follow their terms.
    expect_false(is.unsorted(fit$rates[r$terms]), info = name)
    expect_identical(r$coef_index[seq_len(r$k)], r$terms, info = name)
    expect_identical(r$status, cases[[name]]$status, info = name)
    expect_identical(r$estimated, r$status == "estimated", info = name)
    expect_identical(r$lower, ifelse(r$kind %in% c("term", "constant"), 0,
                                     -Inf), info = name)
    # What the R path builds is the same record.
    withr::with_options(list(Talvo.fast_path = FALSE), {
      slow <- suppressWarnings(do.call(wl2_lm, cases[[name]]$args))
    })
    expect_identical(slow$model, r, info = name)
  }
})

test_that("the clamp in the record is the engine's", {
  fit <- wl2_lm(seq(0.1, 1, length.out = 20), rep(1, 20),
                term(seq(0.1, 1, length.out = 20), 1), 1)
  clamp <- fit$model$clamp
  expect_identical(clamp, term_family("rational")$clamp)
  rates <- rates_of(matrix(c(clamp - c(1, -1), clamp), 1L), fit$spec)
  expect_identical(log(rates[1:2]), clamp)
  expect_identical(rates[1:2], rates[3:4])
})

test_that("term_orders() orders each row as a fit's record orders its terms", {
  rates <- rbind(c(3, 1, 2), c(2, 2, 1), c(NA, NA, NA), c(5, NaN, 1),
                 c(1, 1, 1))
  expected <- rbind(c(2L, 3L, 1L), c(3L, 1L, 2L), 1:3, c(3L, 1L, 2L), 1:3)
  expect_identical(term_orders(rates), expected)
  expect_identical(dim(term_orders(matrix(0, 2L, 0L))), c(2L, 0L))
})
