# The many-curves fit's other ways in and its statistics: statistical
# weights, shared or per curve; a long data frame with one row per point
# and an id telling the curves apart, each on its own grid; and each
# curve's sigma, degrees of freedom, likelihood, criteria and standard
# errors, from the batch routine's own statistics (no refit).

# Statistical weights of wl2_lm_many(): NULL, n values shared by the
# curves, or an n x N matrix, one column per curve, checked as wl2_lm()
# checks a curve's.
many_weights <- function(weights, n, n_curves) {
  if (is.null(weights)) return(NULL)
  if (!is.numeric(weights) || !(length(weights) %in% c(n, n * n_curves)) ||
      (is.matrix(weights) && !identical(dim(weights),
                                        c(as.integer(n), n_curves)))) {
    fail("'weights' must be NULL, ", n, " values shared by the curves, or ",
         "a matrix of ", n, " rows and one column per curve (", n_curves,
         ")")
  }
  check_finite(weights, "weights")
  if (any(weights < 0)) fail("'weights' must be >= 0")
  dead <- colSums(matrix(weights != 0, n)) == 0
  if (any(dead)) {
    fail("'weights' are all zero for curve ", which(dead)[1L],
         ": no point of it is fitted")
  }
  if (length(weights) == n) return(as.double(weights))
  matrix(as.double(weights), n, n_curves)
}

# wl2_lm_many(target ~ grid | id, data, theta0, weight = , weights = ,
# ...): the rows of each id are one curve, in the order of the data; the
# ids in order of first appearance (a factor's in the order of its
# levels).  Curves of one length go to the batch routine together, each
# with its own grid, model weight and statistical weights; a fit depends
# on nothing but its curve's data, so this changes no bit of it.
many_long <- function(call, env) {
  args <- as.list(call)[-1L]
  formula <- eval(args[["grid"]], env)
  if (is.null(args[["data"]])) {
    fail("with a formula target ~ grid | id, give 'data', the long data ",
         "frame with one row per point")
  }
  if (!is.null(args[["targets"]])) {
    fail("'targets' is given with a formula: the formula's left side is ",
         "the target")
  }
  data <- eval(args[["data"]], env)
  if (!is.data.frame(data)) fail("'data' must be a data frame")
  rhs <- formula[[3L]]
  if (length(formula) != 3L || !is.call(rhs) ||
      !identical(rhs[[1L]], as.name("|"))) {
    fail("the formula must be target ~ grid | id, the id telling the ",
         "curves apart")
  }
  fenv <- environment(formula)
  value <- function(expr, name) {
    v <- eval(expr, data, fenv)
    if (!is.numeric(v) || length(v) != nrow(data)) {
      fail("'", name, "' (", deparse1(expr), ") must be numeric, one value ",
           "per row of 'data'")
    }
    as.double(v)
  }
  id <- eval(rhs[[3L]], data, fenv)
  if (length(id) != nrow(data) || anyNA(id)) {
    fail("the id (", deparse1(rhs[[3L]]), ") must have one value per row ",
         "of 'data', none missing")
  }
  rows <- list(target = value(formula[[2L]], "target"),
               grid = value(rhs[[2L]], "grid"),
               weight = if (is.null(args[["weight"]])) rep(1, nrow(data)) else
                 value(args[["weight"]], "weight"),
               weights = if (!is.null(args[["weights"]]))
                 value(args[["weights"]], "weights"))
  check_finite(rows$grid, "grid")
  check_finite(rows$weight, "weight")
  opt <- function(name, default) {
    if (is.null(args[[name]])) default else eval(args[[name]], env)
  }
  long_fit(rows, id, call, theta0 = opt("theta0", NULL),
           power = opt("power", 0L), add_constant = opt("add_constant", FALSE),
           control = opt("control", wl2_control()),
           per_curve = opt("per_curve", FALSE),
           block_size = opt("block_size", NULL),
           statistics = opt("statistics", TRUE))
}

long_fit <- function(rows, id, call, theta0, power, add_constant, control,
                     per_curve, block_size, statistics) {
  power <- check_power(power)
  check_flag(add_constant, "add_constant")
  control <- as_control(control)
  check_flag(per_curve, "per_curve")
  check_flag(statistics, "statistics")
  if (!is.null(block_size)) check_limit(block_size, "block_size")
  groups <- if (is.factor(id)) droplevels(id) else
    factor(id, levels = unique(id))
  order <- order(as.integer(groups))
  lengths <- tabulate(as.integer(groups), nlevels(groups))
  long <- list(ids = if (is.factor(id)) levels(groups) else unique(id),
               first = cumsum(c(1L, lengths))[seq_along(lengths)],
               n = lengths)
  for (name in names(rows)) long[[name]] <- rows[[name]][order]
  if (!is.null(long$weights)) {
    if (any(long$weights < 0)) fail("'weights' must be >= 0")
    check_finite(long$weights, "weights")
  }
  n_curves <- length(lengths)
  starts <- if (per_curve) many_curve_starts(theta0, power, n_curves)
            else check_theta0(theta0, power)
  m <- if (per_curve) dim(starts)[2L] else ncol(starts)
  job <- list(starts = starts, per_curve = per_curve, power = power,
              add_constant = add_constant, control = control,
              statistics = statistics, n_curves = n_curves,
              names = long$ids, long = long, m = m,
              n_starts = if (per_curve) dim(starts)[3L] else nrow(starts),
              p = n_terms(m, power) + add_constant)
  out <- many_empty(n_curves, job$m, job$p, job$n_starts, statistics)
  out$failed_blocks <- matrix(integer(0), 0L, 2L)
  info <- plan_info()
  for (size in unique(lengths)) {
    curves <- which(lengths == size)
    part <- long_job(job, curves, size)
    bounds <- many_plan_blocks(length(curves), many_curve_seconds(part),
                               info, block_size)
    got <- many_fit(part, bounds, info)
    for (name in unlist(many_fields(statistics))) {
      if (is.matrix(out[[name]])) {
        out[[name]][curves, ] <- got[[name]]
      } else {
        if (is.null(out[[name]])) out[[name]] <- got[[name]][rep(NA, n_curves)]
        out[[name]][curves] <- got[[name]]
      }
    }
    # A failed block's curves, one by one in the numbering of all curves.
    for (b in seq_len(nrow(got$failed_blocks))) {
      lost <- curves[got$failed_blocks[b, 1L]:got$failed_blocks[b, 2L]]
      out$failed_blocks <- rbind(out$failed_blocks, cbind(lost, lost))
      out$failed_reasons <- c(out$failed_reasons,
                              rep(got$failed_reasons[b], length(lost)))
    }
  }
  many_result(out, job, call, block_size)
}

# The batch job of the curves of one length: their data as n x B
# matrices, one column per curve.
long_job <- function(job, curves, size) {
  at <- outer(seq_len(size) - 1L, job$long$first[curves], `+`)
  pick <- function(v) if (is.null(v)) NULL else matrix(v[at], size)
  c(job[c("power", "add_constant", "control", "statistics", "m", "p",
          "n_starts", "per_curve")],
    list(targets = pick(job$long$target), grid = pick(job$long$grid),
         weight = pick(job$long$weight), weights = pick(job$long$weights),
         starts = if (job$per_curve) job$starts[curves, , , drop = FALSE]
                  else job$starts,
         n_curves = length(curves)))
}

# Curve i of a long data frame.
long_curve <- function(long, i) {
  rows <- long$first[i] + seq_len(long$n[i]) - 1L
  list(grid = long$grid[rows], weight = long$weight[rows],
       target = long$target[rows],
       weights = if (!is.null(long$weights)) long$weights[rows])
}

# Each curve's statistics as wl2_lm's methods give them for its fit, from
# the batch routine's counts, costs and unscaled variances:
# nobs, df.residual (nobs less the estimated parameters), sigma, logLik
# (with the statistical weights' own term), AIC, BIC, and the standard
# errors in coef()'s order, NA where a parameter is not estimated or not
# identified.
many_statistics <- function(x, out) {
  nobs <- out$nobs
  df <- nobs - out$estimated
  deviance <- 2 * x$cost
  x$nobs <- nobs
  x$df.residual <- df
  x$sigma <- ifelse(df > 0, sqrt(deviance / df), NaN)
  log_w <- many_log_weights(x)
  x$logLik <- -nobs * (log(2 * pi) + 1 - log(nobs) - log_w / nobs +
                         log(deviance)) / 2
  x$AIC <- -2 * x$logLik + 2 * (out$estimated + 1L)
  x$BIC <- -2 * x$logLik + log(nobs) * (out$estimated + 1L)
  m <- ncol(x$theta)
  # As summary() of one fit takes them: the root of sigma^2 times the
  # variance, so that a curve's errors are that fit's to the bit.
  se <- sqrt(x$sigma^2 * out$var_unscaled)
  se[!(out$identified %in% TRUE) | !is.finite(x$sigma), ] <- NA
  se[is.nan(se)] <- NA
  x$std.error <- many_params(x, se[, seq_len(m), drop = FALSE],
                             se[, m + seq_len(ncol(x$c)), drop = FALSE])
  x
}

# Each curve's sum of the logs of its non-zero statistical weights.
many_log_weights <- function(x) {
  n_curves <- length(x$cost)
  one <- function(w) sum(log(w + (w == 0)))
  if (!is.null(x$long)) {
    if (is.null(x$long$weights)) return(rep(0, n_curves))
    return(vapply(seq_len(n_curves), function(i) {
      one(long_curve(x$long, i)$weights)
    }, 0))
  }
  if (is.null(x$weights)) return(rep(0, n_curves))
  if (!is.matrix(x$weights)) return(rep(one(x$weights), n_curves))
  apply(x$weights, 2L, one)
}

# One row per curve: glance()'s columns of each curve's fit (but finTol,
# which needs the curve's Jacobian), from the batch's statistics.
glance.wl2_many <- function(x, ...) {
  reject_dots("glance", ...)
  many_need_statistics(x)
  as_tidy_frame(data.frame(
    curve = many_curve_ids(x), sigma = x$sigma,
    isConv = x$converged %in% TRUE, logLik = x$logLik, AIC = x$AIC,
    BIC = x$BIC, deviance = 2 * x$cost,
    df.residual = as.integer(x$df.residual), nobs = as.integer(x$nobs),
    converged = x$converged %in% TRUE,
    iterations = as.integer(x$iterations), stringsAsFactors = FALSE))
}

many_need_statistics <- function(x) {
  if (is.null(x$std.error)) {
    fail("the curves were fitted with statistics = FALSE: there are no ",
         "standard errors or likelihoods to report")
  }
}
