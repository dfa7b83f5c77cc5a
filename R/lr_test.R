# The parametric bootstrap of the likelihood-ratio test of nested fits,
# anova(..., test = "boot"): its null distribution simulated from the
# smaller fit and refitted on the batch engine, not assumed.

# The parametric bootstrap of the likelihood ratio of each fit against the
# one before it: data simulated from the smaller fit (its fitted values
# plus normal errors of its residual variance, over its statistical
# weights), both models refitted to each from their own starts, the fit
# and, for the larger, starts that hold the smaller fit's parameters with
# the extra terms spread over the log-rates; the p value is the share of
# simulated ratios at least as large as the one observed, counting the
# observed one.
anova_boot <- function(fits, R, seed) { # nolint: object_name_linter.
  nf <- length(fits)
  out <- vector("list", nf - 1L)
  for (i in 2:nf) {
    small <- fits[[i - 1L]]
    big <- fits[[i]]
    if (length(big$theta) + length(big$c) <=
        length(small$theta) + length(small$c) ||
        big$power != small$power) {
      fail("with test = \"boot\" each fit must have more terms (or the ",
           "constant) than the one before it, with the same power: list ",
           "them from the smaller model to the larger")
    }
    out[[i - 1L]] <- boot_ratio(small, big, R, seed)
  }
  out
}

# The observed ratio N log(RSS_small / RSS_big), the simulated ones, and
# the p value.
boot_ratio <- function(small, big, R, seed) { # nolint: object_name_linter.
  n <- nobs(small)
  ratio <- function(a, b) n * log(a / b)
  use <- which(small$weights != 0)
  z <- with_seed(seed, matrix(stats::rnorm(length(use) * R), length(use), R))
  scale <- sigma(small) / sqrt(small$weights[use])
  cut <- function(bound) {
    cols <- bound[[1L]]:bound[[2L]]
    targets <- matrix(small$target, length(small$grid), length(cols))
    targets[use, ] <- small$fitted.values[use] + scale * z[, cols]
    list(targets = targets, grid = small$grid, weight = small$weight,
         weights = if (any(small$weights != 1)) small$weights)
  }
  info <- plan_info()
  costs <- lapply(list(small, big), function(f) {
    starts <- unique(rbind(f$theta, f$starts,
                           if (identical(f, big)) nested_starts(small, big)))
    job <- list(starts = starts, per_curve = FALSE, power = f$power,
                add_constant = f$add_constant, control = f$control,
                statistics = FALSE, cut = cut, m = ncol(starts),
                n_starts = nrow(starts), p = length(f$c), grid = f$grid)
    bounds <- many_plan_blocks(R, many_curve_seconds(job), info, NULL)
    many_fit(job, bounds, info)$cost
  })
  simulated <- ratio(costs[[1L]], costs[[2L]])
  simulated <- simulated[is.finite(simulated)]
  observed <- ratio(small$cost, big$cost)
  list(observed = observed, simulated = simulated,
       p = (1 + sum(simulated >= observed)) / (length(simulated) + 1))
}

# Starts of the larger model that hold the smaller fit: its shape logit
# and log-rates, and each extra log-rate at -1, 1 or 3.
nested_starts <- function(small, big) {
  extra <- length(big$theta) - length(small$theta)
  if (extra == 0L) return(matrix(small$theta, 1L))
  t(vapply(c(-1, 1, 3), function(v) c(small$theta, rep(v, extra)),
           numeric(length(big$theta))))
}
