test_that("fits over a PSOCK cluster of two workers equal serial fits", {
  skip_if_not_installed("parallel")
  set.seed(3)
  x <- seq(0.02, 1.2, length.out = 100)
  w <- rep(1, 100)
  curves <- lapply(1:6, function(i) {
    i * x / (1 + x * (exp(i / 3) - 1)) + 0.1 + rnorm(100, sd = 0.01)
  })
  # parLapply() takes x itself, so the data travel under other names.
  fit_one <- function(y, grid, weight) {
    Talvo::wl2_lm(grid, weight, y, Talvo::wl2_starts(2, n = 3),
                  add_constant = TRUE)
  }
  cl <- parallel::makeCluster(2, type = "PSOCK")
  on.exit(parallel::stopCluster(cl))
  pids <- unlist(parallel::clusterCall(cl, Sys.getpid))
  expect_length(unique(pids), 2)
  expect_false(Sys.getpid() %in% pids)
  par <- parallel::parLapply(cl, curves, fit_one, grid = x, weight = w)
  ser <- lapply(curves, fit_one, grid = x, weight = w)
  expect_identical(par, ser)
})

test_that("a multi-start fit on two future workers equals the sequential one", {
  skip_on_cran()
  skip_if_not_installed("future")
  local_plan(future::sequential)
  x <- seq(0.02, 1.2, length.out = 80)
  y <- 2 * x / (1 + x * (exp(-0.4) - 1)) + 0.5 * x / (1 + x * (exp(2) - 1))
  starts <- wl2_starts(2, n = 5)
  ser <- wl2_lm(x, rep(1, 80), y, starts, add_constant = TRUE)
  future::plan(future::multisession, workers = 2)
  par <- wl2_lm(x, rep(1, 80), y, starts, add_constant = TRUE)
  expect_identical(par[names(par) != "call"], ser[names(ser) != "call"])
})
