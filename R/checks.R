# Argument checks of the user-facing functions.
#
# The native routine trusts its caller completely (it reads n values from
# weight and target whatever their length, and lets NaN flow through the
# search), so every check that protects the user lives here.  Each error
# names the argument at fault.

# Errors name the argument at fault; the internal helper that noticed it is
# of no interest to the caller, hence call. = FALSE.
fail <- function(...) stop(paste0(...), call. = FALSE)

# The size guard that every entry point taking data runs first, from
# lengths alone.  length() of a compact sequence (1:1e9, as.double(1:1e9))
# does not expand it, but anyNA(), is.finite(), is.na(), as.double() of an
# integer sequence, unlist() and the like do, and a billion values take
# gigabytes before any later check could refuse them.  'bytes' is what the
# call will hold at its peak; the native memory guard refuses it when it
# exceeds what this process can still get, naming 'what'.
check_size_first <- function(bytes, what) {
  # Far below what the guard looks at (64 MB), it returns at once.
  if (bytes >= 64e6) .Call(talvo_wl2_check_memory, as.double(bytes), what)
  invisible()
}

# The engine's peak for one fit of n points, m nonlinear and p linear
# parameters, from the starts theta0 (a record of each is kept while they
# are fitted).
engine_fit_bytes <- function(n, m, p, theta0 = NULL) {
  .Call(talvo_wl2_memory, "fit", as.double(n), as.double(m), as.double(p)) +
    .Call(talvo_wl2_memory, "starts", starts_count(theta0), 0, 0)
}

# The number of starts theta0 gives, from its dimensions alone: the rows
# of a matrix, times the third dimension of an array of per-curve starts;
# one for a vector.
starts_count <- function(theta0) {
  d <- dim(theta0)
  if (length(d) >= 2L && is.numeric(d) && !anyNA(d) && all(d >= 0)) {
    return(prod(as.double(d[-2L])))
  }
  1
}

# The number of log-rates (and shape logit) a theta0 gives, from its
# dimensions alone: the columns of a matrix of starts, the second
# dimension of an array of per-curve starts, the length of a vector.
# Damaged dimensions are left to the checks that name them.
theta_width <- function(theta0) {
  d <- dim(theta0)
  if (length(d) >= 2L && is.numeric(d) && !anyNA(d) && all(d >= 0)) {
    return(max(1, d[2L]))
  }
  max(1, length(theta0))
}

# check_size_first() for a fit of vectors: n = length(grid) points, the
# targets of one curve or of many (length(target) values), the starts and
# the statistical weights; the R layer holds a few copies of each besides
# the engine's fit (converted and scaled inputs, fitted values,
# residuals).
check_input_size <- function(grid, weight, target, theta0, add_constant,
                             weights, what) {
  n <- as.double(length(grid))
  m <- theta_width(theta0)
  p <- m + isTRUE(add_constant)
  values <- 4 * n + 2 * length(weight) + 4 * as.double(length(target)) +
    2 * length(theta0) + 3 * length(weights)
  check_size_first(engine_fit_bytes(n, m, p, theta0) + 8 * values,
                   fit_size_what(what, n, theta0))
}

# What a size guard refuses, for its message: 'what' of n points, and the
# number of starts when there are several, which can be what makes a fit
# too large.
fit_size_what <- function(what, n, theta0) {
  starts <- starts_count(theta0)
  sprintf("%s of %.0f points%s", what, n,
          if (starts > 1) sprintf(" from %.0f starts", starts) else "")
}

# check_input_size() as the entry points call it, first thing, with their
# arguments as given: a call that lacks the grid is left to the checks
# that say so; without starts (chosen later from the data) one term is
# counted.
check_vector_size <- function(grid, weight, target, theta0, add_constant,
                              weights, what) {
  if (missing(grid)) return(invisible())
  check_input_size(grid, if (!missing(weight)) weight,
                   if (!missing(target)) target,
                   if (!missing(theta0)) theta0, add_constant, weights, what)
}

# The length of an argument, 0 when it was not given.
given_length <- function(x) if (missing(x)) 0 else length(x)

# The data of a fit: three finite numeric vectors of one length.  Well-
# formed data pass one combined test; otherwise the checks one by one name
# the argument at fault.
check_vectors <- function(grid, weight, target) {
  n <- length(grid)
  data <- list(grid, weight, target)
  if (n > 0L && all(vapply(data, is.double, TRUE)) &&
      all(lengths(data) == n) && all(is.finite(unlist(data)))) {
    return(invisible())
  }
  check_grid(grid)
  check_data(weight, "weight", n)
  check_data(target, "target", n)
  check_finite(grid, "grid")
  check_finite(weight, "weight")
  check_finite(target, "target")
}

check_grid <- function(grid) {
  if (!is.numeric(grid) || length(grid) == 0L) {
    fail("'grid' must be a non-empty numeric vector")
  }
}

check_data <- function(x, name, n) {
  if (!is.numeric(x)) {
    fail("'", name, "' must be a numeric vector")
  }
  if (length(x) != n) {
    fail("'", name, "' has ", length(x), " values but 'grid' has ", n,
         "; they must have the same length")
  }
}

check_finite <- function(x, name) {
  if (all(is.finite(x))) return(invisible())
  bad <- which(!is.finite(x))
  if (length(bad) > 0L) {
    v <- x[bad[1L]]
    what <- if (is.nan(v)) "NaN" else if (is.na(v)) "NA" else format(v)
    fail("'", name, "' must hold only finite values, but element ", bad[1L],
         " is ", what, if (length(bad) > 1L)
           paste0(" (", length(bad), " non-finite values in all)"))
  }
}

# New points may be missing (NA, predicted as NA) but not infinite.
check_no_infinite <- function(x, name) {
  bad <- which(is.infinite(x))
  if (length(bad)) {
    fail("'", name, "' must hold finite values or NA, but element ", bad[1L],
         " is ", format(x[bad[1L]]))
  }
}

# Statistical weights: NULL means "all 1".  Zero weights drop a point from
# the sum of squares; a fit in which every point is dropped has nothing to
# fit.
check_weights <- function(weights, n) {
  if (is.null(weights)) return(NULL)
  check_data(weights, "weights", n)
  check_finite(weights, "weights")
  bad <- which(weights < 0)
  if (length(bad) > 0L) {
    fail("'weights' must be >= 0, but element ", bad[1L], " is ",
         format(weights[bad[1L]]))
  }
  if (all(weights == 0)) fail("'weights' are all zero: no point is fitted")
  as.double(weights)
}

check_flag <- function(x, name) {
  if (!is.logical(x) || length(x) != 1L || is.na(x)) {
    fail("'", name, "' must be a single TRUE or FALSE")
  }
}

# The routine reads a negative power as no shape factor, which is never
# what a negative power was meant to say.
check_power <- function(power) {
  if (!is.numeric(power) || length(power) != 1L || !is.finite(power) ||
      power != round(power) || power < 0 || power > .Machine$integer.max) {
    fail("'power' must be a single whole number >= 0 (0 means no shape ",
         "factor)")
  }
  as.integer(power)
}

# theta0 as a matrix of starts, one per row, in double storage.  A start
# without a single log-rate would fit no term at all, and an array of more
# than two dimensions has no obvious reading as a set of starts: both are
# refused rather than passed on to a fit that means nothing.
fail_no_start <- function() {
  fail("'theta0' is missing: give the starting values, a vector or a ",
       "matrix with one start per row (see wl2_starts()), or 'k', the ",
       "number of terms, to take the starts from the data")
}

fail_both_starts <- function() {
  fail("give 'theta0' or 'k' (the number of terms), not both")
}

check_theta0 <- function(theta0, power) {
  if (missing(theta0)) fail_no_start()
  if (!is.numeric(theta0)) {
    fail("'theta0' must be a numeric vector, or a numeric matrix with one ",
         "start per row")
  }
  check_dims(theta0, "theta0")
  if (length(dim(theta0)) > 2L) {
    fail("'theta0' is an array of ", length(dim(theta0)), " dimensions; ",
         "give a vector, or a matrix with one start per row")
  }
  if (is.matrix(theta0)) {
    if (nrow(theta0) == 0L) fail("'theta0' is a matrix without rows (starts)")
    starts <- theta0
  } else {
    starts <- matrix(theta0, nrow = 1L)
  }
  check_finite(theta0, "theta0")
  if (has_shape(power) && ncol(starts) < 2L) {
    fail("'theta0' is too short for power = ", power, ": with power >= 1 ",
         "its first entry is the logit of the shape parameter, followed by ",
         "one log-rate per term (at least one)")
  }
  if (ncol(starts) == 0L) {
    fail("'theta0' has no log-rate: give one log-rate per term (at least ",
         "one)")
  }
  storage.mode(starts) <- "double"
  dimnames(starts) <- NULL
  starts
}

# R's own functions refuse a negative or missing dimension, or one whose
# product is not the length, but a matrix read back from a damaged file or
# made by native code can carry one, and nrow(), matrix() and indexing
# then fail with R's internal messages, or read the wrong values.  Checked
# before any other use of the dimensions.
check_dims <- function(x, name) {
  d <- attr(x, "dim", exact = TRUE)
  if (is.null(d)) return(invisible())
  if (!is.integer(d) || anyNA(d) || any(d < 0L) ||
      prod(as.double(d)) != length(x)) {
    fail("'", name, "' has damaged dimensions (", paste(d, collapse = " x "),
         " for ", length(x), " values); rebuild it with matrix() or array()")
  }
  invisible()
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

check_range <- function(x, name) {
  if (!is.numeric(x) || length(x) != 2L || any(!is.finite(x)) ||
      x[1L] > x[2L]) {
    fail("'", name, "' must be two finite numbers, the lower one first")
  }
}

check_level <- function(level) {
  if (!is.numeric(level) || length(level) != 1L || !is.finite(level) ||
      level <= 0 || level >= 1) {
    fail("'level' must be a single number between 0 and 1")
  }
}

# A method's "..." is there for the generic; an argument the method does not
# know is a mistake (a misspelt "interval", say) and must not pass in
# silence.
reject_dots <- function(method, ...) {
  if (...length() == 0L) return(invisible())
  nm <- names(list(...))
  if (is.null(nm)) nm <- character(...length())
  named <- nm[nm != ""]
  if (length(named)) {
    fail(method, "() for wl2 fits has no argument ",
         paste0("'", named, "'", collapse = ", "))
  }
  fail(method, "() for wl2 fits was given ", length(nm), " unnamed ",
       if (length(nm) == 1L) "argument" else "arguments", " too many")
}

check_seed <- function(seed) {
  if (!is.numeric(seed) || length(seed) != 1L || !is.finite(seed) ||
      seed != round(seed) || abs(seed) > .Machine$integer.max) {
    fail("'seed' must be NULL or a single whole number")
  }
}
