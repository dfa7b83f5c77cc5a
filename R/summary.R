# summary() of a fit, laid out as summary.nls lays out its own: a table
# of estimates with standard errors, t values and p values, then the
# residual standard error on its degrees of freedom.  Its print() method
# is in print.R with the others.

summary.wl2_fit <- function(object, ...) {
  est <- coef(object)
  se <- std_errors(object)
  df <- df.residual(object)
  tval <- est / se
  table <- cbind(Estimate = est, "Std. Error" = se, "t value" = tval,
                 "Pr(>|t|)" = 2 * stats::pt(-abs(tval), df))
  structure(
    list(call = object$call,
         description = describe_fit(object),
         weights_given = describe_weights(object),
         outcome = describe_outcome(object),
         notes = fit_notes(object),
         cost = object$cost,
         rss = deviance(object),
         sigma = sigma(object),
         df = c(n_free(object), df),
         n = length(object$grid),
         nobs = nobs(object),
         n_active = object$n_active,
         add_constant = object$spec$add_constant,
         coefficients = table,
         derived = derived_table(object, est, se),
         not_estimated = param_names(object)[!free_params(object) &
                                               !held_params(object) &
                                               !bounded_params(object)],
         held = est[held_params(object)],
         bounded = est[bounded_params(object)],
         p = length(object$c),
         power = object$spec$power,
         diagnostics = runs_test(object),
         start_costs = object$start_costs,
         best_start = object$best_start),
    class = "summary.wl2_fit")
}

# The rates and the shape parameter, with standard errors by the delta
# method: d exp(v) / dv = exp(v), d logistic(t) / dt = a (1 - a).  An
# inactive term's rate is whatever the search left it at: NA.
derived_table <- function(object, est, se) {
  k <- object$spec$k
  lr <- paste0("lograte", seq_len(k))
  rates <- object$rates[term_order(object)]
  rates[!(linear_coef(object)[seq_len(k)] > 0)] <- NA
  rows <- cbind(Estimate = rates, "Std. Error" = rates * se[lr])
  rownames(rows) <- rate_names(k)
  if (!is.null(object$shape)) {
    a <- object$shape
    rows <- rbind(rows, shape = c(a, a * (1 - a) * se[["logit_shape"]]))
  }
  rows
}
