# Stopping rules of the search, as the native routine reads them.

# Documented in man/wl2_control.Rd.
wl2_control <- function(ftol = 1e-10, xtol = 1e-8, max_evals = 500,
                        max_iter = 200) {
  check_tolerance(ftol, "ftol")
  check_tolerance(xtol, "xtol")
  check_limit(max_evals, "max_evals")
  check_limit(max_iter, "max_iter")
  c(ftol = as.double(ftol), xtol = as.double(xtol),
    max_evals = as.double(max_evals), max_iter = as.double(max_iter))
}

check_tolerance <- function(x, name) {
  if (!is.numeric(x) || length(x) != 1L || !is.finite(x) || x < 0) {
    fail("'", name, "' must be a single finite number >= 0")
  }
}

# The routine truncates a limit to a 32-bit integer and treats anything out
# of range as "no steps at all"; a limit that is not a positive whole number
# is almost surely a mistake, so it is refused here rather than silently
# turned into a fit that never moves.  Counts of terms and starts follow
# the same rule.
check_limit <- function(x, name) {
  if (!is.numeric(x) || length(x) != 1L || !is.finite(x) || x < 1 ||
      x != round(x) || x > .Machine$integer.max) {
    fail("'", name, "' must be a single whole number between 1 and ",
         .Machine$integer.max)
  }
}

# A control vector handed to wl2_lm() directly: any numeric vector of four
# values in wl2_control()'s order, checked as wl2_control() checks them.
as_control <- function(control) {
  if (!is.numeric(control) || length(control) != 4L) {
    fail("'control' must be a numeric vector of 4 values, as wl2_control() ",
         "returns (ftol, xtol, max_evals, max_iter)")
  }
  control <- as.double(control)
  wl2_control(control[1L], control[2L], control[3L], control[4L])
}

# Errors name the argument at fault; the internal helper that noticed it is
# of no interest to the caller, hence call. = FALSE.
fail <- function(...) stop(paste0(...), call. = FALSE)
