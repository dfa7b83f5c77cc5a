# wl2_lm_many(): every curve as wl2_lm fits it alone, whatever the layout
# of the starts, the blocks or the future plan.

# Curves of two terms and a constant on a grid that keeps every pole away,
# each with its own rates, sizes and noise.
many_curves <- function(n_curves, n = 60, seed = 11) {
  set.seed(seed)
  x <- seq(0.01, 1.2, length.out = n)
  term <- function(b) x / (1 + x * (b - 1))
  y <- vapply(seq_len(n_curves), function(i) {
    runif(1, 0.5, 2) * term(exp(runif(1, -1, 0))) +
      runif(1, 0.1, 0.6) * term(exp(runif(1, 1, 3))) + runif(1, 0, 0.1) +
      rnorm(n, sd = 0.01)
  }, numeric(n))
  list(x = x, w = 1 + 0.5 * x, y = y)
}

# What the batch must reproduce for curve i: wl2_lm on it alone.
expect_single_fits <- function(many, d, starts_of, power, add_constant, ctl) {
  fields <- c("cost", "best_start", "iterations", "evaluations",
              "stop_code", "converged")
  for (i in seq_len(ncol(d$y))) {
    fit <- suppressWarnings(wl2_lm(d$x, d$w, d$y[, i], starts_of(i), power,
                                   add_constant, ctl))
    expect_identical(unname(many$theta[i, ]), fit$theta)
    expect_identical(unname(many$c[i, ]), fit$c)
    for (f in fields) expect_identical(many[[f]][i], fit[[f]])
    expect_identical(many$start_costs[i, ], fit$start_costs)
  }
}

test_that("each curve is fitted as wl2_lm fits it alone, in every layout", {
  d <- many_curves(9)
  ctl <- wl2_control()
  shared <- rbind(c(0, 1), c(-1, 2), c(0.5, 0.5))
  set.seed(3)
  per_curve <- array(runif(9 * 2 * 3, -1, 2), c(9, 2, 3))
  cases <- list(
    list(theta0 = c(0, 1), per = FALSE, starts = function(i) c(0, 1)),
    list(theta0 = shared, per = FALSE, starts = function(i) shared),
    list(theta0 = per_curve[, , 1], per = TRUE,
         starts = function(i) per_curve[i, , 1]),
    list(theta0 = per_curve, per = TRUE,
         starts = function(i) t(per_curve[i, , ])))
  for (case in cases) {
    for (ac in c(TRUE, FALSE)) {
      # Blocks of 4 curves: the last is short, and three calls are made.
      many <- wl2_lm_many(d$x, d$w, d$y, case$theta0, add_constant = ac,
                          control = ctl, per_curve = case$per,
                          block_size = 4)
      expect_single_fits(many, d, case$starts, 0L, ac, ctl)
    }
  }
  # With a shape factor, and wl2_curve() giving the very wl2_lm fit.
  theta0 <- rbind(c(0.3, -0.5, 1.5), c(1, 0, 2))
  many <- wl2_lm_many(d$x, d$w, d$y, theta0, power = 2L, add_constant = TRUE)
  expect_single_fits(many, d, function(i) theta0, 2L, TRUE, ctl)
  fit <- suppressWarnings(wl2_curve(many, 5))
  alone <- suppressWarnings(wl2_lm(d$x, d$w, d$y[, 5], theta0, 2L, TRUE))
  fit$call <- alone$call <- NULL
  expect_identical(fit, alone)
})

test_that("the lowest cost wins, the first on a tie, NaN only if all are", {
  d <- many_curves(3)
  ctl <- wl2_control()
  batch <- function(starts) {
    layout <- array(t(starts), c(1L, 3L, nrow(starts)))
    .Call("talvo_wl2_batch", d$x, d$w, d$y, layout,
          spec_for(2, 2L, TRUE, ctl), NULL, FALSE, PACKAGE = "Talvo")
  }
  good <- c(0.3, -0.5, 1.5)
  # A NaN logit spoils every rational column, so that start's cost is NaN.
  spoilt <- c(NaN, -0.5, 1.5)
  cases <- list(
    list(starts = rbind(spoilt, good, good), best = 2L),
    list(starts = rbind(good, spoilt), best = 1L),
    list(starts = rbind(spoilt, spoilt), best = 1L))
  for (case in cases) {
    r <- batch(case$starts)
    expect_identical(r$best_start, rep(case$best, 3L))
    for (i in 1:3) {
      single <- .Call("talvo_wl2_fit", d$x, d$w, d$y[, i],
                      one_start(case$starts[case$best, ]),
                      spec_for(2, 2L, TRUE, ctl), PACKAGE = "Talvo")
      expect_identical(r$theta[i, ], single$theta)
      expect_identical(r$cost[i], single$cost)
      expect_identical(r$c[i, ], single$c)
    }
  }
})

test_that("a curve with a non-finite value is skipped with its reason", {
  d <- many_curves(6)
  y <- d$y
  y[4, 2] <- NA
  y[10, 5] <- -Inf
  y[1, 6] <- NaN
  many <- wl2_lm_many(d$x, d$w, y, c(0, 1), add_constant = TRUE)
  clean <- wl2_lm_many(d$x, d$w, d$y[, c(1, 3, 4)], c(0, 1),
                       add_constant = TRUE)
  expect_identical(many$n_skipped, 3L)
  expect_identical(many$skipped$curve, c(2L, 5L, 6L))
  expect_identical(many$skipped$reason,
                   c("non-finite data: point 4 is NA",
                     "non-finite data: point 10 is -Inf",
                     "non-finite data: point 1 is NaN"))
  bad <- c(2, 5, 6)
  expect_true(all(is.na(many$theta[bad, ])) && all(is.na(many$c[bad, ])))
  expect_true(all(is.na(many$cost[bad])) && !any(many$converged[bad]))
  expect_identical(many$stop_code[bad], rep("non_finite_data", 3))
  for (f in c("theta", "c", "start_costs")) {
    expect_identical(many[[f]][-bad, , drop = FALSE], clean[[f]])
  }
  expect_identical(many$cost[-bad], clean$cost)
  expect_error(wl2_curve(many, 5),
               "curve 5 was not fitted \\(non-finite data: point 10 is -Inf")
  expect_output(print(many),
                "Skipped: 3 \\(curve 2: non-finite data: point 4 is NA, ...\\)")
})

test_that("shared arguments are checked up front, naming the argument", {
  d <- many_curves(3)
  call <- function(...) {
    args <- modifyList(list(grid = d$x, weight = d$w, targets = d$y,
                            theta0 = c(0, 1)), list(...))
    do.call(wl2_lm_many, args)
  }
  w_na <- d$w
  w_na[3] <- NA
  cases <- list(
    list(list(grid = "a"), "'grid' must be a non-empty numeric"),
    list(list(weight = d$w[-1]), "'weight' has 59 values"),
    list(list(weight = w_na),
         "'weight' must hold only finite values, but element 3 is NA"),
    list(list(targets = d$y[-1, ]), "'targets' has 59 rows but 'grid' has 60"),
    list(list(targets = letters), "'targets' must be a numeric matrix"),
    list(list(targets = d$y[, 0]), "'targets' has no curves"),
    list(list(targets = array(0, c(60, 2, 2))),
         "'targets' must be a numeric matrix"),
    list(list(theta0 = 1, power = 2L), "'theta0' is too short for power = 2"),
    list(list(theta0 = c(0, NA)), "'theta0' must hold only finite values"),
    list(list(power = 1.5), "'power' must be a single whole number"),
    list(list(add_constant = NA),
         "'add_constant' must be a single TRUE or FALSE"),
    list(list(control = 1:3), "'control' must be a numeric vector of 4"),
    list(list(per_curve = TRUE),
         "with per_curve = TRUE, 'theta0' must be a numeric matrix"),
    list(list(per_curve = TRUE, theta0 = matrix(0, 2, 2)),
         "needs one row per curve \\(3\\), but it has 2"),
    list(list(per_curve = TRUE, theta0 = array(0, c(3, 2, 0))),
         "'theta0' holds no starts"),
    list(list(block_size = 0), "'block_size' must be a single whole number"))
  for (case in cases) {
    expect_error(do.call(call, case[[1L]]), case[[2L]])
  }
  many <- wl2_lm_many(d$x, d$w, d$y, c(0, 1))
  expect_error(wl2_curve(many, 4),
               "'i' must be one curve: a whole number from 1 to 3")
})

test_that("the result reads as a table, a tidy frame and coefficients", {
  d <- many_curves(4)
  colnames(d$y) <- c("a", "b", "c", "d")
  many <- wl2_lm_many(d$x, d$w, d$y, c(0.2, 0, 1), power = 1L,
                      add_constant = TRUE)
  df <- as.data.frame(many)
  expect_identical(names(df), c("curve", "logit_shape", "lograte1",
                                "lograte2", "term1", "term2", "constant",
                                "cost", "best_start", "iterations",
                                "evaluations", "stop_code", "converged",
                                "pole", "clamped"))
  expect_identical(df$curve, colnames(d$y))
  expect_identical(df$term2, unname(coef(many)[, "term2"]))
  expect_identical(dim(coef(many)), c(4L, 6L))
  expect_identical(wl2_linear_coef(many), coef(many)[, 4:6])
  td <- tidy(many)
  expect_identical(nrow(td), 4L * 6L)
  expect_identical(td$estimate[td$curve == "c" & td$term == "lograte2"],
                   unname(coef(many)["c", "lograte2"]))
  fit <- suppressWarnings(wl2_curve(many, "c"))
  expect_identical(fit$theta, unname(many$theta["c", ]))
  expect_identical(coef(fit), coef(many)["c", ])
  expect_output(print(many),
                paste("4 curves of 60 points, 2 rational terms and a",
                      "constant, shape power 1"))
})

test_that("every plan gives the same bits and signals progress", {
  skip_on_cran()
  skip_if_not_installed("future")
  local_plan(future::sequential)
  d <- many_curves(40)
  d$y[3, 17] <- NaN
  starts <- rbind(c(0, 1), c(-1, 2))
  run <- function() {
    steps <- 0
    r <- withCallingHandlers(
      wl2_lm_many(d$x, d$w, d$y, starts, add_constant = TRUE,
                  block_size = 7),
      progression = function(p) {
        if (identical(p$type, "update")) steps <<- steps + p$amount
      })
    r$call <- NULL
    list(result = r, steps = steps)
  }
  plans <- list(
    sequential = list(future::sequential),
    multisession = list(future::multisession, workers = 2),
    cluster = list(future::cluster, workers = rep("localhost", 2)))
  runs <- lapply(plans, function(plan) {
    do.call(future::plan, plan)
    run()
  })
  for (name in names(runs)) {
    expect_identical(runs[[name]]$result, runs$sequential$result)
    expect_identical(runs[[name]]$steps, 40)
  }
})

test_that("the batch routine refuses malformed arguments with an R error", {
  d <- many_curves(2)
  ctl <- wl2_control()
  one <- array(c(0, 1), c(1L, 2L, 1L))
  batch <- function(targets = d$y, starts = one, grid = d$x) {
    .Call("talvo_wl2_batch", grid, d$w, targets, starts,
          spec_for(2, 0L, TRUE, ctl), NULL, FALSE, PACKAGE = "Talvo")
  }
  cases <- list(
    list(list(starts = c(0, 1)), "'starts' must be a 3-dimensional array"),
    list(list(starts = array(0, c(1L, 2L, 0L))), "'starts' holds no start"),
    list(list(starts = array(0, c(3L, 2L, 1L))),
         "'starts' has 3 rows; it needs 1 \\(shared\\) or one per curve"),
    list(list(starts = array(0L, c(1L, 2L, 1L))), "'starts' must be a double"),
    list(list(starts = array(0, c(1L, 3L, 1L))),
         "'starts' has 3 values, but the specification's model has 2"),
    list(list(targets = d$y[-1, ]), "not a multiple of the 60 grid points"),
    list(list(targets = 1:120), "'targets' must be a double"),
    list(list(grid = numeric(0)), "'grid' is empty"))
  for (case in cases) {
    expect_error(do.call(batch, case[[1L]]), case[[2L]])
  }
  # Per-curve starts: row i belongs to curve i.
  starts <- array(c(0, -1, 1, 2), c(2L, 2L, 1L))
  r <- batch(starts = starts)
  single <- .Call("talvo_wl2_fit", d$x, d$w, d$y[, 2], one_start(c(-1, 2)),
                  spec_for(2, 0L, TRUE, ctl), PACKAGE = "Talvo")
  expect_identical(r$theta[2, ], single$theta)
})

# Runs `code` with a plan of two multisession workers whose libraries are
# this session's, and the plan it found afterwards.
with_two_workers <- function(code) {
  local_plan(future::multisession, workers = 2)
  code
}

# The process ids of the plan's two workers: two futures that overlap in
# time land on both.
worker_pids <- function() {
  fs <- lapply(1:2, function(i) {
    future::future({
      Sys.sleep(0.5)
      Sys.getpid()
    })
  })
  vapply(fs, future::value, 0L)
}

test_that("a worker killed in the middle costs only its block", {
  skip_on_cran()
  skip_on_os("windows")
  d <- many_curves(60)
  d$y[2, 31] <- NA
  fit <- function() {
    wl2_lm_many(d$x, d$w, d$y, c(0, 1), add_constant = TRUE, block_size = 6)
  }
  alone <- fit()
  with_two_workers({
    pids <- worker_pids()
    expect_length(unique(pids), 2L)
    # The first block in kills a worker while others are in flight.
    killed <- FALSE
    many <- withCallingHandlers(fit(), progression = function(p) {
      if (!killed && identical(p$type, "update")) {
        killed <<- TRUE
        tools::pskill(pids[1L], tools::SIGKILL)
      }
    })
    expect_true(killed)
    many$call <- alone$call <- NULL
    expect_identical(many, alone)
    # The plan was restarted: new workers, and it works.
    expect_length(intersect(worker_pids(), pids), 0L)
    again <- fit()
    again$call <- NULL
    expect_identical(again, alone)
  })
})

test_that("Ctrl-C stops the fitting and leaves a working session", {
  skip_on_cran()
  skip_on_os("windows")
  skip_if(!nzchar(Sys.which("setsid")))
  # On one process, SIGINT to that process; on two workers, to the whole
  # process group, as a terminal's Ctrl-C reaches a command and the
  # workers it started.  Either way the next call on the same plan works.
  cases <- list(
    list(plan = "future::plan(future::sequential)", group = FALSE),
    list(plan = "future::plan(future::multisession, workers = 2)",
         group = TRUE))
  for (case in cases) {
    dir <- tempfile("many-interrupt")
    dir.create(dir)
    script <- file.path(dir, "run.R")
    out <- file.path(dir, "out.txt")
    writeLines(c(
      child_setup(), case$plan,
      "n <- 100; N <- 200000",
      "x <- seq(0.01, 1.2, length.out = n)",
      "y <- x / (1 + x * (exp(-0.5) - 1))",
      "Y <- matrix(y + sin(seq_len(n)) / 100, n, N)",
      "w <- 1 + 0 * x",
      "invisible(wl2_lm_many(x, w, Y[, 1:4], c(0, 1)))",
      "cat('ready\\n')",
      "r <- tryCatch(wl2_lm_many(x, w, Y, c(0, 1), block_size = 2000),",
      "              interrupt = function(e) 'interrupted')",
      "cat(if (is.character(r)) r else 'finished', '\\n')",
      "r <- wl2_lm_many(x, w, Y[, 1:40], c(0, 1), block_size = 10)",
      "cat('after', sum(r$converged), '\\n')"),
      script)
    # Its own process group, as a terminal gives a command.
    cmd <- paste("setsid", shQuote(file.path(R.home("bin"), "Rscript")),
                 shQuote(script), ">", shQuote(out), "2>&1 & echo $!")
    pid <- as.integer(system2("sh", c("-c", shQuote(cmd)), stdout = TRUE))
    target <- if (case$group) paste0("-", pid) else pid
    expect_true(wait_until(function() output_has(out, "ready"), 60))
    Sys.sleep(1.5)
    system2("kill", c("-INT", target))
    expect_true(wait_until(function() output_has(out, "after"), 60))
    system2("kill", c("-KILL", paste0("-", pid)), stderr = FALSE)
    lines <- readLines(out)
    expect_identical(lines[lines != ""],
                     c("ready", "interrupted ", "after 40 "))
    unlink(dir, recursive = TRUE)
  }
})

test_that("the long form plans the matrix form's blocks and fits the same", {
  d <- many_curves(300, n = 40)
  long <- data.frame(id = rep(seq_len(300), each = 40), x = d$x,
                     w = d$w, y = as.vector(d$y))
  starts <- rbind(c(0, 1), c(-1, 2))
  wide <- many_job(list(grid = d$x, weight = d$w, targets = d$y), starts,
                   model_spec(k = 2, add_constant = TRUE), NULL, TRUE, NULL)
  rows <- list(target = long$y, grid = long$x, weight = long$w)
  model <- list(theta0 = starts, power = 0L, add_constant = TRUE,
                control = wl2_control(), family = "rational")
  narrow <- long_job(list(rows = rows, id = long$id), model, FALSE, TRUE,
                     NULL)
  plans <- list(list(kind = "here", slots = 1, cost = 0),
                list(kind = "workers", slots = 2, cost = 0.05),
                list(kind = "scheduler", slots = 8, cost = 5))
  for (info in plans) {
    expect_identical(batch_plan(narrow, info), batch_plan(wide, info))
  }
  expect_identical(nrow(batch_plan(wide, plans[[2L]])), 2L)
  a <- wl2_lm_many(d$x, d$w, d$y, starts, add_constant = TRUE)
  b <- wl2_lm_many(y ~ x | id, data = long, weight = w, theta0 = starts,
                   add_constant = TRUE)
  for (f in c("theta", "c", "cost", "start_costs", "std.error", "sigma",
              "block_size")) {
    expect_identical(unname(b[[f]]), unname(a[[f]]), label = f)
  }
  # Both forms carry every field by name (the matrix form's long rows
  # are NULL, not an element named NA).
  expect_identical(setdiff(names(b), "na.action"), names(a))
  # Curves of two lengths, interleaved: no block mixes them, and each
  # curve is still its own fit, in the order of the ids.
  short <- long[!(long$id %% 2 == 0 & long$x > 1), ]
  cut <- long_job(list(rows = list(target = short$y, grid = short$x,
                                   weight = short$w), id = short$id),
                  model, FALSE, TRUE, NULL)
  bounds <- batch_plan(cut, plans[[1L]], block_size = 100)
  sizes <- cut$record$long$n[cut$ids]
  expect_gt(nrow(bounds), 3L)
  for (k in seq_len(nrow(bounds))) {
    expect_length(unique(sizes[bounds[k, 1L]:bounds[k, 2L]]), 1L)
  }
  mixed <- wl2_lm_many(y ~ x | id, data = short, weight = w, theta0 = starts,
                       add_constant = TRUE, block_size = 100)
  for (i in c(1, 2, 299, 300)) {
    rows <- short[short$id == i, ]
    fit <- wl2_lm(rows$x, rows$w, rows$y, starts, add_constant = TRUE)
    expect_identical(unname(mixed$theta[i, ]), fit$theta)
    expect_identical(mixed$cost[i], fit$cost)
  }
})

test_that("a failing plan is told in short; no finished block is lost", {
  skip_on_cran()
  skip_on_os("windows")
  d <- many_curves(40)
  fit <- function() {
    wl2_lm_many(d$x, d$w, d$y, c(0, 1), add_constant = TRUE, block_size = 5)
  }
  alone <- fit()
  real_work <- batch_curves
  flag <- tempfile()
  cases <- list(
    # A forked worker killed in its block: the block is sent again, and
    # parallel's "did not deliver a result" is not passed on.
    multicore = list(
      skip = !future::supportsMulticore(),
      setup = function(env) {
        future::plan(future::multicore, workers = 2)
        local_replacement("batch_curves", function(data, args) {
          if (file.create(flag) && !file.exists(paste0(flag, "-done"))) {
            file.create(paste0(flag, "-done"))
            tools::pskill(Sys.getpid(), tools::SIGKILL)
          }
          real_work(data, args)
        }, env = env)
        fit
      },
      warning = NA),
    # A worker of a multisession plan killed, and the plan's new workers
    # failing to start: the rest runs here.
    restart = list(
      skip = FALSE,
      setup = function(env) {
        future::plan(future::multisession, workers = 2)
        pids <- worker_pids()
        local_replacement("plan_restart", function(workers = NULL) {
          stop("Cluster setup failed. 2 of 2 workers failed to connect.")
        }, env = env)
        killed <- FALSE
        function() {
          withCallingHandlers(fit(), progression = function(p) {
            if (!killed && identical(p$type, "update")) {
              killed <<- TRUE
              tools::pskill(pids[1L], tools::SIGKILL)
            }
          })
        }
      },
      warning = paste0("could not be restarted after a worker died \\(",
                       "Cluster setup failed\\. 2 of 2 workers failed to ",
                       "connect\\.\\); the remaining blocks ran in this ",
                       "process")))
  for (name in names(cases)) {
    case <- cases[[name]]
    if (case$skip) next
    local({
      local_plan(future::sequential)
      run <- case$setup(environment())
      if (is.na(case$warning)) {
        expect_no_warning(many <- run())
      } else {
        expect_warning(many <- run(), case$warning)
      }
      if (name == "multicore") {
        expect_true(file.exists(paste0(flag, "-done")))
      }
      expect_identical(many[names(many) != "call"],
                       alone[names(alone) != "call"], label = name)
    })
  }
})

test_that("a scheduler that refuses every job: no curve was fitted", {
  d <- many_curves(12)
  local_replacement("plan_info", function() {
    list(kind = "scheduler", slots = 2, cost = 0)
  })
  local_replacement("batch_launch", function(job, bound, kind) {
    structure(class = c("FutureError", "error", "condition"),
              list(message = paste0(
                "Failed to submit BatchtoolsSlurmFuture (wl2_lm_many-1-6). ",
                "The reason was: sbatch: error: invalid partition specified",
                "\nTROUBLESHOOTING INFORMATION: ..."), call = NULL),
              submission = TRUE)
  })
  expect_warning(
    many <- wl2_lm_many(d$x, d$w, d$y, c(0, 1)),
    paste0("^no curve was fitted: every block of the 12 curves failed ",
           "twice on the plan \\(the scheduler refused the job \\(its ",
           "submission failed\\): sbatch: error: invalid partition ",
           "specified\\)"))
  expect_identical(many$stop_message,
                   rep(paste0("the scheduler refused the job (its submission ",
                              "failed): sbatch: error: invalid partition ",
                              "specified"), 12))
  expect_identical(many$n_failed, 12L)
})

test_that("long data: na.action decides what a missing value does", {
  d <- many_curves(2)
  long <- data.frame(id = rep(c("a", "b"), each = 60), x = d$x,
                     y = as.vector(d$y))
  long$y[65] <- NA
  long$x[7] <- NaN
  fit_rows <- function(rows) {
    wl2_lm(rows$x, rep(1, nrow(rows)), rows$y, c(0, 1), add_constant = TRUE)
  }
  cases <- list(
    list(action = na.omit, kept = c(59L, 59L), class = "omit"),
    list(action = "na.exclude", kept = c(59L, 59L), class = "exclude"),
    list(action = na.fail, error = "missing values in object"),
    list(action = na.pass, error = "'grid' must hold only finite values"),
    list(action = 1, error = "'na.action' must be a function"))
  for (case in cases) {
    call <- function() {
      wl2_lm_many(y ~ x | id, data = long, theta0 = c(0, 1),
                  add_constant = TRUE, na.action = case$action)
    }
    if (!is.null(case$error)) {
      expect_error(call(), case$error)
      next
    }
    many <- call()
    expect_identical(many$long$n, case$kept)
    expect_identical(class(many$na.action), case$class)
    expect_identical(as.integer(many$na.action), c(7L, 65L))
    for (i in 1:2) {
      rows <- na.omit(long[long$id == c("a", "b")[i], ])
      expect_identical(unname(many$theta[i, ]), fit_rows(rows)$theta)
    }
  }
  # With na.pass a missing target skips its curve, as in a matrix.
  long$x[7] <- d$x[7]
  many <- wl2_lm_many(y ~ x | id, data = long, theta0 = c(0, 1),
                      na.action = na.pass)
  expect_identical(many$skipped$curve, "b")
  expect_error(wl2_lm_many(d$x, d$w, d$y, c(0, 1), na.action = na.omit),
               "'na.action' applies to a formula")
})

test_that("a curve whose cost is not finite says why", {
  # The start's pole x = 1/(1 - 0.5) = 2 sits on a grid point.
  g <- c(0.5, 1, 1.5, 2, 2.5)
  many <- wl2_lm_many(g, rep(1, 5), cbind(g, 2 * g), log(0.5))
  expect_identical(many$cost, c(NaN, NaN))
  expect_match(many$stop_message,
               paste0("^the cost is NaN: a grid point sits on a term's pole ",
                      ".*\\(the search ended: no step lowers the cost"))
})
