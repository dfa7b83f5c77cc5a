# How many terms: wl2_select() fits the model with each number of terms,
# with and without the constant, from spread starts, and tabulates the
# criteria; the parametric bootstrap of the likelihood ratio behind
# anova(small, big, test = "boot") tests one number of terms against more.
#
# Neither leans on the usual asymptotics: a term too many has a rate the
# data do not identify and a coefficient that sits on its bound of 0, so
# the F test's reference distribution does not hold, and the number of
# estimated parameters changes with the data (a term switched off counts
# for nothing).  The bootstrap simulates the statistic's distribution
# under the smaller fit instead.

# Documented in man/wl2_select.Rd.
wl2_select <- function(object, k = 1:3, constant = c(FALSE, TRUE),
                       starts = 8L, criterion = c("BIC", "AICc", "AIC"),
                       lograte_range = NULL, fixed = NULL) {
  if (!inherits(object, "wl2_fit")) {
    fail("'object' must be a result of wl2_lm(): its data, weights and ",
         "model (family, power, control) are refitted")
  }
  models <- select_models(k, constant)
  check_limit(starts, "starts")
  criterion <- match.arg(criterion)
  if (!is.null(lograte_range)) check_range(lograte_range, "lograte_range")
  # What the fit held, every model holds, unless told otherwise.
  if (is.null(fixed)) fixed <- object$spec$fixed
  check_select_fixed(fixed, models, object$spec$power)
  warn_refit_unconverged(object, "the models are fitted")
  fits <- select_fits(object, models, starts, lograte_range, fixed)
  table <- select_table(models, fits)
  best <- select_best(table, criterion)
  structure(list(table = table, fits = fits, best = fits[[best]],
                 chosen = best, criterion = criterion,
                 call = match.call()),
            class = "wl2_select")
}

# Every model's fit, each model a unit of one batch job (batch.R), so that
# the models go where the plan puts them.  A model whose block failed
# twice on the plan is fitted here instead.
select_fits <- function(object, models, starts, lograte_range,
                        fixed = NULL) {
  # From the data's rate spectrum, unless a range of log-rates is given
  # to spread the starts over.
  rows <- fit_rows(object$grid, object$weight, object$target,
                   object$weights)
  theta0 <- lapply(seq_len(nrow(models)), function(i) {
    if (is.null(lograte_range)) {
      return(data_starts(rows$grid, rows$weight, rows$target,
                         select_spec(object, models$k[i],
                                     models$constant[i])))
    }
    wl2_starts(models$k[i], object$spec$power, n = starts,
               lograte_range = lograte_range)
  })
  cut <- function(bound) {
    i <- bound[[1L]]:bound[[2L]]
    list(theta0 = theta0[i], constant = models$constant[i])
  }
  n <- length(object$grid)
  job <- new_batch_job(
    nrow(models),
    fit_seconds(n, max(models$k), max(models$k) + 1) * starts, cut,
    select_work, list(fit = vector("list", nrow(models))),
    args = list(object = object, fixed = fixed), noun = c("model", "models"),
    done = "fitted", label = "wl2_select",
    redo = "They are fitted in this process instead.")
  out <- batch_run(job)
  for (i in out$failed$unit) {
    out$fit[[i]] <- select_fit(object, theta0[[i]], models$constant[i],
                               fixed)
  }
  out$fit
}

# A block of models: each one's fit.
select_work <- function(data, args) {
  list(fit = Map(function(theta0, constant) {
    select_fit(args$object, theta0, constant, args$fixed)
  }, data$theta0, data$constant))
}

# The specification of the model of k terms, with or without the
# constant, as the fit's own (its family, power, control and bounds) with
# the held values `fixed` (the fit's unless the call gave others): a name
# held or bounded for every model applies where the model has that
# parameter (the constant's coefficient only with the constant, lograte3
# only with three terms or more).
select_spec <- function(object, k, constant, fixed = object$spec$fixed) {
  spec <- object$spec
  known <- c(theta_names(k, spec$power), coef_names(k + constant, constant))
  mine <- function(v) {
    v <- v[names(v) %in% known]
    if (length(v)) v
  }
  spec_update(spec, k = k, add_constant = constant, fixed = mine(fixed),
              lower = mine(spec$lower), upper = mine(spec$upper))
}

# Every name of `fixed` is a parameter of some model.
check_select_fixed <- function(fixed, models, power) {
  if (is.null(fixed)) return(invisible())
  if (!is.numeric(fixed) || is.null(names(fixed))) {
    fail("'fixed' must be a named numeric vector, for example ",
         "c(lograte1 = 1)")
  }
  k <- max(models$k)
  known <- c(theta_names(k, power), coef_names(k + 1L, TRUE))
  unknown <- setdiff(names(fixed), known)
  if (length(unknown)) {
    fail("'fixed' names ", paste(unknown, collapse = ", "), ", a parameter ",
         "of none of the models (", paste(known, collapse = ", "), ")")
  }
}

# The models: each number of terms with each choice of the constant.
select_models <- function(k, constant) {
  whole <- is.numeric(k) && all(is.finite(k) & k >= 1 & k == round(k))
  if (!whole || !length(k) || anyDuplicated(k)) {
    fail("'k' must be distinct whole numbers >= 1 (the numbers of terms)")
  }
  flags <- is.logical(constant) && !anyNA(constant)
  if (!flags || !length(constant) || anyDuplicated(constant)) {
    fail("'constant' must be FALSE, TRUE or both")
  }
  expand.grid(k = sort(as.integer(k)), constant = constant)
}

# The row of the lowest criterion among the fits that converged without
# an active pole in range (among all, when none did).  A model with a term
# switched off is the smaller model again, to rounding: among criteria
# equal to rounding the smallest model wins.  A criterion of -Inf (a fit
# of cost 0, which the likelihood cannot rank) ties with every other -Inf,
# and criteria that are all undefined (NaN: one point) tie throughout.
select_best <- function(table, criterion) {
  ok <- table$converged & !table$pole
  pool <- if (any(ok)) which(ok) else seq_len(nrow(table))
  value <- table[[criterion]][pool]
  tied <- if (all(is.na(value))) {
    pool
  } else {
    low <- min(value, na.rm = TRUE)
    pool[!is.na(value) &
           (value == low | value <= low + 1e-8 * max(1, abs(low)))]
  }
  tied[which.min(table$k[tied] + table$constant[tied])]
}

# One model's fit to the object's data, its warnings kept with it rather
# than raised (the table says what they say).
select_fit <- function(object, theta0, constant, fixed = NULL) {
  weights <- if (any(object$weights != 1)) object$weights
  said <- character(0)
  k <- n_terms(ncol(theta0), object$spec$power)
  spec <- select_spec(object, k, constant, fixed)
  fit <- withCallingHandlers({
    fit <- fit_spec(object$grid, object$weight, object$target, weights,
                    theta0, spec)
    call <- object$call
    call$fixed <- spec$fixed
    call$lower <- spec$lower
    call$upper <- spec$upper
    call$theta0 <- theta0
    if (!is.null(attr(theta0, "source"))) {
      call$theta0 <- NULL
      call$k <- k
    }
    call$add_constant <- constant
    fit$call <- call
    warn_fit(fit)
    fit
  }, warning = function(w) {
    said <<- c(said, conditionMessage(w))
    invokeRestart("muffleWarning")
  })
  fit$warnings <- said
  fit
}

# One row per model: its size, what the fit estimated and how it ended,
# and the criteria.  AICc is AIC with the small-sample correction
# 2 d (d + 1) / (n - d - 1), d the likelihood's degrees of freedom.
select_table <- function(models, fits) {
  ll <- lapply(fits, logLik)
  df <- vapply(ll, attr, 0, "df")
  n <- vapply(ll, attr, 0, "nobs")
  aic <- vapply(fits, stats::AIC, 0)
  data.frame(
    k = models$k, constant = models$constant,
    active = vapply(fits, function(f) sum(f$c[seq_len(f$spec$k)] > 0), 0L),
    estimated = vapply(fits, n_free, 0L),
    cost = vapply(fits, `[[`, 0, "cost"),
    logLik = vapply(ll, as.numeric, 0),
    AIC = aic,
    AICc = ifelse(n - df - 1 > 0, aic + 2 * df * (df + 1) / (n - df - 1),
                  Inf),
    BIC = vapply(fits, stats::BIC, 0),
    converged = vapply(fits, function(f) isTRUE(f$converged), TRUE),
    pole = vapply(fits, function(f) isTRUE(f$pole), TRUE),
    clamped = vapply(fits, function(f) isTRUE(f$clamped), TRUE),
    stringsAsFactors = FALSE)
}

print.wl2_select <- function(x, digits = max(3L, getOption("digits") - 3L),
                             ...) {
  cat("\nNumbers of terms fitted to ", describe_data(x$best), "\n\n",
      sep = "")
  table <- x$table
  table$chosen <- ifelse(seq_len(nrow(table)) == x$chosen, "<-", "")
  # A model that cannot have a pole has no column for one.
  if (is.null(pole_subject(x$best$spec))) table$pole <- NULL
  print(table, digits = digits, row.names = FALSE)
  b <- x$table[x$chosen, ]
  value <- x$table[[x$criterion]]
  ok <- x$table$converged & !x$table$pole
  pole <- pole_subject(x$best$spec)
  without <- if (!is.null(pole)) {
    paste0(" without ", pole, " in the grid's range")
  }
  pool <- if (any(ok)) {
    paste0("among the fits that converged", without)
  } else {
    paste0("among all fits: none converged", without)
  }
  cat("\nBy ", x$criterion, ": ", b$k, if (b$k == 1L) " term" else " terms",
      if (b$constant) " and a constant" else ", no constant",
      " (", b$active, " active), ", pool, sep = "")
  if (!is.finite(value[x$chosen])) {
    cat(";", x$criterion, "is", format(value[x$chosen]),
        "(a fit of cost 0 or too few points), so the smallest such model is",
        "taken")
  }
  cat("\nEach model was fitted with the control of the fit given\n\n")
  invisible(x)
}

describe_data <- function(fit) {
  power <- fit$spec$power
  paste0(length(fit$grid), " points (", nobs(fit), " of non-zero weight)",
         if (has_shape(power)) paste0(", shape power ", power))
}
