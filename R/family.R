# The term families: everything R knows of the shape of a model's terms,
# one record per family, which every path reads instead of asking which
# family it is.  Each family is one entry file (family_rational.R,
# family_exponential.R) and one line of the registry below; its engine
# side is one source file and one line of the engine's registry
# (src/engine/families.cpp).
#
# A record holds
#   name         the family's name, as `family =` takes it and the engine
#                knows it
#   names, lower, upper, derived, transform, shape_limit
#                what every family shares (family_common below): the
#                labels of the kinds of parameter, their limits, the
#                parameters a user reads (the rate from the log-rate, the
#                shape from its logit) and how they map
#   clamp        the clamp of the log-rates, c(lower, upper), and
#   has_pole     whether a term can have a pole: the engine's facts, read
#                from its family (talvo_wl2_family) when the package loads,
#                never written in R
#   text         the words for the terms: term, terms (a term's formula
#                among them), and what a log-rate past either end of the
#                clamp makes of a term (clamp_high, clamp_low)
#   pole         where a term's pole lies and the remedy for one inside the
#                grid's range; NULL for a family without poles
#   sign_change  whether the terms change sign on a negative grid
#   dictionary   function(grid, weight, power, logit_shape, size): the
#                log-rates of the rate spectrum's dictionary on this grid
#                (spectrum.R)
#   start_range  the range of log-rates wl2_starts() spreads starts over
# The shape factor u = x / (1 + x (a - 1)) is the same for every family:
# a rational factor with a pole of its own at x = 1/(1 - a).

# The registry: one line per family, its entry from its own file, in the
# order family_names() lists them.
family_entries <- function() {
  list(rational_family(), exponential_family())
}

# What every family shares, in the order of the kinds (the shape logit, a
# term's log-rate, a term's coefficient, the constant's coefficient), which
# the native builder of the model record reads
# (src/binding/fit_object.cpp).
family_common <- list(
  names = c(shape = "logit_shape", rate = "lograte", term = "term",
            constant = "constant"),
  lower = c(shape = -Inf, rate = -Inf, term = 0, constant = 0),
  upper = c(shape = Inf, rate = Inf, term = Inf, constant = Inf),
  derived = c(shape = "shape", rate = "rate"),
  transform = list(shape = stats::plogis, rate = exp),
  # Beyond this size of the logit the logistic function is 0 or 1 to double
  # precision: the shape no longer moves with it.
  shape_limit = 40)

# The records, made when the package loads (they need the engine).
family_records <- new.env(parent = emptyenv())

load_families <- function() {
  for (entry in family_entries()) {
    engine <- .Call(talvo_wl2_family, entry$name)
    record <- c(list(name = entry$name), family_common,
                list(clamp = engine$clamp, has_pole = engine$has_pole),
                entry[setdiff(names(entry), "name")])
    assign(entry$name, record, envir = family_records)
  }
}

.onLoad <- function(libname, pkgname) { # nolint: object_name_linter.
  load_families()
}

family_names <- function() {
  vapply(family_entries(), `[[`, "", "name")
}

# The record of the family `name`; an error naming `arg` for any other
# value.
term_family <- function(name, arg = "family") {
  if (is.character(name) && length(name) == 1L && !is.na(name) &&
        nzchar(name)) {
    record <- family_records[[name]]
    if (!is.null(record)) return(record)
  }
  fail("'", arg, "' must be the name of a term family: ",
       paste0("\"", family_names(), "\"", collapse = " or "))
}

# The record of a family name the caller has checked, or NULL: the fast
# path of wl2_lm() asks without raising an error.
known_family <- function(name) {
  if (is.character(name) && length(name) == 1L && !is.na(name) &&
        nzchar(name)) {
    family_records[[name]]
  }
}

# The words for k terms of a family: "2 rational terms", "1 exponential
# decay".
describe_terms <- function(family, k) {
  paste(k, family$text[[if (k == 1L) "term" else "terms"]])
}

# Whether a model of this specification can have a pole at all (a term's
# or the shape factor's), and what the sentences that report one call it:
# NULL when it has none.
pole_subject <- function(spec) {
  if (spec_family(spec)$has_pole) {
    "an active term's pole"
  } else if (has_shape(spec$power)) {
    "the shape factor's pole"
  }
}
