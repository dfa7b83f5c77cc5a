# How well the standard errors of wl2 fits hold up, in figures (nothing is
# asserted):
#  1. coverage of 95 % Wald intervals (confint) for the log-rates over
#     simulated data sets of a known model;
#  2. agreement of the standard errors with nls(algorithm = "port") fitted
#     in the same parametrisation, and of vcov with sigma^2 (J'J)^-1 from a
#     numerical Jacobian (numDeriv), over random problems.
# Run with Talvo installed:
#   TALVO_LIB=/tmp/talvo-cov bash tools/install.sh
#   R_LIBS=/tmp/talvo-cov Rscript bench/statistics/coverage.R [data sets] [seed]
library(Talvo)
args <- commandArgs(trailingOnly = TRUE)
n_sets <- if (length(args) >= 1L) as.integer(args[1L]) else 500L
seed <- if (length(args) >= 2L) as.integer(args[2L]) else 1L

term <- function(x, lograte) x / (1 + x * (exp(lograte) - 1))

# 1. Coverage.  Model: x / (1 + x (b1 - 1)) + 5 x / (1 + x (b2 - 1)) + 0.2
# with log-rates -0.5 and 2, 100 points on [0.02, 1.2], normal noise of sd
# 0.03; fitted from eight spread starts.
set.seed(seed)
x <- seq(0.02, 1.2, length.out = 100)
truth <- c(lograte1 = -0.5, lograte2 = 2)
mean_y <- term(x, truth[1]) + 5 * term(x, truth[2]) + 0.2
starts <- wl2_starts(2, n = 8)
covered <- matrix(NA, n_sets, 2L, dimnames = list(NULL, names(truth)))
for (i in seq_len(n_sets)) {
  y <- mean_y + rnorm(length(x), sd = 0.03)
  fit <- suppressWarnings(wl2_lm(y ~ x, theta0 = starts, add_constant = TRUE))
  if (!isTRUE(fit$converged) || any(fit$c <= 0)) next
  ci <- confint(fit, names(truth))
  covered[i, ] <- ci[, 1] <= truth & truth <= ci[, 2]
}
used <- sum(stats::complete.cases(covered))
cat(sprintf(paste0("coverage of 95 %% Wald intervals over %d data sets ",
                   "(%d converged with all terms active):\n"),
            n_sets, used))
for (p in names(truth)) {
  k <- sum(covered[, p], na.rm = TRUE)
  se <- sqrt(0.95 * 0.05 / used)
  cat(sprintf("  %s: %.1f %% (%d of %d; binomial sd at 95 %%: %.1f %%)\n",
              p, 100 * k / used, k, used, 100 * se))
}

# 2. Agreement.  Random problems of 1 to 3 terms, with and without a
# constant and a shape factor, statistical weights, noise sd 0.02.
model_by_hand <- function(x, w, theta, coefs, power, add_constant) {
  shape <- power >= 1
  k <- length(theta) - shape
  upow <- 1
  if (shape) {
    a <- 1 / (1 + exp(-theta[1]))
    upow <- (x / (1 + x * (a - 1)))^power
  }
  f <- if (add_constant) coefs[k + 1] * w else 0
  for (j in seq_len(k)) {
    f <- f + coefs[j] * term(x, theta[shape + j]) * w * upow
  }
  f
}
have_numderiv <- requireNamespace("numDeriv", quietly = TRUE)
worst_nls <- c(same = 0, own = 0)
worst_jac <- 0
problems <- 0L
for (i in 1:40) {
  k <- sample(1:3, 1L)
  power <- sample(c(0L, 2L), 1L)
  add_constant <- runif(1) < 0.5
  lr <- sort(runif(k, -1, 3))
  if (k > 1 && min(diff(lr)) < 0.7) next
  theta <- c(if (power >= 1) 0.8, lr)
  coefs <- c(runif(k, 1, 4), if (add_constant) 0.3)
  w <- rep(1, 100)
  sw <- runif(100, 0.5, 2)
  y <- model_by_hand(x, w, theta, coefs, power, add_constant) +
    rnorm(100, sd = 0.02) / sqrt(sw)
  fit <- tryCatch(wl2_lm(x, w, y, theta, power = power,
                         add_constant = add_constant, weights = sw),
                  warning = function(e) NULL)
  if (is.null(fit) || any(fit$c <= 0)) next
  # A fit that ran off to a clamped rate or a saturated shape is not
  # identified: vcov() says so with a warning, nls() with an error.
  v <- tryCatch(vcov(fit), warning = function(e) NULL)
  if (is.null(v)) next
  se <- sqrt(diag(v))
  # coef() lists the terms as vcov() does (by ascending rate); the model is
  # the same in any order of its terms.
  m <- length(fit$theta)
  names_nls <- paste0("p", seq_along(se))
  fml <- stats::as.formula(sprintf(
    "y ~ model_by_hand(x, w, c(%s), c(%s), %d, %s)",
    paste(names_nls[1:m], collapse = ", "),
    paste(names_nls[-(1:m)], collapse = ", "), power, add_constant))
  # nls at the wl2 estimates (no iteration) compares the derivatives alone;
  # nls run to its own convergence also compares where the two searches
  # stop, which in a flat valley differs more.
  twins <- lapply(list(same = 0L, own = 50L), function(iters) {
    tryCatch(suppressWarnings(
      nls(fml, data = data.frame(x = x, y = y, w = w, sw = sw),
          start = as.list(setNames(coef(fit), names_nls)),
          weights = sw, algorithm = "port",
          control = list(maxiter = iters, warnOnly = iters == 0L))),
      error = function(e) NULL)
  })
  if (any(vapply(twins, is.null, logical(1)))) next
  problems <- problems + 1L
  for (t in names(twins)) {
    se_nls <- summary(twins[[t]])$coefficients[, "Std. Error"]
    worst_nls[t] <- max(worst_nls[t], abs(se - se_nls) / se_nls)
  }
  if (have_numderiv) {
    res <- function(p) {
      sqrt(sw) * (y - model_by_hand(x, w, p[1:m], p[-(1:m)], power,
                                    add_constant))
    }
    j <- numDeriv::jacobian(res, coef(fit))
    ref <- deviance(fit) / df.residual(fit) * solve(crossprod(j))
    worst_jac <- max(worst_jac, abs(v - ref) / abs(ref))
  }
}
cat(sprintf(paste0("standard errors against nls port over %d problems, ",
                   "largest relative difference:\n  at the wl2 estimates ",
                   "%.2g; after nls's own convergence %.2g\n"), problems,
            worst_nls[["same"]], worst_nls[["own"]]))
if (have_numderiv) {
  cat(sprintf(paste0("vcov against a numerical Jacobian (numDeriv) over ",
                     "the same problems: largest relative difference ",
                     "%.2g\n"), worst_jac))
}
