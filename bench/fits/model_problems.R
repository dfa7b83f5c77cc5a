# The model's problems as the R benchmarks draw them (compare.R, search.R):
# the weighted design at theta, a problem of n points with k terms (log-
# rates spread over [-1, 2], shape logit 0.3 when power >= 1, coefficients
# in [0.5, 1.5], 0.2 for the constant) with relative noise, its start 0.5
# from the true parameters, and half the residual sum of squares of a fit;
# and the fastest peer, variable projection as R users write it.

design_matrix <- function(theta, x, w, power, add_constant) {
  s <- if (power >= 1) 1 else 0
  k <- length(theta) - s
  b <- exp(pmin(pmax(theta[s + seq_len(k)], -5), 60))
  D <- x / (outer(x, b - 1) + 1)
  scale <- w
  if (power >= 1) {
    a <- 1 / (exp(-theta[1]) + 1)
    scale <- w * (x / (x * (a - 1) + 1))^power
  }
  D <- D * scale
  if (add_constant) D <- cbind(D, w)
  D
}

make_problem <- function(n, k, power, add_constant, noise, seed) {
  set.seed(seed)
  x <- 1.2 * seq_len(n) / n
  w <- 0.5 + runif(n)
  rate <- -1 + 3 * (seq_len(k) - 0.5) / k
  logit <- 0.3
  truth <- c(if (power >= 1) logit, rate)
  c_true <- c(0.5 + runif(k), if (add_constant) 0.2)
  y <- drop(design_matrix(truth, x, w, power, add_constant) %*% c_true)
  y <- y * (1 + noise * rnorm(n))
  start <- truth + sample(c(-0.5, 0.5), length(truth), replace = TRUE)
  list(x = x, w = w, y = y, power = power, add_constant = add_constant,
       start = start, n = n, k = k, noise = noise)
}

cost_of <- function(pb, theta, coef) {
  D <- design_matrix(theta, pb$x, pb$w, pb$power, pb$add_constant)
  0.5 * sum((drop(D %*% coef) - pb$y)^2)
}

# nnls::nnls for the coefficients inside a residual function that
# minpack.lm::nls.lm minimises over theta with its numeric Jacobian, from
# `start`.  Returns theta, c, the evaluations of the residual and whether
# nls.lm converged by its own tests (info 1 to 4).
vp_fit <- function(pb, start, ftol, ptol, maxiter) {
  evals <- 0
  coef_at <- function(theta) {
    D <- design_matrix(theta, pb$x, pb$w, pb$power, pb$add_constant)
    list(D = D, c = nnls::nnls(D, pb$y)$x)
  }
  fn <- function(theta) {
    evals <<- evals + 1
    s <- coef_at(theta)
    drop(s$D %*% s$c) - pb$y
  }
  # A fit that runs out of iterations warns; its verdict is returned.
  control <- minpack.lm::nls.lm.control(ftol = ftol, ptol = ptol,
                                        maxiter = maxiter, maxfev = 100000)
  out <- suppressWarnings(minpack.lm::nls.lm(start, fn = fn,
                                             control = control))
  list(theta = out$par, c = coef_at(out$par)$c, evals = evals,
       converged = out$info %in% 1:4)
}
