# The fit assembly behind wl2_lm(): checked vectors in, one native fit per
# start, and the "wl2_fit" object built around the best of them.
#
# Statistical weights enter the routine as sqrt(weights) times the model
# weight and the target, which makes every squared residual count with its
# weight.

fit_vectors <- function(grid, weight, target, theta0, power, add_constant,
                        control, weights) {
  check_vectors(grid, weight, target)
  n <- length(grid)
  weights <- check_weights(weights, n)
  power <- check_power(power)
  check_flag(add_constant, "add_constant")
  starts <- check_theta0(theta0, power)
  control <- as_control(control)

  grid <- as.double(grid)
  weight <- as.double(weight)
  target <- as.double(target)
  # What the routine sees: with statistical weights, the rows scaled by
  # their square roots.
  if (is.null(weights)) {
    fit_weight <- weight
    fit_target <- target
  } else {
    root <- sqrt(weights)
    fit_weight <- weight * root
    fit_target <- target * root
  }

  # Starts are independent fits; the routine keeps no state between calls,
  # so their order cannot change any of them, and where they run cannot
  # either: with a plan of several workers they go out through future, as
  # the blocks of wl2_lm_many() do.
  runs <- fit_starts(starts, grid, fit_weight, fit_target, power,
                     add_constant, control)
  outcomes <- outcome_table(runs)
  best <- best_start(outcomes$cost)
  run <- runs[[best]]

  theta <- run$theta
  fit <- structure(
    list(theta = theta, cost = run$cost, c = run$c,
         call = NULL, formula = NULL, data_names = NULL,
         grid = grid, weight = weight, target = target,
         weights = if (is.null(weights)) rep(1, n) else weights,
         fitted.values = run$fitted, residuals = NULL,
         rates = term_rates(theta, power),
         shape = if (has_shape(power)) shape_parameter(theta) else NULL,
         n_active = sum(run$c > 0),
         k = n_terms(length(theta), power), power = power,
         add_constant = add_constant, control = control,
         starts = starts, start_costs = outcomes$cost, best_start = best,
         outcomes = outcomes,
         iterations = run$iterations, evaluations = run$evaluations,
         stop_code = run$stop_code, stop_message = run$stop_message,
         converged = outcomes$converged[best]),
    class = "wl2_fit")
  # Without statistical weights the routine's own fitted values are on the
  # data's scale, and are the very doubles whose residuals give the cost;
  # with them the routine saw scaled rows.
  if (!is.null(weights)) fit$fitted.values <- fit_model_values(fit)$fitted
  fit$residuals <- target - fit$fitted.values
  fit
}

# One native fit per row of starts.  Under a sequential plan (the default)
# a plain loop, which costs nothing; with several workers, one future per
# worker through future_lapply, whose results are the same bits.
fit_starts <- function(starts, grid, weight, target, power, add_constant,
                       control) {
  rows <- lapply(seq_len(nrow(starts)), function(i) starts[i, ])
  if (length(rows) > 1L && future::nbrOfWorkers() > 1) {
    return(future.apply::future_lapply(
      rows, fit_start, grid = grid, weight = weight, target = target,
      power = power, add_constant = add_constant, control = control,
      future.seed = FALSE, future.packages = "Talvo"))
  }
  lapply(rows, fit_start, grid = grid, weight = weight, target = target,
         power = power, add_constant = add_constant, control = control)
}

fit_start <- function(theta0, grid, weight, target, power, add_constant,
                      control) {
  .Call(talvo_wl2_fit, grid, weight, target, theta0, power, add_constant,
        control)
}
