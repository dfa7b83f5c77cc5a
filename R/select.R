# How many terms: wl2_select() fits the model with each number of terms,
# with and without the constant, from spread starts, and tabulates the
# criteria; the parametric bootstrap of the likelihood ratio behind
# anova(small, big, test = "boot") tests one number of terms against more.
#
# Neither leans on the usual asymptotics: a term too many has a rate the
# data do not identify and a coefficient that sits on its bound of 0, so
# the F test's reference distribution does not hold, and the number of
# estimated parameters changes with the data (a term switched off counts
# for nothing).  The bootstrap simulates the statistic's distribution
# under the smaller fit instead.

# Documented in man/wl2_select.Rd.
wl2_select <- function(object, k = 1:3, constant = c(FALSE, TRUE),
                       starts = 8L, criterion = c("BIC", "AICc", "AIC"),
                       lograte_range = c(-1, 3)) {
  if (!inherits(object, "wl2_fit")) {
    fail("'object' must be a result of wl2_lm(): its data, weights, power ",
         "and control are refitted")
  }
  models <- select_models(k, constant)
  check_limit(starts, "starts")
  criterion <- match.arg(criterion)
  check_range(lograte_range, "lograte_range")
  weights <- if (any(object$weights != 1)) object$weights
  fits <- lapply(seq_len(nrow(models)), function(i) {
    theta0 <- wl2_starts(models$k[i], object$power, n = starts,
                         lograte_range = lograte_range)
    select_fit(object, theta0, models$constant[i], weights)
  })
  table <- select_table(models, fits)
  best <- select_best(table, criterion)
  structure(list(table = table, fits = fits, best = fits[[best]],
                 chosen = best, criterion = criterion,
                 call = match.call()),
            class = "wl2_select")
}

# The models: each number of terms with each choice of the constant.
select_models <- function(k, constant) {
  whole <- is.numeric(k) && all(is.finite(k) & k >= 1 & k == round(k))
  if (!whole || !length(k) || anyDuplicated(k)) {
    fail("'k' must be distinct whole numbers >= 1 (the numbers of terms)")
  }
  flags <- is.logical(constant) && !anyNA(constant)
  if (!flags || !length(constant) || anyDuplicated(constant)) {
    fail("'constant' must be FALSE, TRUE or both")
  }
  expand.grid(k = sort(as.integer(k)), constant = constant)
}

# The row of the lowest criterion among the fits that converged without
# an active pole in range (among all, when none did).  A model with a term
# switched off is the smaller model again, to rounding: among criteria
# equal to rounding the smallest model wins.
select_best <- function(table, criterion) {
  ok <- table$converged & !table$pole
  pool <- if (any(ok)) which(ok) else seq_len(nrow(table))
  value <- table[[criterion]][pool]
  low <- min(value)
  tied <- pool[value <= low + 1e-8 * max(1, abs(low))]
  tied[which.min(table$k[tied] + table$constant[tied])]
}

# One model's fit to the object's data, its warnings kept with it rather
# than raised (the table says what they say).
select_fit <- function(object, theta0, constant, weights) {
  said <- character(0)
  fit <- withCallingHandlers({
    fit <- fit_vectors(object$grid, object$weight, object$target, theta0,
                       object$power, constant, object$control, weights)
    call <- object$call
    call$theta0 <- theta0
    call$add_constant <- constant
    fit$call <- call
    warn_fit(fit)
    fit
  }, warning = function(w) {
    said <<- c(said, conditionMessage(w))
    invokeRestart("muffleWarning")
  })
  fit$warnings <- said
  fit
}

# One row per model: its size, what the fit estimated and how it ended,
# and the criteria.  AICc is AIC with the small-sample correction
# 2 d (d + 1) / (n - d - 1), d the likelihood's degrees of freedom.
select_table <- function(models, fits) {
  ll <- lapply(fits, logLik)
  df <- vapply(ll, attr, 0, "df")
  n <- vapply(ll, attr, 0, "nobs")
  aic <- vapply(fits, stats::AIC, 0)
  data.frame(
    k = models$k, constant = models$constant,
    active = vapply(fits, function(f) sum(f$c[seq_len(f$k)] > 0), 0L),
    estimated = vapply(fits, n_free, 0L),
    cost = vapply(fits, `[[`, 0, "cost"),
    logLik = vapply(ll, as.numeric, 0),
    AIC = aic,
    AICc = ifelse(n - df - 1 > 0, aic + 2 * df * (df + 1) / (n - df - 1),
                  Inf),
    BIC = vapply(fits, stats::BIC, 0),
    converged = vapply(fits, function(f) isTRUE(f$converged), TRUE),
    pole = vapply(fits, function(f) isTRUE(f$pole), TRUE),
    clamped = vapply(fits, function(f) isTRUE(f$clamped), TRUE),
    stringsAsFactors = FALSE)
}

print.wl2_select <- function(x, digits = max(3L, getOption("digits") - 3L),
                             ...) {
  cat("\nNumbers of terms fitted to ", describe_data(x$best), "\n\n",
      sep = "")
  table <- x$table
  table$chosen <- ifelse(seq_len(nrow(table)) == x$chosen, "<-", "")
  print(table, digits = digits, row.names = FALSE)
  b <- x$table[x$chosen, ]
  cat("\nBy ", x$criterion, ": ", b$k, if (b$k == 1L) " term" else " terms",
      if (b$constant) " and a constant" else ", no constant",
      " (", b$active, " active), among the fits that converged\n",
      "without an active pole in the grid's range\n\n", sep = "")
  invisible(x)
}

describe_data <- function(fit) {
  paste0(length(fit$grid), " points (", nobs(fit), " of non-zero weight)",
         if (has_shape(fit$power)) paste0(", shape power ", fit$power))
}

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
