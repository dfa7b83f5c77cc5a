# The bootstrap of a fit: wl2_boot() refits resamples of the fit's data on
# the batch engine, in blocks that go where the user's future::plan() puts
# them, as wl2_lm_many()'s curves do (many.R).  Its result has class
# "wl2_boot"; its methods (print, confint, tidy, as.data.frame) are here,
# since no other class has them.
#
# Every random number is drawn here, in the calling process, before any
# block is fitted, and a fit depends on nothing but its own data and start,
# so the replicates are the same bits on every plan and block size.  The
# draws are kept as integers (indices or signs, 4 bytes a point a
# replicate) and each block's curves are made from them as the block goes
# out.

# Documented in man/wl2_boot.Rd.
wl2_boot <- function(object, R = 2000L, # nolint: object_name_linter.
                     type = c("residual", "wild", "case"), seed = NULL,
                     block_size = NULL) {
  if (!inherits(object, "wl2_fit")) {
    fail("'object' must be a result of wl2_lm()")
  }
  check_limit(R, "R")
  type <- match.arg(type)
  if (!is.null(seed)) check_seed(seed)
  if (!is.null(block_size)) check_limit(block_size, "block_size")
  call <- match.call()
  data <- boot_data(object)
  draws <- with_seed(seed, boot_draws(type, data, R))
  job <- boot_job(object, data, type, draws)
  info <- plan_info()
  bounds <- many_plan_blocks(R, many_curve_seconds(job), info, block_size)
  reps <- many_fit(job, bounds, info)
  jack <- boot_jackknife(object, data, info)
  t <- boot_params(object, reps)
  structure(
    list(t0 = coef(object), t = t, jack = jack, type = type, R = R,
         seed = seed, cost = reps$cost, converged = reps$converged,
         stop_code = reps$stop_code, fit = object, call = call),
    class = "wl2_boot")
}

# The value of expr drawn from set.seed(seed), the session's own stream
# left as it was; with seed NULL, from the session's stream.
with_seed <- function(seed, expr) {
  if (is.null(seed)) return(expr)
  env <- globalenv()
  had <- exists(".Random.seed", envir = env, inherits = FALSE)
  old <- if (had) get(".Random.seed", envir = env)
  on.exit(if (had) assign(".Random.seed", old, envir = env) else
    rm(".Random.seed", envir = env))
  set.seed(seed)
  expr
}

# What the resamples are made of: the points of non-zero weight ("use"),
# the weighted residuals there, and the modified residuals e / sqrt(1 - h)
# (h the leverages), whose variance is that of the errors, where e alone
# understates it by the parameters the fit spent.
boot_data <- function(object) {
  use <- which(object$weights != 0)
  e <- sqrt(object$weights[use]) * object$residuals[use]
  h <- suppressWarnings(leverages(object))[use]
  spare <- 1 - h
  modified <- ifelse(is.finite(spare) & spare > sqrt(.Machine$double.eps),
                     e / sqrt(pmax(spare, 0)), 0)
  list(use = use, root = sqrt(object$weights[use]), modified = modified,
       n = length(object$grid))
}

# The draws of every replicate, one column each: for "residual" which
# modified residual each point of non-zero weight gets (centred, drawn
# with replacement); for "wild" the sign each point's own one gets
# (Rademacher); for "case" which point each point of the resample is.
boot_draws <- function(type, data, R) { # nolint: object_name_linter.
  k <- length(data$use)
  switch(type,
         residual = matrix(sample.int(k, k * R, replace = TRUE), k, R),
         wild = matrix(2L * sample.int(2L, k * R, replace = TRUE) - 3L, k, R),
         case = matrix(sample.int(data$n, data$n * R, replace = TRUE),
                       data$n, R))
}

# The batch job of the replicates, each starting from the fit, each
# block's curves made from the draws as it goes out.
boot_job <- function(object, data, type, draws) {
  weighted <- any(object$weights != 1)
  job <- list(starts = matrix(object$theta, 1L), per_curve = FALSE,
              power = object$power, add_constant = object$add_constant,
              control = object$control, statistics = FALSE,
              grid = object$grid, weight = object$weight, targets = NULL)
  job$m <- length(object$theta)
  job$n_starts <- 1L
  job$p <- length(object$c)
  centred <- data$modified - mean(data$modified)
  job$cut <- function(bound) {
    cols <- draws[, bound[[1L]]:bound[[2L]], drop = FALSE]
    if (type == "case") {
      return(list(targets = matrix(object$target[cols], nrow(cols)),
                  grid = matrix(object$grid[cols], nrow(cols)),
                  weight = matrix(object$weight[cols], nrow(cols)),
                  weights = if (weighted) {
                    matrix(object$weights[cols], nrow(cols))
                  }))
    }
    noise <- if (type == "residual") centred[cols] else
      data$modified * cols
    targets <- matrix(object$target, data$n, ncol(cols))
    targets[data$use, ] <- object$fitted.values[data$use] + noise / data$root
    list(targets = targets, grid = object$grid, weight = object$weight,
         weights = if (weighted) object$weights)
  }
  job
}

# The jackknife of the fit, for the acceleration of BCa intervals: the
# fit without each point of non-zero weight in turn (its weight set to
# 0), or with more than 1000 such points without each of 1000 groups of
# them spread over the grid, each refit from the fit.
boot_jackknife <- function(object, data, info) {
  k <- length(data$use)
  groups <- min(k, 1000L)
  member <- integer(data$n)
  member[data$use[order(object$grid[data$use])]] <- (seq_len(k) - 1L) %%
    groups + 1L
  job <- list(starts = matrix(object$theta, 1L), per_curve = FALSE,
              power = object$power, add_constant = object$add_constant,
              control = object$control, statistics = FALSE, m =
                length(object$theta), n_starts = 1L, p = length(object$c))
  job$cut <- function(bound) {
    g <- bound[[1L]]:bound[[2L]]
    weights <- matrix(object$weights, data$n, length(g))
    weights[cbind(seq_len(data$n), match(member, g))[member %in% g, ,
                                                      drop = FALSE]] <- 0
    list(targets = matrix(object$target, data$n, length(g)),
         grid = object$grid, weight = object$weight, weights = weights)
  }
  bounds <- many_plan_blocks(groups, many_curve_seconds(list(
    grid = object$grid, m = job$m, p = job$p, n_starts = 1L)), info, NULL)
  boot_params(object, many_fit(job, bounds, info))
}

# The replicates' parameters in coef()'s order (the terms by ascending
# rate in each), a term's log-rate NA where its coefficient is 0 (a term
# with nothing to fit has no rate), NA throughout where the fit is not
# finite.
boot_params <- function(object, reps) {
  x <- list(theta = reps$theta, c = reps$c, k = object$k,
            power = object$power, add_constant = object$add_constant)
  out <- many_params(x)
  k <- object$k
  s <- as.integer(has_shape(object$power))
  if (k > 0L) {
    coefs <- out[, s + k + seq_len(k), drop = FALSE]
    lr <- out[, s + seq_len(k), drop = FALSE]
    lr[is.na(coefs) | coefs <= 0] <- NA
    out[, s + seq_len(k)] <- lr
  }
  out[!is.finite(reps$cost), ] <- NA
  dimnames(out) <- list(NULL, names(coef(object)))
  out
}

# Percentile and BCa intervals from the replicates, over the replicates
# where the parameter is defined.  BCa corrects the percentiles for the
# bias of the replicates (z0, from the share below the estimate, ties
# counted half) and for the skewness of the jackknife (the acceleration
# a).  The rates and the shape map through exp and the logistic function,
# which both kinds of interval respect.
confint.wl2_boot <- function(object, parm, level = 0.95,
                             type = c("perc", "bca"), ...) {
  reject_dots("confint", ...)
  check_level(level)
  type <- match.arg(type)
  fit <- object$fit
  parm <- if (missing(parm)) names(object$t0) else
    profile_parm(fit, parm, derived = TRUE)
  base <- base_params(parm)
  alpha <- (1 - level) / 2
  out <- t(vapply(base, function(b) {
    boot_interval(object$t[, b], object$t0[[b]], object$jack[, b],
                  c(alpha, 1 - alpha), type)
  }, numeric(2)))
  out <- to_derived(out, parm)
  dimnames(out) <- list(parm, interval_labels(level))
  structure(out, method = type)
}

boot_interval <- function(t, t0, jack, probs, type) {
  t <- t[!is.na(t)]
  if (length(t) < 2L || is.na(t0)) return(c(NA_real_, NA_real_))
  if (type == "bca") {
    z0 <- stats::qnorm(mean(t < t0) + mean(t == t0) / 2)
    jack <- jack[!is.na(jack)]
    spread <- mean(jack) - jack
    a <- if (sum(spread^2) > 0) sum(spread^3) / (6 * sum(spread^2)^1.5) else 0
    z <- stats::qnorm(probs)
    probs <- stats::pnorm(z0 + (z0 + z) / (1 - a * (z0 + z)))
    if (!all(is.finite(probs))) return(c(NA_real_, NA_real_))
  }
  unname(stats::quantile(t, probs, type = 6L))
}

# One row per parameter: the estimate, the replicates' bias and standard
# deviation, the share of replicates where it is defined, and the
# interval.
tidy.wl2_boot <- function(x,
                          conf.int = TRUE, # nolint: object_name_linter.
                          conf.level = 0.95, # nolint: object_name_linter.
                          conf.method = # nolint: object_name_linter.
                            c("perc", "bca"),
                          ...) {
  reject_dots("tidy", ...)
  defined <- colMeans(!is.na(x$t))
  out <- data.frame(term = names(x$t0), estimate = unname(x$t0),
                    bias = unname(colMeans(x$t, na.rm = TRUE) - x$t0),
                    std.error = unname(apply(x$t, 2L, stats::sd,
                                             na.rm = TRUE)),
                    defined = unname(defined), stringsAsFactors = FALSE)
  if (conf.int) {
    out <- add_intervals(out, confint(x, level = conf.level,
                                      type = match.arg(conf.method)))
  }
  as_tidy_frame(out)
}

# The replicates in long form, one row per replicate and parameter, for
# plotting.
as.data.frame.wl2_boot <- function(x, row.names = NULL, # nolint
                                   optional = FALSE, ...) {
  out <- data.frame(replicate = rep(seq_len(nrow(x$t)), ncol(x$t)),
                    term = rep(colnames(x$t), each = nrow(x$t)),
                    value = as.vector(x$t), stringsAsFactors = FALSE)
  if (!is.null(row.names)) rownames(out) <- row.names
  out
}

print.wl2_boot <- function(x, digits = max(3L, getOption("digits") - 3L),
                           ...) {
  cat("\nBootstrap of a wl2 fit: ", x$R, " ", x$type, " resamples",
      if (!is.null(x$seed)) paste0(" (seed ", x$seed, ")"), "\n", sep = "")
  cat(describe_fit(x$fit), "\n", sep = "")
  cat("Converged: ", sum(x$converged, na.rm = TRUE), " of ", x$R,
      " replicates, each refit from the fit\n\n", sep = "")
  td <- as.data.frame(tidy(x))
  table <- as.matrix(td[, c("estimate", "bias", "std.error", "conf.low",
                            "conf.high")])
  dimnames(table) <- list(td$term, c("Estimate", "Bias", "Std. Error",
                                     "2.5 %", "97.5 %"))
  print.default(table, digits = digits)
  cat("(percentile intervals; confint(x, type = \"bca\") for BCa)\n\n")
  invisible(x)
}
