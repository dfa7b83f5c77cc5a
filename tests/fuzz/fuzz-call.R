# Fuzzes the raw routine: .Call("talvo_wl2_lm", ...) with hostile arguments,
# and beside it the registered routines (talvo_wl2_fit, talvo_wl2_lm_fit,
# talvo_wl2_fit_object, talvo_wl2_term_orders, talvo_wl2_model,
# talvo_wl2_batch, talvo_wl2_best_start, talvo_wl2_global,
# talvo_wl2_spectrum, talvo_wl2_covariance, talvo_wl2_profile,
# talvo_wl2_family), which take the same kinds of arguments, the model's
# specification in place of power, add_constant, control and constraints:
# the raw call's model as the R constructor lays it out, of either term
# family, or a hostile one (a wrong family name, fields of the wrong type,
# NA, a field missing, unknown or given twice, a k that is not theta's);
# the batch also gets arrays whose dimensions do not match their length,
# as unserialize() of a damaged file gives them.
#
#   Rscript tests/fuzz/fuzz-call.R [SEED] [CALLS] [FAILING] [MAX_GROWTH_MB|valgrind]
#
# SEED (default 1) seeds R's generator, so a run can be replayed exactly.
# First FAILING (default 10000) calls that raise an R error, with the
# resident memory measured before and after them; it must not grow by more
# than MAX_GROWTH_MB (default 4).  They come first so that the figure is
# not blurred by what the allocator keeps from the larger calls after them.
# Then CALLS (default 5000) random calls mix every R type in every position
# with empty, short and long vectors, NA, NaN, +-Inf, +-1e308, -0, extreme
# powers, huge theta lengths and control limits at and beyond the 32-bit
# range.  Each must return a well-formed list (names theta, cost, c; lengths
# m, 1, p; the arguments untouched) or raise an R error; a second call with
# the same arguments must give the same bits.
# "valgrind" only reports the memory (valgrind's own counts too) and leaves
# out the huge theta lengths: valgrind cannot throw std::bad_alloc (it
# aborts instead), and filling such vectors under it takes long.
# The process must survive all of it: any crash ends the script with a
# non-zero status.  Needs Talvo installed in a library on R_LIBS.

args <- commandArgs(trailingOnly = TRUE)
seed <- if (length(args) >= 1) as.integer(args[1]) else 1L
calls <- if (length(args) >= 2) as.integer(args[2]) else 5000L
failing <- if (length(args) >= 3) as.integer(args[3]) else 10000L
max_growth <- if (length(args) >= 4) args[4] else "4"
under_valgrind <- identical(max_growth, "valgrind")
stopifnot(!is.na(seed), !is.na(calls), !is.na(failing))
set.seed(seed)
invisible(loadNamespace("Talvo"))

# The arguments in list order, however many there are (quote: a language
# object is passed as it is, not evaluated).
raw_call <- function(a, routine = "talvo_wl2_lm") {
  do.call(.Call, c(list(routine), unname(a), list(PACKAGE = "Talvo")),
          quote = TRUE)
}

fit_names <- c("theta", "cost", "c", "fitted", "rates", "shape", "best_start",
               "start_costs", "iterations", "evaluations", "stop_code",
               "stop_message", "converged", "pole", "clamped",
               "too_few_points", "badly_scaled")
stop_codes <- c("ftol", "xtol", "max_evals", "max_iter", "damping",
                "no_search")

# theta0 as the fit and batch routines take their starts: rows x m x S.
as_starts <- function(theta0, rows = 1L, starts = 1L) {
  if (!is.double(theta0)) return(theta0)
  array(rep(theta0, each = rows, times = starts),
        c(rows, length(theta0), starts))
}

# The specification of the raw call's model, as model_spec() lays it out:
# the family, k from theta0's length, the power as the raw routine reads
# it (NA or negative: no shape factor), the constant (as the raw routine
# reads it, or the hostile value itself), the control and the
# constraints.
spec_of <- function(a, family = "rational", constraints = NULL) {
  pw <- power_as_read(a$power)
  if (is.na(pw) || pw < 0L) pw <- 0L
  constant <- a$add_constant
  if (is.logical(constant) && length(constant) >= 1L) {
    constant <- isTRUE(constant[1L])
  }
  structure(list(family = family,
                 k = as.integer(length(a$theta0) - (pw >= 1L)), power = pw,
                 add_constant = constant, control = a$control, fixed = NULL,
                 lower = NULL, upper = NULL, constraints = constraints),
            class = "wl2_spec")
}

# Either family for the routines whose bits are not compared with the raw
# routine's.
any_family <- function() sample(c("rational", "exponential"), 1)

# A specification made hostile: a family the engine has not, a field of
# the wrong type, NA or of the wrong length, a field missing, unknown or
# given twice, no names, or no list at all.
hostile_spec <- function(spec) {
  field <- function(name, values) {
    spec[name] <- list(sample(values, 1)[[1L]])
    spec
  }
  switch(sample(10, 1),
         field("family", list("Rational", "", NA_character_, "poisson",
                              c("rational", "exponential"), 1, NULL)),
         field("k", list(-1L, NA_integer_, 2.5, "2", spec$k + 1L,
                         as.integer(int_max), NULL, integer(0))),
         field("power", list(-1L, NA_integer_, 1.5, TRUE, NULL, c(1L, 2L))),
         field("add_constant", list(NA, "TRUE", 1L, logical(0), NULL)),
         field("control", list(other_type(), doubles(3, 0, 1), NULL)),
         field("constraints", list(other_type(), list(fixed = 1, fixed = 2),
                                   list(oops = 1))),
         c(unclass(spec), list(k = spec$k)),
         c(unclass(spec), list(oops = 1)),
         unname(unclass(spec)),
         other_type())
}

# talvo_wl2_fit on arguments the raw routine accepted, from that start: the
# same three results to the bit, an outcome, and n fitted values.
fit_agrees <- function(fit, res, a) {
  is.list(fit) && identical(names(fit), fit_names) &&
    identical(bits(fit[1:3]), bits(res)) &&
    is.integer(fit$iterations) && is.integer(fit$evaluations) &&
    fit$stop_code %in% stop_codes && is.logical(fit$converged) &&
    length(fit$fitted) == length(a$grid)
}

# The same array with other dimensions written into its serialized form, as
# a damaged file gives it back: R's dim<- would refuse dimensions that do
# not match the length, unserialize() does not check them.  The attributes
# follow the data, so the dimensions are found from the end.
damage_dims <- function(x, dims) {
  raw <- serialize(x, NULL, xdr = TRUE)
  from <- writeBin(as.integer(dim(x)), raw(), endian = "big")
  to <- writeBin(as.integer(dims), raw(), size = 4L, endian = "big")
  if (length(from) != length(to)) return(x)
  for (at in rev(seq_len(length(raw) - length(from) + 1L))) {
    if (all(raw[at:(at + length(from) - 1L)] == from)) {
      raw[at:(at + length(from) - 1L)] <- to
      return(unserialize(raw))
    }
  }
  x
}

# talvo_wl2_batch on the data of a call the raw routine accepted: B copies
# of the target as curves, the start shared or one per curve, S starts, a
# model of either family; now and then a position made hostile, the
# specification made hostile or the dimensions of the starts damaged.
batch_arguments <- function(a) {
  n <- length(a$grid)
  curves <- sample(1:3, 1)
  rows <- sample(c(1L, curves), 1)
  b <- list(grid = a$grid, weight = a$weight,
            targets = matrix(rep(a$target[seq_len(n)], curves), n, curves),
            starts = as_starts(a$theta0, rows, sample(1:2, 1)),
            spec = spec_of(a, any_family(),
                           if (runif(1) >= 0.7) {
                             constraints_arguments(length(a$theta0),
                                                   sample(0:4, 1))
                           }),
            weights = switch(sample(3, 1), NULL, doubles(n, 0, 2),
                             doubles(n * curves, 0, 2)),
            statistics = runif(1) < 0.5)
  if (runif(1) < 0.1) b$spec <- hostile_spec(b$spec)
  roll <- runif(1)
  if (roll < 0.15) {
    d <- dim(b$starts)
    b$starts <- damage_dims(b$starts, sample(c(1e8, d[2L] + 1, 0, 2, 3),
                                             3, replace = TRUE))
  } else if (roll < 0.3) {
    for (pos in sample(names(b), sample(1:2, 1))) {
      b[pos] <- list(if (runif(1) < 0.7) other_type()
                     else doubles(sample(0:3, 1), -1, 1))
    }
  }
  b
}
batch_well_formed <- function(v, b) {
  # The routine reads the targets as curves of n values, whatever their
  # dimensions.
  curves <- as.integer(length(b$targets) / length(b$grid))
  m <- dim(b$starts)[2L]
  stats <- if (isTRUE(b$statistics[1])) {
    c("nobs", "estimated", "identified", "var_unscaled")
  }
  is.list(v) && identical(names(v), c("theta", "cost", "c", "best_start",
                                      "start_costs", stats,
                                      fit_names[9:17])) &&
    identical(dim(v$theta), c(curves, m)) && length(v$cost) == curves &&
    nrow(v$c) == curves && identical(dim(v$start_costs),
                                     c(curves, dim(b$starts)[3L])) &&
    all(lengths(v[fit_names[9:17]]) == curves) &&
    !any(v$c < 0, na.rm = TRUE)
}

# Constraints for a specification from the arguments of a call: NULL
# (nothing held: the same bits as without), a list whose fields hold NA,
# NaN, +-Inf, negative coefficients, crossed bounds and wrong lengths, or
# something that is not a list at all.
constraints_arguments <- function(m, p) {
  pick <- function(len) {
    v <- sample(c(NA, NaN, -Inf, Inf, -1, 0, 0.5, 2, 1e308), len,
                 replace = TRUE, prob = c(8, 1, 1, 1, 1, 1, 2, 2, 1))
    if (runif(1) < 0.1) v[-1L] else v
  }
  switch(sample(4, 1),
         NULL,
         list(fixed = pick(m)),
         list(fixed = pick(m), fixed_c = pick(p),
              lower = if (runif(1) < 0.5) pick(m),
              upper = if (runif(1) < 0.5) pick(m)),
         sample(list(other_type(), list(1), list(oops = 1),
                     list(fixed = other_type()),
                     list(fixed = pick(m), fixed = pick(m))), 1)[[1L]])
}

# talvo_wl2_fit's result with constraints in the specification: an R
# error, or a fit as talvo_wl2_fit gives it without them whose held entries
# kept their values (NULL constraints: that fit's very bits).
held_agrees <- function(v, fit, cons, m) {
  if (inherits(v, "error")) return(nzchar(conditionMessage(v)))
  if (!(is.list(v) && identical(names(v), fit_names))) return(FALSE)
  if (is.null(cons)) return(identical(bits(v), bits(fit)))
  if (!is.list(cons) || !(is.null(cons$fixed) || length(cons$fixed) == m)) {
    return(FALSE)
  }
  held <- !is.na(cons$fixed)
  identical(v$theta[held], as.double(cons$fixed[held]))
}

# talvo_wl2_best_start on costs of any kind: an index in range or an error.
best_start_agrees <- function(costs) {
  poles <- if (runif(1) < 0.8) runif(length(costs)) < 0.3 else other_type()
  r <- tryCatch(raw_call(list(costs, poles), "talvo_wl2_best_start"),
                error = function(e) e)
  inherits(r, "error") ||
    (is.integer(r) && length(r) == 1L && r >= 1L && r <= length(costs))
}

# talvo_wl2_model with the fit's theta and c in either family's model, or
# with one to three positions made hostile: a well-formed list or an R
# error.
model_arguments <- function(a, res) {
  b <- list(grid = a$grid, weight = a$weight[seq_along(a$grid)],
            theta = res$theta, c = res$c, spec = spec_of(a, any_family()),
            derivatives = sample(c(TRUE, FALSE, NA), 1))
  if (runif(1) < 0.5) {
    for (pos in sample(names(b), sample(1:3, 1))) {
      b[pos] <- list(if (pos == "spec" && runif(1) < 0.5) hostile_spec(b$spec)
                     else if (runif(1) < 0.7) other_type()
                     else doubles(sample(0:3, 1), -1, 1))
    }
  }
  b
}
model_well_formed <- function(v, b) {
  n <- length(b$grid)
  is.list(v) &&
    identical(names(v), c("fitted", "terms", "design", "d_theta", "rates",
                          "shape", "pole_at", "pole_inside",
                          "pole_range")) &&
    length(v$fitted) == n && identical(dim(v$design), c(n, length(b$c))) &&
    length(v$pole_inside) == length(v$pole_at) &&
    length(v$pole_range) == 2L &&
    (is.null(v$d_theta) || identical(dim(v$d_theta), c(n, length(b$theta))))
}

int_max <- 2147483647
special <- c(NA, NaN, Inf, -Inf, 1e308, -1e308, -0, 0, 5e-324, 1, -1,
             int_max, -int_max - 1)

# A double vector of `len` values: mostly ordinary ones in [lo, hi], with
# special values sprinkled in at a rate that varies from vector to vector.
doubles <- function(len, lo, hi) {
  # now and then a compact sequence, which R stores unexpanded (ALTREP)
  if (len > 0 && runif(1) < 0.03) return(as.double(seq_len(len)))
  x <- runif(len, lo, hi)
  rate <- sample(c(0, 0, 0.05, 0.5, 1), 1)
  hit <- runif(len) < rate
  x[hit] <- sample(special, sum(hit), replace = TRUE)
  x
}

# Any R object but a double vector.
other_type <- function() {
  switch(sample(12, 1),
         NULL,
         sample(c(TRUE, FALSE, NA), sample(0:3, 1), replace = TRUE),
         sample(-3:3, sample(0:5, 1), replace = TRUE),
         NA_integer_,
         c("1", "a", NA)[seq_len(sample(0:3, 1))],
         list(1, "a", NULL),
         list(),
         function(x) x,
         new.env(),
         as.raw(0:2),
         complex(real = 1, imaginary = 2),
         quote(f(x)))
}

power_value <- function() {
  switch(sample(10, 1),
         0L, 1L, 2L, sample(3:8, 1),
         sample(c(-1L, -1000L, NA_integer_, -int_max), 1),
         sample(c(64L, 1000L, 10000L), 1),
         sample(c(1e6, int_max - 1, int_max), 1),          # huge, as doubles
         sample(c(2.9, -0, 1e308, -1e308, Inf, NaN, int_max + 1), 1),
         sample(list(TRUE, NA, "3", "x", 2 + 0i, c(2L, 5L)), 1)[[1]],
         other_type())
}

limit_value <- function() {
  sample(c(0, 1, 2, 3.9, 10, 100, -1, -0, NaN, NA, Inf, -Inf, int_max,
           int_max + 1, -int_max, -int_max - 1, -int_max - 2, 1e10, 1e308,
           -1e308), 1)
}

control_value <- function() {
  ctl <- c(sample(c(1e-10, 0, -1, 1, NaN, Inf, 1e308, -0), 1),
           sample(c(1e-10, 0, -1, 1, NaN, Inf, 1e308, -0), 1),
           limit_value(), limit_value())
  len <- sample(c(rep(4, 8), 0, 3, 6), 1)
  if (len > 4) ctl <- c(ctl, 1, 2)
  ctl[seq_len(len)]
}

# Arguments that reach the fit, before any position is made hostile.
fit_arguments <- function() {
  n <- sample(c(0, 1, 2, sample(3:30, 1), sample(100:2000, 1)), 1,
              prob = c(0.08, 0.08, 0.08, 0.71, 0.05))
  m <- sample(c(0, 1, 2, 3, 4, 6), 1)
  a <- list(grid = doubles(n, 0, 1), weight = doubles(n, 0.5, 2),
            target = doubles(n, 0, 3), theta0 = doubles(m, -3, 3),
            power = power_value(), add_constant = sample(c(TRUE, FALSE, NA), 1),
            control = control_value())
  # weight and target may be longer than the grid, never needed shorter
  if (runif(1) < 0.1) a$weight <- c(a$weight, doubles(3, 0, 1))
  if (n > 50 && length(a$control) >= 4) {
    a$control[3] <- min(a$control[3], 20, na.rm = TRUE)
  }
  a
}

# Keeps a call in milliseconds.  The engine forms u^power by power - 1
# products per point (with a shortcut once the values repeat); for u just
# off 1 that is billions of products, by design.  Huge powers therefore go
# with a fixed theta (no search step, max_iter 0) and grids whose u is not
# within 1e-3 of +-1; a large power otherwise gets no long searches.
affordable <- function(a) {
  pw <- power_as_read(a$power)
  if (is.na(pw) || pw <= 64 || !is.double(a$theta0) ||
      length(a$theta0) == 0 || !is.double(a$grid)) {
    return(a)
  }
  if (is.double(a$control) && length(a$control) >= 4) {
    a$control[4] <- if (pw > 10000) 0 else min(a$control[4], 5, na.rm = TRUE)
    a$control[3] <- min(a$control[3], 20, na.rm = TRUE)
  }
  th <- a$theta0[1]
  x <- a$grid
  u <- x / ((x * (1 / (exp(-th) + 1) - 1)) + 1)
  slow <- !is.na(u) & abs(abs(u) - 1) < 1e-3 & abs(u) != 1
  a$grid[slow] <- 0.5
  a
}

# The address-space limit of this process (ulimit -v), if any.  Under one,
# a theta0 just long enough that one m x m matrix of the search exceeds it
# passes the routine's checks and fails inside the fit on std::bad_alloc:
# the path where the C++ buffers held so far must be released before the
# R error.
oom_m <- local({
  line <- grep("^Max address space", readLines("/proc/self/limits"), value = TRUE)
  limit <- suppressWarnings(as.numeric(strsplit(
    trimws(sub("^Max address space", "", line)), " +")[[1]][1]))
  if (length(limit) == 1 && !is.na(limit)) ceiling(sqrt(limit / 8)) + 1 else NA
})

# Huge theta lengths: too long for the LAPACK work array, too large for the
# machine's memory, or (under an address-space limit) failing inside the
# fit.  Lengths in between would pass every check and then need m^2 memory
# and m^3 time.
huge_theta <- function(a) {
  sizes <- c(33554431, 1e5, 2e5, oom_m)
  weights <- c(0.05, 0.35, 0.3, 0.3)  # the first takes a 268 MB vector
  a$theta0 <- numeric(sample(sizes[!is.na(sizes)], 1, prob = weights[!is.na(sizes)]))
  a$grid <- numeric(0)
  a$weight <- numeric(0)
  a$target <- numeric(0)
  a
}

# The same values with attributes a damaged or odd object carries: a class,
# names, or dimensions that do not match the length (which only
# unserialize() of a damaged file gives).  The routines read types, lengths
# and values, never these.
decorated <- function(x) {
  if (!is.double(x) || length(x) == 0) return(x)
  how <- sample(3, 1)
  # Names or damaged dimensions on a huge theta (33 million values) would
  # cost this script gigabytes of its own: 33 million strings, or a
  # serialized copy searched from its end.
  if (how > 1 && length(x) > 1e6) return(x)
  switch(how,
         structure(x, class = sample(c("factor", "data.frame", "foo"), 1)),
         stats::setNames(x, paste0("v", seq_along(x))),
         damage_dims(array(x, c(1L, length(x), 1L)),
                     c(2, length(x) + 1, 3)))
}

hostile_arguments <- function() {
  a <- fit_arguments()
  roll <- runif(1)
  if (roll < 0.35) {
    # one to three positions replaced by another type or an odd length
    for (pos in sample(names(a), sample(1:3, 1))) {
      a[pos] <- list(if (runif(1) < 0.7) other_type()
                     else doubles(sample(0:2, 1), -1, 1))
    }
  } else if (roll < 0.38 && !under_valgrind) {
    a <- huge_theta(a)
  } else if (roll < 0.40) {
    # one argument too few or too many
    a <- if (runif(1) < 0.5) a[-sample(7, 1)] else c(a, list(extra = 1))
  }
  a <- affordable(a)
  if (runif(1) < 0.05) {
    pos <- sample(names(a), 1)
    a[pos] <- list(decorated(a[[pos]]))
  }
  a
}

# power as the routine reads it (Rf_asInteger): the first element of an
# atomic vector, coerced; NA for anything else.
power_as_read <- function(x) {
  if (!is.atomic(x) || is.null(x) || length(x) == 0 || is.raw(x)) return(NA_integer_)
  suppressWarnings(as.integer(x[1]))
}

expected_p <- function(a) {
  pw <- power_as_read(a$power)
  k <- length(a$theta0) - (!is.na(pw) && pw >= 1)
  k + isTRUE(a$add_constant[1])
}

well_formed <- function(res, a) {
  is.list(res) && identical(names(res), c("theta", "cost", "c")) &&
    identical(names(attributes(res)), "names") &&
    all(vapply(res, is.double, TRUE)) &&
    all(vapply(res, function(v) is.null(attributes(v)), TRUE)) &&
    length(res$theta) == length(a$theta0) && length(res$cost) == 1 &&
    length(res$c) == expected_p(a) &&
    !any(res$c < 0, na.rm = TRUE)
}

bits <- function(x) serialize(x, NULL)

# Failing calls of every kind: wrong types and lengths caught before the
# fit, m = 0 with a positive power, theta0 too long for the machine, and
# (under an address-space limit) out-of-memory failures inside the fit.
failing_arguments <- function(j) {
  a <- list(grid = c(0.1, 0.5), weight = c(1, 1), target = c(1, 2),
            theta0 = c(0, 1), power = 0L, add_constant = FALSE,
            control = c(1e-10, 1e-10, 100, 100))
  switch(j %% 8 + 1,
         a$grid <- 1:2,
         a$weight <- 1,
         a$control <- c(1, 2),
         a$add_constant <- NULL,
         { a$theta0 <- numeric(0); a$power <- 2L },
         a$power <- as.raw(1),
         a$target <- list(1, 2),
         if (j %% 64 == 7 && !under_valgrind) {
           a[c("grid", "weight", "target")] <- list(numeric(0))
           a$theta0 <- numeric(if (is.na(oom_m)) 1e5 else oom_m)
         } else {
           a$theta0 <- function() 1
         })
  a
}

rss_kb <- function() {
  status <- readLines("/proc/self/status")
  as.numeric(gsub("[^0-9]", "", grep("^VmRSS:", status, value = TRUE)))
}
out_of_memory <- 0
# Runs a call with the routine's memory guard off, so that a fit too large
# talvo_wl2_global on the data of a call the raw routine accepted: B copies
# of the target as curves on the shared grid, or with lengths (curves of
# their own lengths laid end to end, grid and weight per point), now and
# then with curves skipped, or a position made hostile.
global_arguments <- function(a) {
  n <- length(a$grid)
  curves <- sample(1:3, 1)
  target <- a$target[seq_len(n)]
  g <- list(grid = a$grid, weight = a$weight,
            targets = matrix(rep(target, curves), n, curves),
            lengths = NULL, theta0 = a$theta0,
            spec = spec_of(a, any_family()),
            skip = if (runif(1) < 0.3) runif(curves) < 0.5,
            information = runif(1) < 0.5)
  # Entries of theta held at their starting values, on the calls that ask
  # for the information.
  held <- NULL
  if (g$information && is.double(a$theta0)) {
    held <- rep_len(c(FALSE, TRUE), length(a$theta0))
    g$spec$constraints <- list(fixed = ifelse(held, a$theta0, NA_real_))
  }
  # Those that skip curves too take bounds instead: the bounded search on
  # the stacked problem, the start moved into the box.
  if (g$information && !is.null(g$skip)) {
    held <- NULL
    g$spec$constraints <- list(lower = rep(-1, length(a$theta0)),
                               upper = rep(2, length(a$theta0)))
  }
  if (runif(1) < 0.1) g$spec <- hostile_spec(g$spec)
  attr(g, "held") <- held
  if (runif(1) < 0.4) {
    cut <- sample(c(TRUE, FALSE), n, replace = TRUE)
    pieces <- list(target, target[cut])
    pieces <- pieces[lengths(pieces) > 0L]
    g$targets <- unlist(pieces)
    g$lengths <- lengths(pieces)
    g$grid <- unlist(list(a$grid, a$grid[cut])[seq_along(pieces)])
    g$weight <- unlist(list(a$weight[seq_len(n)],
                            a$weight[seq_len(n)][cut])[seq_along(pieces)])
    if (is.logical(g$skip)) g$skip <- g$skip[seq_along(pieces)]
    if (runif(1) < 0.3) g$lengths <- g$lengths + sample(-1:1, 1)
  }
  if (runif(1) < 0.3) {
    for (pos in sample(names(g), sample(1:2, 1))) {
      g[pos] <- list(if (runif(1) < 0.7) other_type()
                     else doubles(sample(0:3, 1), -1, 1))
    }
  }
  g
}
global_well_formed <- function(v, g) {
  curves <- if (is.null(g$lengths)) length(g$targets) / length(g$grid)
            else length(g$lengths)
  m <- length(g$theta0)
  is.list(v) && identical(names(v), c("theta", "cost", "c", "curve_cost",
                                      "curve_pole", "curve_clamped",
                                      "curve_badly_scaled", "fitted",
                                      "information", fit_names[9:17])) &&
    length(v$theta) == m && length(v$cost) == 1L && ncol(v$c) == curves &&
    length(v$curve_cost) == curves && length(v$fitted) == curves &&
    (is.null(v$information) || identical(dim(v$information), c(m, m))) &&
    all(lengths(v[fit_names[9:17]]) == 1L) && !any(v$c < 0, na.rm = TRUE) &&
    # A held entry of theta keeps its start's value.
    (is.null(held <- attr(g, "held")) ||
       identical(v$theta[held], as.double(g$theta0)[held]))
}

# for the address-space limit starts and fails inside, on std::bad_alloc.
guard_off <- function(expr) {
  Sys.setenv(TALVO_NO_MEMORY_GUARD = "1")
  on.exit(Sys.unsetenv("TALVO_NO_MEMORY_GUARD"))
  expr
}
fail_once <- function(j) {
  a <- failing_arguments(j)
  res <- tryCatch(suppressWarnings(
    if (j %% 64 == 7) guard_off(raw_call(a)) else raw_call(a)),
    error = function(e) e)
  if (!inherits(res, "error")) stop("failing call ", j, " returned")
  if (startsWith(conditionMessage(res), "not enough memory")) {
    out_of_memory <<- out_of_memory + 1
  }
}
# Warm-up: R's heap and the C library's allocator settle over the first few
# thousand calls (R's own pools, and a once-freed large work array that the
# allocator keeps for reuse); a leak would show as growth after that.
for (j in seq_len(min(failing, 5000))) fail_once(j)
invisible(gc())
rss_before <- rss_kb()
out_of_memory <- 0
started <- proc.time()[["elapsed"]]
for (j in seq_len(failing)) fail_once(j)
invisible(gc())
rss_after <- rss_kb()
cat(sprintf("fuzz-call: %d failing calls (%d out of memory inside the fit) in %.0f s; resident memory %.1f MB before, %.1f MB after (%+.2f MB)\n",
            failing, out_of_memory, proc.time()[["elapsed"]] - started, rss_before / 1024,
            rss_after / 1024, (rss_after - rss_before) / 1024))
if (!under_valgrind && rss_after - rss_before > 1024 * as.numeric(max_growth)) {
  stop("resident memory grew by more than ", max_growth, " MB")
}

counts <- c(returned = 0, errors = 0, repeated = 0, fit = 0, model = 0,
            model_errors = 0, batch = 0, batch_errors = 0, global = 0,
            global_errors = 0)
messages <- character(0)
failure <- function(i, a, what) {
  saveRDS(a, f <- tempfile("fuzz-call-", fileext = ".rds"))
  stop(sprintf("call %d: %s (arguments saved in %s)", i, what, f), call. = FALSE)
}

started <- proc.time()[["elapsed"]]
for (i in seq_len(calls)) {
  a <- hostile_arguments()
  before <- bits(a)
  res <- tryCatch(suppressWarnings(
    if (length(a$theta0) > 1e4 && runif(1) < 0.5) guard_off(raw_call(a))
    else raw_call(a)), error = function(e) e)
  if (!identical(bits(a), before)) failure(i, a, "an argument was modified")
  if (inherits(res, "error")) {
    if (!nzchar(conditionMessage(res))) failure(i, a, "an error without a message")
    counts[["errors"]] <- counts[["errors"]] + 1
    messages <- c(messages, substr(conditionMessage(res), 1, 48))
    next
  }
  if (!well_formed(res, a)) failure(i, a, "a malformed result")
  counts[["returned"]] <- counts[["returned"]] + 1
  if (i %% 3 == 0) {
    # The raw routine reads four values of the control; a fifth asks the
    # fitting routine for another search, whose bits are its own.  The two
    # are held to the same bits on the four values the routine read.
    if (is.double(a$control) && length(a$control) > 4L) {
      a$control <- a$control[1:4]
    }
    f <- list(grid = a$grid, weight = a$weight, target = a$target,
              starts = as_starts(a$theta0), spec = spec_of(a))
    fit <- suppressWarnings(raw_call(f, "talvo_wl2_fit"))
    if (!fit_agrees(fit, res, a)) failure(i, f, "talvo_wl2_fit disagrees")
    counts[["fit"]] <- counts[["fit"]] + 1
    # The same fit with parameters held: those bits without constraints,
    # the held values kept with them, or an R error; and with a hostile
    # specification, a fit or an R error.
    m <- length(a$theta0)
    cons <- constraints_arguments(m, length(res$c))
    h <- replace(f, "spec", list(spec_of(a, constraints = cons)))
    v <- tryCatch(suppressWarnings(raw_call(h, "talvo_wl2_fit")),
                  error = function(e) e)
    if (!held_agrees(v, fit, cons, m)) {
      failure(i, h, "talvo_wl2_fit with constraints disagrees")
    }
    h$spec <- hostile_spec(spec_of(a, any_family()))
    v <- tryCatch(suppressWarnings(raw_call(h, "talvo_wl2_fit")),
                  error = function(e) e)
    if (!inherits(v, "error") &&
        !(is.list(v) && identical(names(v), fit_names))) {
      failure(i, h, "a malformed fit of a hostile specification")
    }
    # The builder of the fit object around that run, with one or two of
    # its arguments made hostile: a fit or an R error.
    b <- list(run = fit, grid = a$grid, weight = a$weight, target = a$target,
              weights = NULL, fitted = fit$fitted,
              starts = matrix(a$theta0, 1L),
              spec = spec_of(a, constraints = if (runif(1) >= 0.7) {
                constraints_arguments(m, length(res$c))
              }),
              family = Talvo:::term_family("rational"))
    for (pos in sample(names(b), sample(0:2, 1))) {
      b[pos] <- list(if (pos == "spec" && runif(1) < 0.5) hostile_spec(b$spec)
                     else if (runif(1) < 0.7) other_type()
                     else doubles(sample(0:3, 1), -1, 1))
    }
    v <- tryCatch(raw_call(b, "talvo_wl2_fit_object"), error = function(e) e)
    if (!inherits(v, "error") && !inherits(v, "wl2_fit")) {
      failure(i, b, "a malformed fit object")
    }
    # The tangent model's statistics at the fit, and the profile of one
    # parameter through a few values: their lists or R errors.
    v <- tryCatch(suppressWarnings(raw_call(
      list(a$grid, a$weight, a$target, res$theta, res$c,
           if (runif(1) < 0.2) hostile_spec(f$spec) else f$spec),
      "talvo_wl2_covariance")), error = function(e) e)
    if (!inherits(v, "error") &&
        !(is.list(v) && identical(names(v), c("unscaled", "estimated",
                                              "dependent", "rank", "finite",
                                              "leverages", "offset")))) {
      failure(i, a, "a malformed covariance result")
    }
    which <- sample(c(seq_len(m + length(res$c)), 0L, NA), 1)
    values <- sample(list(c(res$theta, res$c)[which] + c(0, 0.1),
                          doubles(2, -2, 2), other_type()), 1)[[1L]]
    v <- tryCatch(suppressWarnings(raw_call(
      list(a$grid, a$weight, a$target, res$theta,
           if (runif(1) < 0.2) hostile_spec(f$spec) else f$spec, which,
           values), "talvo_wl2_profile")), error = function(e) e)
    if (!inherits(v, "error") &&
        !(is.list(v) && identical(names(v), c("theta", "cost", "c",
                                              fit_names[9:17])))) {
      failure(i, a, "a malformed profile result")
    }
    name <- sample(list("rational", "exponential", "Rational", "", NA, 1,
                        NULL, c("rational", "exponential")), 1)[[1L]]
    v <- tryCatch(raw_call(list(name), "talvo_wl2_family"),
                  error = function(e) e)
    if (!inherits(v, "error") &&
        !(is.list(v) && identical(v$name, name) && length(v$clamp) == 2L)) {
      failure(i, list(name), "a malformed family record")
    }
    r <- if (runif(1) < 0.5) other_type() else
      matrix(doubles(6, -1, 1), sample(1:3, 1))
    v <- tryCatch(raw_call(list(r), "talvo_wl2_term_orders"),
                  error = function(e) e)
    if (!inherits(v, "error") &&
        !(is.integer(v) && identical(dim(v), dim(r)))) {
      failure(i, list(r), "malformed term orders")
    }
  }
  if (i %% 3 == 1) {
    b <- model_arguments(a, res)
    v <- tryCatch(suppressWarnings(raw_call(b, "talvo_wl2_model")),
                  error = function(e) e)
    if (inherits(v, "error")) {
      counts[["model_errors"]] <- counts[["model_errors"]] + 1
    } else if (!model_well_formed(v, b)) {
      failure(i, b, "a malformed model result")
    } else {
      counts[["model"]] <- counts[["model"]] + 1
    }
  }
  if (i %% 3 == 1 && length(a[[4L]]) <= 1e4) {
    # The rate spectrum takes the fit's data, theta0 as its dictionary in
    # either family's model, and a ridge.
    s <- list(a$grid, a$weight, a$target, a$theta0,
              if (runif(1) < 0.1) hostile_spec(spec_of(a, any_family()))
              else spec_of(a, any_family()),
              sample(list(0, 1e-3, -1, NaN, Inf, c(1, 2), "a", NULL, 1L),
                     1)[[1L]])
    v <- tryCatch(suppressWarnings(raw_call(s, "talvo_wl2_spectrum")),
                  error = function(e) e)
    if (!inherits(v, "error") &&
        !(is.list(v) && identical(names(v), c("c", "cost", "norms")))) {
      failure(i, s, "a malformed spectrum result")
    }
  }
  if (i %% 3 == 2 && length(a$grid) > 0) {
    b <- batch_arguments(a)
    v <- tryCatch(suppressWarnings(raw_call(b, "talvo_wl2_batch")),
                  error = function(e) e)
    if (inherits(v, "error")) {
      counts[["batch_errors"]] <- counts[["batch_errors"]] + 1
    } else if (!batch_well_formed(v, b)) {
      failure(i, b, "a malformed batch result")
    } else {
      counts[["batch"]] <- counts[["batch"]] + 1
    }
    if (!best_start_agrees(sample(list(doubles(sample(0:4, 1), 0, 2),
                                       other_type()), 1)[[1]])) {
      failure(i, a, "talvo_wl2_best_start returned a wrong index")
    }
  }
  if (i %% 3 == 0 && length(a$grid) > 0) {
    g <- global_arguments(a)
    v <- tryCatch(suppressWarnings(raw_call(g, "talvo_wl2_global")),
                  error = function(e) e)
    if (inherits(v, "error")) {
      counts[["global_errors"]] <- counts[["global_errors"]] + 1
    } else if (!global_well_formed(v, g)) {
      failure(i, g, "a malformed global result")
    } else {
      counts[["global"]] <- counts[["global"]] + 1
    }
  }
  if (i %% 5 == 0) {
    # wl2_lm()'s native path: NULL (the R path's case) or the fit, whose
    # theta, cost and c are the raw routine's for the rational family; a
    # fit of the other family, or NULL; NULL for a family record that
    # names no family the engine has.
    family <- sample(c("rational", "exponential"), 1)
    record <- if (runif(1) < 0.1) other_type() else
      Talvo:::term_family(family)
    v <- tryCatch(suppressWarnings(raw_call(c(a, list(quote(wl2_lm()),
                                                      record)),
                                            "talvo_wl2_lm_fit")),
                  error = function(e) e)
    if (inherits(v, "error")) failure(i, a, "talvo_wl2_lm_fit raised an error")
    if (!is.null(v) && !(inherits(v, "wl2_fit") &&
                         (family != "rational" ||
                            identical(bits(unclass(v)[1:3]), bits(res))))) {
      failure(i, a, "talvo_wl2_lm_fit disagrees")
    }
  }
  if (i %% 4 == 0) {
    again <- suppressWarnings(raw_call(a))
    if (!identical(bits(again), bits(res))) failure(i, a, "a repeated call differs")
    counts[["repeated"]] <- counts[["repeated"]] + 1
  }
}
cat(sprintf("fuzz-call: seed %d, %d hostile calls in %.0f s: %d returned a well-formed list (%d repeated bit for bit), %d raised an R error\n",
            seed, calls, proc.time()[["elapsed"]] - started, counts[["returned"]],
            counts[["repeated"]], counts[["errors"]]))
cat(sprintf("fuzz-call: talvo_wl2_fit agreed on %d of them; talvo_wl2_model returned %d well-formed lists and raised %d R errors; talvo_wl2_batch returned %d and raised %d; talvo_wl2_global returned %d and raised %d\n",
            counts[["fit"]], counts[["model"]], counts[["model_errors"]],
            counts[["batch"]], counts[["batch_errors"]], counts[["global"]],
            counts[["global_errors"]]))

if (nzchar(Sys.getenv("TALVO_FUZZ_VERBOSE"))) {
  print(sort(table(messages), decreasing = TRUE))
}
