# The trust-region search as users select it: through wl2_control(), in
# every routine that fits, recorded in the fit, and left out of the raw
# routine's contract.

set.seed(27)
x <- seq(0.02, 1.2, length.out = 150)
w <- rep(1, 150)
mu <- 1.5 * x / (1 + x * (exp(-0.7) - 1)) + 0.6 * x / (1 + x * (exp(1.4) - 1))
y <- mu + rnorm(150, sd = 0.01)
start <- c(-0.4, 1.0)
trust <- wl2_control(search = "trust")

test_that("the control vector names the search only when not the default", {
  expect_identical(wl2_control(search = "marquardt"), wl2_control())
  expect_identical(names(trust),
                   c("ftol", "xtol", "max_evals", "max_iter", "search"))
  expect_identical(trust[["search"]], 1)
  # By code, by name in a hand-written vector, unnamed of length 5.
  expect_identical(wl2_control(search = 1), trust)
  expect_identical(Talvo:::as_control(c(1e-10, 1e-8, 500, 200, 1)), trust)
  expect_identical(Talvo:::as_control(c(search = 1)), trust)
  for (bad in list("newton", NA_character_, 2, c("trust", "trust"), TRUE)) {
    expect_error(wl2_control(search = bad), "'search' must be")
  }
  expect_error(Talvo:::as_control(c(search = 3)), "'search' must be")
})

test_that("every fitting routine follows the search and reaches the minimum", {
  a <- wl2_lm(x, w, y, start)
  b <- wl2_lm(x, w, y, start, control = trust)
  expect_equal(b$cost, a$cost, tolerance = 1e-8)
  expect_true(b$converged)
  # A different search, not the same bits.
  expect_false(identical(a$evaluations, b$evaluations) &&
                 identical(a$theta, b$theta))
  expect_identical(b$spec$control, trust)
  expect_output(print(b), "Search: trust region")
  expect_false(any(grepl("Search:", capture.output(print(a)))))

  ys <- cbind(y, 1.2 * y, y + 0.02)
  many_a <- wl2_lm_many(x, w, ys, start)
  many_b <- wl2_lm_many(x, w, ys, start, control = trust)
  expect_equal(many_b$cost, many_a$cost, tolerance = 1e-8)
  expect_true(all(many_b$converged))
  # The batch's first curve is the single fit, as for the routine's search.
  expect_identical(unname(many_b$theta[1, ]), b$theta)
  expect_output(print(many_b), "Search: trust region")

  sel <- wl2_select(b, k = 1:2, constant = FALSE)
  expect_true(all(vapply(sel$fits, function(f) identical(f$spec$control, trust),
                         logical(1))))
  ci <- confint(b, method = "profile")
  expect_true(all(is.finite(ci)))
  bt <- wl2_boot(b, R = 20L)
  expect_identical(bt$fit$spec$control, trust)
})

test_that("the raw routine keeps its contract", {
  # Its control is four values; a fifth is ignored, as any value past the
  # fourth always was.
  raw <- function(ctl) {
    .Call(Talvo:::talvo_wl2_lm, x, w, y, start, 0L, FALSE, ctl)
  }
  four <- c(1e-10, 1e-8, 500, 200)
  expect_identical(raw(c(four, 1)), raw(four))
  expect_identical(raw(four)$cost, wl2_lm(x, w, y, start)$cost)
})

test_that("the global fit follows the search and reaches the same minimum", {
  # Curves sharing two rates, one curve without the second term, from a
  # close start and from starts far off; one grid, and curves on grids of
  # their own (long data); with a shape factor and a constant.  The same
  # minimum or, where the routine's search is left with an inactive term,
  # a lower one.
  set.seed(3)
  gx <- seq(0.05, 3, length.out = 40)
  design <- function(x, rates) {
    vapply(exp(rates), function(b) x / (1 + x * (b - 1)), numeric(length(x)))
  }
  amp <- matrix(runif(8, 0.5, 2), 2)
  amp[2L, 2L] <- 0
  ys <- design(gx, log(c(2, 10))) %*% amp + rnorm(160, sd = 0.01)
  long <- data.frame(y = as.vector(ys), x = rep(gx, 4) * rep(1:4 / 4 + 0.5,
                                                            each = 40),
                     id = rep(1:4, each = 40))
  long$y <- long$y + 0.3 * long$x
  cases <- list(
    list(args = list(gx, rep(1, 40), ys), theta0 = log(c(1.5, 5))),
    list(args = list(gx, rep(1, 40), ys), theta0 = log(c(1.5, 5)) + c(-1, 2)),
    # The second term goes inactive on the way; the trust search moves its
    # still rate and ends lower.
    list(args = list(gx, rep(1, 40), ys), theta0 = c(0, -1.5, 3.5),
         power = 1L, add_constant = TRUE, lower = TRUE),
    list(args = list(y ~ x | id, data = long), theta0 = c(0.5, 2.5),
         add_constant = TRUE))
  for (case in cases) {
    fit <- function(control) {
      do.call(wl2_lm_global,
              c(case$args, list(theta0 = case$theta0,
                                power = if (is.null(case$power)) 0L
                                        else case$power,
                                add_constant = isTRUE(case$add_constant),
                                control = control)))
    }
    a <- fit(wl2_control())
    b <- fit(trust)
    expect_true(b$converged)
    if (isTRUE(case$lower)) {
      expect_lt(b$cost, a$cost * (1 - 1e-3))
    } else {
      expect_lte(b$cost, a$cost * (1 + 1e-8))
      expect_gte(b$cost, a$cost * (1 - 1e-6))
    }
    # A different search, not the same bits.
    expect_false(identical(a$evaluations, b$evaluations) &&
                   identical(a$theta, b$theta))
    expect_identical(b$spec$control, trust)
  }
  expect_output(print(b), "Search: trust region")
  expect_false(any(grepl("Search:", capture.output(print(a)))))
})
