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
    if (n_searched(big) <= n_searched(small) ||
          big$spec$power != small$spec$power ||
          big$spec$family != small$spec$family) {
      fail("with test = \"boot\" each fit must have more parameters to ",
           "fit (more terms, the constant, or fewer held fixed) than the ",
           "one before it, with the same family and power: list them from ",
           "the smaller model to the larger")
    }
    out[[i - 1L]] <- boot_ratio(small, big, R, seed)
  }
  out
}

# The observed ratio N log(RSS_small / RSS_big), the simulated ones, and
# the p value.  The simulated sets are one batch job (batch.R): each block
# draws its sets (from the seed's stream, as wl2_boot() draws) and fits
# both models to them.  A ratio within rounding of 0 (the larger fit
# collapsed onto the smaller, their costs equal but for the last bits) is
# 0, observed or simulated; a ratio of two costs of 0 is undefined, and so
# is the p value then.
boot_ratio <- function(small, big, R, seed) { # nolint: object_name_linter.
  n <- nobs(small)
  use <- which(small$weights != 0)
  scale <- sigma(small) / sqrt(small$weights[use])
  stream <- rng_stream(seed)
  cut <- function(bound) {
    z <- rng_draw(stream, bound[[1L]], bound[[2L]], function(count) {
      matrix(stats::rnorm(length(use) * count), length(use), count)
    })
    targets <- matrix(small$target, length(small$grid), ncol(z))
    targets[use, ] <- small$fitted.values[use] + scale * z
    list(targets = targets, grid = small$grid, weight = small$weight,
         weights = if (any(small$weights != 1)) small$weights)
  }
  models <- lapply(list(small, big), function(f) {
    starts <- unique(rbind(f$theta, f$starts,
                           if (identical(f, big)) nested_starts(small, big)))
    list(starts = array(t(starts), c(1L, ncol(starts), nrow(starts))),
         spec = f$spec,
         seconds = fit_seconds(length(f$grid), ncol(starts), length(f$c)) *
           nrow(starts))
  })
  job <- new_batch_job(
    R, models[[1L]]$seconds + models[[2L]]$seconds, cut, lr_pair,
    list(small = rep(NA_real_, R), big = rep(NA_real_, R)),
    args = models, noun = c("simulated set", "simulated sets"),
    done = "fitted", label = "anova-boot",
    redo = "The p value counts the others.")
  costs <- batch_run(job)
  simulated <- lr_ratio(n, costs$small, costs$big)
  simulated <- simulated[is.finite(simulated)]
  observed <- lr_ratio(n, small$cost, big$cost)
  list(observed = observed, simulated = simulated,
       p = if (is.na(observed)) NA_real_ else
         (1 + sum(simulated >= observed)) / (length(simulated) + 1))
}

# The parameters a model fits: theta's entries and the coefficients, but
# none it holds fixed.
n_searched <- function(fit) {
  length(fit$theta) + length(fit$c) - n_held(fit_constraints(fit))
}

# N log(a / b), 0 where a and b agree to rounding, NaN where both are 0.
lr_ratio <- function(n, a, b) {
  out <- n * log(a / b)
  tie <- abs(a - b) <= sqrt(.Machine$double.eps) * pmax(a, b)
  out[is.finite(out) & tie] <- 0
  out
}

# A block of simulated sets fitted with both models (args, a list of the
# two models' starts and settings): the cost of each.
lr_pair <- function(data, args) {
  costs <- lapply(args, function(model) {
    .Call(talvo_wl2_batch, data$grid, data$weight, data$targets,
          model$starts, model$spec, data$weights, FALSE)$cost
  })
  list(small = costs[[1L]], big = costs[[2L]])
}

# Starts of the larger model that hold the smaller fit: its shape logit
# and log-rates, and each extra log-rate at -1, 1 or 3.
nested_starts <- function(small, big) {
  extra <- length(big$theta) - length(small$theta)
  if (extra == 0L) return(matrix(small$theta, 1L))
  t(vapply(c(-1, 1, 3), function(v) c(small$theta, rep(v, extra)),
           numeric(length(big$theta))))
}
