# Stopping rules of the search, as the native routine reads them.

control_names <- c("ftol", "xtol", "max_evals", "max_iter")

# The searches, by their code in the control vector's fifth value.  The
# routine's search (code 0) is the default, and a control vector that asks
# for it has only the four values, as it always had.
search_names <- c("marquardt", "trust")

# Documented in man/wl2_control.Rd.
wl2_control <- function(ftol = 1e-10, xtol = 1e-8, max_evals = 500,
                        max_iter = 200, search = "marquardt") {
  # The default control of every fit, made once when the package is built.
  if (nargs() == 0L) return(default_control)
  code <- search_code(search)
  # Every fit reads a control vector, so well-formed values are checked in
  # one vectorised pass; the checks one by one below name the culprit.
  if (is.numeric(ftol) && is.numeric(xtol) && is.numeric(max_evals) &&
      is.numeric(max_iter)) {
    v <- c(ftol = ftol, xtol = xtol, max_evals = max_evals,
           max_iter = max_iter)
    if (length(v) == 4L && valid_control(v)) {
      storage.mode(v) <- "double"
      return(with_search(v, code))
    }
  }
  check_tolerance(ftol, "ftol")
  check_tolerance(xtol, "xtol")
  check_limit(max_evals, "max_evals")
  check_limit(max_iter, "max_iter")
  with_search(c(ftol = as.double(ftol), xtol = as.double(xtol),
                max_evals = as.double(max_evals),
                max_iter = as.double(max_iter)), code)
}

# The code of a search given by name ("marquardt", "trust") or by code (0,
# 1, as a control vector holds it).
search_code <- function(search) {
  if (is.character(search) && length(search) == 1L && !is.na(search)) {
    code <- match(search, search_names) - 1
    if (!is.na(code)) return(code)
  } else if (is.numeric(search) && length(search) == 1L &&
             search %in% c(0, 1)) {
    return(as.double(search))
  }
  fail("'search' must be \"marquardt\" or \"trust\"")
}

with_search <- function(v, code) {
  if (code == 0) v else c(v, search = code)
}

# The search a control vector asks for, by name.
control_search <- function(control) {
  if (length(control) >= 5L) search_names[control[[5L]] + 1] else
    search_names[1L]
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
      (is.null(keys) && !(length(control) %in% c(4L, 5L)))) {
    fail("'control' must be a numeric vector of 4 values, as wl2_control() ",
         "returns (ftol, xtol, max_evals, max_iter), and a fifth, the ",
         "search, where it is not the default")
  }
  if (identical(keys, control_names) && is.double(control) &&
      valid_control(control)) {
    return(control)
  }
  if (is.null(keys) || identical(keys, control_names) ||
      identical(keys, c(control_names, "search"))) {
    return(wl2_control(control[[1L]], control[[2L]], control[[3L]],
                       control[[4L]],
                       if (length(control) == 5L) control[[5L]] else 0))
  }
  values <- as.list(as.double(control))
  if (any(is.na(keys) | keys == "")) {
    fail("'control' names some of its values but not all: name every ",
         "value (", paste(control_names, collapse = ", "), ") or none")
  }
  unknown <- setdiff(keys, c(control_names, "search"))
  if (length(unknown) > 0L) {
    fail("'control' has the unknown name '", unknown[1L], "'; the names ",
         "are ", paste(c(control_names, "search"), collapse = ", "))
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
