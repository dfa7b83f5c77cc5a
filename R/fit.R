# The fit assembly behind wl2_lm(): checked vectors and the model's
# specification in (spec.R), one native fit per start, and the "wl2_fit"
# object built around the best of them by the builder the native path uses
# too (src/binding/fit_object.cpp), which holds the one list of its fields
# and makes its model record.
#
# Statistical weights enter the routine by the data rule (fit_rows()).

fit_vectors <- function(grid, weight, target, theta0, power, add_constant,
                        control, weights, k = NULL, fixed = NULL,
                        lower = NULL, upper = NULL, family = "rational") {
  check_vectors(grid, weight, target)
  weights <- check_weights(weights, length(grid))
  power <- check_power(power)
  check_flag(add_constant, "add_constant")
  if (is.null(theta0) && !is.null(k)) {
    spec <- model_spec(family, k, power, add_constant, control, fixed, lower,
                       upper)
    # From the data, as the routine will see them.
    rows <- fit_rows(grid, weight, target, weights)
    starts <- data_starts(rows$grid, rows$weight, rows$target, spec)
  } else {
    if (!is.null(k)) fail_both_starts()
    if (is.null(theta0)) fail_no_start()
    starts <- check_theta0(theta0, power)
    spec <- model_spec(family, n_terms(ncol(starts), power), power,
                       add_constant, control, fixed, lower, upper)
  }
  fit_spec(grid, weight, target, weights, starts, spec)
}

# The fit of a specification to checked data from a matrix of starts (one
# per row): what wl2_lm() fits, and every refit of a fit (wl2_curve(),
# the models of wl2_select()) with the specification it takes from that
# fit.
fit_spec <- function(grid, weight, target, weights, starts, spec) {
  check_fit_memory(length(grid), ncol(starts), spec_p(spec),
                   !is.null(weights))
  grid <- as.double(grid)
  weight <- as.double(weight)
  target <- as.double(target)
  # Every start is fitted and the best kept, by the engine's one rule.
  run <- fit_starts(starts, fit_rows(grid, weight, target, weights), spec)
  # With statistical weights the routine saw scaled rows; the fitted
  # values are then the model's on the data's scale.  Without them the
  # routine's own fitted values are on the data's scale, and are the very
  # doubles whose residuals give the cost.
  fitted <- if (is.null(weights)) run$fitted else
    wl2_model_values(grid, weight, run$theta, run$c, spec)$fitted
  fit <- .Call(talvo_wl2_fit_object, run, grid, weight, target, weights,
               fitted, starts, spec, spec_family(spec))
  # Starts from the data say so; given starts leave the field out, as the
  # native path's fit does.
  if (!is.null(attr(starts, "source"))) fit$start_source <- "spectrum"
  fit
}

# What a fit held and bounded (R/constraints.R's list), NULL when nothing.
fit_constraints <- function(fit) .subset2(fit, "spec")$constraints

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
fit_starts <- function(starts, rows, spec) {
  n_starts <- nrow(starts)
  info <- if (n_starts > 1L) plan_info() else list(kind = "here")
  if (info$kind != "here") {
    chunks <- min(info$slots, n_starts)
    seconds <- n_starts * fit_seconds(length(rows$grid), ncol(starts),
                                      spec_p(spec))
    if (chunks < 2 || seconds / chunks < 20 * info$cost) info$kind <- "here"
  }
  if (info$kind == "here") return(fit_start_rows(starts, rows, spec))
  chunk_rows <- split(seq_len(n_starts), cut(seq_len(n_starts), chunks,
                                             labels = FALSE))
  futures <- lapply(unname(chunk_rows), function(r) {
    future::future(
      quote(fit_chunk(starts, rows, spec)), substitute = FALSE,
      packages = "Talvo", seed = FALSE,
      globals = list(fit_chunk = fit_start_rows,
                     starts = starts[r, , drop = FALSE], rows = rows,
                     spec = spec))
  })
  combine_starts(lapply(futures, future::value))
}

# talvo_wl2_fit on the rows of a starts matrix (the routine takes them as a
# 1 x m x S array: one curve, S starts).
fit_start_rows <- function(starts, rows, spec) {
  starts <- array(t(starts), c(1L, ncol(starts), nrow(starts)))
  .Call(talvo_wl2_fit, rows$grid, rows$weight, rows$target, starts, spec)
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
