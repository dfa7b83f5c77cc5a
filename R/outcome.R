# How a fit ended: the outcome of every start, the choice among them, and
# the sentences print(), summary() and the warnings use to say it.

# The outcome record every native fit returns, per start of a fit and per
# curve of a batch, all decided by the engine: iterations, evaluations, the
# stop code, its sentence, whether the fit converged (at a minimum), whether
# an active term has a pole among the data, whether an active log-rate is
# past the clamp, whether there are fewer points than parameters, and
# whether the data's scale overflows or underflows their squares.
outcome_fields <- c("iterations", "evaluations", "stop_code", "stop_message",
                    "converged", "pole", "clamped", "too_few_points",
                    "badly_scaled")

# One row per start.  The data frame is assembled directly: data.frame()
# would cost more than a small native fit.
outcome_table <- function(run) {
  structure(
    c(run[outcome_fields], list(cost = run$start_costs)),
    class = "data.frame",
    row.names = c(NA_integer_, -length(run$start_costs)))
}

# How the chosen fit ended, as one sentence for print() and summary(), in
# the engine's words with the counts: "Converged: relative decrease of the
# cost below ftol after 7 steps, 8 evaluations".
describe_outcome <- function(fit) {
  paste0(if (isTRUE(fit$converged)) "Converged: " else "Not converged: ",
         outcome_reason(fit))
}

# "1 step", "9 evaluations".
count <- function(n, noun) paste0(n, " ", noun, if (n != 1L) "s")

outcome_reason <- function(fit) {
  reason <- paste0(fit$stop_message, " after ",
                   count(fit$iterations, "step"), ", ",
                   count(fit$evaluations, "evaluation"))
  if (is.finite(fit$cost)) return(reason)
  paste0("the cost is ", format(fit$cost), " (the search ended: ", reason,
         ")")
}
