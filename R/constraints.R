# Constraints on a fit's parameters, given by name: `fixed` holds
# parameters at given values, `lower` and `upper` bound the entries of
# theta.  This is the one place that turns what a user writes into what the
# routines take in the model's specification (spec.R,
# src/binding/constraints.h): a list in theta's and the coefficients' raw
# order,
#   fixed    m values, NA where an entry of theta is free (NULL: none held)
#   fixed_c  p values, NA where a coefficient is free (NULL: none held)
#   lower    m lower bounds, -Inf where there is none (NULL: none given)
#   upper    m upper bounds, Inf where there is none (NULL: none given)
# or NULL when nothing is held or bounded, so that a fit without
# constraints takes the routines' unconstrained paths.
#
# The names are those of theta_names() and coef_names() in the routine's
# order, the order of the start: "lograte2" is the start's second log-rate.
# A fit then shows its terms by ascending rate (the model record), so a
# held log-rate may be shown under another number; its status says
# "fixed".

# The limits of each entry of theta within which a held value or a finite
# bound makes sense, one row per entry: for a log-rate the clamp of the
# family's engine (beyond it the model no longer moves), for the shape
# logit the family's shape_limit.
theta_limits <- function(family, k, power) {
  record <- term_family(family)
  shape <- record$shape_limit
  rbind(if (has_shape(power)) c(-shape, shape),
        matrix(record$clamp, k, 2L, byrow = TRUE))
}

# The constraints of a fit of k terms of `family` from `fixed`, `lower`
# and `upper` as given (named numeric vectors, or NULL), for a
# specification (spec.R).  Every error names the argument.
resolve_constraints <- function(family, k, power, add_constant, fixed = NULL,
                                lower = NULL, upper = NULL) {
  if (is.null(fixed) && is.null(lower) && is.null(upper)) return(NULL)
  theta <- theta_names(k, power)
  coefs <- coef_names(k + add_constant, add_constant)
  m <- length(theta)
  limits <- theta_limits(family, k, power)
  out <- list(fixed = NULL, fixed_c = NULL, lower = NULL, upper = NULL)

  if (!is.null(fixed)) {
    v <- named_values(fixed, "fixed", c(theta, coefs))
    bad <- !is.finite(v)
    if (any(bad)) {
      fail("'fixed' must hold finite values; ", format_named(v[bad]),
           " is not")
    }
    on_theta <- names(v) %in% theta
    check_within(v[on_theta], limits[match(names(v)[on_theta], theta), ,
                                     drop = FALSE], "fixed")
    held_c <- v[!on_theta]
    if (any(held_c < 0)) {
      fail("'fixed' holds a coefficient below 0 (", format_named(
        held_c[held_c < 0]), "): coefficients are nonnegative")
    }
    if (length(held_c) > 1L) {
      fail("'fixed' holds ", length(held_c), " coefficients (",
           paste(names(held_c), collapse = ", "), "); at most one ",
           "coefficient can be held")
    }
    if (any(on_theta)) {
      out$fixed <- rep(NA_real_, m)
      out$fixed[match(names(v)[on_theta], theta)] <- v[on_theta]
    }
    if (length(held_c) == 1L) {
      out$fixed_c <- rep(NA_real_, length(coefs))
      out$fixed_c[match(names(held_c), coefs)] <- held_c
    }
  }

  bound <- function(x, arg, none) {
    if (is.null(x)) return(NULL)
    v <- named_values(x, arg, theta, coefs)
    finite <- is.finite(v)
    if (any(!finite & v != none)) {
      fail("'", arg, "' holds ", format_named(v[!finite & v != none]),
           "; a bound is a number, or ", none, " for none")
    }
    check_within(v[finite], limits[match(names(v)[finite], theta), ,
                                   drop = FALSE], arg)
    out <- rep(none, m)
    out[match(names(v), theta)] <- v
    out
  }
  out$lower <- bound(lower, "lower", -Inf)
  out$upper <- bound(upper, "upper", Inf)
  if (!is.null(out$lower) && !is.null(out$upper)) {
    crossed <- out$lower > out$upper
    if (any(crossed)) {
      fail("'lower' exceeds 'upper' for ",
           paste(theta[crossed], collapse = ", "))
    }
  }
  if (!is.null(out$fixed)) {
    lo <- if (is.null(out$lower)) -Inf else out$lower
    hi <- if (is.null(out$upper)) Inf else out$upper
    outside <- !is.na(out$fixed) & (out$fixed < lo | out$fixed > hi)
    if (any(outside)) {
      fail("'fixed' holds ", paste(theta[outside], collapse = ", "),
           " outside its bounds ('lower', 'upper')")
    }
  }
  out
}

# Finite bounds make a problem of their own, searched by the bounded search
# whatever `control` names: a control that asks for the trust search is
# told so, as optim() tells of the method it switches to for bounds.
warn_bounded_search <- function(constraints, control) {
  if (!is.null(control) && control_search(control) == "trust" &&
      any(is.finite(c(constraints$lower, constraints$upper)))) {
    warning("'lower' and 'upper' are searched by the bounded search ",
            "(a projected Levenberg-Marquardt); search = \"trust\" is not ",
            "used", call. = FALSE)
  }
}

# x as a named numeric vector whose names are among `allowed`, each at
# most once and none NA; `refused` names parameters that cannot be given
# here (the coefficients, for bounds).
named_values <- function(x, arg, allowed, refused = character()) {
  if (!is.numeric(x) || !is.null(dim(x)) || is.null(names(x)) ||
      length(x) == 0L) {
    fail("'", arg, "' must be a named numeric vector, for example ",
         example_of(allowed))
  }
  nm <- names(x)
  if (anyNA(nm) || any(nm == "")) {
    fail("every value of '", arg, "' needs a name, one of ",
         paste(allowed, collapse = ", "))
  }
  given <- nm[nm %in% refused]
  if (length(given) > 0L) {
    fail("'", arg, "' names ", paste(given, collapse = ", "), ": only the ",
         "log-rates and the shape logit take bounds (coefficients are ",
         "bounded below by 0 already)")
  }
  unknown <- nm[!nm %in% allowed]
  if (length(unknown) > 0L) {
    fail("'", arg, "' names ", paste(unknown, collapse = ", "), ", not a ",
         "parameter of this model (", paste(allowed, collapse = ", "), ")")
  }
  twice <- unique(nm[duplicated(nm)])
  if (length(twice) > 0L) {
    fail("'", arg, "' names ", paste(twice, collapse = ", "), " more than ",
         "once")
  }
  if (anyNA(x)) {
    fail("'", arg, "' holds NA for ", paste(nm[is.na(x)], collapse = ", "))
  }
  stats::setNames(as.double(x), nm)
}

has_rate <- function(names) {
  grepl(paste0("^", family_common$names[["rate"]]), names)
}

example_of <- function(allowed) {
  rate <- allowed[has_rate(allowed)]
  paste0("c(", if (length(rate) > 0L) rate[1L] else allowed[1L], " = 1)")
}

format_named <- function(v) {
  paste(paste(names(v), "=", format(v)), collapse = ", ")
}

# Values on theta (named) within their rows of limits, an error naming
# `arg` otherwise.
check_within <- function(v, limits, arg) {
  outside <- v < limits[, 1L] | v > limits[, 2L]
  if (any(outside)) {
    i <- which(outside)[1L]
    fail("'", arg, "' puts ", names(v)[i], " at ", format(v[[i]]),
         ", outside [", format(limits[i, 1L]), ", ", format(limits[i, 2L]),
         "], where the model no longer moves with it")
  }
}

# Whether entry l of theta is held, for every l (all FALSE without
# constraints).
held_theta <- function(constraints, m) {
  if (is.null(constraints$fixed)) rep(FALSE, m) else !is.na(constraints$fixed)
}

# The number of parameters a set of constraints holds: theta's entries and
# the coefficient.
n_held <- function(constraints) {
  sum(!is.na(constraints$fixed)) + sum(!is.na(constraints$fixed_c))
}

# The constraints of the parameters kept by a reduced problem: entries
# `theta` of theta and `coef` of the coefficients (a profile leaves out the
# spare terms).  NULL stays NULL, and so does a list left holding nothing.
constraints_subset <- function(constraints, theta, coef) {
  if (is.null(constraints)) return(NULL)
  out <- list(fixed = constraints$fixed[theta],
              fixed_c = constraints$fixed_c[coef],
              lower = constraints$lower[theta],
              upper = constraints$upper[theta])
  out <- out[!vapply(out, is.null, TRUE)]
  held <- c(out$fixed, out$fixed_c)
  if (!any(!is.na(held)) && is.null(out$lower) && is.null(out$upper)) {
    return(NULL)
  }
  out
}

# Whether each entry of a fit's theta sits exactly at a bound the fit was
# given (the bounded search sets such an entry to the bound's value).
at_given_bound <- function(fit) {
  held <- fit_constraints(fit)
  theta <- unname(.subset2(fit, "theta"))
  at <- function(bound) if (is.null(bound)) FALSE else theta == bound
  at(held$lower) | at(held$upper)
}
