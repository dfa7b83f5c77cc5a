# The model in R, for fitted values, predictions and plots.
#
# It repeats the native routine's arithmetic operation for operation (the
# same products in the same order, the shape power as repeated products,
# fitted values summed over the columns from zero in ascending order), so
# the fitted values of a fit are the very doubles whose residuals the
# routine's "cost" measures.

n_terms <- function(m, power) if (power >= 1L) m - 1L else m

log_rates <- function(theta, power) if (power >= 1L) theta[-1L] else theta

# b_j = exp(log-rate clamped to [-5, 60]), as the routine clamps it.
term_rates <- function(theta, power) {
  v <- log_rates(theta, power)
  exp(ifelse(v < -5, -5, ifelse(v > 60, 60, v)))
}

shape_parameter <- function(theta) 1 / (exp(-theta[1L]) + 1)

# u^power as power - 1 rounded products.  Once every element repeats the
# value two products back (0, 1, an infinity, NaN, a fixed point of the
# rounding), the rest of the sequence alternates between the last two
# values, so the loop can stop: a large power costs no more than it must.
power_by_products <- function(u, power) {
  current <- u
  before <- NULL
  done <- 1L
  while (done < power) {
    nxt <- current * u
    done <- done + 1L
    if (done >= 3L && identical(nxt, before)) {
      return(if ((power - done) %% 2L == 0L) nxt else current)
    }
    before <- current
    current <- nxt
  }
  current
}

# The weighted design matrix: one column per term, then the constant column.
wl2_design <- function(grid, weight, theta, power, add_constant) {
  rates <- term_rates(theta, power)
  n <- length(grid)
  d <- matrix(0, n, length(rates) + add_constant)
  if (power >= 1L) {
    e <- shape_parameter(theta) - 1
    u <- grid / ((grid * e) + 1)
    upow <- power_by_products(u, power)
  }
  for (j in seq_along(rates)) {
    col <- (grid / ((grid * (rates[j] - 1)) + 1)) * weight
    d[, j] <- if (power >= 1L) col * upow else col
  }
  if (add_constant) d[, length(rates) + 1L] <- weight
  d
}

# Each column times its coefficient: the contribution of every term.
wl2_terms <- function(grid, weight, theta, c, power, add_constant) {
  d <- wl2_design(grid, weight, theta, power, add_constant)
  for (j in seq_along(c)) d[, j] <- d[, j] * c[j]
  colnames(d) <- coef_names(length(c), add_constant)
  d
}

wl2_evaluate <- function(grid, weight, theta, c, power, add_constant) {
  d <- wl2_design(grid, weight, theta, power, add_constant)
  f <- numeric(length(grid))
  for (j in seq_along(c)) f <- f + d[, j] * c[j]
  f
}

coef_names <- function(p, add_constant) {
  k <- p - add_constant
  c(if (k > 0L) paste0("term", seq_len(k)), if (add_constant) "constant")
}

# Starting points spread over the parameter box.  Row 1 puts the log-rates
# at evenly spaced midpoints; later rows follow a Halton sequence (one prime
# base per coordinate), which covers the box evenly without random numbers,
# so the same call always proposes the same starts.  Terms are
# interchangeable, so each row's log-rates are sorted: two starts that differ
# only by the order of their terms would be the same fit.
wl2_starts <- function(k, power = 0L, n = 8L, lograte_range = c(-1, 3),
                       logit_range = c(-1, 2)) {
  check_limit(k, "k")
  check_limit(n, "n")
  power <- check_power(power)
  check_range(lograte_range, "lograte_range")
  check_range(logit_range, "logit_range")
  shape <- power >= 1L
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
  colnames(out) <- c(if (shape) "logit_shape", paste0("lograte", seq_len(k)))
  out
}

check_range <- function(x, name) {
  if (!is.numeric(x) || length(x) != 2L || any(!is.finite(x)) ||
      x[1L] > x[2L]) {
    fail("'", name, "' must be two finite numbers, the lower one first")
  }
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
