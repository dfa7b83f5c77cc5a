# How a fit ended: the outcome of every start, the choice among them, and
# the sentences print(), summary() and the warnings use to say it.

# One row per start.  Only a tolerance test ends a search at a minimum, and
# a search whose cost is not finite has found nothing, whatever stopped it.
# The data frame is assembled directly: data.frame() would cost more than
# a small native fit.
outcome_table <- function(runs) {
  if (length(runs) == 1L) {
    # One start (the common case): no loop over the runs.
    r <- runs[[1L]]
    cost <- r$cost
    code <- r$stop_code
    iterations <- r$iterations
    evaluations <- r$evaluations
    message <- r$stop_message
  } else {
    field <- function(name, type) vapply(runs, `[[`, type, name)
    cost <- field("cost", numeric(1))
    code <- field("stop_code", character(1))
    iterations <- field("iterations", integer(1))
    evaluations <- field("evaluations", integer(1))
    message <- field("stop_message", character(1))
  }
  structure(
    list(iterations = iterations, evaluations = evaluations,
         stop_code = code, stop_message = message,
         converged = (code == "ftol" | code == "xtol") & is.finite(cost),
         cost = cost),
    class = "data.frame", row.names = c(NA_integer_, -length(runs)))
}

# The lowest cost wins, the first start on a tie; a NaN cost never wins
# unless every start has one.
best_start <- function(costs) {
  ok <- which(!is.na(costs))
  if (length(ok) == 0L) return(1L)
  ok[which.min(costs[ok])]
}

# How the chosen fit ended, as one sentence for print() and summary():
# "Converged: relative decrease below ftol after 7 steps, 9 evaluations" or
# "Not converged: evaluation limit (max_evals = 500) reached".
describe_outcome <- function(fit) {
  paste0(if (isTRUE(fit$converged)) "Converged: " else "Not converged: ",
         outcome_reason(fit))
}

# "1 step", "9 evaluations".
count <- function(n, noun) paste0(n, " ", noun, if (n != 1L) "s")

outcome_reason <- function(fit) {
  counts <- paste0(" after ", count(fit$iterations, "step"), ", ",
                   count(fit$evaluations, "evaluation"))
  limit <- function(name) {
    format(fit$control[[name]], scientific = FALSE)
  }
  reason <- switch(
    fit$stop_code,
    ftol = paste0("relative decrease below ftol", counts),
    xtol = paste0("step below xtol", counts),
    max_evals = paste0("evaluation limit (max_evals = ", limit("max_evals"),
                       ") reached"),
    max_iter = paste0("iteration limit (max_iter = ", limit("max_iter"),
                      ") reached"),
    damping = paste0("no step lowers the cost any more (damping limit)",
                     counts),
    no_search = "nothing to search (no parameters, or a limit below 1)",
    paste0(fit$stop_message, counts))
  if (is.finite(fit$cost)) return(reason)
  paste0("the cost is ", format(fit$cost), " (the search ended on ", reason,
         ")")
}

# What to change in the call when the search ended without converging.
outcome_remedy <- function(fit) {
  switch(
    fit$stop_code,
    max_evals = "raise max_evals in wl2_control()",
    max_iter = "raise max_iter in wl2_control()",
    damping = paste0("if the fit is at its minimum, raise ftol or xtol in ",
                     "wl2_control() so that it ends there; otherwise try ",
                     "other starts (see wl2_starts())"),
    "check the control values and the starts")
}
