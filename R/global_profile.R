# Profiles of a global fit's shared parameters, and the intervals read from
# them: profile.R's stepping, roots and intervals, with refits that hold
# one shared parameter in the global routine while the others and every
# curve's coefficients (each curve's NNLS, so c >= 0) are fitted again.
# Only the shared parameters are profiled: each curve's coefficients are
# nuisance parameters here, as they are in the search.

# The profile context of a global fit (as profile_context() makes one for
# a one-curve fit): the scale, the estimates in the routine's order, a
# first step per parameter, the spare terms (off in every fitted curve)
# and where a held parameter stops.
global_profile_context <- function(fit) {
  scale <- profile_scale(fit)
  if (is.null(scale)) return(NULL)
  se <- sqrt(diag(scale$sigma^2 * global_unscaled(fit)))
  first <- ifelse(is.finite(se) & se > 0, se / 5, 0.1)
  spec <- fit$spec
  k <- spec$k
  use <- global_fitted_curves(fit)
  spare <- which(rowSums(fit$c[seq_len(k), use, drop = FALSE] > 0) == 0)
  if (length(spare) == k) spare <- spare[-1L]
  # Where a log-rate stops moving the model: the clamp of its family.
  clamp <- spec_family(spec)$clamp
  kind <- c(if (has_shape(spec$power)) "shape", rep("rate", k))
  limit <- ifelse(kind == "shape", family_common$shape_limit, Inf)
  lower <- ifelse(kind == "rate", clamp[1L], -limit)
  upper <- ifelse(kind == "rate", clamp[2L], limit)
  # A bound the fit was given stops the profile there, and holds along it.
  held <- spec$constraints
  given_at <- function(bound) {
    if (is.null(bound)) rep(FALSE, length(lower)) else is.finite(bound)
  }
  given <- list(lower = given_at(held$lower), upper = given_at(held$upper))
  if (!is.null(held$lower)) lower <- pmax(lower, held$lower)
  if (!is.null(held$upper)) upper <- pmin(upper, held$upper)
  list(data = global_routine_data(fit), skip = fit$curves$skipped,
       spec = spec, cost = fit$cost, sigma = scale$sigma,
       df = scale$df, est = unname(fit$theta), first = first,
       theta = unname(fit$theta), c = numeric(), spare = spare,
       pole = isTRUE(fit$pole), refit = global_profile_refit,
       lower = lower, upper = upper, given = given)
}

# The global fits with entry keep$j of theta (over the entries `keep`
# leaves) held at each of `values` in turn, each from where the one before
# ended (the first from `start`).  The held entry joins what the fit's
# specification (of the kept terms, keep$spec) holds.  As the one-curve
# profile routine does, a fit that ends with an active pole among the data
# is fitted again from `start`, and the better of the two kept.
global_profile_refit <- function(ctx, keep, values, start) {
  d <- ctx$data
  from <- start[keep$theta]
  name <- spec_theta_names(keep$spec)[keep$j]
  fit_at <- function(theta) {
    held <- c(keep$spec$fixed[names(keep$spec$fixed) != name],
              stats::setNames(theta[keep$j], name))
    .Call(talvo_wl2_global, d$grid, d$weight, d$targets, d$lengths, theta,
          spec_update(keep$spec, fixed = held), ctx$skip, FALSE)
  }
  count <- length(values)
  theta <- matrix(NA_real_, count, length(from))
  runs <- vector("list", count)
  at <- from
  for (i in seq_len(count)) {
    at[keep$j] <- values[i]
    run <- fit_at(at)
    if (isTRUE(run$pole)) {
      again <- from
      again[keep$j] <- values[i]
      other <- fit_at(again)
      if (global_beats(other, run)) run <- other
    }
    at <- run$theta
    theta[i, ] <- at
    runs[[i]] <- run[c("cost", outcome_fields)]
  }
  out <- lapply(stats::setNames(nm = c("cost", outcome_fields)),
                function(f) unlist(lapply(runs, `[[`, f)))
  c(list(theta = theta, c = matrix(0, count, 0L)), out)
}

# profile() of a global fit: the profile t along each shared parameter in
# `which` (coef()'s names or indices among the shared parameters), every
# shared parameter's value along it.
profile.wl2_global <- function(fitted, which = NULL, alphamax = 0.01,
                               maxpts = 100L,
                               delta.t = NULL, # nolint: object_name_linter.
                               ...) {
  reject_dots("profile", ...)
  names <- names(global_theta(fitted))
  profile_build(fitted, which, alphamax, maxpts, delta.t,
                names = names, index = global_theta_index(fitted),
                context = global_profile_context,
                class = "profile.wl2_global",
                held = names[global_held_params(fitted)])
}

# Profile intervals of the shared parameters named `parm` (or of the rates
# and the shape they map to).
global_profile_confint <- function(object, parm, level) {
  names <- names(global_theta(object))
  profile_confint(object, parm, level, ctx = global_profile_context(object),
                  names = names, index = global_theta_index(object),
                  held = names[global_held_params(object)])
}
