# The rate spectrum: the nonnegative fit of a dense dictionary of terms
# whose log-rates are chosen from the grid, solved by the engine's NNLS
# (talvo_wl2_spectrum).  Its sparse amplitudes peak near the rates of the
# curve, which gives a fit its starting values from the data alone
# (no_start.R).

# Documented in man/wl2_spectrum.Rd.
wl2_spectrum <- function(grid, weight, target, power = 0L,
                         add_constant = FALSE, ridge = 0, size = 100L,
                         logit_shape = NULL, k = NULL, weights = NULL,
                         data = NULL, subset,
                         na.action, # nolint: object_name_linter.
                         family = "rational") {
  call <- match.call()
  if (!missing(grid) && inherits(grid, "formula")) {
    # Unnamed arguments after the formula are read as the data, as
    # wl2_lm() reads them.
    named <- match.call(spectrum_formula_order, sys.call())
    if (!same_arguments(named, call)) return(eval(named, parent.frame()))
    if (!is.null(call[["target"]])) {
      fail("'target' is given with a formula: the formula's left side is ",
           "the target")
    }
    n <- formula_rows(grid, call, parent.frame())
    check_spectrum_size(n, 16 * n, size, add_constant)
    frame <- formula_frame(grid, call, parent.frame())
    vars <- frame_vectors(frame, grid)
    grid <- vars$grid
    weight <- vars$weight
    target <- vars$target
    weights <- vars$weights
  } else {
    if (!missing(data) || !missing(subset) || !missing(na.action)) {
      fail("'data', 'subset' and 'na.action' go with a formula ",
           "(target ~ grid); the vector interface takes the vectors ",
           "themselves")
    }
    if (!missing(grid)) {
      check_spectrum_size(length(grid), 4 * length(grid) +
                            2 * given_length(weight) +
                            4 * given_length(target) + 3 * length(weights),
                          size, add_constant)
    }
  }
  targets <- spectrum_targets(grid, weight, target)
  weights <- check_weights(weights, length(grid))
  power <- check_power(power)
  check_spectrum_settings(ridge, size, logit_shape, k, power)
  # The model of the dictionary: a term of the family per log-rate.
  spec <- model_spec(family, size, power, add_constant)
  gcv <- identical(ridge, "gcv")
  rows <- fit_rows(as.double(grid), as.double(weight), targets, weights)
  sp <- spectrum_run(rows$grid, rows$weight, rows$target, spec,
                     if (gcv) "gcv" else as.double(ridge), size,
                     logit_shape)
  sp$call <- call
  sp$single <- is.null(dim(target))
  sp$starts <- if (!is.null(k)) spectrum_starts(sp, as.integer(k))
  sp
}

# The signature a formula call is read against: the data after the formula.
spectrum_formula_order <- function(grid, data, weight, weights, subset,
                                   na.action, # nolint: object_name_linter.
                                   power, add_constant, ridge, size,
                                   logit_shape, k, target, family) {
  NULL
}

# The memory guard's first look at a spectrum of n points, from lengths
# alone (check_size_first()): the engine's solve on a dictionary of `size`
# terms (the design and its penalised copy besides a fit's buffers, n x p
# each) and the `values` doubles the R layer holds.  A `size` that is no
# number is left to the check that names it.
check_spectrum_size <- function(n, values, size, add_constant) {
  if (!is.numeric(size) || length(size) != 1L || !is.finite(size)) {
    return(invisible())
  }
  p <- max(size, 1) + isTRUE(add_constant)
  check_size_first(engine_fit_bytes(n, 1, p) + 8 * (2 * n * p + values),
                   sprintf("the rate spectrum of %.0f points", n))
}

check_spectrum_settings <- function(ridge, size, logit_shape, k, power) {
  check_limit(size, "size")
  if (size < 2L) fail("'size' must be at least 2 (the dictionary's terms)")
  if (!is.null(k)) check_limit(k, "k")
  if (!identical(ridge, "gcv") &&
        (!is.numeric(ridge) || length(ridge) != 1L || !is.finite(ridge) ||
           ridge < 0)) {
    fail("'ridge' must be one number >= 0 or \"gcv\" (chosen by ",
         "generalised cross-validation)")
  }
  if (is.null(logit_shape)) return(invisible())
  if (!has_shape(power)) {
    fail("'logit_shape' goes with power >= 1 (a shape factor)")
  }
  if (!is.numeric(logit_shape) || length(logit_shape) != 1L ||
        !is.finite(logit_shape)) {
    fail("'logit_shape' must be one finite number")
  }
}

# The targets as an n x C matrix of doubles, checked.
spectrum_targets <- function(grid, weight, target) {
  n <- check_shared_grid(grid, weight)
  if (is.matrix(target)) {
    if (!is.numeric(target) || nrow(target) != n || ncol(target) < 1L) {
      fail("'target' as a matrix must be numeric with one row per grid ",
           "point (", n, ") and one column per curve")
    }
  } else {
    check_data(target, "target", n)
  }
  check_finite(target, "target")
  matrix(as.double(target), n)
}

# The spectrum of prepared data (the rows of the data rule, fit_rows()) of
# the model `spec` (its family, power and constant; the dictionary is its
# terms): the dictionary, the shape logit (scanned when power >= 1 and
# none is given), the ridge (chosen when "gcv") and the engine's solve.
spectrum_run <- function(grid, weight, targets, spec, ridge, size,
                         logit_shape = NULL) {
  if (all(weight == 0)) fail("'weight' is all zero: no point is fitted")
  if (has_shape(spec$power) && is.null(logit_shape)) {
    # The shape that lets the dictionary fit best, on a coarse scan.
    scan <- seq(-3, 3, by = 1)
    costs <- vapply(scan, function(a) {
      lr <- spectrum_lograte(spec, grid, weight, a, size)
      sum(spectrum_solve(grid, weight, targets, lr, spec,
                         if (identical(ridge, "gcv")) 0 else ridge,
                         a)$cost)
    }, 0)
    logit_shape <- scan[which.min(costs)]
  }
  lograte <- spectrum_lograte(spec, grid, weight, logit_shape, size)
  if (identical(ridge, "gcv")) {
    ridge <- spectrum_gcv(grid, weight, targets, lograte, spec, logit_shape)
  }
  sol <- spectrum_solve(grid, weight, targets, lograte, spec, ridge,
                        logit_shape)
  structure(list(lograte = lograte, amplitude = sol$amplitude,
                 constant = sol$constant, cost = sol$cost, ridge = ridge,
                 logit_shape = logit_shape,
                 spec = spec_update(spec, k = length(lograte)),
                 norms = sol$norms, grid = grid, weight = weight,
                 targets = targets),
            class = "wl2_spectrum")
}

# The engine's solve: amplitudes (size x C), the constant's coefficients
# (C, when there is a constant) and the costs, with the columns' norms (a
# term's amplitude times its norm is the size of its contribution).
spectrum_solve <- function(grid, weight, targets, lograte, spec, ridge,
                           logit_shape) {
  theta <- c(logit_shape, lograte)
  k <- length(lograte)
  out <- .Call(talvo_wl2_spectrum, grid, weight, targets, theta,
               spec_update(spec, k = k), as.double(ridge))
  list(amplitude = out$c[seq_len(k), , drop = FALSE],
       constant = if (spec$add_constant) out$c[k + 1L, ],
       cost = out$cost, norms = out$norms[seq_len(k)])
}

# The weighted columns of the dictionary's terms (theta: the shape logit
# and the log-rates, of the family and power of `spec`), as the engine
# forms them.
spectrum_design <- function(grid, weight, theta, spec) {
  spec <- spec_update(spec, k = length(theta) - has_shape(spec$power),
                      add_constant = FALSE)
  wl2_model_values(grid, weight, theta, rep(1, spec$k), spec)$design
}

# The dictionary's log-rates: `size` of them, the family's own
# (family$dictionary; family.R).
spectrum_lograte <- function(spec, grid, weight, logit_shape, size) {
  spec_family(spec)$dictionary(grid, weight, spec$power, logit_shape, size)
}

# The points a dictionary is read off: those that carry weight, the range
# (lo, hi) of their grid, and a hundred of them, the range's ends among
# them, so that a long grid costs no more than a short one.
dictionary_points <- function(grid, weight) {
  keep <- which(weight != 0)
  lo <- min(grid[keep])
  hi <- max(grid[keep])
  if (length(keep) > 100L) {
    keep <- keep[order(grid[keep])][unique(round(seq(1, length(keep),
                                                     length.out = 100L)))]
  }
  list(grid = grid[keep], weight = weight[keep], lo = lo, hi = hi)
}

# `size` log-rates over the stretch of the candidates in which the
# family's terms differ on the points, spaced evenly by the angle between
# neighbouring terms, so that each step changes the term's shape by as
# much (an even spacing in log-rate would crowd where a small change of
# rate changes the term most).  Towards either end of the candidates the
# terms tend to a limiting shape, so the stretch ends where a term is
# within 1e-5 of its limit in angle.
dictionary_by_angle <- function(family, candidates, points, power,
                                 logit_shape, size) {
  design <- spectrum_design(points$grid, points$weight,
                            c(logit_shape, candidates),
                            model_spec(family, length(candidates), power))
  norms <- sqrt(colSums(design^2))
  unit <- design / rep(ifelse(norms > 0, norms, 1), each = nrow(design))
  last <- ncol(unit)
  near_low <- 1 - drop(crossprod(unit, unit[, 1L])) < 1e-5
  near_high <- 1 - drop(crossprod(unit, unit[, last])) < 1e-5
  inside <- which(!near_low & !near_high)
  if (!length(inside)) inside <- seq_len(last)
  ends <- c(max(1L, min(inside) - 1L), min(last, max(inside) + 1L))
  span <- ends[1L]:ends[2L]
  cosines <- colSums(unit[, span[-1L], drop = FALSE] *
                       unit[, span[-length(span)], drop = FALSE])
  arc <- c(0, cumsum(acos(pmin(1, pmax(-1, cosines)))))
  if (arc[length(arc)] <= 0) {
    return(seq(candidates[ends[1L]], candidates[ends[2L]],
               length.out = size))
  }
  stats::approx(arc, candidates[span],
                xout = seq(0, arc[length(arc)], length.out = size),
                ties = "ordered")$y
}

# The ridge that minimises generalised cross-validation, n RSS / (n - df)^2
# summed over the curves, df the trace of the hat matrix of the ridge on
# the terms each curve's spectrum uses; over powers of ten.
spectrum_gcv <- function(grid, weight, targets, lograte, spec, logit_shape) {
  n <- sum(weight != 0)
  design <- spectrum_design(grid, weight, c(logit_shape, lograte), spec)
  lambdas <- 10^seq(-8, 1)
  scores <- vapply(lambdas, function(lambda) {
    sol <- spectrum_solve(grid, weight, targets, lograte, spec, lambda,
                          logit_shape)
    unit <- sweep(design, 2L, sol$norms, "/")
    total <- 0
    for (curve in seq_len(ncol(targets))) {
      used <- which(sol$amplitude[, curve] > 0)
      x <- unit[, used, drop = FALSE]
      pen <- rep(lambda, length(used))
      if (spec$add_constant) {
        x <- cbind(x, weight)
        pen <- c(pen, 0)
      }
      df <- if (ncol(x)) {
        xtx <- crossprod(x)
        sum(diag(solve(xtx + diag(pen, ncol(x)), xtx)))
      } else {
        0
      }
      total <- total + n * 2 * sol$cost[curve] / max(n - df, 1)^2
    }
    total
  }, 0)
  lambdas[which.min(scores)]
}

# The peaks of one curve's spectrum: runs of consecutive nonzero
# amplitudes, each at the mean of its dictionary positions (1 to size)
# weighted by the size of the terms' contributions, with that total size
# as its mass.  Positions, not log-rates, are what merging and splitting
# work on: the dictionary's steps are even in how much a term changes.
spectrum_peaks <- function(amplitude, norms) {
  size <- amplitude * norms
  on <- size > 0
  if (!any(on)) return(list(at = numeric(0), mass = numeric(0)))
  run <- cumsum(c(on[1L], on[-1L] & !on[-length(on)]))[on]
  mass <- rowsum(size[on], run, reorder = FALSE)
  list(at = drop(rowsum(which(on) * size[on], run, reorder = FALSE) / mass),
       mass = drop(mass))
}

# The log-rate at a dictionary position, linear between the positions.
position_lograte <- function(lograte, at) {
  at <- pmin(length(lograte), pmax(1, at))
  i <- pmin(floor(at), length(lograte) - 1L)
  f <- at - i
  lograte[i] * (1 - f) + lograte[i + 1L] * f
}

# Peaks merged into k positions: the nearest neighbours are merged (mass-
# weighted) until k remain; with fewer than k peaks, the heaviest is split
# `split` positions either side of its place (and with none, the k are
# spread over the dictionary).
merge_peaks <- function(peaks, k, size, split = 8) {
  at <- peaks$at
  mass <- peaks$mass
  if (!length(at)) return(seq(1, size, length.out = k + 2L)[-c(1L, k + 2L)])
  while (length(at) > k) {
    i <- which.min(diff(at))
    total <- mass[i] + mass[i + 1L]
    merged <- (at[i] * mass[i] + at[i + 1L] * mass[i + 1L]) / total
    at <- c(at[seq_len(i - 1L)], merged, at[-seq_len(i + 1L)])
    mass <- c(mass[seq_len(i - 1L)], total, mass[-seq_len(i + 1L)])
  }
  while (length(at) < k) {
    i <- which.max(mass)
    new <- pmin(size, pmax(1, at[i] + c(-split, split)))
    o <- order(c(at[-i], new))
    at <- c(at[-i], new)[o]
    mass <- c(mass[-i], mass[i] / 2, mass[i] / 2)[o]
  }
  sort(at)
}

# The k heaviest peaks (split when too few), merged nearest first.
heaviest_peaks <- function(peaks, k, size) {
  top <- sort(order(-peaks$mass)[seq_len(min(k, length(peaks$at)))])
  merge_peaks(list(at = peaks$at[top], mass = peaks$mass[top]), k, size)
}

# The k log-rates to start a fit from, one row per curve: the heaviest
# peaks (a small peak at the dictionary's end, noise fitted by a term near
# its pole, is then passed over rather than merged into a real one).
spectrum_starts <- function(sp, k) {
  size <- length(sp$lograte)
  rows <- lapply(seq_len(ncol(sp$amplitude)), function(curve) {
    peaks <- spectrum_peaks(sp$amplitude[, curve], sp$norms)
    position_lograte(sp$lograte, heaviest_peaks(peaks, k, size))
  })
  out <- do.call(rbind, rows)
  colnames(out) <- paste0("lograte", seq_len(k))
  out
}

as.data.frame.wl2_spectrum <- function(x, row.names = NULL, # nolint
                                       optional = FALSE, ...) {
  size <- length(x$lograte)
  curves <- ncol(x$amplitude)
  out <- data.frame(lograte = rep(x$lograte, curves),
                    rate = rep(exp(x$lograte), curves),
                    amplitude = as.vector(x$amplitude))
  if (curves > 1L) out <- cbind(curve = rep(seq_len(curves), each = size), out)
  out
}

print.wl2_spectrum <- function(x, digits = max(3L, getOption("digits") - 3L),
                               ...) {
  curves <- ncol(x$amplitude)
  cat("Rate spectrum of ", if (curves == 1L) "one curve" else
        paste(curves, "curves"), " in ",
      spec_family(x$spec)$text[["terms"]], ": ", length(x$lograte),
      " log-rates from ", format(min(x$lograte), digits = digits), " to ",
      format(max(x$lograte), digits = digits), "\n", sep = "")
  cat("Ridge: ", format(x$ridge, digits = digits),
      if (x$spec$add_constant) ", with a constant", if (!is.null(x$logit_shape))
        paste0(", shape logit ", format(x$logit_shape, digits = digits)),
      "\n", sep = "")
  for (curve in seq_len(min(curves, 5L))) {
    peaks <- spectrum_peaks(x$amplitude[, curve], x$norms)
    cat(if (curves > 1L) paste0("Curve ", curve, ": ") else "",
        "cost ", format(x$cost[curve], digits = digits), ", peaks at ",
        "log-rate ", if (length(peaks$at)) {
          at <- position_lograte(x$lograte, peaks$at)
          paste(format(at, digits = digits), collapse = ", ")
        } else {
          "(none)"
        }, "\n", sep = "")
  }
  if (curves > 5L) cat("... and", curves - 5L, "more curves\n")
  if (!is.null(x$starts)) {
    cat("Starts (log-rates):\n")
    print(utils::head(x$starts), digits = digits)
  }
  invisible(x)
}

plot.wl2_spectrum <- function(x, curve = NULL, ...) {
  curves <- ncol(x$amplitude)
  rate <- exp(x$lograte)
  if (curves > 1L && is.null(curve)) {
    graphics::image(x$lograte, seq_len(curves), x$amplitude * x$norms,
                    xlab = "log-rate", ylab = "curve",
                    main = "Rate spectrum (contribution of each term)",
                    col = grDevices::hcl.colors(64, "YlOrRd", rev = TRUE),
                    ...)
    return(invisible(x))
  }
  curve <- if (is.null(curve)) 1L else curve
  graphics::plot(rate, x$amplitude[, curve], type = "h", log = "x",
                 xlab = "rate", ylab = "amplitude", main = "Rate spectrum",
                 ...)
  if (!is.null(x$starts)) {
    graphics::abline(v = exp(x$starts[curve, ]), lty = 2, col = "red")
  }
  invisible(x)
}
