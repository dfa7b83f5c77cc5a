# Stopping rules of the search, as the native routine reads them.

control_names <- c("ftol", "xtol", "max_evals", "max_iter")

# Documented in man/wl2_control.Rd.
wl2_control <- function(ftol = 1e-10, xtol = 1e-8, max_evals = 500,
                        max_iter = 200) {
  # The default control of every fit, made once when the package is built.
  if (nargs() == 0L) return(default_control)
  # Every fit reads a control vector, so well-formed values are checked in
  # one vectorised pass; the checks one by one below name the culprit.
  if (is.numeric(ftol) && is.numeric(xtol) && is.numeric(max_evals) &&
      is.numeric(max_iter)) {
    v <- c(ftol = ftol, xtol = xtol, max_evals = max_evals,
           max_iter = max_iter)
    if (length(v) == 4L && valid_control(v)) {
      storage.mode(v) <- "double"
      return(v)
    }
  }
  check_tolerance(ftol, "ftol")
  check_tolerance(xtol, "xtol")
  check_limit(max_evals, "max_evals")
  check_limit(max_iter, "max_iter")
  c(ftol = as.double(ftol), xtol = as.double(xtol),
    max_evals = as.double(max_evals), max_iter = as.double(max_iter))
}

# Four finite values: two tolerances >= 0, then two whole limits between 1
# and the largest 32-bit integer.
valid_control <- function(v) {
  limits <- v[3:4]
  all(is.finite(v)) && v[[1L]] >= 0 && v[[2L]] >= 0 && all(limits >= 1) &&
    all(limits == round(limits)) && all(limits <= .Machine$integer.max)
}

# A control vector handed to wl2_lm() directly.  Named values are read by
# name, so c(xtol = 1e-2, ftol = 1e-12, ...) means what it says, and any
# value left out keeps wl2_control()'s default; an unnamed vector is read
# in wl2_control()'s order.  A vector naming only some of its values is
# refused: which unnamed value meant what cannot be told.
as_control <- function(control) {
  keys <- names(control)
  if (!is.numeric(control) ||
      (is.null(keys) && length(control) != length(control_names))) {
    fail("'control' must be a numeric vector of 4 values, as wl2_control() ",
         "returns (ftol, xtol, max_evals, max_iter)")
  }
  if (identical(keys, control_names) && is.double(control) &&
      valid_control(control)) {
    return(control)
  }
  if (is.null(keys) || identical(keys, control_names)) {
    return(wl2_control(control[[1L]], control[[2L]], control[[3L]],
                       control[[4L]]))
  }
  values <- as.list(as.double(control))
  if (any(is.na(keys) | keys == "")) {
    fail("'control' names some of its values but not all: name every ",
         "value (", paste(control_names, collapse = ", "), ") or none")
  }
  unknown <- setdiff(keys, control_names)
  if (length(unknown) > 0L) {
    fail("'control' has the unknown name '", unknown[1L], "'; the names ",
         "are ", paste(control_names, collapse = ", "))
  }
  twice <- keys[duplicated(keys)]
  if (length(twice) > 0L) {
    fail("'control' gives '", twice[1L], "' more than once")
  }
  names(values) <- keys
  do.call(wl2_control, values)
}

# wl2_control() with its defaults, which wl2_lm() and wl2_lm_many() take
# when no control is given: its formals' values, checked once.
default_control <- do.call(wl2_control, as.list(formals(wl2_control)))
