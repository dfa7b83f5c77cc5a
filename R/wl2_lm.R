# wl2_lm(): the user-facing fit.  A formula call goes through the front end
# in formula.R, vectors go straight to the fit assembly in fit.R, and the
# finished fit is checked for what deserves a warning (fit_warnings.R).
#
# Valid input reaches the routine unchanged apart from storage mode: the
# "theta", "cost" and "c" of the result are exactly what the routine
# returned.

# 'na.action' is lm()'s name for it, and users type it as they know it.
wl2_lm <- function(grid, weight, target, theta0, power = 0L,
                   add_constant = FALSE, control = wl2_control(),
                   weights = NULL, data = NULL, subset,
                   na.action, # nolint: object_name_linter.
                   k = NULL, fixed = NULL, lower = NULL,
                   upper = NULL, family = "rational") {
  # The common case (vectors of doubles, one start, no statistical
  # weights, a control vector as wl2_control() gives it, with either
  # search, or four plain numbers, five for the trust search, a known
  # family) is checked and built by one native call, as the R path below
  # would build it; for anything else that call returns NULL and the R
  # path, with every message, takes over.  grid is tested first: with a
  # formula, the other arguments name columns of the data and must not be
  # evaluated here.  The test is written out with primitives, as it costs
  # in every call.
  if (!missing(grid) && is.double(grid) &&
      !any(missing(weight), missing(target), missing(theta0),
           !is.null(weights), !missing(data), !missing(subset),
           !missing(na.action), !is.null(k), !is.null(fixed),
           !is.null(lower), !is.null(upper))) {
    fit <- native_fit(grid, weight, target, theta0, power, add_constant,
                      control, sys.call(), family)
    if (!is.null(fit)) return(fit)
  }
  if (!missing(grid) && inherits(grid, "formula")) {
    # Unnamed arguments after a formula are read as nls() reads them
    # (formula, data, start): when R matched them otherwise, the call runs
    # again with every argument named.
    written <- sys.call()
    named <- formula_call(written)
    if (!same_arguments(named, match.call())) {
      return(eval(named, parent.frame()))
    }
    call <- match.call()
    if (!is.null(call[["target"]])) {
      fail("'target' is given with a formula: the formula's left side is ",
           "the target")
    }
    check_formula_size(grid, call, parent.frame(), theta0, add_constant)
    frame <- formula_frame(grid, call, parent.frame())
    vars <- frame_vectors(frame, grid)
    fit <- fit_vectors(vars$grid, vars$weight, vars$target,
                       if (!missing(theta0)) theta0, power, add_constant,
                       control, vars$weights, k, fixed, lower, upper,
                       family)
    fit$formula <- grid
    fit$data_names <- c(target = deparse1(grid[[2L]]),
                        grid = deparse1(grid[[3L]]),
                        weight = call_text(call, "weight"),
                        weights = call_text(call, "weights"))
    fit$na.action <- attr(frame, "na.action")
    fit$rows <- attr(frame, "row.names")
    # Shown and re-run (by update()) as wl2_lm(y ~ x, ...), as written.
    names(call)[names(call) == "grid"] <- ""
  } else {
    if (!missing(data) || !missing(subset) || !missing(na.action)) {
      fail("'data', 'subset' and 'na.action' go with a formula ",
           "(target ~ grid); the vector interface takes the vectors ",
           "themselves")
    }
    call <- match.call()
    check_vector_size(grid, weight, target, theta0, add_constant, weights,
                      "a fit")
    fit <- fit_vectors(grid, weight, target, if (!missing(theta0)) theta0,
                       power, add_constant, control, weights, k, fixed,
                       lower, upper, family)
  }
  fit$call <- call
  warn_fit(fit)
  fit
}

# The native path's fit, with its warnings, or NULL for the R path (an
# unknown family among the cases the native call declines).
native_fit <- function(grid, weight, target, theta0, power, add_constant,
                       control, call, family) {
  record <- known_family(family)
  if (is.null(record)) return(NULL)
  fit <- .Call(talvo_wl2_lm_fit, grid, weight, target, theta0, power,
               add_constant, control, call, record)
  # The engine's flags are single TRUE or FALSE, read without the dispatch
  # of `$`: a fit that converged without a pole or a clamp, some
  # coefficient active, draws no warning.
  if (!is.null(fit) &&
        !all(.subset2(fit, "converged"), !.subset2(fit, "pole"),
             !.subset2(fit, "clamped"), .subset2(fit, "n_active") > 0L)) {
    warn_fit(fit)
  }
  fit
}

# An argument of the call as text, NA when it was not given.
call_text <- function(call, name) {
  e <- call[[name]]
  if (is.null(e)) NA_character_ else deparse1(e)
}
