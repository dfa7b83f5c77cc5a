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
