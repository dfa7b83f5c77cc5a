# The bootstrap of a fit: wl2_boot() refits resamples of the fit's data on
# the batch engine, as one batch job (batch.R) whose blocks go where the
# user's future::plan() puts them.  Its result has class "wl2_boot"; its
# methods (print, confint, tidy, as.data.frame) are here, since no other
# class has them.
#
# Every random number is drawn here, in the calling process, block by
# block as the blocks go out, from one stream that starts at the seed: a
# block's draws are the next ones of the stream, as if every draw were
# made at once, and a block sent again draws its own again from the
# stream's state kept at its first replicate.  A fit depends on nothing
# but its own data and start, so the replicates are the same bits on
# every plan and block size, and no draw is larger than a block's.

# Documented in man/wl2_boot.Rd.
wl2_boot <- function(object, R = 2000L, # nolint: object_name_linter.
                     type = c("residual", "wild", "case"), seed = NULL,
                     block_size = NULL) {
  global <- inherits(object, "wl2_global")
  if (!inherits(object, "wl2_fit") && !global) {
    fail("'object' must be a result of wl2_lm() or wl2_lm_global()")
  }
  check_limit(R, "R")
  type <- match.arg(type)
  if (!is.null(seed)) check_seed(seed)
  if (!is.null(block_size)) check_limit(block_size, "block_size")
  if (global) {
    warn_refit_unconverged(object, "its replicates are refitted")
    return(global_boot(object, R, type, seed, block_size, match.call()))
  }
  check_boot_memory(object, R)
  call <- match.call()
  warn_refit_unconverged(object, "its replicates are refitted")
  data <- boot_data(object)
  stream <- rng_stream(seed)
  job <- boot_job(object, data, type, R, stream, call)
  info <- plan_info()
  reps <- batch_run(job, info, bounds = boot_blocks(job, info, block_size,
                                                    data$n))
  rng_stream_end(stream, R)
  jack <- boot_jackknife(object, data, info, call)
  t <- boot_params(object, reps)
  structure(
    list(t0 = coef(object), t = t, jack = jack, type = type, R = R,
         seed = seed, cost = reps$cost, converged = reps$converged,
         stop_code = reps$stop_code, fit = object, call = call),
    class = "wl2_boot")
}

# Refitting a fit that did not converge with its own control (what the
# bootstrap and the selection do) repeats what stopped it; say so once,
# up front, rather than leave it to a count in the printout.
warn_refit_unconverged <- function(object, what) {
  if (isTRUE(object$converged)) return(invisible())
  warning(paste0(
    "the fit did not converge (", outcome_reason(object), "), and ", what,
    " with its control, so they may stop short of a minimum too; refit ",
    "it until it converges (see wl2_control()) and use that fit"),
    call. = FALSE)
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

# A stream of random numbers drawn in pieces, each piece the draws of a
# run of replicates: the state at the start of each run drawn so far is
# kept, keyed by its first replicate, so a run drawn again (a block sent
# again) gets the same numbers, and the next run follows on.  Drawing
# leaves the session's own .Random.seed as it was; with seed NULL the
# stream starts at the session's state, which rng_stream_end() moves on
# as if every draw had been made there.
rng_stream <- function(seed) {
  stream <- new.env(parent = emptyenv())
  stream$seed <- seed
  env <- globalenv()
  start <- if (is.null(seed)) {
    if (!exists(".Random.seed", envir = env, inherits = FALSE)) {
      set.seed(NULL)
    }
    get(".Random.seed", envir = env)
  } else {
    with_seed(seed, get(".Random.seed", envir = env))
  }
  stream$states <- list(`1` = start)
  stream
}

# The draws of replicates first to last: draw(count) made from the
# stream's state at `first`.  A run that does not start where one ended
# is reached by drawing the replicates before it.
rng_draw <- function(stream, first, last, draw) {
  env <- globalenv()
  had <- exists(".Random.seed", envir = env, inherits = FALSE)
  old <- if (had) get(".Random.seed", envir = env)
  on.exit(if (had) assign(".Random.seed", old, envir = env) else
    rm(".Random.seed", envir = env))
  known <- as.integer(names(stream$states))
  from <- max(known[known <= first])
  assign(".Random.seed", stream$states[[as.character(from)]], envir = env)
  if (from < first) {
    draw(first - from)
    stream$states[[as.character(first)]] <- get(".Random.seed", envir = env)
  }
  out <- draw(last - first + 1L)
  stream$states[[as.character(last + 1L)]] <- get(".Random.seed",
                                                  envir = env)
  out
}

# With seed NULL, the session's stream moved on past all R replicates'
# draws, as drawing them at once would leave it.
rng_stream_end <- function(stream, R) { # nolint: object_name_linter.
  if (!is.null(stream$seed)) return(invisible())
  end <- stream$states[[as.character(R + 1L)]]
  if (!is.null(end)) assign(".Random.seed", end, envir = globalenv())
  invisible()
}

# What the resamples are made of: the points of non-zero weight ("use"),
# the weighted residuals there, and the modified residuals e / sqrt(1 - h)
# (h the leverages), whose variance is that of the errors, where e alone
# understates it by the parameters the fit spent.
boot_data <- function(object) {
  use <- which(object$weights != 0)
  e <- weighted_residuals(object, use)
  h <- suppressWarnings(leverages(object))[use]
  spare <- 1 - h
  modified <- ifelse(is.finite(spare) & spare > sqrt(.Machine$double.eps),
                     e / sqrt(pmax(spare, 0)), 0)
  list(use = use, root = sqrt(object$weights[use]), modified = modified,
       n = length(object$grid))
}

# What the replicates hold once gathered, refused by the memory guard
# before anything is drawn: each keeps its theta, coefficients and
# parameters in coef()'s order, its cost, counts and outcome, and the
# batch holds them once more while it puts the blocks together.
check_boot_memory <- function(object, reps) {
  width <- length(object$theta) + length(object$c)
  check_size_first(8 * as.double(reps) * (3 * width + 8),
                   sprintf("a bootstrap of %.0f replicates", reps))
}

# The draws of `count` replicates, one column each: for "residual" which
# modified residual each point of non-zero weight gets (centred, drawn
# with replacement); for "wild" the sign each point's own one gets
# (Rademacher); for "case" which point of non-zero weight each point of
# the resample is (a point of zero weight is no observation to draw).
boot_draws <- function(type, k, count) {
  switch(type,
         residual = , case = matrix(sample.int(k, k * count, replace = TRUE),
                                    k, count),
         wild = matrix(2L * sample.int(2L, k * count, replace = TRUE) - 3L,
                       k, count))
}

# The batch job of the replicates, each starting from the fit, each
# block's curves made from its draws as it goes out.  A block's draws and
# curves are made a piece of about 2^17 values at a time, each piece from
# the stream where the last ended: no single step of R's then runs long
# enough to hold up an interrupt (a draw of a whole block of 7000
# replicates at n = 400 takes a tenth of a second that R cannot break).
boot_job <- function(object, data, type, reps, stream, call) {
  weighted <- any(object$weights != 1)
  k <- length(data$use)
  size <- if (type == "case") k else data$n
  piece <- max(1L, 131072L %/% k)
  centred <- data$modified - mean(data$modified)
  fitted <- object$fitted.values[data$use]
  draw <- function(count) boot_draws(type, k, count)
  # A block's matrices are written a piece at a time, the pieces between
  # them as they go: a block of 7000 replicates at n = 400 is 22 MB, which
  # matrix() would fill (or a copy duplicate) in a fifth of a second of a
  # busy machine that R cannot break.
  blank <- function(count) {
    x <- numeric(as.double(size) * count)
    dim(x) <- c(size, count)
    x
  }
  columns <- if (type == "case") {
    c("targets", "grid", "weight", if (weighted) "weights")
  } else {
    "targets"
  }
  cut <- function(bound) {
    first <- bound[[1L]]
    count <- bound[[2L]] - first + 1L
    out <- list()
    for (name in columns) out[[name]] <- blank(count)
    for (s in seq(0L, count - 1L, by = piece)) {
      cols <- s + seq_len(min(piece, count - s))
      drawn <- rng_draw(stream, first + cols[1L] - 1L,
                        first + cols[length(cols)] - 1L, draw)
      if (type == "case") {
        at <- data$use[drawn]
        out$targets[, cols] <- object$target[at]
        out$grid[, cols] <- object$grid[at]
        out$weight[, cols] <- object$weight[at]
        if (weighted) out$weights[, cols] <- object$weights[at]
      } else {
        # A point of zero weight keeps its target in every resample.
        if (k < size) out$targets[, cols] <- object$target
        noise <- if (type == "residual") centred[drawn] else
          data$modified * drawn
        out$targets[data$use, cols] <- fitted + noise / data$root
      }
    }
    if (type != "case") {
      out$grid <- object$grid
      out$weight <- object$weight
      if (weighted) out$weights <- object$weights
    }
    out
  }
  batch_job(list(cut = cut, n_curves = reps, n_points = size),
            matrix(object$theta, 1L), object$spec,
            noun = c("replicate", "replicates"), done = "fitted",
            label = "wl2_boot", call = call,
            redo = paste0("Their rows of $t are NA, and confint() and ",
                          "tidy() use the other replicates; run wl2_boot() ",
                          "again for a full set."))
}

# The replicates' blocks: the runner's, except that in this process a
# block's resamples stay near 4 MB a matrix (1250 replicates at n = 400).
# Each block's matrices are new memory, which a busy machine gives no
# faster than a tenth of a second per 20 MB, and R cannot be interrupted
# while it does; the replicates are the same bits in any blocks.
boot_blocks <- function(job, info, block_size, n) {
  bounds <- batch_plan(job, info, block_size)
  if (!is.null(block_size) || info$kind != "here") return(bounds)
  most <- max(1L, as.integer(4e6 %/% (8 * n)))
  if (max(bounds[, 2L] - bounds[, 1L]) < most) return(bounds)
  batch_plan(job, info, most)
}

# The jackknife of the fit, for the acceleration of BCa intervals: the
# fit without each point of non-zero weight in turn (its weight set to
# 0), or with more than 1000 such points without each of 1000 groups of
# them spread over the grid, each refit from the fit.
boot_jackknife <- function(object, data, info, call) {
  k <- length(data$use)
  groups <- min(k, 1000L)
  member <- integer(data$n)
  member[data$use[order(object$grid[data$use])]] <- (seq_len(k) - 1L) %%
    groups + 1L
  cut <- function(bound) {
    g <- bound[[1L]]:bound[[2L]]
    weights <- matrix(object$weights, data$n, length(g))
    weights[cbind(seq_len(data$n), match(member, g))[member %in% g, ,
                                                      drop = FALSE]] <- 0
    list(targets = matrix(object$target, data$n, length(g)),
         grid = object$grid, weight = object$weight, weights = weights)
  }
  job <- batch_job(list(cut = cut, n_curves = groups, n_points = data$n),
                   matrix(object$theta, 1L), object$spec,
                   noun = c("jackknife fit", "jackknife fits"),
                   done = "done", label = "wl2_boot-jackknife", call = call,
                   redo = paste0("BCa intervals take the acceleration from ",
                                 "the others (0 when none is left)."))
  boot_params(object, batch_run(job, info))
}

# The replicates' parameters in coef()'s order (the terms by ascending
# rate in each), a term's log-rate NA where its coefficient is 0 (a term
# with nothing to fit has no rate), NA throughout where the fit is not
# finite.
boot_params <- function(object, reps) {
  x <- list(theta = reps$theta, c = reps$c, spec = object$spec)
  out <- many_params(x)
  k <- object$spec$k
  s <- as.integer(has_shape(object$spec$power))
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
# which both kinds of interval respect.  Two things make the intervals
# unsound, and each draws a warning: replicates most of which did not
# converge, and too few replicates for the level, where an end is the
# smallest or largest replicate rather than a quantile.
confint.wl2_boot <- function(object, parm, level = 0.95,
                             type = c("perc", "bca"), ...) {
  reject_dots("confint", ...)
  check_level(level)
  type <- match.arg(type)
  fit <- object$fit
  parm <- if (missing(parm)) names(object$t0) else
    profile_parm(fit, parm, derived = TRUE, names = names(object$t0))
  boot_warn_converged(object)
  base <- base_params(parm)
  alpha <- (1 - level) / 2
  ends <- lapply(base, function(b) {
    boot_interval(object$t[, b], object$t0[[b]], object$jack[, b],
                  c(alpha, 1 - alpha), type)
  })
  held <- base %in% names(object$t0)[which(held_params(fit))]
  extreme <- base[vapply(ends, attr, TRUE, "extreme") & !held]
  if (length(extreme)) {
    warning(paste0(
      "extreme order statistics used as endpoints of the ",
      format(100 * level), "% ", if (type == "bca") "BCa" else "percentile",
      " interval", if (length(extreme) > 1L) "s", " of ",
      paste(extreme, collapse = ", "), ": too few replicates for the ",
      "level; raise R"), call. = FALSE)
  }
  out <- t(vapply(ends, as.numeric, numeric(2)))
  # A parameter the fit held is the same in every replicate: no interval.
  out[held, ] <- NA_real_
  out <- to_derived(out, parm)
  dimnames(out) <- list(parm, interval_labels(level))
  structure(out, method = type)
}

# More than a tenth of the replicates ended short of a minimum (a fit
# whose control stops its searches early, a failed block): their
# parameters are not the resamples' estimates.
boot_warn_converged <- function(object) {
  done <- sum(object$converged %in% TRUE)
  if (done >= 0.9 * object$R) return(invisible())
  warning(paste0(
    "only ", done, " of ", object$R, " replicates converged; the intervals ",
    "use every replicate with finite parameters, including those that ",
    "stopped short of a minimum",
    if (!isTRUE(object$fit$converged)) {
      paste0(", as the fit itself did; refit it until it converges and ",
             "bootstrap that fit")
    }), call. = FALSE)
}

# The ends of one interval, with attribute "extreme" TRUE where an end is
# the smallest or largest replicate: the quantile of type 6 at p sits at
# rank p (n + 1), below 1 or above n when n is too small for p.
boot_interval <- function(t, t0, jack, probs, type) {
  t <- t[!is.na(t)]
  none <- structure(c(NA_real_, NA_real_), extreme = FALSE)
  if (length(t) < 2L || is.na(t0)) return(none)
  if (type == "bca") {
    z0 <- stats::qnorm(mean(t < t0) + mean(t == t0) / 2)
    jack <- jack[!is.na(jack)]
    spread <- mean(jack) - jack
    a <- if (sum(spread^2) > 0) sum(spread^3) / (6 * sum(spread^2)^1.5) else 0
    z <- stats::qnorm(probs)
    probs <- stats::pnorm(z0 + (z0 + z) / (1 - a * (z0 + z)))
    if (!all(is.finite(probs))) return(none)
  }
  rank <- probs * (length(t) + 1)
  structure(unname(stats::quantile(t, probs, type = 6L)),
            extreme = any(rank < 1 | rank > length(t)))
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
  out$std.error[which(held_params(x$fit))] <- NA_real_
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
  cat(if (inherits(x$fit, "wl2_global")) describe_global(x$fit) else
    describe_fit(x$fit), "\n", sep = "")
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
