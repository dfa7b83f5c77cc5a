# wl2_lm_many() on a real Slurm cluster through future.batchtools, with the
# package's template.  tools/test.sh starts a one-node cluster with
# tools/slurm.sh and sets SLURM_CONF; elsewhere these tests are skipped.

skip_without_slurm <- function() {
  skip_on_cran()
  skip_if_not_installed("future.batchtools")
  skip_if(!nzchar(Sys.getenv("SLURM_CONF")) || !nzchar(Sys.which("sinfo")),
          "no Slurm cluster (SLURM_CONF unset)")
}

# Runs `code` on a batchtools_slurm plan with `template`, the jobs finding
# Talvo through R_LIBS and batchtools finding them through USER, each
# future's registry in a temporary folder.
on_slurm <- function(template, code, ...) {
  old_user <- Sys.getenv("USER", unset = NA)
  if (!nzchar(Sys.getenv("USER"))) {
    Sys.setenv(USER = system2("id", "-un", stdout = TRUE))
  }
  cache <- tempfile("future-cache")
  old_opts <- options(future.cache.path = cache)
  on.exit({
    options(old_opts)
    if (is.na(old_user)) Sys.unsetenv("USER") else Sys.setenv(USER = old_user)
    unlink(cache, recursive = TRUE)
  })
  local_plan(future.batchtools::batchtools_slurm, template = template, ...)
  code
}

slurm_curves <- function() {
  set.seed(5)
  x <- seq(0.01, 1.2, length.out = 60)
  y <- vapply(1:200, function(i) {
    runif(1, 0.5, 2) * x / (1 + x * (exp(-0.5) - 1)) + runif(1, 0, 0.1) +
      rnorm(60, sd = 0.01)
  }, numeric(60))
  y[5, 120] <- NaN
  list(x = x, w = 1 + 0.5 * x, y = y)
}

package_template <- function() {
  system.file("templates", "slurm.tmpl", package = "Talvo")
}

test_that("the blocks run as Slurm jobs and give the sequential bits", {
  skip_without_slurm()
  d <- slurm_curves()
  fit <- function(...) {
    r <- wl2_lm_many(d$x, d$w, d$y, rbind(c(0, 1), c(-1, 2)),
                     add_constant = TRUE, ...)
    r$call <- NULL
    r
  }
  alone <- fit()
  on_slurm(package_template(), {
    # batchtools_slurm says 100 workers; the cluster has the processors
    # of one node, and the blocks are one job per processor.
    info <- plan_info()
    expect_identical(info$kind, "scheduler")
    expect_lte(info$slots, parallel::detectCores())
    many <- fit()
    expect_equal(many$block_size, ceiling(200 / info$slots))
    expect_identical(many$stop_code[120], "non_finite_data")
    many$block_size <- alone$block_size <- NULL
    expect_identical(many, alone)
  })
})

test_that("a failed job is sent again, and a block failing twice is kept", {
  skip_without_slurm()
  d <- slurm_curves()
  # A template whose first two jobs fail before R starts, as a job killed
  # by the scheduler or a node that went down: each job claims a token
  # while there is one, and fails if it got one.
  tokens <- tempfile("tokens")
  claimed <- tempfile("claimed")
  dir.create(tokens)
  dir.create(claimed)
  on.exit(unlink(c(tokens, claimed), recursive = TRUE))
  template <- readLines(package_template())
  at <- grep("^Rscript", template)
  template <- c(template[seq_len(at - 1L)],
                sprintf('for t in %s/*; do mv "$t" %s/ && exit 1; done',
                        tokens, claimed),
                template[at:length(template)])
  file <- tempfile(fileext = ".tmpl")
  writeLines(template, file)
  fit <- function(...) {
    wl2_lm_many(d$x, d$w, d$y, c(0, 1), block_size = 80, ...)
  }
  alone <- fit()
  on_slurm(file, workers = 1, {
    # One token: the first job fails, its block is sent again and fits.
    file.create(file.path(tokens, "1"))
    many <- fit()
    many$call <- alone$call
    expect_identical(many, alone)
    # Two tokens: the first block fails twice; the warning names its
    # curves, which are marked, and every other curve is kept.
    file.create(file.path(tokens, c("2", "3")))
    expect_warning(many <- fit(),
                   "80 of 200 curves were not fitted.*curves 1-80;")
  })
  failed <- 1:80
  expect_identical(many$failed$curve, failed)
  expect_identical(many$n_failed, 80L)
  expect_true(all(many$stop_code[failed] == "worker_failed"))
  expect_match(many$stop_message[1], "expired")
  expect_true(all(is.na(many$theta[failed, ])) && !any(many$converged[failed]))
  for (f in c("theta", "c", "start_costs")) {
    expect_identical(many[[f]][-failed, ], alone[[f]][-failed, ])
  }
  expect_identical(many$cost[-failed], alone$cost[-failed])
  expect_output(print(many), "Failed: 80 \\(the worker failed: ")
})
