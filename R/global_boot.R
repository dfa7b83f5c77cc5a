# Resampling a global fit: the parametric bootstrap of the shared-or-
# separate test (anova(global, separate, test = "boot")) and wl2_boot() of
# a global fit.  Both are batch jobs (batch.R) whose units are whole sets
# of curves, each refitted by the global routine; as in boot.R every
# random number is drawn in this process, block by block as the blocks go
# out, from one stream that starts at the seed, so the results are the same
# bits on every plan and block size.
#
# Everything here works on the curves as the routine sees them
# (global_routine_data(): the rows scaled by the roots of the statistical
# weights, the curves one after another), where the errors of a fit with
# the right weights all have the variance sigma^2.

# Where each curve's values sit in the routine's targets, and which of
# its points carry a statistical weight: an observation to simulate or
# resample.
global_layout <- function(fit, d) {
  total <- length(d$targets)
  n <- if (is.null(d$lengths)) rep(length(d$grid), fit$n_curves)
       else d$lengths
  first <- cumsum(c(0, n))[seq_along(n)]
  w <- if (is.null(fit$long)) fit$weights else fit$long$weights
  observed <- if (is.null(w)) rep(TRUE, total) else
    rep_len(as.vector(w) != 0, total)
  list(total = total, n = n, first = first, observed = observed,
       fitted = which(!fit$curves$skipped))
}

# The fitted values on the routine's scale, laid out as its targets (NA
# for a curve left out).
global_scaled_fitted <- function(fit, d, lay) {
  out <- rep(NA_real_, lay$total)
  for (i in lay$fitted) {
    rows <- lay$first[i] + seq_len(lay$n[i])
    at <- function(v) if (length(v) == lay$total) v[rows] else v
    out[rows] <- wl2_model_values(at(d$grid), at(d$weight), fit$theta,
                                  fit$c[, i], fit$spec)$fitted
  }
  out
}

# The global fit of the specification `spec` (the global fit's own: what
# it held and its bounds among it) to routine data `d` (targets replaced
# by `targets`) from each start, the best kept by the fit's rule.
global_refit <- function(d, targets, starts, spec, skip) {
  best <- NULL
  for (s in seq_len(nrow(starts))) {
    run <- .Call(talvo_wl2_global, d$grid, d$weight, targets, d$lengths,
                 starts[s, ], spec, skip, FALSE)
    if (is.null(best) || global_beats(run, best)) best <- run
  }
  best
}

# ---- The shared-or-separate test by parametric bootstrap -------------

# Sets of curves simulated from the global fit (its fitted values plus
# normal errors of its residual variance, on the routine's scale), each
# fitted globally (from the global fit and its starts) and each curve
# separately (from its separate fit and from the global fit's parameters);
# the p value is the share of simulated likelihood ratios at least as
# large as the observed one, counting the observed one.  As in lr_test.R
# a ratio within rounding of 0 is 0 (p = 1 when the observed one is), and
# two costs of 0 have no ratio (p NA).
global_anova_boot <- function(object, separate, R, seed) { # nolint
  d <- global_routine_data(object)
  lay <- global_layout(object, d)
  use <- lay$fitted
  sim <- which(lay$observed & rep(!object$curves$skipped, lay$n))
  mean <- global_scaled_fitted(object, d, lay)[sim]
  s <- sigma(object)
  stream <- rng_stream(seed)
  cut <- function(bound) {
    z <- rng_draw(stream, bound[[1L]], bound[[2L]], function(count) {
      matrix(stats::rnorm(length(sim) * count), length(sim), count)
    })
    targets <- matrix(d$targets, lay$total, ncol(z))
    targets[sim, ] <- mean + s * z
    list(targets = targets)
  }
  m <- length(object$theta)
  own <- separate$theta[use, , drop = FALSE]
  shared <- matrix(object$theta, length(use), m, byrow = TRUE)
  sep_starts <- array(c(own, shared), c(length(use), m, 2L))
  args <- list(
    d = d[c("grid", "weight", "lengths")], skip = object$curves$skipped,
    starts = unique(rbind(object$theta, object$starts)),
    spec = object$spec,
    layout = lay, separate = global_separate_groups(d, lay, sep_starts))
  n_points <- max(lay$n)
  seconds <- fit_seconds(n_points, m, nrow(object$c)) * length(use) *
    (nrow(args$starts) + 2)
  job <- new_batch_job(
    R, seconds, cut, global_lr_pair,
    list(global = rep(NA_real_, R), separate = rep(NA_real_, R)),
    args = args, noun = c("simulated set", "simulated sets"),
    done = "fitted", label = "anova-global-boot",
    redo = "The p value counts the others.")
  costs <- batch_run(job)
  rng_stream_end(stream, R)
  n <- nobs(object)
  simulated <- lr_ratio(n, costs$global, costs$separate)
  simulated <- simulated[is.finite(simulated)]
  observed <- lr_ratio(n, object$cost, sum(separate$cost[use]))
  list(observed = observed, simulated = simulated,
       p = if (is.na(observed)) NA_real_ else
         (1 + sum(simulated >= observed)) / (length(simulated) + 1))
}

# The fitted curves in runs the batch routine takes at once (curves of one
# length): for each run, where its values sit in the targets, its grid and
# weight (shared, or a matrix with a column per curve) and its curves'
# starts.
global_separate_groups <- function(d, lay, starts) {
  len <- lay$n[lay$fitted]
  lapply(split(seq_along(lay$fitted), len), function(j) {
    curves <- lay$fitted[j]
    n <- lay$n[curves[1L]]
    rows <- as.vector(outer(seq_len(n), lay$first[curves], `+`))
    at <- function(v) {
      if (length(v) == lay$total) matrix(v[rows], n) else v
    }
    list(rows = rows, n = n, grid = at(d$grid), weight = at(d$weight),
         starts = starts[j, , , drop = FALSE])
  })
}

# A block of simulated sets: the global fit's cost and the separate fits'
# summed cost of each.
global_lr_pair <- function(data, args) {
  count <- ncol(data$targets)
  out <- list(global = rep(NA_real_, count), separate = rep(NA_real_, count))
  for (r in seq_len(count)) {
    y <- data$targets[, r]
    out$global[r] <- global_refit(args$d, y, args$starts, args$spec,
                                  args$skip)$cost
    # The separate fits keep the global fit's specification too: its
    # family, its held shared parameters and its bounds.
    out$separate[r] <- sum(vapply(args$separate, function(g) {
      sum(.Call(talvo_wl2_batch, g$grid, g$weight, matrix(y[g$rows], g$n),
                g$starts, args$spec, NULL, FALSE)$cost)
    }, 0))
  }
  out
}

# ---- wl2_boot() of a global fit --------------------------------------

# The replicates of a global fit: "case" draws whole curves with
# replacement (as many as were fitted); "residual" keeps each curve's
# design and gives each of its points a residual drawn from its own
# curve's, centred; "wild" gives each point its own residual with a random
# sign.  Residuals are the weighted ones times sqrt(N / df), N the points
# and df the residual degrees of freedom, so their variance is that of the
# errors rather than less by the parameters the fit spent.  Each replicate
# is refitted from the fit's parameters; its shared parameters are kept,
# in coef()'s order (the terms by ascending rate), a log-rate NA where its
# term is active in no curve.  The jackknife behind BCa leaves out groups
# of curves (at most 100 groups, each a fit without them).
global_boot <- function(object, R, type, seed, block_size, call) { # nolint
  d <- global_routine_data(object)
  lay <- global_layout(object, d)
  use <- lay$fitted
  if (type == "case" && length(use) < 2L) {
    fail("a case bootstrap of a global fit resamples its curves: it needs ",
         "at least two fitted curves")
  }
  fitted <- global_scaled_fitted(object, d, lay)
  inflate <- sqrt(nobs(object) / df.residual(object))
  resid <- (d$targets - fitted) * (if (is.finite(inflate)) inflate else 1)
  # Per fitted curve, the rows of its observed points.
  pts <- lapply(use, function(i) {
    rows <- lay$first[i] + seq_len(lay$n[i])
    rows[lay$observed[rows]]
  })
  # The observed rows one curve after another, and for each the place of
  # its curve's first among them and their count.
  rows <- unlist(pts)
  size <- rep(lengths(pts), lengths(pts))
  from <- rep(cumsum(c(1, lengths(pts)))[seq_along(pts)], lengths(pts))
  stream <- rng_stream(seed)
  draw <- function(count) {
    switch(type,
           case = matrix(sample.int(length(use), length(use) * count,
                                    replace = TRUE), length(use), count),
           # Replicate after replicate, each point a row of its own
           # curve, drawn uniformly.
           residual = matrix(rows[from + floor(stats::runif(length(from) *
                                                            count) * size)],
                             length(from), count),
           wild = matrix(2L * sample.int(2L, length(unlist(pts)) * count,
                                         replace = TRUE) - 3L, ncol = count))
  }
  centred <- numeric(lay$total)
  for (r in pts) centred[r] <- resid[r] - mean(resid[r])
  cut <- function(bound) {
    drawn <- rng_draw(stream, bound[[1L]], bound[[2L]], draw)
    if (type == "case") return(list(curves = matrix(use[drawn], nrow(drawn))))
    noise <- if (type == "residual") centred[drawn] else resid[rows] * drawn
    targets <- matrix(d$targets, lay$total, ncol(drawn))
    targets[rows, ] <- fitted[rows] + noise
    list(targets = targets)
  }
  args <- list(d = d[c("grid", "weight", "lengths")], layout = lay,
               targets = d$targets, skip = object$curves$skipped,
               start = matrix(object$theta, 1L), spec = object$spec)
  m <- length(object$theta)
  seconds <- fit_seconds(max(lay$n), m, nrow(object$c)) * length(use)
  layout <- list(theta = matrix(NA_real_, R, m),
                 active = matrix(NA, R, object$spec$k),
                 cost = rep(NA_real_, R),
                 converged = rep(NA, R), stop_code = rep(NA_character_, R))
  job <- new_batch_job(
    R, seconds, cut, global_boot_block, layout, args = args,
    noun = c("replicate", "replicates"), done = "fitted",
    label = "wl2_boot-global", call = call,
    redo = paste0("Their rows of $t are NA, and confint() and tidy() use ",
                  "the other replicates; run wl2_boot() again for a full ",
                  "set."))
  info <- plan_info()
  reps <- batch_run(job, info, block_size)
  rng_stream_end(stream, R)
  jack <- global_boot_jackknife(object, d, lay, info, call)
  structure(
    list(t0 = global_theta(object), t = global_boot_params(object, reps),
         jack = global_boot_params(object, jack), type = type, R = R,
         seed = seed, cost = reps$cost, converged = reps$converged,
         stop_code = reps$stop_code, fit = object, call = call),
    class = c("wl2_boot_global", "wl2_boot"))
}

# A block of replicates (or of jackknife fits): each refitted globally
# from the fit, its theta, which terms are active in some curve, its cost
# and outcome.
global_boot_block <- function(data, args) {
  count <- if (!is.null(data$curves)) ncol(data$curves) else
    if (!is.null(data$skip)) ncol(data$skip) else ncol(data$targets)
  lay <- args$layout
  out <- list(theta = matrix(NA_real_, count, ncol(args$start)),
              active = matrix(NA, count, args$spec$k),
              cost = rep(NA_real_, count), converged = rep(NA, count),
              stop_code = rep(NA_character_, count))
  for (r in seq_len(count)) {
    d <- args$d
    skip <- args$skip
    targets <- NULL
    if (!is.null(data$curves)) {
      # The drawn curves, one after another, each with its own points.
      curves <- data$curves[, r]
      rows <- unlist(lapply(curves, function(i) {
        lay$first[i] + seq_len(lay$n[i])
      }))
      at <- function(v) if (length(v) == lay$total) v[rows] else v
      d$grid <- at(d$grid)
      d$weight <- at(d$weight)
      if (!is.null(d$lengths)) d$lengths <- d$lengths[curves]
      targets <- args$targets[rows]
      skip <- NULL
    } else if (!is.null(data$skip)) {
      targets <- args$targets
      skip <- data$skip[, r]
    } else {
      targets <- data$targets[, r]
    }
    run <- global_refit(d, targets, args$start, args$spec, skip)
    out$theta[r, ] <- run$theta
    out$active[r, ] <- rowSums(run$c[seq_len(args$spec$k), , drop = FALSE] >
                                 0, na.rm = TRUE) > 0
    out$cost[r] <- run$cost
    out$converged[r] <- run$converged
    out$stop_code[r] <- run$stop_code
  }
  out
}

# The fit without each of up to 100 groups of its curves in turn (the
# curves dealt into the groups in order), for the acceleration of BCa.
global_boot_jackknife <- function(object, d, lay, info, call) {
  use <- lay$fitted
  groups <- min(length(use), 100L)
  if (groups < 2L) return(NULL)
  member <- (seq_along(use) - 1L) %% groups + 1L
  base <- object$curves$skipped
  cut <- function(bound) {
    g <- bound[[1L]]:bound[[2L]]
    skip <- matrix(base, length(base), length(g))
    for (j in seq_along(g)) skip[use[member == g[j]], j] <- TRUE
    list(skip = skip)
  }
  args <- list(d = d[c("grid", "weight", "lengths")], layout = lay,
               targets = d$targets, start = matrix(object$theta, 1L),
               spec = object$spec)
  m <- length(object$theta)
  job <- new_batch_job(
    groups, fit_seconds(max(lay$n), m, nrow(object$c)) * length(use),
    cut, global_boot_block,
    list(theta = matrix(NA_real_, groups, m),
         active = matrix(NA, groups, object$spec$k),
         cost = rep(NA_real_, groups), converged = rep(NA, groups),
         stop_code = rep(NA_character_, groups)),
    args = args, noun = c("jackknife fit", "jackknife fits"), done = "done",
    label = "wl2_boot-global-jackknife", call = call,
    redo = paste0("BCa intervals take the acceleration from the others ",
                  "(0 when none is left)."))
  batch_run(job, info)
}

# The replicates' shared parameters in coef()'s order: the shape logit,
# then the log-rates by ascending rate in each, a log-rate NA where its
# term is active in no curve, every one NA where the fit is not finite.
global_boot_params <- function(object, reps) {
  names <- names(global_theta(object))
  if (is.null(reps)) return(matrix(NA_real_, 0L, length(names),
                                   dimnames = list(NULL, names)))
  s <- as.integer(has_shape(object$spec$power))
  k <- object$spec$k
  theta <- reps$theta
  out <- theta
  if (k > 0L) {
    lr <- theta[, s + seq_len(k), drop = FALSE]
    lr[!reps$active] <- NA
    ok <- stats::complete.cases(theta)
    order <- matrix(seq_len(k), nrow(theta), k, byrow = TRUE)
    if (any(ok)) {
      order[ok, ] <- term_orders(rates_of(theta[ok, s + seq_len(k),
                                                drop = FALSE], object$spec))
    }
    out[, s + seq_len(k)] <- matrix(unlist(lapply(seq_len(nrow(lr)),
                                                  function(r) {
      lr[r, order[r, ]]
    })), ncol = k, byrow = TRUE)
  }
  out[!is.finite(reps$cost), ] <- NA
  dimnames(out) <- list(NULL, names)
  out
}
