# The methods of a global fit ("wl2_global", global.R): its parameters in
# the user's order, its statistics, its model values and its tests.
#
# The shared parameters are shown as every fit shows them: the shape logit,
# then the log-rates by ascending rate (term_orders()), and each curve's
# coefficients in that order of the terms.  The statistics count what the
# fit estimated: a log-rate whose term is active in some fitted curve, the
# shape logit when any term is, and every active coefficient.

# The order of the terms, and where each of coef()'s shared parameters sits
# in theta.
global_term_order <- function(x) {
  s <- as.integer(has_shape(x$spec$power))
  rates <- rates_of(matrix(x$theta[s + seq_len(x$spec$k)], 1L), x$spec)
  term_orders(rates)[1L, ]
}

global_theta_index <- function(x) {
  s <- as.integer(has_shape(x$spec$power))
  c(if (s) 1L, s + global_term_order(x))
}

global_coef_index <- function(x) {
  c(global_term_order(x), if (x$spec$add_constant) x$spec$k + 1L)
}

global_fitted_curves <- function(x) !x$curves$skipped

# The shared parameters in coef()'s order, named.
global_theta <- function(x) {
  out <- x$theta[global_theta_index(x)]
  names(out) <- theta_names(x$spec$k, x$spec$power)
  out
}

# Each curve's coefficients in coef()'s order of the terms: p x B.
global_c <- function(x) {
  out <- x$c[global_coef_index(x), , drop = FALSE]
  rownames(out) <- coef_names(nrow(x$c), x$spec$add_constant)
  out
}

# Which shared parameters (theta's order) were estimated: not one at a
# bound the fit was given (its estimate is the bound), nor one it held.
global_estimated <- function(x) {
  used <- x$c[seq_len(x$spec$k), global_fitted_curves(x), drop = FALSE] > 0
  active <- rowSums(used) > 0
  c(if (has_shape(x$spec$power)) any(active), active) & !at_given_bound(x) &
    !held_theta(fit_constraints(x), length(x$theta))
}

# Which shared parameters (coef()'s order) the fit held.
global_held_params <- function(x) {
  held_theta(fit_constraints(x), length(x$theta))[global_theta_index(x)]
}

coef.wl2_global <- function(object, ...) {
  cs <- global_c(object)
  per_curve <- as.vector(cs)
  names(per_curve) <- paste0(rownames(cs), ":", rep(colnames(cs),
                                                    each = nrow(cs)))
  c(global_theta(object), per_curve)
}

nobs.wl2_global <- function(object, ...) {
  sum(global_curve_sums(object, function(w) w != 0))
}

# Per fitted curve, the sum of f(statistical weight) over its points (of
# f(1) without weights), without a loop over the curves.
global_curve_sums <- function(object, f) {
  use <- global_fitted_curves(object)
  w <- object$weights
  if (is.null(object$long)) {
    n <- length(object$grid)
    if (is.null(w)) return(rep(n * f(1), sum(use)))
    if (!is.matrix(w)) return(rep(sum(f(w)), sum(use)))
    return(colSums(f(w[, use, drop = FALSE])))
  }
  long <- object$long
  if (is.null(long$weights)) return(long$n[use] * f(1))
  curve <- rep(seq_along(long$n), long$n)
  sums <- vapply(split(f(long$weights), factor(curve, seq_along(long$n))),
                 sum, 0)
  unname(sums[use])
}

# Parameters estimated: shared and per-curve.
global_n_free <- function(object) {
  sum(global_estimated(object)) +
    sum(object$c[, global_fitted_curves(object)] > 0)
}

deviance.wl2_global <- function(object, ...) 2 * object$cost

df.residual.wl2_global <- function(object, ...) {
  nobs(object) - global_n_free(object)
}

sigma.wl2_global <- function(object, ...) {
  df <- df.residual(object)
  if (df > 0) sqrt(deviance(object) / df) else NaN
}

logLik.wl2_global <- function(object,
                              REML = FALSE, # nolint: object_name_linter.
                              ...) {
  if (REML) fail("there is no REML log-likelihood for wl2 fits")
  n <- nobs(object)
  log_w <- sum(global_curve_sums(object, function(w) log(w + (w == 0))))
  val <- normal_loglik(n, log_w, deviance(object))
  structure(val, df = global_n_free(object) + 1L, nobs = n,
            class = "logLik")
}

# The covariance of the shared parameters: sigma^2 times the inverse of
# their information with every curve's coefficients projected out, which
# is their block of the whole inverse (the Schur complement over the
# coefficients).  Parameters not estimated, or not identified (the
# information singular), are NA.  whole = TRUE gives the whole matrix over
# the shared parameters and every curve's coefficients, where it fits in
# memory.
vcov.wl2_global <- function(object, whole = FALSE, ...) {
  reject_dots("vcov", ...)
  check_flag(whole, "whole")
  if (whole) return(global_whole_vcov(object))
  unscaled <- global_unscaled(object)
  out <- sigma(object)^2 * unscaled
  idx <- global_theta_index(object)
  out <- out[idx, idx, drop = FALSE]
  dimnames(out) <- list(names(global_theta(object)),
                        names(global_theta(object)))
  out
}

# The inverse of the shared parameters' information (theta's order), NA
# where a parameter is not estimated or the information is singular.
global_unscaled <- function(object) {
  m <- length(object$theta)
  out <- matrix(NA_real_, m, m)
  info <- object$information
  est <- which(global_estimated(object))
  if (is.null(info) || length(est) == 0L) return(out)
  sub <- info[est, est, drop = FALSE]
  inv <- tryCatch(solve(sub), error = function(e) NULL)
  if (!is.null(inv) && all(is.finite(inv)) && all(diag(inv) > 0)) {
    out[est, est] <- inv
  }
  out
}

# The whole covariance over the shared parameters and every active
# coefficient, from the block inverse: with S the information above, A_b
# curve b's derivative in theta and D_b its active columns, the theta
# block is S^-1, the cross block -S^-1 A_b' D_b (D_b'D_b)^-1 and the
# coefficient blocks (D_b'D_b)^-1 [b = b'] + G_b S^-1 G_b'.
global_whole_vcov <- function(object) {
  cs <- global_c(object)
  m <- length(object$theta)
  total <- m + length(cs)
  if (8 * total^2 > 2e9) {
    fail("the whole covariance of ", total, " parameters takes ",
         format(8 * total^2 / 1e9, digits = 3), " GB; ask for the shared ",
         "parameters' block (whole = FALSE)")
  }
  s_inv <- global_unscaled(object)
  p <- nrow(object$c)
  theta_at <- global_theta_index(object)
  coef_at <- global_coef_index(object)
  out <- matrix(NA_real_, total, total)
  ok_theta <- which(!is.na(diag(s_inv)))
  s_ok <- s_inv[ok_theta, ok_theta, drop = FALSE]
  # Every active coefficient's row of G = (D_b'D_b)^-1 D_b' A_b, stacked,
  # and each curve's (D_b'D_b)^-1 for its diagonal block.
  g <- list()
  blocks <- list()
  for (i in which(global_fitted_curves(object))) {
    d <- global_curve_data(object, i)
    w <- if (is.null(d$weights)) 1 else sqrt(d$weights)
    v <- wl2_model_values(d$grid, d$weight, object$theta, object$c[, i],
                          object$spec, TRUE)
    active <- which(object$c[, i] > 0)
    dd <- v$design[, active, drop = FALSE] * w
    a <- v$d_theta[, ok_theta, drop = FALSE] * w
    dtd_inv <- tryCatch(solve(crossprod(dd)), error = function(e) NULL)
    if (is.null(dtd_inv) || length(active) == 0L) next
    at <- m + (i - 1L) * p + active
    g[[length(g) + 1L]] <- list(at = at, gi = dtd_inv %*% crossprod(dd, a))
    blocks[[length(blocks) + 1L]] <- list(at = at, inv = dtd_inv)
  }
  at <- unlist(lapply(g, `[[`, "at"))
  gall <- do.call(rbind, lapply(g, `[[`, "gi"))
  if (length(at)) {
    out[at, at] <- gall %*% s_ok %*% t(gall)
    for (b in blocks) out[b$at, b$at] <- out[b$at, b$at] + b$inv
    out[ok_theta, at] <- -s_ok %*% t(gall)
    out[at, ok_theta] <- t(out[ok_theta, at])
  }
  out[ok_theta, ok_theta] <- s_ok
  order <- c(theta_at, m + as.vector(outer(coef_at, (seq_len(ncol(cs)) - 1L)
                                           * p, `+`)))
  out <- sigma(object)^2 * out[order, order]
  dimnames(out) <- list(names(coef(object)), names(coef(object)))
  out
}

# Intervals of the shared parameters (and of the rates and the shape they
# map to): profile intervals by default, as for one curve's fit (every
# curve's coefficients refitted, c >= 0, at each held value), or Wald
# intervals on the t distribution with the fit's residual degrees of
# freedom.
confint.wl2_global <- function(object, parm, level = 0.95,
                               method = c("profile", "wald"), ...) {
  reject_dots("confint", ...)
  check_level(level)
  method <- match.arg(method)
  est <- global_theta(object)
  all <- c(names(est), rate_names(object$spec$k),
           if (has_shape(object$spec$power)) "shape")
  if (missing(parm)) parm <- names(est)
  if (!is.character(parm) || !all(parm %in% all)) {
    fail("'parm' must name shared parameters: ", paste(all, collapse = ", "))
  }
  out <- if (method == "profile") {
    global_profile_confint(object, parm, level)
  } else {
    base <- base_params(parm)
    se <- sqrt(diag(vcov(object)))
    to_derived(wald_limits(est[base], se[base], df.residual(object), level),
               parm)
  }
  dimnames(out) <- list(parm, interval_labels(level))
  structure(out, method = method)
}

# The model values of every curve: an n x B matrix on one grid (NA for a
# curve left out), or for long data one value per row of the data, in its
# order.
global_fitted_values <- function(object) {
  if (is.null(object$long)) {
    v <- wl2_model_values(object$grid, object$weight, object$theta,
                          rep(0, nrow(object$c)), object$spec)
    out <- v$design %*% object$c
    dimnames(out) <- list(NULL, colnames(object$c))
    return(out)
  }
  long <- object$long
  out <- rep(NA_real_, length(long$target))
  for (i in which(global_fitted_curves(object))) {
    rows <- long$first[i] + seq_len(long$n[i]) - 1L
    out[rows] <- wl2_model_values(long$grid[rows], long$weight[rows],
                                  object$theta, object$c[, i],
                                  object$spec)$fitted
  }
  out[order(long$order)]
}

fitted.wl2_global <- function(object, ...) global_fitted_values(object)

residuals.wl2_global <- function(object, type = c("response", "pearson"),
                                 ...) {
  type <- match.arg(type)
  target <- if (is.null(object$long)) object$targets
            else object$long$target[order(object$long$order)]
  out <- target - global_fitted_values(object)
  if (type == "pearson") {
    w <- if (is.null(object$long)) object$weights
         else object$long$weights[order(object$long$order)]
    if (!is.null(w)) out <- sqrt(w) * out
    out <- out / sigma(object)
  }
  out
}

# The model of each chosen curve on a grid: a matrix, one row per grid
# point and one column per curve.  Without a grid, each curve's own points.
predict.wl2_global <- function(object, grid = NULL, weight = 1,
                               curves = NULL, ...) {
  reject_dots("predict", ...)
  curves <- global_curve_indices(object, curves)
  if (is.null(grid)) {
    if (!is.null(object$long)) {
      fail("with long data give 'grid': the curves have grids of their own")
    }
    grid <- object$grid
    weight <- object$weight
  }
  check_grid(grid)
  check_finite(grid, "grid")
  if (length(weight) == 1L) weight <- rep(weight, length(grid))
  check_data(weight, "weight", length(grid))
  v <- wl2_model_values(grid, weight, object$theta, rep(0, nrow(object$c)),
                        object$spec)
  out <- v$design %*% object$c[, curves, drop = FALSE]
  dimnames(out) <- list(NULL, colnames(object$c)[curves])
  out
}

# Curves by number or by id; all by default.
global_curve_indices <- function(object, curves) {
  if (is.null(curves)) return(seq_len(object$n_curves))
  ids <- colnames(object$c)
  at <- if (is.character(curves)) match(curves, ids) else curves
  if (anyNA(at) || !is.numeric(at) || any(at < 1 | at > object$n_curves |
                                          at != round(at))) {
    fail("'curves' must be curve numbers from 1 to ", object$n_curves,
         " or the curves' ids")
  }
  as.integer(at)
}

print.wl2_global <- function(x, digits = max(3L, getOption("digits") - 3L),
                             ...) {
  cat("\nCall:\n", paste(deparse(x$call), collapse = "\n"), "\n\n", sep = "")
  fitted <- sum(global_fitted_curves(x))
  sizes <- range(x$curves$n)
  cat("Global fit of ", fitted, " curve", if (fitted != 1L) "s",
      " (", if (sizes[1L] == sizes[2L]) sizes[1L]
      else paste(sizes[1L], "to", sizes[2L]), " points each), ",
      describe_global_terms(x), if (has_shape(x$spec$power))
        paste0(", shape power ", x$spec$power), "\n", sep = "")
  cat(describe_search(x$spec))
  cat("Shared parameters:\n")
  print(global_theta(x), digits = digits)
  cat("Cost (half the RSS over all curves): ", format(x$cost, digits = digits),
      "\n", describe_outcome(x), "\n", sep = "")
  global_print_skipped(x)
  if (any(x$curves$pole)) {
    cat("Curves with ", pole_subject(x$spec), " in the grid's range: ",
        sum(x$curves$pole), "\n", sep = "")
  }
  cat("\n")
  invisible(x)
}

# One line saying what a global fit is, for the printouts of what is made
# from it.
describe_global <- function(x) {
  paste0("Global fit of ", sum(global_fitted_curves(x)), " curves, ",
         describe_global_terms(x), ", power ", x$spec$power)
}

# "2 shared rational terms and a constant".
describe_global_terms <- function(x) {
  spec <- x$spec
  text <- spec_family(spec)$text[[if (spec$k == 1L) "term" else "terms"]]
  paste0(spec$k, " shared ", text, if (spec$add_constant) " and a constant")
}

global_print_skipped <- function(x) {
  skipped <- which(x$curves$skipped)
  if (length(skipped) == 0L) return(invisible())
  first <- x$curves$curve[skipped[1L]]
  cat("Left out: ", length(skipped), " curve", if (length(skipped) > 1L) "s",
      " (", if (is.character(first)) paste0("'", first, "'") else first,
      ": ", x$curves$reason[skipped[1L]], if (length(skipped) > 1L) ", ...",
      "); see $curves\n", sep = "")
}

summary.wl2_global <- function(object, ...) {
  est <- global_theta(object)
  se <- sqrt(diag(vcov(object)))
  df <- df.residual(object)
  tval <- est / se
  table <- cbind(Estimate = est, "Std. Error" = se, "t value" = tval,
                 "Pr(>|t|)" = 2 * stats::pt(-abs(tval), df))
  lr <- paste0("lograte", seq_len(object$spec$k))
  rates <- exp(est[lr])
  derived <- cbind(Estimate = rates, "Std. Error" = rates * se[lr])
  rownames(derived) <- rate_names(object$spec$k)
  if (has_shape(object$spec$power)) {
    a <- stats::plogis(est[["logit_shape"]])
    derived <- rbind(derived,
                     shape = c(a, a * (1 - a) * se[["logit_shape"]]))
  }
  cs <- global_c(object)[, global_fitted_curves(object), drop = FALSE]
  per_curve <- t(apply(cs, 1L, function(v) {
    c(stats::quantile(v, c(0, 0.25, 0.5, 0.75, 1), names = FALSE),
      mean(v == 0))
  }))
  colnames(per_curve) <- c("Min", "1st Qu.", "Median", "3rd Qu.", "Max",
                           "Share at 0")
  structure(list(call = object$call, coefficients = table, derived = derived,
                 per_curve = per_curve, sigma = sigma(object), df = df,
                 cost = object$cost, outcome = describe_outcome(object),
                 n_curves = ncol(cs), x = object),
            class = "summary.wl2_global")
}

print.summary.wl2_global <- function(x,
                                     digits = max(3L, getOption("digits") - 3L),
                                     ...) {
  cat("\nCall:\n", paste(deparse(x$call), collapse = "\n"), "\n\n", sep = "")
  cat("Shared parameters (", x$n_curves, " curves):\n", sep = "")
  stats::printCoefmat(x$coefficients, digits = digits)
  cat("\nDerived:\n")
  print(x$derived, digits = digits)
  cat("\nEach curve's coefficients, across the curves:\n")
  print(x$per_curve, digits = digits)
  cat("\nResidual standard error: ", format(x$sigma, digits = digits),
      " on ", x$df, " degrees of freedom\n", x$outcome, "\n", sep = "")
  global_print_skipped(x$x)
  cat("\n")
  invisible(x)
}

tidy.wl2_global <- function(x, conf.int = FALSE, # nolint: object_name_linter.
                            conf.level = 0.95, # nolint: object_name_linter.
                            curves = FALSE, ...) {
  s <- summary(x)
  tab <- s$coefficients
  out <- data.frame(term = rownames(tab), estimate = tab[, 1L],
                    std.error = tab[, 2L], statistic = tab[, 3L],
                    p.value = tab[, 4L], stringsAsFactors = FALSE)
  if (conf.int) {
    ci <- confint(x, level = conf.level)
    out$conf.low <- ci[, 1L]
    out$conf.high <- ci[, 2L]
  }
  if (curves) {
    cs <- global_c(x)
    per <- data.frame(curve = rep(colnames(cs), each = nrow(cs)),
                      term = rep(rownames(cs), ncol(cs)),
                      estimate = as.vector(cs), stringsAsFactors = FALSE)
    out$curve <- NA_character_
    out <- merge(out, per, all = TRUE, sort = FALSE)
  }
  rownames(out) <- NULL
  as_tidy_frame(out)
}

glance.wl2_global <- function(x, ...) {
  ll <- logLik(x)
  as_tidy_frame(data.frame(
    sigma = sigma(x), logLik = as.numeric(ll), AIC = stats::AIC(x),
    BIC = stats::BIC(x), deviance = deviance(x),
    df.residual = df.residual(x), nobs = nobs(x),
    n_curves = sum(global_fitted_curves(x)), isConv = isTRUE(x$converged),
    iterations = x$iterations, stop_code = x$stop_code,
    stringsAsFactors = FALSE))
}

# One row per point: its curve, grid value, target, fitted value and
# residual.
augment.wl2_global <- function(x, ...) {
  fit <- global_fitted_values(x)
  if (is.null(x$long)) {
    n <- length(x$grid)
    out <- data.frame(curve = rep(colnames(x$c), each = n),
                      x = rep(x$grid, x$n_curves), y = as.vector(x$targets),
                      .fitted = as.vector(fit), stringsAsFactors = FALSE)
  } else {
    back <- order(x$long$order)
    out <- data.frame(curve = rep(x$long$ids, x$long$n)[back],
                      x = x$long$grid[back], y = x$long$target[back],
                      .fitted = fit, stringsAsFactors = FALSE)
  }
  out$.resid <- out$y - out$.fitted
  as_tidy_frame(out)
}

# A selection of curves, each with its points and its fit, one panel each.
plot.wl2_global <- function(x, curves = NULL, ...) {
  curves <- if (is.null(curves)) {
    utils::head(which(global_fitted_curves(x)), 6L)
  } else {
    global_curve_indices(x, curves)
  }
  old <- graphics::par(mfrow = grDevices::n2mfrow(length(curves)))
  on.exit(graphics::par(old))
  for (i in curves) {
    d <- global_curve_data(x, i)
    graphics::plot(d$grid, d$target, xlab = "grid", ylab = "target",
                   main = paste("curve", colnames(x$c)[i]), ...)
    if (x$curves$skipped[i]) next
    o <- order(d$grid)
    v <- wl2_model_values(d$grid[o], d$weight[o], x$theta, x$c[, i],
                          x$spec)$fitted
    graphics::lines(d$grid[o], v, col = 2)
  }
  invisible(x)
}

# Shared or separate: the global fit against the separate fits of the same
# curves (wl2_lm_many), by the F test of anova.nls's table or the
# likelihood ratio against its chi-squared limit.
anova.wl2_global <- function(object, separate, ...,
                             test = c("F", "LRT", "boot"),
                             R = 999L, # nolint: object_name_linter.
                             seed = NULL) {
  test <- match.arg(test)
  if (!inherits(separate, "wl2_many")) {
    fail("'separate' must be the wl2_lm_many() fit of the same curves")
  }
  use <- global_fitted_curves(object)
  if (length(separate$cost) != object$n_curves) {
    fail("'separate' holds ", length(separate$cost), " curves but the ",
         "global fit ", object$n_curves, ": fit the same curves")
  }
  if (is.null(separate$df.residual)) {
    fail("'separate' has no statistics: fit it with statistics = TRUE")
  }
  sep_ok <- use & !is.na(separate$cost)
  if (!all(sep_ok == use)) {
    fail("curves fitted globally were not fitted separately (curve ",
         which(use & !sep_ok)[1L], ")")
  }
  df_r <- c(df.residual(object), sum(separate$df.residual[use]))
  ss_r <- c(deviance(object), 2 * sum(separate$cost[use]))
  df <- c(NA, df_r[1L] - df_r[2L])
  ss <- c(NA, ss_r[1L] - ss_r[2L])
  heading <- c("Analysis of Variance Table\n",
               paste0("Model 1: shared parameters (", sum(use),
                      " curves)\nModel 2: each curve its own parameters"))
  if (test == "boot") {
    check_limit(R, "R")
    if (!is.null(seed)) check_seed(seed)
    run <- global_anova_boot(object, separate, R, seed)
    table <- data.frame(df_r, ss_r, df, ss, c(NA, run$observed),
                        c(NA, run$p))
    dimnames(table) <- list(1:2, c("Res.Df", "Res.Sum Sq", "Df", "Sum Sq",
                                   "LR", "Pr(boot)"))
    heading[1L] <- paste0("Likelihood ratio test, the reference ",
                          "distribution simulated from the global fit ",
                          "(parametric bootstrap, R = ", R, ")\n")
    return(structure(table, heading = heading,
                     simulated = list(run$simulated),
                     class = c("anova", "data.frame")))
  }
  if (test == "F") {
    f <- c(NA, (ss[2L] / df[2L]) / (ss_r[2L] / df_r[2L]))
    p <- c(NA, stats::pf(f[2L], df[2L], df_r[2L], lower.tail = FALSE))
    table <- data.frame(df_r, ss_r, df, ss, f, p)
    names(table) <- c("Res.Df", "Res.Sum Sq", "Df", "Sum Sq", "F value",
                      "Pr(>F)")
  } else {
    n <- nobs(object)
    lr <- c(NA, n * log(ss_r[1L] / ss_r[2L]))
    p <- c(NA, stats::pchisq(lr[2L], df[2L], lower.tail = FALSE))
    table <- data.frame(df_r, ss_r, df, ss, lr, p)
    names(table) <- c("Res.Df", "Res.Sum Sq", "Df", "Sum Sq", "LR stat",
                      "Pr(>Chi)")
  }
  rownames(table) <- 1:2
  structure(table, heading = heading, class = c("anova", "data.frame"))
}

# The groups' fits: each group's shared parameters, one row a group.
print.wl2_global_groups <- function(x, ...) {
  cat("\nGlobal fits of ", length(x$fits), " groups of curves\n", sep = "")
  print(coef(x))
  invisible(x)
}

coef.wl2_global_groups <- function(object, ...) {
  do.call(rbind, lapply(object$fits, global_theta))
}
