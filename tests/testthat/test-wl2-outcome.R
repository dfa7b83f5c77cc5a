# How a fit ended: the reason of the chosen start and of every other one,
# whether it counts as converged, the sentence print() shows and the
# warning of a fit that stopped on a limit.

noisy_curve <- function(n = 300) {
  set.seed(11)
  x <- seq(0.01, 1.2, length.out = n)
  y <- 2 * x / (1 + x * (exp(-0.7) - 1)) + 0.5 * x / (1 + x * (exp(2) - 1)) +
    rnorm(n, sd = 0.02)
  list(x = x, w = rep(1, n), y = y)
}

# Every warning message of an expression, muffled, and its value.
with_warnings <- function(expr) {
  seen <- character(0)
  value <- withCallingHandlers(expr, warning = function(w) {
    seen <<- c(seen, conditionMessage(w))
    invokeRestart("muffleWarning")
  })
  list(value = value, warnings = seen)
}

test_that("fits built to end on each reason report it", {
  d <- noisy_curve()
  fit_with <- function(control) {
    with_warnings(wl2_lm(d$x, d$w, d$y, c(0, 1), control = control))
  }
  counts <- "after [0-9]+ steps?, [0-9]+ evaluations?$"
  not_conv <- "did not converge: "
  cases <- list(
    list(control = wl2_control(), code = "ftol", converged = TRUE,
         line = paste0("^Converged: relative decrease of the cost below ftol ",
                       counts),
         warning = NULL),
    list(control = wl2_control(ftol = 0, xtol = 1e-4), code = "xtol",
         converged = TRUE,
         line = paste0("^Converged: relative step size below xtol ", counts),
         warning = NULL),
    list(control = wl2_control(max_iter = 1), code = "max_iter",
         converged = FALSE,
         line = paste0("^Not converged: iteration limit \\(max_iter\\) ",
                       "reached after 1 step, [0-9]+ evaluations$"),
         warning = paste0(not_conv, "iteration limit \\(max_iter\\) ",
                          "reached after 1 step, [0-9]+ evaluations; ",
                          "raise max_iter in wl2_control\\(\\)")),
    list(control = wl2_control(max_evals = 2), code = "max_evals",
         converged = FALSE,
         line = paste0("^Not converged: evaluation limit \\(max_evals\\) ",
                       "reached after [0-9] steps?, 3 evaluations$"),
         warning = paste0(not_conv, "evaluation limit \\(max_evals\\) ",
                          "reached after [0-9] steps?, 3 evaluations; ",
                          "raise max_evals in wl2_control\\(\\)")),
    # Without tolerance tests the search ends where no step lowers the
    # cost, here at the minimum: converged, and no warning.
    list(control = wl2_control(ftol = 0, xtol = 0), code = "damping",
         converged = TRUE,
         line = paste0("^Converged: no step lowers the cost ",
                       "\\(damping limit reached\\) ", counts),
         warning = NULL)
  )
  for (case in cases) {
    run <- fit_with(case$control)
    fit <- run$value
    expect_identical(fit$stop_code, case$code, info = case$code)
    expect_identical(fit$converged, case$converged, info = case$code)
    expect_match(describe_outcome(fit), case$line, info = case$code)
    # The printed sentence is the engine's own, with the counts.
    expect_match(describe_outcome(fit), fit$stop_message, fixed = TRUE)
    expect_true(any(capture.output(print(fit)) == describe_outcome(fit)),
                info = case$code)
    if (is.null(case$warning)) {
      expect_identical(run$warnings, character(0), info = case$code)
    } else {
      expect_length(run$warnings, 1L)
      expect_match(run$warnings, case$warning, info = case$code)
    }
  }
})

test_that("every start's outcome is kept; a NaN cost never converges", {
  d <- noisy_curve(100)
  starts <- rbind(c(0, 1), c(-0.5, 2.5))
  fit <- wl2_lm(d$x, d$w, d$y, starts, control = wl2_control(max_iter = 50))
  out <- fit$outcomes
  expect_identical(names(out), c("iterations", "evaluations", "stop_code",
                                 "stop_message", "converged", "pole",
                                 "clamped", "too_few_points", "badly_scaled",
                                 "cost"))
  expect_identical(nrow(out), 2L)
  expect_identical(out$cost, fit$start_costs)
  expect_identical(out$converged, out$stop_code %in% c("ftol", "xtol"))
  expect_true(all(out$evaluations >= out$iterations))
  chosen <- out[fit$best_start, ]
  expect_identical(fit$iterations, chosen$iterations)
  expect_identical(fit$stop_message, chosen$stop_message)

  # The shape factor overflows: the cost is NaN whatever stopped the search.
  x <- seq(0.01, 1.2, length.out = 40)
  run <- with_warnings(wl2_lm(x, rep(1, 40), x, c(0, 0.5), power = 700))
  bad <- run$value
  expect_true(is.nan(bad$cost))
  expect_false(bad$converged)
  expect_false(any(bad$outcomes$converged))
  expect_match(describe_outcome(bad), "^Not converged: the cost is NaN")
})
