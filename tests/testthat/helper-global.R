# Fixtures of the global fit's tests (test-global*.R): the model's design
# written out in R, variable projection in R over many curves, and curves
# that share their rates.

# The model's design on one curve's points, written out here: the weighted
# rational terms, each times the shape factor's power, then the constant.
global_design <- function(x, w, theta, power, add_constant) {
  shape <- if (power >= 1) {
    a <- plogis(theta[1L])
    (x / (1 + x * (a - 1)))^power
  } else {
    1
  }
  rates <- exp(if (power >= 1) theta[-1L] else theta)
  d <- vapply(rates, function(b) w * shape * x / (1 + x * (b - 1)),
              numeric(length(x)))
  if (add_constant) d <- cbind(d, w)
  matrix(d, length(x))
}

# Variable projection in R over curves given as a list of (x, w, y).
r_global <- function(curves, theta0, power = 0L, add_constant = FALSE) {
  residual <- function(theta) {
    unlist(lapply(curves, function(cv) {
      d <- global_design(cv$x, cv$w, theta, power, add_constant)
      drop(d %*% nnls::nnls(d, cv$y)$x) - cv$y
    }))
  }
  fit <- minpack.lm::nls.lm(theta0, fn = residual,
                            control = minpack.lm::nls.lm.control(
                              ftol = 1e-14, ptol = 1e-14, maxiter = 200))
  list(theta = fit$par, cost = sum(residual(fit$par)^2) / 2)
}

# Curves sharing the rates exp(lograte), each with its own amplitudes
# (one of them zero), on a grid that keeps every pole away.
global_curves <- function(n_curves = 4, n = 40, lograte = log(c(2, 10)),
                          sd = 0.01, seed = 1) {
  set.seed(seed)
  x <- seq(0.05, 3, length.out = n)
  amp <- matrix(runif(length(lograte) * n_curves, 0.5, 2), length(lograte))
  amp[length(lograte), 2L] <- 0
  y <- global_design(x, rep(1, n), lograte, 0L, FALSE) %*% amp +
    matrix(rnorm(n * n_curves, sd = sd), n)
  colnames(y) <- paste0("s", seq_len(n_curves))
  list(x = x, w = rep(1, n), y = y)
}

global_tight <- wl2_control(ftol = 1e-14, xtol = 1e-12, max_iter = 200)

# Curves on grid x whose first log-rate moves by `shift` from one curve to
# the next (centred on log 2; the second stays at log 10), both terms of
# coefficient 1, with 1 % noise: shared rates when shift is 0.
shifted_curves <- function(x, n_curves, shift) {
  centre <- (n_curves + 1) / 2
  vapply(seq_len(n_curves), function(i) {
    lr <- log(c(2, 10)) + c(shift * (i - centre), 0)
    drop(global_design(x, rep(1, length(x)), lr, 0L, FALSE) %*% c(1, 1)) +
      rnorm(length(x), sd = 0.01)
  }, numeric(length(x)))
}
