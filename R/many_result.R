# The result of wl2_lm_many(), class "wl2_many": the layout its job fills
# (one row per curve), the record it keeps of its data and settings, the
# reasons of the curves it did not fit, and each curve's parameters in
# coef()'s order.

# The result matrices, and a vector of NA for every field of the outcome
# record (and of the statistics), of that field's type: a field no block
# returns (every block failed) stays all NA.
many_empty <- function(n_curves, m, p, n_starts, statistics = FALSE) {
  fields <- c(outcome_fields, if (statistics) statistics_fields)
  record <- lapply(fields, function(name) {
    switch(name,
           iterations = , evaluations = , nobs = ,
           estimated = rep(NA_integer_, n_curves),
           stop_code = , stop_message = rep(NA_character_, n_curves),
           rep(NA, n_curves))
  })
  names(record) <- fields
  c(list(theta = matrix(NA_real_, n_curves, m),
         cost = rep(NA_real_, n_curves), c = matrix(NA_real_, n_curves, p),
         best_start = rep(NA_integer_, n_curves),
         start_costs = matrix(NA_real_, n_curves, n_starts),
         var_unscaled = if (statistics) matrix(NA_real_, n_curves, m + p)),
    record)
}

# The fitted layout as the user reads it: each curve's parameters and
# outcome, the curves skipped (non-finite data) and failed (their block
# given up by the runner), with the reason of each, and what wl2_curve()
# needs to fit one again (the record: data, starts and settings).  A curve
# the search ended at a non-finite cost says why in its stop_message.
many_result <- function(out, record, job, call, bounds, curve = NULL) {
  out <- many_explain_nonfinite(out, record)
  skipped <- which(out$stop_code == "non_finite_data")
  failed <- out$failed
  names(failed)[1L] <- "curve"
  if (!is.null(curve)) failed$curve <- curve[failed$curve]
  colnames(out$theta) <- spec_theta_names(record$spec)
  colnames(out$c) <- spec_coef_names(record$spec)
  rownames(out$theta) <- rownames(out$c) <- record$names
  fields <- c("grid", "weight", "targets", "weights", "long", "starts",
              "per_curve", "spec")
  result <- structure(
    c(list(theta = out$theta, cost = out$cost, c = out$c,
           best_start = out$best_start),
      out[outcome_fields],
      list(start_costs = out$start_costs,
           n_skipped = length(skipped),
           skipped = data.frame(
             curve = curve_ids(record$names, skipped),
             reason = many_skip_reasons(record, skipped),
             stringsAsFactors = FALSE),
           n_failed = nrow(failed), failed = failed,
           call = call),
      # Every field by its name, NULL where this form of data has none
      # (a matrix of curves has no long rows).
      stats::setNames(record[fields], fields),
      list(block_size = unname(bounds[1L, 2L] - bounds[1L, 1L] + 1L))),
    class = "wl2_many")
  if (!is.null(record$na.action)) result$na.action <- record$na.action
  if (record$statistics) result <- many_statistics(result, out)
  result
}

# The stop_message of a curve whose search ended at a non-finite cost
# (a start with a pole on a grid point, weights too small for double
# precision) says why, in the words wl2_lm()'s warning uses for the fit
# of that curve alone.
many_explain_nonfinite <- function(out, record) {
  bad <- which(!is.finite(out$cost) &
                 !out$stop_code %in% c("non_finite_data", "worker_failed"))
  for (i in bad) {
    d <- many_curve_data(record, i)
    fit <- list(grid = d$grid, weight = d$weight, target = d$target,
                weights = if (is.null(d$weights)) rep(1, length(d$grid))
                          else d$weights,
                theta = out$theta[i, ], c = out$c[i, ], spec = record$spec)
    out$stop_message[i] <- paste0(
      "the cost is ", format(out$cost[i]), ": ",
      tryCatch(nonfinite_cause(fit), error = function(e) {
        "values of the model or the data are not finite"
      }), " (the search ended: ", out$stop_message[i], ")")
  }
  out
}

# "non-finite data", with the first bad point of each skipped curve.
many_skip_reasons <- function(job, skipped) {
  vapply(skipped, function(i) {
    col <- many_curve_data(job, i)$target
    row <- which(!is.finite(col))[1L]
    v <- col[row]
    what <- if (is.nan(v)) "NaN" else if (is.na(v)) "NA" else format(v)
    paste0("non-finite data: point ", row, " is ", what)
  }, character(1))
}

# Every parameter of every curve, one row each, in coef()'s order of that
# curve's fit: the terms by ascending rate (term_orders()), the rates
# clamped by the engine.  theta and c keep the routine's order.  Values
# laid out as theta and c are (the standard errors of each) are ordered
# the same way when given.
many_params <- function(x, theta = x$theta, c = x$c) {
  n_curves <- nrow(x$theta)
  spec <- x$spec
  k <- spec$k
  s <- as.integer(has_shape(spec$power))
  order <- term_orders(rates_of(x$theta[, s + seq_len(k), drop = FALSE],
                                spec))
  pick <- function(m, offset) {
    matrix(m[cbind(rep(seq_len(n_curves), k), offset + as.vector(order))],
           n_curves, k)
  }
  p <- ncol(x$c)
  out <- cbind(theta[, seq_len(s), drop = FALSE], pick(theta, s),
               pick(c, 0L), c[, seq_len(p)[-seq_len(k)], drop = FALSE])
  dimnames(out) <- list(rownames(x$theta),
                        c(spec_theta_names(spec), spec_coef_names(spec)))
  out
}
