# Starting points spread over the parameter box.  Row 1 puts the log-rates
# at evenly spaced midpoints; later rows follow a Halton sequence (one prime
# base per coordinate), which covers the box evenly without random numbers,
# so the same call always proposes the same starts.  Terms are
# interchangeable, so each row's log-rates are sorted: two starts that differ
# only by the order of their terms would be the same fit.  The log-rates'
# range is the family's own unless given.
wl2_starts <- function(k, power = 0L, n = 8L, lograte_range = NULL,
                       logit_range = c(-1, 2), family = "rational") {
  check_limit(k, "k")
  check_limit(n, "n")
  power <- check_power(power)
  if (is.null(lograte_range)) lograte_range <- term_family(family)$start_range
  check_range(lograte_range, "lograte_range")
  check_range(logit_range, "logit_range")
  # The matrix of starts and its copies (the unit box, the rates, the
  # sorted rows).
  check_size_first(8 * 4 * as.double(n) * (k + 1),
                   sprintf("%.0f starts of %d terms", n, k))
  shape <- has_shape(power)
  dims <- k + shape
  bases <- first_primes(dims)
  unit <- matrix(0, n, dims)
  unit[1L, ] <- c(if (shape) 0.5, (seq_len(k) - 0.5) / k)
  # The sequence starts at its second point: its first is the centre of the
  # box, which in one dimension is row 1 again.
  for (i in seq_len(n - 1L)) {
    unit[i + 1L, ] <- vapply(bases, function(b) radical_inverse(i + 1L, b),
                             numeric(1))
  }
  rates <- unit[, shape + seq_len(k), drop = FALSE]
  rates <- lograte_range[1L] + rates * diff(lograte_range)
  rates <- t(apply(rates, 1L, sort))
  if (k == 1L) rates <- t(rates)
  out <- if (shape) {
    cbind(logit_range[1L] + unit[, 1L] * diff(logit_range), rates)
  } else {
    rates
  }
  colnames(out) <- theta_names(k, power)
  out
}

radical_inverse <- function(i, base) {
  f <- 1
  r <- 0
  while (i > 0) {
    f <- f / base
    r <- r + f * (i %% base)
    i <- i %/% base
  }
  r
}

first_primes <- function(count) {
  primes <- integer(0)
  candidate <- 2L
  while (length(primes) < count) {
    if (all(candidate %% primes != 0L)) primes <- c(primes, candidate)
    candidate <- candidate + 1L
  }
  primes
}
