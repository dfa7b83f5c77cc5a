# Fitting many curves on one grid: wl2_lm_many(), whose result has class
# "wl2_many", and wl2_curve(), which gives one of its curves as the full
# wl2_fit.  The methods of "wl2_many" are with their generics' families
# (print.R, accessors.R, tidiers.R).
#
# The curves are cut into blocks, each block is fitted by one call of the
# native batch routine (one workspace, no R work per curve), and the blocks
# are handed to future.apply, so that the user's future::plan() decides
# where they run.  A curve's fit depends on nothing but its own data and
# starts, so neither the plan nor the block size can change a bit of it.
#
# Memory: the blocks are sent out a few per worker at a time (a "round"),
# and each round's results are written into the result matrices before the
# next round's targets are cut out, so beyond the input and the results the
# master holds one round of blocks (two per worker) and each worker its two.

# Documented in man/wl2_lm_many.Rd.
wl2_lm_many <- function(grid, weight, targets, theta0, power = 0L,
                        add_constant = FALSE, control = wl2_control(),
                        per_curve = FALSE, block_size = NULL) {
  call <- match.call()
  check_grid(grid)
  n <- length(grid)
  check_data(weight, "weight", n)
  check_finite(grid, "grid")
  check_finite(weight, "weight")
  targets <- many_targets(targets, n)
  power <- check_power(power)
  check_flag(add_constant, "add_constant")
  control <- as_control(control)
  check_flag(per_curve, "per_curve")
  starts <- if (per_curve) many_curve_starts(theta0, power, ncol(targets))
            else check_theta0(theta0, power)
  if (!is.null(block_size)) check_limit(block_size, "block_size")

  job <- list(grid = as.double(grid), weight = as.double(weight),
              targets = targets, starts = starts, per_curve = per_curve,
              power = power, add_constant = add_constant, control = control)
  job$m <- if (per_curve) dim(starts)[2L] else ncol(starts)
  job$n_starts <- if (per_curve) dim(starts)[3L] else nrow(starts)
  job$p <- n_terms(job$m, power) + add_constant
  workers <- future::nbrOfWorkers()
  if (is.null(block_size)) block_size <- many_block_size(job, workers)
  out <- many_dispatch(job, many_blocks(ncol(targets), block_size), workers)
  many_result(out, job, call, block_size)
}

# Sends the blocks out a round at a time and writes each round's results
# into the result matrices.  A round holds two blocks per worker, which
# future_lapply groups into one future per worker (one future per block
# when the plan has no bound on its workers, as a scheduler's has), so a
# round trip is paid once per second or so of fitting.
many_dispatch <- function(job, bounds, workers) {
  n_curves <- ncol(job$targets)
  # The routine's layout of shared starts: a 1 x m x S array.
  shared <- if (job$per_curve) NULL
            else array(t(job$starts), c(1L, job$m, job$n_starts))
  out <- many_empty(n_curves, job$m, job$p, job$n_starts)
  progress <- progressr::progressor(steps = n_curves)
  per_round <- if (is.finite(workers)) 2L * as.integer(workers) else 64L
  blocks <- seq_len(nrow(bounds))
  for (round in split(blocks, (blocks - 1L) %/% per_round)) {
    pieces <- lapply(round, function(b) {
      cols <- bounds[b, 1L]:bounds[b, 2L]
      list(targets = job$targets[, cols, drop = FALSE],
           starts = if (job$per_curve) job$starts[cols, , , drop = FALSE]
                    else shared)
    })
    fits <- future.apply::future_lapply(
      pieces, many_block, grid = job$grid, weight = job$weight,
      power = job$power, add_constant = job$add_constant,
      control = job$control, progress = progress,
      future.seed = FALSE, future.packages = "Talvo")
    rm(pieces)
    # Written here rather than in a helper, so that R modifies the result
    # matrices in place instead of copying them for every block.
    for (j in seq_along(round)) {
      rows <- bounds[round[j], 1L]:bounds[round[j], 2L]
      for (name in c("theta", "c", "start_costs")) {
        out[[name]][rows, ] <- fits[[j]][[name]]
      }
      for (name in c("cost", "best_start", outcome_fields)) {
        out[[name]][rows] <- fits[[j]][[name]]
      }
    }
    # The previous round's blocks are garbage now: the futures that carried
    # them are released once new futures take their workers.  R would let
    # garbage grow in proportion to the live heap, which holds the whole
    # input, before collecting it, and by now those blocks have survived a
    # collection, so only a full one frees them.  It costs some tens of
    # milliseconds against a round of about a second, and keeps the peak
    # at about two rounds of blocks.
    rm(fits)
    invisible(gc(FALSE))
  }
  out
}

# The result matrices, and a vector for every field of the outcome record.
many_empty <- function(n_curves, m, p, n_starts) {
  none <- rep(NA_integer_, n_curves)
  text <- rep(NA_character_, n_curves)
  flag <- rep(NA, n_curves)
  list(theta = matrix(NA_real_, n_curves, m), cost = rep(NA_real_, n_curves),
       c = matrix(NA_real_, n_curves, p), best_start = none,
       iterations = none, evaluations = none, stop_code = text,
       stop_message = text, converged = flag, pole = flag, clamped = flag,
       too_few_points = flag, badly_scaled = flag,
       start_costs = matrix(NA_real_, n_curves, n_starts))
}

# One block, on whichever process the plan chose.
many_block <- function(piece, grid, weight, power, add_constant, control,
                       progress) {
  fit <- .Call(talvo_wl2_batch, grid, weight, piece$targets, piece$starts,
               power, add_constant, control, NULL, FALSE)
  progress(amount = ncol(piece$targets))
  fit
}

# The targets as an n x N double matrix; a vector is one curve.
many_targets <- function(targets, n) {
  if (!is.numeric(targets) || length(dim(targets)) > 2L) {
    fail("'targets' must be a numeric matrix with one curve per column")
  }
  if (!is.matrix(targets)) targets <- matrix(targets, ncol = 1L)
  if (nrow(targets) != n) {
    fail("'targets' has ", nrow(targets), " rows but 'grid' has ", n,
         " points; give one curve per column, one row per grid point")
  }
  if (ncol(targets) == 0L) fail("'targets' has no curves (columns)")
  if (storage.mode(targets) != "double") storage.mode(targets) <- "double"
  targets
}

# One set of starts per curve: an N x m matrix (one start each) or an
# N x m x S array (S starts each), returned as the N x m x S array.
many_curve_starts <- function(theta0, power, n_curves) {
  d <- dim(theta0)
  if (!is.numeric(theta0) || !(length(d) %in% 2:3)) {
    fail("with per_curve = TRUE, 'theta0' must be a numeric matrix with ",
         "one row (start) per curve, or an array curves x parameters x ",
         "starts")
  }
  if (d[1L] != n_curves) {
    fail("with per_curve = TRUE, 'theta0' needs one row per curve (",
         n_curves, "), but it has ", d[1L])
  }
  if (length(d) == 3L && d[3L] == 0L) fail("'theta0' holds no starts")
  check_theta0(matrix(theta0[1L], 1L, d[2L]), power)
  check_finite(theta0, "theta0")
  if (length(d) == 2L) dim(theta0) <- c(d, 1L)
  if (storage.mode(theta0) != "double") storage.mode(theta0) <- "double"
  dimnames(theta0) <- NULL
  theta0
}

# Curves per block.  A block is worth sending when its fitting takes well
# over a round trip (a few to tens of milliseconds to a local worker), so
# blocks aim at about half a second of work, from what a fit of n points
# with m + p columns takes on a current core (0.07 ms at n = 100, m + p = 5,
# measured; the time grows about linearly in both).  Blocks come in
# multiples of the workers so that each gets the same share.
many_block_size <- function(job, workers) {
  n_curves <- ncol(job$targets)
  seconds_per_curve <- 1.4e-7 * length(job$grid) * (job$m + job$p) *
    job$n_starts
  blocks <- max(1, ceiling(n_curves * seconds_per_curve / 0.5))
  if (is.finite(workers) && workers > 1) {
    blocks <- workers * ceiling(blocks / workers)
  }
  max(1L, as.integer(ceiling(n_curves / blocks)))
}

# First and last curve of each block, one block per row.
many_blocks <- function(n_curves, size) {
  first <- seq(1L, n_curves, by = size)
  cbind(first, pmin(first + size - 1L, n_curves))
}

many_result <- function(out, job, call, block_size) {
  skipped <- which(out$stop_code == "non_finite_data")
  k <- n_terms(job$m, job$power)
  colnames(out$theta) <- theta_names(k, job$power)
  colnames(out$c) <- coef_names(job$p, job$add_constant)
  rownames(out$theta) <- rownames(out$c) <- colnames(job$targets)
  fields <- c("grid", "weight", "targets", "starts", "per_curve", "power",
              "add_constant", "control")
  structure(
    c(out[c("theta", "cost", "c", "best_start", outcome_fields)],
      list(start_costs = out$start_costs,
           n_skipped = length(skipped),
           skipped = data.frame(
             curve = curve_ids(colnames(job$targets), skipped),
             reason = many_skip_reasons(job$targets, skipped),
             stringsAsFactors = FALSE),
           call = call, k = k),
      job[fields], list(block_size = block_size)),
    class = "wl2_many")
}

# "non-finite data", with the first bad point of each skipped curve.
many_skip_reasons <- function(targets, skipped) {
  vapply(skipped, function(i) {
    col <- targets[, i]
    row <- which(!is.finite(col))[1L]
    v <- col[row]
    what <- if (is.nan(v)) "NaN" else if (is.na(v)) "NA" else format(v)
    paste0("non-finite data: point ", row, " is ", what)
  }, character(1))
}

# The full wl2_fit of curve i: wl2_lm() on that curve alone from the same
# starts, so it is that very fit (the batch gives the same theta, cost and
# c to the bit).
wl2_curve <- function(x, i) {
  if (!inherits(x, "wl2_many")) fail("'x' must be a result of wl2_lm_many()")
  i <- many_curve_index(x, i)
  if (x$stop_code[i] == "non_finite_data") {
    id <- curve_ids(colnames(x$targets), i)
    fail("curve ", if (is.character(id)) paste0("'", id, "'") else id,
         " was not fitted (", x$skipped$reason[match(id, x$skipped$curve)],
         ")")
  }
  starts <- if (x$per_curve) {
    d <- dim(x$starts)
    t(matrix(x$starts[i, , , drop = FALSE], d[2L], d[3L]))
  } else {
    x$starts
  }
  fit <- wl2_lm(x$grid, x$weight, x$targets[, i], starts, x$power,
                x$add_constant, x$control)
  # Shown as what the user wrote rather than as the internal call.
  fit$call <- match.call()
  fit
}

# Curves as the user knows them: by name when the targets' columns have
# names, else by number.
curve_ids <- function(names, i) if (is.null(names)) i else names[i]

# Every parameter of every curve, one row each, in coef()'s order of that
# curve's fit: the terms by ascending rate (term_orders()), the rates
# clamped by the engine.  theta and c keep the routine's order.
many_params <- function(x) {
  n_curves <- nrow(x$theta)
  k <- x$k
  s <- as.integer(has_shape(x$power))
  order <- term_orders(rates_of(x$theta[, s + seq_len(k), drop = FALSE]))
  pick <- function(m, offset) {
    matrix(m[cbind(rep(seq_len(n_curves), k), offset + as.vector(order))],
           n_curves, k)
  }
  p <- ncol(x$c)
  out <- cbind(x$theta[, seq_len(s), drop = FALSE], pick(x$theta, s),
               pick(x$c, 0L), x$c[, seq_len(p)[-seq_len(k)], drop = FALSE])
  dimnames(out) <- list(rownames(x$theta),
                        c(theta_names(k, x$power),
                          coef_names(p, x$add_constant)))
  out
}

# A curve's number, from its number or its name.
many_curve_index <- function(x, i) {
  n_curves <- length(x$cost)
  names <- colnames(x$targets)
  if (is.character(i) && length(i) == 1L && !is.null(names)) {
    i <- match(i, names)
  }
  one <- is.numeric(i) && length(i) == 1L
  if (!one || !isTRUE(i >= 1 && i <= n_curves && i == round(i))) {
    fail("'i' must be one curve: a whole number from 1 to ", n_curves,
         if (!is.null(names)) " or a column name of the targets")
  }
  as.integer(i)
}
