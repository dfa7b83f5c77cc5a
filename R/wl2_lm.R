# The user-facing fit: argument checks, one native fit per start, and the
# fit object built around the best of them.
#
# The native routine trusts its caller completely (it reads n values from
# weight and target whatever their length, and lets NaN flow through the
# search), so every check that protects the user lives here.  Valid input
# reaches the routine unchanged apart from storage mode: the "theta", "cost"
# and "c" of the result are exactly what the routine returned.

wl2_lm <- function(grid, weight, target, theta0, power = 0L,
                   add_constant = FALSE, control = wl2_control()) {
  call <- match.call()

  if (!is.numeric(grid) || length(grid) == 0L) {
    fail("'grid' must be a non-empty numeric vector")
  }
  n <- length(grid)
  check_data(weight, "weight", n)
  check_data(target, "target", n)
  check_finite(grid, "grid")
  check_finite(weight, "weight")
  check_finite(target, "target")
  power <- check_power(power)
  if (!is.logical(add_constant) || length(add_constant) != 1L ||
      is.na(add_constant)) {
    fail("'add_constant' must be a single TRUE or FALSE")
  }
  starts <- check_theta0(theta0, power)
  control <- as_control(control)

  grid <- as.double(grid)
  weight <- as.double(weight)
  target <- as.double(target)

  # Starts are independent fits; the routine keeps no state between calls,
  # so their order cannot change any of them.
  runs <- lapply(seq_len(nrow(starts)), function(i) {
    .Call(talvo_wl2_lm, grid, weight, target, starts[i, ], power,
          add_constant, control)
  })
  costs <- vapply(runs, function(r) r$cost, numeric(1))
  best <- best_start(costs)

  new_wl2_fit(runs[[best]], call = call, grid = grid, weight = weight,
              target = target, power = power, add_constant = add_constant,
              control = control, starts = starts, start_costs = costs,
              best_start = best)
}

# The lowest cost wins, the first start on a tie; a NaN cost never wins
# unless every start has one.
best_start <- function(costs) {
  ok <- which(!is.na(costs))
  if (length(ok) == 0L) return(1L)
  ok[which.min(costs[ok])]
}

check_data <- function(x, name, n) {
  if (!is.numeric(x)) {
    fail("'", name, "' must be a numeric vector")
  }
  if (length(x) != n) {
    fail("'", name, "' has ", length(x), " values but 'grid' has ", n,
         "; they must have the same length")
  }
}

check_finite <- function(x, name) {
  bad <- which(!is.finite(x))
  if (length(bad) > 0L) {
    v <- x[bad[1L]]
    what <- if (is.nan(v)) "NaN" else if (is.na(v)) "NA" else format(v)
    fail("'", name, "' must hold only finite values, but element ", bad[1L],
         " is ", what, if (length(bad) > 1L)
           paste0(" (", length(bad), " non-finite values in all)"))
  }
}

check_power <- function(power) {
  if (!is.numeric(power) || length(power) != 1L || !is.finite(power) ||
      power != round(power) || abs(power) > .Machine$integer.max) {
    fail("'power' must be a single whole number")
  }
  as.integer(power)
}

# theta0 as a matrix of starts, one per row, in double storage.
check_theta0 <- function(theta0, power) {
  if (!is.numeric(theta0)) {
    fail("'theta0' must be a numeric vector, or a numeric matrix with one ",
         "start per row")
  }
  if (is.matrix(theta0)) {
    if (nrow(theta0) == 0L) fail("'theta0' is a matrix without rows (starts)")
    starts <- theta0
  } else {
    starts <- matrix(theta0, nrow = 1L)
  }
  check_finite(theta0, "theta0")
  if (power >= 1L && ncol(starts) < 1L) {
    fail("'theta0' is too short for power = ", power, ": with power >= 1 ",
         "its first entry is the logit of the shape parameter, followed by ",
         "one log-rate per term")
  }
  storage.mode(starts) <- "double"
  dimnames(starts) <- NULL
  starts
}

# Everything a fit object holds beyond the routine's own three elements is
# derived from them and the data, so the object is self-contained: methods
# work after saveRDS()/readRDS() and in another session.
new_wl2_fit <- function(run, call, grid, weight, target, power, add_constant,
                        control, starts, start_costs, best_start) {
  theta <- run$theta
  fitted <- wl2_evaluate(grid, weight, theta, run$c, power, add_constant)
  k <- n_terms(length(theta), power)
  structure(
    list(theta = theta, cost = run$cost, c = run$c,
         call = call,
         grid = grid, weight = weight, target = target,
         fitted.values = fitted,
         residuals = target - fitted,
         rates = term_rates(theta, power),
         shape = if (power >= 1L) shape_parameter(theta) else NULL,
         n_active = sum(run$c > 0),
         k = k, power = power, add_constant = add_constant,
         control = control,
         starts = starts, start_costs = start_costs,
         best_start = best_start),
    class = "wl2_fit")
}
