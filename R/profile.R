# Profiles of the cost and the intervals read from them: profile() of a
# fit and the limits behind confint(method = "profile").
#
# The profile of a parameter holds it at a value and refits everything
# else, the coefficients by the engine's nonnegative solve, so a
# coefficient held at zero by the constraint may come alive along the way
# (and one that is alive may be switched off).  Its statistic is nls's
# profile t: tau = sign(value - estimate) sqrt(2 (cost - cost at the fit))
# / sigma, and the interval is where |tau| stays below the t quantile.
# A coefficient cannot go below 0: when the profile reaches 0 before the
# quantile the lower limit is 0, the interval one-sided (its estimate at 0)
# or truncated.  A log-rate past the engine's clamp, or a shape logit past
# where the shape is 0 or 1 to double precision, no longer changes the
# model: a profile still below the quantile there stays below it for ever,
# and that limit is infinite.
#
# The refits go through the engine's profile routine: one call fits a run
# of values, each from where the one before ended, stepping away from the
# estimate so that the warm starts stay on the branch of the fit.  What
# makes the refits is the context's `refit` (profile_refit_curve() here;
# a global fit's holds a shared parameter in the global routine), so the
# stepping, the roots and the intervals below serve every kind of fit.

# Where a held parameter stops, in the routine's order: a log-rate at the
# engine's clamp (the model record's), the shape logit where the logistic
# function is 0 or 1 to double precision, each parameter within its own
# limits (0 for a coefficient), and an entry of theta at a bound the fit
# was given ("given" says which ends are such bounds: the interval ends
# there, not at an infinity).
profile_bounds <- function(fit) {
  record <- fit$model
  lower <- upper <- numeric(length(record$index))
  lower[record$index] <- record$lower
  upper[record$index] <- record$upper
  rate <- record$index[record$kind == "rate"]
  lower[rate] <- pmax(lower[rate], record$clamp[1L])
  upper[rate] <- pmin(upper[rate], record$clamp[2L])
  shape <- record$index[record$kind == "shape"]
  lower[shape] <- pmax(lower[shape], -family_common$shape_limit)
  upper[shape] <- pmin(upper[shape], family_common$shape_limit)
  given <- list(lower = rep(FALSE, length(lower)),
                upper = rep(FALSE, length(upper)))
  held <- fit_constraints(fit)
  theta <- seq_along(fit$theta)
  if (!is.null(held$lower)) {
    given$lower[theta] <- is.finite(held$lower)
    lower[theta] <- pmax(lower[theta], held$lower)
  }
  if (!is.null(held$upper)) {
    given$upper[theta] <- is.finite(held$upper)
    upper[theta] <- pmin(upper[theta], held$upper)
  }
  list(lower = lower, upper = upper, given = given)
}

# What every profile of one fit shares: the rows as the routine sees them
# (scaled by the square roots of the statistical weights, as the fit's
# were), the estimates in the routine's order, and a first step for each
# parameter: a fifth of its standard error where there is one (about a
# fifth of the way to the quantile), else a guess the stepping enlarges.
profile_context <- function(fit) {
  scale <- profile_scale(fit)
  if (is.null(scale)) return(NULL)
  df <- scale$df
  s <- scale$sigma
  root <- sqrt(fit$weights)
  est <- c(fit$theta, fit$c)
  se <- rep(NA_real_, length(est))
  v <- suppressWarnings(vcov(fit))
  se[param_index(fit)] <- sqrt(diag(v))
  # A coefficient without a standard error: that of a fit of its column
  # alone, a lower bound on its own.
  design <- fit_model_values(fit)$design * root
  alone <- s / sqrt(colSums(design^2))
  m <- length(fit$theta)
  guess <- c(rep(0.1, m), ifelse(is.finite(alone) & alone > 0, alone,
                                  0.1 * pmax(abs(fit$c), 1)))
  first <- ifelse(is.finite(se) & se > 0, se / 5, guess)
  # The spare terms, switched off at the fit: a log-rate whose term is off
  # says nothing about the data, so along a profile such a term would be
  # free to take over the held term's part (a flat profile) or to come
  # alive with its pole among the data.  Profiles leave them out, as a fit
  # without them has the same cost; only the profile of a spare term's own
  # parameter keeps that term.
  k <- fit$spec$k
  spare <- which(fit$c[seq_len(k)] <= 0)
  if (length(spare) == k) spare <- spare[-1L]
  rows <- fit_rows(fit$grid, fit$weight, fit$target, fit$weights)
  c(list(grid = rows$grid, weight = rows$weight, target = rows$target,
         spec = fit$spec, cost = fit$cost, sigma = s, df = df, est = est,
         first = first, theta = fit$theta, c = fit$c, spare = spare,
         pole = isTRUE(fit$pole), refit = profile_refit_curve),
    profile_bounds(fit))
}

# The residual degrees of freedom and sigma that scale a fit's profiles;
# NULL, with a warning, when there is no residual variance.
profile_scale <- function(fit) {
  df <- df.residual(fit)
  s <- sigma(fit)
  if (df <= 0 || !is.finite(s) || s <= 0) {
    warning("the fit has no residual variance to scale its profiles (",
            df, " residual degrees of freedom, sigma ", format(s),
            "): no profile intervals (NA)", call. = FALSE)
    return(NULL)
  }
  list(df = df, sigma = s)
}

# One curve's refits, by the engine's profile routine: theta, cost and c
# one row per value over the parameters `keep` names, and how each fit
# ended.
profile_refit_curve <- function(ctx, keep, values, start) {
  .Call(talvo_wl2_profile, ctx$grid, ctx$weight, ctx$target,
        start[keep$theta], keep$spec, keep$j, values)
}

# The parameters that a profile of raw parameter j refits: the raw indices
# of theta and c kept (every one but those of the spare terms other than
# j's own), j's index among them, and the specification of the model of
# the kept terms (the fit's, of fewer terms when some are left out).
profile_keep <- function(ctx, j) {
  m <- length(ctx$theta)
  shape <- has_shape(ctx$spec$power)
  term <- if (j > m) j - m else j - shape
  drop <- setdiff(ctx$spare, term)
  terms <- setdiff(seq_len(ctx$spec$k), drop)
  theta <- setdiff(seq_len(m), shape + drop)
  coef <- setdiff(seq_along(ctx$c), drop)
  list(theta = theta, c = coef, j = match(j, c(theta, m + coef)),
       terms = terms, spec = spec_subset(ctx$spec, terms))
}

# The engine's fits with raw parameter j held at each of 'values' in turn,
# the first from 'start', with the profile t of each.
profile_run <- function(ctx, j, values, start) {
  keep <- profile_keep(ctx, j)
  run <- ctx$refit(ctx, keep, values, start)
  # Back in the fit's layout, the left-out terms as the fit has them.
  count <- length(values)
  theta <- matrix(ctx$theta, count, length(ctx$theta), byrow = TRUE)
  theta[, keep$theta] <- run$theta
  run$theta <- theta
  c <- matrix(0, count, length(ctx$c))
  c[, keep$c] <- run$c
  run$c <- c
  rise <- 2 * (run$cost - ctx$cost)
  # A cost below the fit's own beyond rounding means the fit was not at
  # the minimum along this parameter, unless it was reached only with a
  # pole among the data, which the fit's own rule puts behind every fit
  # without one.
  below <- rise < -1e-8 * max(ctx$cost, .Machine$double.xmin)
  run$trouble <- c(
    if (any(below & (ctx$pole | !run$pole), na.rm = TRUE)) "lower",
    if (any(below & run$pole & !ctx$pole, na.rm = TRUE)) "pole")
  tau <- sqrt(pmax(rise, 0)) / ctx$sigma
  tau[!is.finite(run$cost)] <- Inf
  run$tau <- sign(values - ctx$est[j]) * tau
  run$values <- values
  run
}

# One side of a profile: steps away from the estimate (dir = 1 up, -1
# down), each run of values from where the last ended, until |tau| reaches
# 'cutoff', the parameter its bound, or the points 'maxpts'.  The step
# aims at 'delta' in tau, from the slope of the last two points, and at
# most quadruples from one run to the next.  Returns the points (the
# estimate first) with their theta and c, and how the side ended:
# "crossed", "bound" or "maxpts", and what went wrong on the way
# ("trouble", for profile_warning()).
profile_side <- function(ctx, j, dir, cutoff, delta, maxpts) {
  bound <- if (dir > 0) ctx$upper[j] else ctx$lower[j]
  at <- ctx$est[j]
  pts <- list(values = at, tau = 0, theta = matrix(ctx$theta, 1L),
              c = matrix(ctx$est[-seq_along(ctx$theta)], 1L),
              converged = TRUE)
  trouble <- character()
  ends <- function(how) c(pts, list(how = how, trouble = trouble))
  if (at == bound) return(ends("bound"))
  h <- ctx$first[j]
  count <- max(2L, ceiling(cutoff / delta) + 1L)
  repeat {
    last <- pts$values[length(pts$values)]
    values <- last + dir * h * seq_len(count)
    past <- dir * (values - bound) >= 0
    if (any(past)) values <- c(values[!past], bound)
    run <- profile_run(ctx, j, values, pts$theta[nrow(pts$theta), ])
    trouble <- union(trouble, run$trouble)
    crossed <- which(abs(run$tau) >= cutoff)
    keep <- if (length(crossed)) seq_len(crossed[1L]) else seq_along(values)
    pts$values <- c(pts$values, values[keep])
    pts$tau <- c(pts$tau, run$tau[keep])
    pts$theta <- rbind(pts$theta, run$theta[keep, , drop = FALSE])
    pts$c <- rbind(pts$c, run$c[keep, , drop = FALSE])
    pts$converged <- c(pts$converged, run$converged[keep])
    if (length(crossed)) return(ends("crossed"))
    if (values[length(values)] == bound) return(ends("bound"))
    if (length(pts$values) >= maxpts) return(ends("maxpts"))
    n <- length(pts$values)
    slope <- abs((pts$tau[n] - pts$tau[n - 1L]) /
                   (pts$values[n] - pts$values[n - 1L]))
    aim <- if (is.finite(slope) && slope > 0) delta / slope else Inf
    h <- min(max(aim, h), 4 * h)
    count <- 3L
  }
}

# The value where |tau| equals 'cutoff' between the last two points of a
# side that crossed it, by regula falsi with the Illinois rule on the
# profile itself (tau is close to linear in the parameter, which is what
# makes it the profile's scale), each refit from the inner point's fit.
profile_root <- function(ctx, j, side, cutoff) {
  n <- length(side$values)
  a <- side$values[n - 1L]
  b <- side$values[n]
  fa <- abs(side$tau[n - 1L]) - cutoff
  fb <- abs(side$tau[n]) - cutoff
  start <- side$theta[n - 1L, ]
  if (!is.finite(fb)) fb <- 1
  tol <- 1e-10 * max(abs(b - a), abs(b) * 1e-6)
  keep <- 0L
  for (iter in seq_len(60L)) {
    x <- b - fb * (b - a) / (fb - fa)
    if (!is.finite(x) || (x - a) * (x - b) > 0) x <- (a + b) / 2
    run <- profile_run(ctx, j, x, start)
    fx <- abs(run$tau) - cutoff
    if (!is.finite(fx)) fx <- 1
    if (abs(fx) < 1e-9 * cutoff || abs(b - a) < tol) return(x)
    if (fx < 0) {
      # x is inside: the next refit starts from its fit.
      start <- run$theta[1L, ]
      if (keep == -1L) fb <- fb / 2
      a <- x
      fa <- fx
      keep <- -1L
    } else {
      if (keep == 1L) fa <- fa / 2
      b <- x
      fb <- fx
      keep <- 1L
    }
  }
  x
}

# The profile limits of raw parameter j at 'level': the two values where
# |tau| reaches the t quantile, 0 for a coefficient whose profile reaches
# 0 first, -Inf or Inf where the profile stays below the quantile up to
# the parameter's clamp; NA when the points ran out first.  What went
# wrong on either side is the attribute "trouble".
profile_limits <- function(ctx, j, level) {
  cutoff <- stats::qt((1 + level) / 2, ctx$df)
  out <- c(NA_real_, NA_real_)
  trouble <- character()
  for (s in 1:2) {
    dir <- c(-1, 1)[s]
    side <- profile_side(ctx, j, dir, cutoff, cutoff / 5, 200L)
    trouble <- union(trouble, side$trouble)
    out[s] <- switch(side$how,
                     crossed = profile_root(ctx, j, side, cutoff),
                     bound = profile_end(ctx, j, dir),
                     maxpts = NA_real_)
  }
  structure(out, trouble = trouble)
}

# The limit of a side that reached its parameter's bound: a coefficient's
# 0, a bound the fit was given, or an infinity where the model stopped
# moving (the clamp, the shape's saturation).
profile_end <- function(ctx, j, dir) {
  if (j > length(ctx$theta)) return(0)
  if (dir < 0 && isTRUE(ctx$given$lower[j])) return(ctx$lower[j])
  if (dir > 0 && isTRUE(ctx$given$upper[j])) return(ctx$upper[j])
  dir * Inf
}

# One warning for all the profiles of a call, from the troubles of each
# (a list named by parameter): a cost below the fit's, reached without a
# pole, means the fit is not at the minimum; one reached only with an
# active pole among the data is a fit of the kind every fit sets aside.
# A model that cannot have a pole (spec) is not told of one.
profile_warning <- function(troubles, spec) {
  has <- function(what) {
    names(troubles)[vapply(troubles, function(t) what %in% t, TRUE)]
  }
  lower <- has("lower")
  pole <- has("pole")
  list_of <- function(x) paste(x, collapse = ", ")
  if (length(lower)) {
    warning("the profile of ", list_of(lower), " reached a lower cost than ",
            "the fit's", if (!is.null(pole_subject(spec))) {
              " without a pole among the data"
            }, ": the fit is not at the minimum along ",
            if (length(lower) == 1L) "it" else "them",
            "; refit from other starts", call. = FALSE)
  }
  if (length(pole)) {
    warning("along the profile of ", list_of(pole), " a lower cost than ",
            "the fit's was found only with a term's pole among the data ",
            "(where the model changes sign); the limits there come from ",
            "such fits and may be too wide", call. = FALSE)
  }
}

# The parameters as coef() names them, from names or indices into coef().
profile_parm <- function(fit, parm, derived = FALSE,
                         names = param_names(fit)) {
  extra <- if (derived) {
    c(rate_names(fit$spec$k), if (has_shape(fit$spec$power)) "shape")
  }
  if (is.numeric(parm)) {
    bad <- parm[is.na(parm) | parm < 1 | parm > length(names) |
                  parm != round(parm)]
    if (length(bad)) {
      fail("'parm' must index the ", length(names), " parameters (",
           paste(names, collapse = ", "), "); ", bad[1L], " does not")
    }
    return(names[parm])
  }
  if (!is.character(parm)) fail("'parm' must be parameter names or indices")
  bad <- setdiff(parm, c(names, extra))
  if (length(bad)) {
    fail("'parm' names no parameter of the fit: ",
         paste0("'", bad, "'", collapse = ", "), " (the parameters are ",
         paste(c(names, extra), collapse = ", "), ")")
  }
  parm
}

# Profile intervals of the parameters 'parm' (coef()'s names, or the rates
# and the shape, whose limits are the log-rate's and the logit's mapped).
# ctx, names and index: the profile context, the parameters' names and
# where each sits in c(theta, c), a one-curve fit's unless given.
profile_confint <- function(object, parm, level,
                            ctx = profile_context(object),
                            names = param_names(object),
                            index = param_index(object),
                            held = names[held_params(object)]) {
  base <- base_params(parm)
  out <- matrix(NA_real_, length(parm), 2L)
  if (!is.null(ctx)) {
    raw <- index[match(base, names)]
    troubles <- list()
    # A held parameter was not estimated: it has no interval (NA).
    for (b in setdiff(unique(base), held)) {
      limits <- profile_limits(ctx, raw[match(b, base)], level)
      troubles[[b]] <- attr(limits, "trouble")
      out[base == b, ] <- rep(limits, each = sum(base == b))
    }
    profile_warning(troubles, ctx$spec)
  }
  to_derived(out, parm)
}

# profile() of a fit, as profile() of an nls fit: for each parameter in
# 'which', the profile t and every parameter's value along it (coef()'s
# order and names), out to where |tau| passes the quantile of level
# 1 - alphamax or the parameter's bound.
profile.wl2_fit <- function(fitted, which = NULL, alphamax = 0.01,
                            maxpts = 100L,
                            delta.t = NULL, # nolint: object_name_linter.
                            ...) {
  reject_dots("profile", ...)
  names <- param_names(fitted)
  profile_build(fitted, which, alphamax, maxpts, delta.t,
                names = names, index = param_index(fitted),
                context = profile_context, class = "profile.wl2_fit",
                held = names[held_params(fitted)])
}

# The profile object of any fit: its parameters `names`, each at `index`
# in c(theta, c), its context made by `context` (called only once the
# arguments are checked), the object's first class `class`.  Only what the
# fit estimated has a profile: none of `held`, the parameters it held.
profile_build <- function(fitted, which, alphamax, maxpts, delta, names,
                          index, context, class, held = character()) {
  which <- if (is.null(which)) setdiff(names, held) else
    profile_parm(fitted, which, names = names)
  if (any(which %in% held)) {
    fail("'which' names ", paste(intersect(which, held), collapse = ", "),
         ", held fixed by the fit: only estimated parameters have a profile")
  }
  check_level(1 - alphamax)
  check_limit(maxpts, "maxpts")
  ctx <- context(fitted)
  if (is.null(ctx)) fail("the fit cannot be profiled")
  cutoff <- stats::qt(1 - alphamax / 2, ctx$df)
  step <- if (is.null(delta)) cutoff / 5 else delta
  if (!is.numeric(step) || length(step) != 1L || !is.finite(step) ||
      step <= 0) {
    fail("'delta.t' must be a single positive number")
  }
  out <- lapply(which, function(name) {
    j <- index[match(name, names)]
    sides <- lapply(c(-1, 1), function(dir) {
      profile_side(ctx, j, dir, cutoff, step, maxpts)
    })
    down <- rev(seq_along(sides[[1L]]$values))[-length(sides[[1L]]$values)]
    pars <- rbind(cbind(sides[[1L]]$theta, sides[[1L]]$c)[down, , drop = FALSE],
                  cbind(sides[[2L]]$theta, sides[[2L]]$c))[, index,
                                                            drop = FALSE]
    colnames(pars) <- names
    frame <- data.frame(tau = c(sides[[1L]]$tau[down], sides[[2L]]$tau))
    frame$par.vals <- pars
    frame$converged <- c(sides[[1L]]$converged[down], sides[[2L]]$converged)
    attr(frame, "ends") <- c(lower = sides[[1L]]$how,
                             upper = sides[[2L]]$how)
    attr(frame, "trouble") <- union(sides[[1L]]$trouble, sides[[2L]]$trouble)
    frame
  })
  names(out) <- which
  profile_warning(lapply(out, attr, "trouble"), ctx$spec)
  structure(out, original.fit = fitted, cutoff = cutoff, parameters = names,
            class = unique(c(class, "profile.wl2_fit", "profile")))
}

# confint() of a profile, as MASS reads a profile of an nls fit: for each
# parameter, the values where the profile t, interpolated by a spline
# through the profile's points, reaches the t quantiles of 'level'.  A side
# that ended at the parameter's bound before the quantile gives the bound's
# limit (0 for a coefficient, an infinite log-rate or logit); one whose
# points stop short of the quantile (a level beyond the profile's
# 'alphamax') gives NA.
confint.profile.wl2_fit <- function(object, parm = names(object),
                                    level = 0.95, ...) {
  reject_dots("confint", ...)
  check_level(level)
  fit <- attr(object, "original.fit")
  if (is.numeric(parm)) {
    parm <- profile_parm(fit, parm, names = profile_fit_names(object))
  }
  if (!is.character(parm) || anyNA(match(parm, names(object)))) {
    fail("'parm' must name or index parameters that were profiled (",
         paste(names(object), collapse = ", "), ")")
  }
  cutoff <- stats::qt((1 + level) / 2, df.residual(fit))
  out <- matrix(NA_real_, length(parm), 2L,
                dimnames = list(parm, interval_labels(level)))
  theta <- spec_theta_names(fit$spec)
  for (name in parm) {
    pr <- object[[name]]
    ok <- is.finite(pr$tau)
    x <- pr$par.vals[ok, name]
    tau <- pr$tau[ok]
    # The profile t through the points on a fine grid, walked out from the
    # estimate on each side to where it first reaches the quantile.
    sp <- if (length(x) >= 3L) {
      stats::spline(x, tau, n = 20L * length(x))
    } else {
      list(x = x, y = tau)
    }
    est <- coef(fit)[[name]]
    ends <- attr(pr, "ends")
    for (s in 1:2) {
      out[name, s] <- spline_crossing(sp, est, s, cutoff)
      if (is.na(out[name, s]) && ends[[s]] == "bound") {
        out[name, s] <- if (name %in% theta) c(-Inf, Inf)[s] else
          if (s == 1L) 0 else NA_real_
      }
    }
  }
  out
}

# Where the spline 'sp' of the profile t first reaches 'cutoff' in
# absolute value, walking out from the estimate below it (side 1) or
# above it (side 2); NA when it does not.
spline_crossing <- function(sp, est, side, cutoff) {
  on <- if (side == 1L) sp$x <= est else sp$x >= est
  o <- order(abs(sp$x[on] - est))
  x <- sp$x[on][o]
  y <- abs(sp$y[on][o])
  at <- which(y >= cutoff)[1L]
  if (is.na(at) || at == 1L) return(NA_real_)
  x[at - 1L] + (cutoff - y[at - 1L]) * (x[at] - x[at - 1L]) /
    (y[at] - y[at - 1L])
}

# The profiles as plot.profile.nls draws them: |tau| against each
# parameter, with the quantiles of the usual levels as horizontal lines;
# graphical parameters (main, col, lwd, ...) go on to plot().
plot.profile.wl2_fit <- function(x, levels = c(0.8, 0.9, 0.95, 0.99),
                                 ask = FALSE, ...) {
  fit <- attr(x, "original.fit")
  cut <- stats::qt((1 + levels) / 2, df.residual(fit))
  if (ask) {
    old <- grDevices::devAskNewPage(TRUE)
    on.exit(grDevices::devAskNewPage(old))
  }
  for (name in names(x)) {
    pr <- x[[name]]
    v <- pr$par.vals[, name]
    draw_with(graphics::plot,
         list(x = v, y = abs(pr$tau), type = "l", xlab = name,
              ylab = expression(abs(tau)),
              ylim = c(0, max(cut, abs(pr$tau[is.finite(pr$tau)])))),
         list(...))
    graphics::abline(h = cut, lty = 3, col = "grey40")
    graphics::points(coef(fit)[[name]], 0, pch = 16)
  }
  invisible(x)
}

# The names of every parameter of a profile's fit, in coef()'s order: those
# profile_build() was given, which the profile keeps.
profile_fit_names <- function(object) attr(object, "parameters")
