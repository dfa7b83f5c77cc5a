# The registered routines beside talvo_wl2_lm: the fit with its outcome,
# the model's values, interrupts, the memory guard, and arguments that are
# read only as far as they are used.

fit_call <- function(grid, weight, target, theta0, power = 0L,
                     add_constant = FALSE, control = c(1e-10, 1e-8, 100, 100)) {
  .Call("talvo_wl2_fit", grid, weight, target, one_start(theta0),
        spec_of_theta(theta0, power, add_constant, control),
        PACKAGE = "Talvo")
}
model_call <- function(grid, weight, theta, c, power = 0L,
                       add_constant = FALSE, derivatives = TRUE) {
  .Call("talvo_wl2_model", grid, weight, theta, c,
        spec_of_theta(theta, power, add_constant), derivatives,
        PACKAGE = "Talvo")
}

x <- seq(0.02, 1.2, length.out = 80)
w <- rep(1, 80)
y <- 1.5 * term(x, -0.7) + 0.6 * term(x, 2.2) + 0.1 +
  0.01 * sin(40 * x)
start <- c(-0.3, 1.8)

test_that("each way a search can end is reported beside the raw fit", {
  cases <- list(
    list(code = "ftol", ctl = c(1, 0, 100, 100)),
    list(code = "xtol", ctl = c(0, 10, 100, 100)),
    list(code = "max_evals", ctl = c(0, 0, 3, 100)),
    list(code = "max_iter", ctl = c(0, 0, 100, 2)),
    list(code = "damping", ctl = c(0, 0, 1e6, 1e6)),
    list(code = "no_search", ctl = c(0, 0, 100, 0)),
    list(code = "no_search", ctl = c(0, 0, 0, 100)),
    list(code = "no_search", ctl = c(0, 0, NaN, 100)))
  for (case in cases) {
    r <- fit_call(x, w, y, start, add_constant = TRUE, control = case$ctl)
    raw <- wl2(x, w, y, start, add_constant = TRUE, control = case$ctl)
    expect_identical(r[c("theta", "cost", "c")], raw, label = case$code)
    expect_identical(r$stop_code, case$code)
    expect_true(nchar(r$stop_message) > 10)
    expect_true(r$evaluations >= 1L && r$iterations <= r$evaluations - 1L)
    # The fitted values are the very doubles whose residual gives the cost.
    expect_identical(half_rss(matrix(r$fitted), 1, y), r$cost)
  }
  expect_identical(
    fit_call(x, w, y, start, control = c(0, 0, 100, 2))$iterations, 2L)
  expect_identical(
    fit_call(x, w, y, start, control = c(0, 0, 3, 100))$evaluations, 4L)
  expect_identical(fit_call(x, w, y, numeric(0))$stop_code, "no_search")
})

test_that("the fit and batch routines report how fits ended in one record", {
  fields <- c("iterations", "evaluations", "stop_code", "stop_message",
              "converged", "pole", "clamped", "too_few_points",
              "badly_scaled")
  ctl <- c(1e-10, 1e-8, 100, 100)
  starts <- array(c(-0.3, 0, 1.8, 1), c(1L, 2L, 2L))
  spec <- spec_for(2, 0L, TRUE, ctl)
  f <- .Call("talvo_wl2_fit", x, w, y, starts, spec, PACKAGE = "Talvo")
  b <- .Call("talvo_wl2_batch", x, w, cbind(y, replace(y, 2, NaN)), starts,
             spec, NULL, FALSE, PACKAGE = "Talvo")
  expect_identical(lapply(f[fields], typeof), lapply(b[fields], typeof))
  # One entry per start of the fit, per curve of the batch.
  expect_true(all(lengths(f[fields]) == 2L) && all(lengths(b[fields]) == 2L))
  best <- f$best_start
  expect_identical(lapply(b[fields], `[`, 1), lapply(f[fields], `[`, best))
  expect_identical(b$stop_code[2], "non_finite_data")
  expect_identical(b$converged[2], FALSE)
  expect_identical(b$iterations[2], NA_integer_)
  expect_match(b$stop_message[2], "non-finite")
})

test_that("the model routine gives the fit's values and exact derivatives", {
  u <- x / (1 + x * (plogis(0.4) - 1))
  shaped <- (2 * term(x, -0.5) + 0.7 * term(x, 1.5)) * u^3 + 0.2
  for (power in c(0L, 3L)) {
    th <- if (power >= 1L) c(0.3, -0.4, 1.3) else start
    target <- if (power >= 1L) shaped else y
    r <- fit_call(x, w, target, th, power = power, add_constant = TRUE)
    v <- model_call(x, w, r$theta, r$c, power, TRUE)
    expect_identical(v$fitted, r$fitted)
    expect_identical(v$design, design_matrix(x, w, r$theta, power, TRUE))
    expect_identical(v$terms, sweep(v$design, 2L, r$c, `*`))
    # Central differences of the fitted values, one parameter at a time.
    h <- 1e-6
    for (l in seq_along(th)) {
      e <- replace(numeric(length(th)), l, h)
      at <- function(th) model_call(x, w, th, r$c, power, TRUE, FALSE)$fitted
      num <- (at(r$theta + e) - at(r$theta - e)) / (2 * h)
      expect_equal(v$d_theta[, l], num, tolerance = 1e-6)
    }
  }
  expect_null(model_call(x, w, start, c(1, 1), derivatives = FALSE)$d_theta)
  expect_error(model_call(x, w[-1], start, c(1, 1)), "'weight'")
  expect_error(model_call(x, w, start, c(1, 1, 1)), "'c' has 3 values")
  expect_error(.Call("talvo_wl2_model", x, w, numeric(0), numeric(0),
                     spec_for(0, power = 2L), TRUE, PACKAGE = "Talvo"),
               "'theta' has 0 values, but the specification's model has 1")
})

test_that("every routine takes the specification whole, refusing a bad one", {
  good <- spec_for(2, 0L, TRUE)
  routines <- list(
    fit = function(s) .Call("talvo_wl2_fit", x, w, y, one_start(start), s),
    model = function(s) {
      .Call("talvo_wl2_model", x, w, start, c(1, 1, 1), s, FALSE)
    },
    batch = function(s) {
      .Call("talvo_wl2_batch", x, w, cbind(y), one_start(start), s, NULL,
            FALSE)
    },
    covariance = function(s) {
      .Call("talvo_wl2_covariance", x, w, y, start, c(1, 1, 1), s)
    },
    profile = function(s) {
      .Call("talvo_wl2_profile", x, w, y, start, s, 1L, start[1])
    },
    global = function(s) {
      .Call("talvo_wl2_global", x, w, cbind(y, y), NULL, start, s, NULL,
            FALSE)
    },
    spectrum = function(s) .Call("talvo_wl2_spectrum", x, w, y, start, s, 0),
    fit_object = function(s) {
      run <- .Call("talvo_wl2_fit", x, w, y, one_start(start), good)
      record <- tryCatch(term_family(s$family),
                         error = function(e) term_family("rational"))
      .Call("talvo_wl2_fit_object", run, x, w, y, NULL, run$fitted,
            matrix(start, 1L), s, record)
    })
  field <- function(name, value) {
    s <- good
    s[name] <- list(value)
    s
  }
  bad <- list(
    list(field("family", "pade"), "'spec\\$family' names no term family"),
    list(field("family", NA_character_), "'spec\\$family' must be the name"),
    list(field("family", NULL), "'spec' has no field 'family'"),
    list(field("k", 3L), "has 2 values, but the specification's model has 3"),
    list(field("k", NA_integer_), "'spec\\$k' must be one integer >= 0"),
    list(field("k", 2), "'spec\\$k' must be one integer >= 0"),
    list(field("power", -1L), "'spec\\$power' must be one integer >= 0"),
    list(field("add_constant", NA), "'spec\\$add_constant' must be TRUE or"),
    list(field("add_constant", "yes"), "'spec\\$add_constant' must be a"),
    list(field("control", c(1, 2)), "'spec\\$control' has 2 values"),
    list(field("control", c(0, 0, 10, 10, 7)), "'spec\\$control' names an"),
    list(field("constraints", list(fixed = c(NA, 1), fixed = c(1, NA))),
         "'spec\\$constraints' has the field 'fixed' twice"),
    list(c(unclass(good), list(k = 2L)), "'spec' has the field 'k' twice"),
    list(c(unclass(good), list(why = 1)), "'spec' has an unknown field 'why'"),
    list(unname(unclass(good)), "'spec' must be a named list"),
    list(NULL, "'spec' must be the model's specification"),
    list(1, "'spec' must be a named list"))
  for (name in names(routines)) {
    expect_type(routines[[name]](good), "list")
    # Either family.
    expect_type(routines[[name]](field("family", "exponential")), "list")
    for (b in bad) {
      expect_error(routines[[name]](b[[1L]]), b[[2L]],
                   info = paste(name, b[[2L]]))
    }
  }
  # The fit object's labels are those of the specification's family.
  run <- .Call("talvo_wl2_fit", x, w, y, one_start(start), good)
  expect_error(.Call("talvo_wl2_fit_object", run, x, w, y, NULL, run$fitted,
                     matrix(start, 1L), good, term_family("exponential")),
               "the record of the family \"exponential\", not of")
})

test_that("the family routine gives the engine's facts of each family", {
  for (name in family_names()) {
    f <- .Call("talvo_wl2_family", name)
    expect_identical(f$name, name)
    expect_identical(term_family(name)$clamp, f$clamp)
    expect_identical(term_family(name)$has_pole, f$has_pole)
  }
  expect_identical(.Call("talvo_wl2_family", "rational")$clamp, c(-5, 60))
  expect_identical(.Call("talvo_wl2_family", "exponential")$has_pole, FALSE)
  for (bad in list("pade", NA_character_, 1, NULL, c("rational", "rational"))) {
    expect_error(.Call("talvo_wl2_family", bad), "'name'")
  }
})

test_that("weight and target are read only as far as the grid reaches", {
  # A compact sequence three billion long would take 24 GB if expanded.
  long <- seq(1, 3e9)
  expect_identical(wl2(c(0.2, 0.6), long, c(0.3, 0.5), 0.5),
                   wl2(c(0.2, 0.6), c(1, 2), c(0.3, 0.5), 0.5))
  expect_identical(wl2(c(0.2, 0.6), c(1, 1), long, 0.5),
                   wl2(c(0.2, 0.6), c(1, 1), c(1, 2), 0.5))
})

test_that("every fitting routine refuses a NULL target", {
  # The routines without a target share the decoder; a NULL target once
  # passed for "no target" there and was read as a null pointer.
  x <- c(0.2, 0.6, 0.9)
  expect_error(fit_call(x, rep(1, 3), NULL, 0.5),
               "'target' must be a double vector")
  expect_error(.Call("talvo_wl2_profile", x, rep(1, 3), NULL, 0.5,
                     spec_for(1), 1L, 0.5, PACKAGE = "Talvo"),
               "'target' must be a double vector")
})

test_that("a fit beyond the address-space limit is refused with an R error", {
  skip_on_os(c("windows", "mac"))
  out <- run_child(c(
    child_setup(),
    "r <- tryCatch(.Call('talvo_wl2_lm', rep(0.5, 2e6), rep(1, 2e6),",
    "  rep(1, 2e6),",
    "  numeric(60), 0L, FALSE, c(0, 0, 1, 0), PACKAGE = 'Talvo'),",
    "  error = function(e) conditionMessage(e))",
    "cat(r, '\\n')",
    "f <- .Call('talvo_wl2_lm', c(0.1, 0.5), c(1, 1), c(0.2, 0.4), 0, 0L,",
    "  FALSE,",
    "  c(0, 0, 10, 10), PACKAGE = 'Talvo')",
    "cat('after:', is.finite(f$cost), '\\n')"), ulimit_kb = 3000000)
  expect_match(paste(out, collapse = "\n"), "address-space limit")
  expect_match(paste(out, collapse = "\n"), "after: TRUE")
})

test_that("the guard keeps a fifth of the room, and checks before copying", {
  skip_on_os(c("windows", "mac"))
  # About 3.2 GB of estimate under a 4 GB address space: it would have fit
  # in the room left, but not in 80 % of it.
  out <- run_child(c(
    child_setup(),
    "n <- 936000",
    "r <- tryCatch(.Call('talvo_wl2_lm', rep(0.5, n), rep(1, n), rep(1, n),",
    "  seq(-1, 2, length.out = 60), 0L, FALSE, c(0, 0, 1, 0),",
    "  PACKAGE = 'Talvo'), error = function(e) conditionMessage(e))",
    "cat(r, '\\n')"), ulimit_kb = 4000000)
  expect_match(paste(out, collapse = "\n"),
               "more than 80% of the room left under the address-space")
  # A compact grid of 3e8 points is refused before anything of it is
  # copied or expanded: the process does not grow by its 2.4 GB.
  out <- run_child(c(
    child_setup(),
    "hwm <- function() as.numeric(sub('[^0-9]*([0-9]+).*', '\\\\1',",
    "  grep('^VmHWM', readLines('/proc/self/status'), value = TRUE)))",
    "x <- seq(0, 1, length.out = 3e8)",
    "before <- hwm()",
    "r <- tryCatch(.Call('talvo_wl2_lm', x, x, x, c(0, 1), 0L, TRUE,",
    "  c(0, 0, 1, 0), PACKAGE = 'Talvo'), error = function(e) 'refused')",
    "cat(r, 'grew', (hwm() - before) / 1024, 'MB\\n')"))
  expect_match(paste(out, collapse = "\n"), "refused grew [0-9.]+ MB")
  grew <- as.numeric(sub(".*grew ([0-9.]+) MB.*", "\\1",
                         paste(out, collapse = " ")))
  expect_lt(grew, 100)
})

test_that("arrays whose dimensions do not match their length are refused", {
  skip_on_os(c("windows", "mac"))
  # unserialize() of a damaged file gives such arrays back; the batch
  # routine once trusted them (a crash for 1 x 1e8 x 1, a read past the end
  # for 1 x 3 x 1).  In a child process, so that a crash shows.
  out <- run_child(c(
    child_setup(),
    "damage <- function(x, dims) {",
    "  raw <- serialize(x, NULL, xdr = TRUE)",
    "  from <- writeBin(dim(x), raw(), endian = 'big')",
    "  to <- writeBin(as.integer(dims), raw(), endian = 'big')",
    "  for (at in rev(seq_len(length(raw) - length(from) + 1L))) {",
    "    if (all(raw[at:(at + length(from) - 1L)] == from)) {",
    "      raw[at:(at + length(from) - 1L)] <- to",
    "      return(unserialize(raw))",
    "    }",
    "  }",
    "}",
    "x <- seq(0.1, 1, length.out = 10); y <- x / (1 + x)",
    "good <- array(c(0, 1), c(1L, 2L, 1L))",
    "for (dims in list(c(1, 1e8, 1), c(1, 3, 1), c(2, 1, 1))) {",
    "  bad <- damage(good, dims)",
    "  r <- tryCatch(.Call('talvo_wl2_batch', x, rep(1, 10), y, bad,",
    "                      Talvo:::model_spec(k = 2, add_constant = TRUE),",
    "                      NULL, FALSE, PACKAGE = 'Talvo'),",
    "                error = function(e) conditionMessage(e))",
    "  cat(paste(dim(bad), collapse = 'x'), ':', r, '\\n')",
    "}",
    "cat('alive\\n')"))
  out <- paste(out, collapse = "\n")
  expect_match(out, paste("1x100000000x1 : 'starts' has dimensions",
                          "1 x 100000000 x 1 but 2 values"))
  expect_match(out, "1x3x1 : 'starts' has dimensions 1 x 3 x 1 but 2 values")
  expect_match(out, "2x1x1 : ") # dims that fit the length are read as they say
  expect_match(out, "alive")
})

test_that("SIGINT stops a fit, signals R's interrupt and leaves R usable", {
  skip_on_os(c("windows", "mac"))
  skip_on_cran()
  dir <- tempfile()
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  out <- file.path(dir, "out")
  ready <- file.path(dir, "ready")
  writeLines(c(
    child_setup(),
    "calls <- list(",
    # u^power over 2^31 - 1 products at each of four points: about 8 s.
    "  quote(.Call('talvo_wl2_lm', rep(1, 4), rep(1, 4), rep(1, 4), c(20, 0),",
    "              .Machine$integer.max, FALSE, c(0, 0, 1, 0),",
    "              PACKAGE = 'Talvo')),",
    "  quote(.Call('talvo_wl2_fit', rep(1, 4), rep(1, 4), rep(1, 4),",
    "              array(c(20, 0), c(1L, 2L, 1L)),",
    "              Talvo:::spec_update(Talvo:::model_spec(k = 1),",
    "                                  power = .Machine$integer.max,",
    "                                  control = c(0, 0, 1, 0)),",
    "              PACKAGE = 'Talvo')),",
    # 100 terms on 5e4 points without tolerance tests: minutes of work.
    "  quote({x <- seq(0.01, 1.2, length.out = 5e4)",
    "         .Call('talvo_wl2_lm', x, rep(1, 5e4), x / (1 + x),",
    "               seq(-1, 2, length.out = 100), 0L, TRUE,",
    "               c(0, 0, 1e4, 1e4), PACKAGE = 'Talvo')}))",
    "what <- as.integer(commandArgs(TRUE)[3])",
    "r <- tryCatch({",
    "  writeLines('ready', commandArgs(TRUE)[2])",
    "  eval(calls[[what]])",
    "  'finished'",
    "}, interrupt = function(e) 'interrupted')",
    "f <- .Call('talvo_wl2_lm', c(0.1, 0.5, 0.9), c(1, 1, 1),",
    "           c(0.1, 0.4, 0.6),",
    "           0, 0L, FALSE, c(1e-10, 1e-8, 50, 50), PACKAGE = 'Talvo')",
    "writeLines(c(r, is.finite(f$cost)), commandArgs(TRUE)[1])"),
    file.path(dir, "child.R"))
  for (what in 1:3) {
    unlink(c(out, ready))
    pid <- start_child(file.path(dir, "child.R"), c(out, ready, what))
    expect_true(wait_until(function() file.exists(ready), 60))
    sent <- interrupt_after(pid, 1)
    wait_until(function() file.exists(out), 30, every = 0.05)
    elapsed <- as.numeric(Sys.time() - sent, units = "secs")
    Sys.sleep(0.2)
    expect_identical(readLines(out), c("interrupted", "TRUE"))
    # Uninterrupted, each would run for seconds to minutes more.
    expect_lt(elapsed, 10)
  }
})

test_that("the batch fits per-curve grids and weights and gives statistics", {
  set.seed(3)
  grid <- seq(0.02, 1.2, length.out = 50)
  model <- function(x) {
    1.5 * term(x, -0.7) + 0.6 * term(x, 2.2) + 0.1
  }
  # Resampled grids (as a case bootstrap draws them), per-curve model
  # weights (the model is the weight times the terms) and statistical
  # weights.
  gx <- sapply(1:3, function(i) sort(sample(grid, 50, replace = TRUE)))
  gy <- model(gx) + rnorm(150, sd = 0.01)
  gw <- matrix(runif(150, 0.5, 2), 50, 3)
  gy <- gy * gw
  sw <- matrix(runif(150, 0.5, 2), 50, 3)
  start <- array(c(-0.5, 2), c(1L, 2L, 1L))
  spec <- spec_for(2, 0L, TRUE, wl2_control())
  b <- .Call("talvo_wl2_batch", gx, gw, gy, start, spec, sw, TRUE,
             PACKAGE = "Talvo")
  for (i in 1:3) {
    f <- wl2_lm(gx[, i], gw[, i], gy[, i], c(-0.5, 2), add_constant = TRUE,
                weights = sw[, i])
    expect_identical(b$theta[i, ], f$theta)
    expect_identical(b$c[i, ], f$c)
    expect_identical(b$cost[i], f$cost)
    expect_identical(b$nobs[i], nobs(f))
    wald <- sqrt(diag(vcov(f)))
    expect_identical(b$estimated[i], sum(!is.na(wald)))
    expect_true(b$identified[i])
    # Times sigma, the unscaled errors are wl2_lm's (the batch's in theta's
    # then the coefficients' raw order).
    df <- b$nobs[i] - b$estimated[i]
    se <- sqrt(2 * b$cost[i] / df * b$var_unscaled[i, ])
    expect_equal(sort(se), sort(unname(wald)), tolerance = 1e-10)
  }
  # A grid matrix must describe its values and hold one grid per curve.
  expect_error(.Call("talvo_wl2_batch", gx[, 1:2], gw, gy, start, spec,
                     NULL, FALSE, PACKAGE = "Talvo"),
               "'grid' has 2 columns")
  expect_error(.Call("talvo_wl2_batch", grid, gw, gy, start, spec, sw[1:7],
                     FALSE, PACKAGE = "Talvo"),
               "'weights' has 7 values")
})
