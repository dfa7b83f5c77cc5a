# The fit assembly behind wl2_lm(): checked vectors in, one native fit per
# start, and the "wl2_fit" object built around the best of them by the
# builder the native path uses too (src/binding/fit_object.cpp), which
# holds the one list of its fields and makes its model record.
#
# Statistical weights enter the routine as sqrt(weights) times the model
# weight and the target, which makes every squared residual count with its
# weight.

fit_vectors <- function(grid, weight, target, theta0, power, add_constant,
                        control, weights, k = NULL, fixed = NULL,
                        lower = NULL, upper = NULL) {
  check_vectors(grid, weight, target)
  n <- length(grid)
  weights <- check_weights(weights, n)
  power <- check_power(power)
  check_flag(add_constant, "add_constant")
  starts <- if (is.null(theta0) && !is.null(k)) {
    # From the data, as the routine will see them.
    root <- if (is.null(weights)) 1 else sqrt(weights)
    data_starts(grid, weight * root, target * root, k, power, add_constant)
  } else {
    if (!is.null(k)) fail_both_starts()
    if (is.null(theta0)) fail_no_start()
    check_theta0(theta0, power)
  }
  control <- as_control(control)
  m <- ncol(starts)
  check_fit_memory(n, m, n_terms(m, power) + add_constant, !is.null(weights))
  constraints <- resolve_constraints(n_terms(m, power), power, add_constant,
                                     fixed, lower, upper, control)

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

  # Every start is fitted and the best kept, by the engine's one rule.
  run <- fit_starts(starts, grid, fit_weight, fit_target, power,
                    add_constant, control, constraints)
  # With statistical weights the routine saw scaled rows; the fitted
  # values are then the model's on the data's scale.  Without them the
  # routine's own fitted values are on the data's scale, and are the very
  # doubles whose residuals give the cost.
  fitted <- if (is.null(weights)) run$fitted else
    wl2_model_values(grid, weight, run$theta, run$c, power,
                     add_constant)$fitted
  fit <- .Call(talvo_wl2_fit_object, run, grid, weight, target, weights,
               fitted, starts, power, add_constant, control, term_family,
               constraints)
  # Starts from the data say so; given starts leave the field out, as the
  # native path's fit does.
  if (!is.null(attr(starts, "source"))) fit$start_source <- "spectrum"
  # Held parameters say so too, for every refit of this model (profiles,
  # the bootstrap, selection) and every reader of its estimated set.
  if (!is.null(constraints)) fit$constraints <- constraints
  fit
}

# What a fit held (R/constraints.R's list), NULL when nothing.
fit_constraints <- function(fit) .subset2(fit, "constraints")

# Where starts came from: "spectrum" when from the data, "given" when the
# caller gave them.
start_source <- function(starts) {
  source <- attr(starts, "source")
  if (is.null(source)) "given" else source
}

# The starts of one fit.  In the calling process one native call fits them
# all and keeps the best.  They go out to the plan's workers, in one
# contiguous chunk per slot, only when a chunk's fitting is worth at least
# 20 times the plan's cost per future; then even a fit ten times quicker
# than estimated takes at most about twice its time in this process.  The
# chunks' winners are compared by the same rule: the best of the bests,
# the earliest on a tie, is the best of all.  Fits keep no state between
# calls, so the bits are the same wherever they run.
fit_starts <- function(starts, grid, weight, target, power, add_constant,
                       control, constraints = NULL) {
  n_starts <- nrow(starts)
  info <- if (n_starts > 1L) plan_info() else list(kind = "here")
  if (info$kind != "here") {
    chunks <- min(info$slots, n_starts)
    p <- n_terms(ncol(starts), power) + add_constant
    seconds <- n_starts * fit_seconds(length(grid), ncol(starts), p)
    if (chunks < 2 || seconds / chunks < 20 * info$cost) info$kind <- "here"
  }
  if (info$kind == "here") {
    return(fit_start_rows(starts, grid, weight, target, power, add_constant,
                          control, constraints))
  }
  rows <- split(seq_len(n_starts), cut(seq_len(n_starts), chunks,
                                       labels = FALSE))
  futures <- lapply(unname(rows), function(r) {
    future::future(
      quote(fit_rows(starts, grid, weight, target, power, add_constant,
                     control, constraints)),
      substitute = FALSE, packages = "Talvo", seed = FALSE,
      globals = list(fit_rows = fit_start_rows,
                     starts = starts[r, , drop = FALSE], grid = grid,
                     weight = weight, target = target, power = power,
                     add_constant = add_constant, control = control,
                     constraints = constraints))
  })
  combine_starts(lapply(futures, future::value))
}

# talvo_wl2_fit on the rows of a starts matrix (the routine takes them as a
# 1 x m x S array: one curve, S starts); talvo_wl2_fit_held when parameters
# are held or bounded.
fit_start_rows <- function(starts, grid, weight, target, power, add_constant,
                           control, constraints = NULL) {
  starts <- array(t(starts), c(1L, ncol(starts), nrow(starts)))
  if (is.null(constraints)) {
    return(.Call(talvo_wl2_fit, grid, weight, target, starts, power,
                 add_constant, control))
  }
  .Call(talvo_wl2_fit_held, grid, weight, target, starts, power, add_constant,
        control, constraints)
}

# One run from the runs of consecutive chunks of starts: the winning
# chunk's fit (the engine's rule applied to the chunks' winners), with
# every start's outcome in order.
combine_starts <- function(runs) {
  win <- .Call(talvo_wl2_best_start, vapply(runs, `[[`, 0, "cost"),
               vapply(runs, function(r) r$pole[r$best_start], TRUE))
  out <- runs[[win]]
  before <- sum(lengths(lapply(runs[seq_len(win - 1L)], `[[`,
                               "start_costs")))
  out$best_start <- before + out$best_start
  for (name in c("start_costs", outcome_fields)) {
    out[[name]] <- unlist(lapply(runs, `[[`, name), use.names = FALSE)
  }
  out
}
