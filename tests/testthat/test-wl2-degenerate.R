# Fits that return something meaningless warn, naming the likely cause and
# what to change; a clean fit does not warn at all.

test_that("each degenerate fit warns with its cause and its remedy", {
  x <- seq(0.01, 1.2, length.out = 40)
  ones <- rep(1, 40)
  y <- 2 * x / (1 + x * (exp(0.5) - 1))
  # A rate of 0.2 puts the pole at x = 1.25, inside this grid; the data
  # follow that very term, so the fit keeps it.
  xp <- c(0.1, 0.5, 1, 2, 3)
  yp <- xp / (1 + xp * (0.2 - 1))
  cases <- list(
    list(args = list(x, ones, x, c(0, 0.5), power = 700),
         pattern = paste0("not finite \\(cost NaN\\): the shape factor ",
                          "u\\^power overflows .*power = 700; lower 'power'")),
    list(args = list(x, rep(1e-310, 40), y, 0.5),
         pattern = paste0("not finite .*the weights are tiny \\(the ",
                          "smallest is 1e-310\\).*rescale 'weight'")),
    list(args = list(x, ones, y * 1e300, 0.5),
         pattern = paste0("not finite \\(cost Inf\\).*the target is huge ",
                          ".*rescale 'target'")),
    list(args = list(x, ones, -y, c(0, 1)),
         pattern = "every coefficient is zero.*check the sign of 'target'"),
    list(args = list(x[1:3], ones[1:3], y[1:3], c(0, 1), add_constant = TRUE),
         pattern = paste0("5 parameters \\(2 nonlinear, 3 coefficients\\) ",
                          "but only 3 points")),
    list(args = list(xp, rep(1, 5), yp, log(0.2)),
         pattern = paste0("term 1 has its pole x = 1/\\(1 - b\\) = 1.25 ",
                          "inside the grid's range \\[0.1, 3\\].*start from ",
                          "larger log-rates"))
  )
  for (case in cases) {
    seen <- with_warnings(do.call(wl2_lm, case$args))$warnings
    expect_true(any(grepl(case$pattern, seen)),
                info = paste(c(case$pattern, seen), collapse = "\n"))
  }
  # Zero weights of either kind leave two points for four parameters.
  seen <- with_warnings(wl2_lm(x[1:4], c(1, 1, 0, 1), y[1:4], c(0, 1),
                               weights = c(1, 0, 1, 1)))$warnings
  expect_true(any(grepl("only 2 points with nonzero weights", seen)))
  # Data without the troubles: silent.
  expect_silent(wl2_lm(x, ones, y, 0.3))
  set.seed(2)
  u <- x / (1 + x * (0.7 - 1))
  noisy <- y * u^2 + rnorm(40, sd = 0.01)
  expect_silent(wl2_lm(x, ones, noisy, c(0, 0.3), power = 2))
})

test_that("the engine places each pole and reads the weighted range", {
  # Rate 0.6 has its pole at 2.5, rate 2 none; with power 1 the shape logit
  # 0 gives a = 0.5 and a pole at 2.  A zero weight at x = 4 takes that
  # point out of the range, and the pole at 2.5 with it.
  cases <- list(
    list(weight = c(1, 1, 1, 1), inside = c(TRUE, FALSE, TRUE), hi = 4),
    list(weight = c(1, 1, 1, 0), inside = c(FALSE, FALSE, TRUE), hi = 2),
    list(weight = c(0, 1, 0, 0), inside = c(FALSE, FALSE, FALSE), hi = 1))
  for (case in cases) {
    v <- Talvo:::wl2_model_values(c(0.5, 1, 2, 4), case$weight,
                                  c(0, log(0.6), log(2)), c(1, 1),
                                  Talvo:::model_spec(k = 2, power = 1))
    expect_equal(v$pole_at, c(2.5, NaN, 2))
    expect_identical(v$pole_inside, case$inside)
    expect_identical(v$pole_range[2], case$hi)
  }
})
