# Inference on a global fit beyond its Wald statistics: profile intervals
# of the shared parameters (c >= 0 at every held value), the parametric
# bootstrap of the shared-or-separate test, wl2_boot() of a global fit,
# and starts from the data (k =).  Fixtures are in helper-global.R.

# The stacked problem with log-rate `held` held at `value`: the other
# log-rate and every curve's coefficients fitted by nls(port), the
# coefficients bounded at 0.  Half its residual sum of squares.
stacked_held_cost <- function(d, held, value, start) {
  nc <- ncol(d$y)
  long <- data.frame(y = as.vector(d$y), x = rep(d$x, nc),
                     curve = rep(seq_len(nc), each = length(d$x)))
  model <- function(free, cc, x, curve) {
    theta <- numeric(2)
    theta[held] <- value
    theta[-held] <- free
    a <- global_design(x, rep(1, length(x)), theta, 0L, FALSE)
    rowSums(a * t(matrix(cc, 2L)[, curve]))
  }
  names_c <- paste0("c", seq_len(2 * nc))
  form <- stats::as.formula(paste0(
    "y ~ model(free, c(", paste(names_c, collapse = ", "), "), x, curve)"))
  ref <- nls(form, data = long,
             start = c(free = unname(start$theta[-held]),
                       stats::setNames(pmax(as.vector(start$c), 0.01),
                                       names_c)),
             algorithm = "port", lower = c(-Inf, rep(0, 2 * nc)),
             control = nls.control(maxiter = 200))
  deviance(ref) / 2
}

test_that("profile limits are where the stacked refit with c >= 0 reaches t", {
  d <- global_curves(3, n = 25)
  g <- wl2_lm_global(d$x, d$w, d$y, log(c(1.5, 5)), control = global_tight)
  ci <- confint(g)
  expect_identical(attr(ci, "method"), "profile")
  cut <- qt(0.975, df.residual(g))
  for (j in 1:2) {
    for (side in 1:2) {
      cost <- stacked_held_cost(d, j, ci[j, side],
                                list(theta = g$theta, c = g$c))
      expect_equal(sqrt(2 * (cost - g$cost)) / sigma(g), cut,
                   tolerance = 1e-5)
    }
  }
  # The rates' limits are the log-rates' mapped; profile() reads the same
  # limits off its points, and keeps the other shared parameter's path.
  expect_equal(confint(g, "rate2")[1, ], exp(ci["lograte2", ]))
  pr <- profile(g, which = "lograte1", delta.t = cut / 20)
  expect_s3_class(pr, "profile.wl2_global")
  expect_identical(colnames(pr$lograte1$par.vals), c("lograte1", "lograte2"))
  expect_equal(confint(pr)[1, ], ci[1, ], tolerance = 1e-4)
  wald <- confint(g, method = "wald")
  expect_identical(attr(wald, "method"), "wald")
  expect_equal(unname(wald[, 2] - wald[, 1]),
               unname(2 * cut * sqrt(diag(vcov(g)))))
  expect_error(profile(g, which = "term1"), "'parm' names no parameter")
})

test_that("a held shared parameter stays put and the rest is refitted", {
  d <- global_curves(3, n = 25)
  g <- wl2_lm_global(d$x, d$w, d$y, log(c(1.5, 5)), control = global_tight)
  at <- g$theta + c(0.05, 0)
  run <- .Call(Talvo:::talvo_wl2_global, d$x, d$w, d$y, NULL, at, 0L, FALSE,
               global_tight, NULL, FALSE, c(TRUE, FALSE))
  expect_identical(run$theta[1], unname(at[1]))
  expect_equal(run$cost, stacked_held_cost(d, 1L, at[1],
                                           list(theta = g$theta, c = g$c)),
               tolerance = 1e-7)
  expect_error(.Call(Talvo:::talvo_wl2_global, d$x, d$w, d$y, NULL, at, 0L,
                     FALSE, global_tight, NULL, FALSE, TRUE),
               "'held' must be NULL or 2 logicals")
})
