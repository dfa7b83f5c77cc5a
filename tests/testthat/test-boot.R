# wl2_boot(): resamples of a fit refitted on the batch engine.

boot_fit <- function(n = 40, weights = NULL) {
  set.seed(8)
  x <- seq(0.02, 1.2, length.out = n)
  y <- term(x, -0.5) + 5 * term(x, 2) + 0.01 + rnorm(n, sd = 0.03)
  wl2_lm(x, rep(1, n), y, c(-0.3, 1.5), add_constant = TRUE,
         weights = weights)
}

test_that("each replicate is wl2_lm on its resample, from the fit", {
  sw <- rep(c(1, 2, 0.5, 0), 10)
  for (type in c("residual", "wild", "case")) {
    fit <- boot_fit(weights = sw)
    b <- wl2_boot(fit, R = 4, type = type, seed = 5)
    # The draws, made again from the seed as wl2_boot documents them.
    set.seed(5)
    use <- which(sw != 0)
    k <- length(use)
    e <- sqrt(sw[use]) * residuals(fit)[use] / sqrt(1 - hatvalues(fit)[use])
    for (r in 1:4) {
      if (r == 1) {
        draws <- switch(type,
                        residual = matrix(sample.int(k, 4 * k, TRUE), k),
                        wild = matrix(sample(c(-1L, 1L), 4 * k, TRUE), k),
                        # Only points of nonzero weight are drawn.
                        case = matrix(use[sample.int(k, 4 * k, TRUE)], k))
      }
      y <- fit$target
      g <- fit$grid
      w <- sw
      if (type == "case") {
        y <- y[draws[, r]]
        g <- g[draws[, r]]
        w <- w[draws[, r]]
      } else {
        noise <- if (type == "wild") e * draws[, r] else
          (e - mean(e))[draws[, r]]
        y[use] <- fitted(fit)[use] + noise / sqrt(sw[use])
      }
      ref <- wl2_lm(g, rep(1, length(g)), y, fit$theta, add_constant = TRUE,
                    weights = w)
      expect_identical(b$t[r, ], coef(ref), label = paste(type, r))
    }
  }
})

test_that("a seed gives the same replicates on any plan and block size", {
  fit <- boot_fit()
  before <- runif(1)
  set.seed(3)
  b <- wl2_boot(fit, R = 60, type = "case", seed = 11)
  # The session's own stream is left alone.
  expect_identical(runif(1), {
    set.seed(3)
    runif(1)
  })
  expect_identical(wl2_boot(fit, R = 60, type = "case", seed = 11,
                            block_size = 7)$t, b$t)
  skip_on_cran()
  local_plan(future::multisession, workers = 2)
  expect_identical(wl2_boot(fit, R = 60, type = "case", seed = 11,
                            block_size = 13)$t, b$t)
  expect_false(identical(wl2_boot(fit, R = 60, type = "case", seed = 12)$t,
                         b$t))
  expect_true(is.numeric(before))
})

test_that("percentile and BCa intervals from the replicates and jackknife", {
  fit <- boot_fit(n = 30)
  b <- wl2_boot(fit, R = 400, seed = 2)
  expect_identical(colnames(b$t), names(coef(fit)))
  ci <- confint(b, level = 0.9)
  expect_identical(attr(ci, "method"), "perc")
  expect_equal(ci[, 1:2], t(apply(b$t, 2, function(v) {
    quantile(v, c(0.05, 0.95), type = 6, names = FALSE, na.rm = TRUE)
  })), ignore_attr = TRUE)
  # The jackknife: the fit without each point, as wl2_lm gives it.
  for (i in c(1, 17)) {
    w <- rep(1, 30)
    w[i] <- 0
    drop <- wl2_lm(fit$grid, fit$weight, fit$target, fit$theta,
                   add_constant = TRUE, weights = w)
    expect_identical(b$jack[i, ], coef(drop))
  }
  p <- "term2"
  z0 <- qnorm(mean(b$t[, p] < coef(fit)[[p]]))
  u <- mean(b$jack[, p]) - b$jack[, p]
  a <- sum(u^3) / (6 * sum(u^2)^1.5)
  z <- qnorm(c(0.05, 0.95))
  probs <- pnorm(z0 + (z0 + z) / (1 - a * (z0 + z)))
  bca <- confint(b, p, level = 0.9, type = "bca")
  expect_equal(unname(bca[1, ]), quantile(b$t[, p], probs, type = 6,
                                          names = FALSE))
  rates <- confint(b, c("rate1", "lograte1"), type = "bca")
  expect_equal(rates["rate1", ], exp(rates["lograte1", ]))
  # The constant, at its bound in most replicates, has too few below the
  # estimate for BCa's corrected levels.
  expect_warning(td <- tidy(b, conf.method = "bca", conf.level = 0.9),
                 "extreme order statistics .* interval of constant:")
  expect_identical(td$conf.method, rep("bca", 5))
  expect_identical(td$conf.low[4], bca[1, 1])
  expect_equal(td$std.error, unname(apply(b$t, 2, sd)))
  long <- as.data.frame(b)
  expect_identical(dim(long), c(2000L, 3L))
  expect_identical(long$value[long$term == p], unname(b$t[, p]))
  expect_output(print(b), "400 residual resamples \\(seed 2\\)")
})

test_that("a coefficient at the bound stays there or above in replicates", {
  # The constant, 0.01 under noise of 0.03, is often held at 0.
  fit <- boot_fit()
  b <- wl2_boot(fit, R = 200, seed = 1)
  expect_true(all(b$t[, "constant"] >= 0))
  expect_gt(mean(b$t[, "constant"] == 0), 0.1)
  expect_identical(confint(b, "constant")[1, 1], 0)
  # A replicate whose term is switched off has no rate for it.
  off <- is.na(b$t[, "lograte1"]) | is.na(b$t[, "lograte2"])
  expect_identical(off, b$t[, "term1"] == 0 | b$t[, "term2"] == 0)
})

test_that("wl2_boot checks its arguments", {
  fit <- boot_fit()
  expect_error(wl2_boot(lm(1 ~ 1)), "'object' must be a result of wl2_lm")
  expect_error(wl2_boot(fit, R = 0), "'R' must be a single whole number")
  expect_error(wl2_boot(fit, type = "smooth"), "'arg' should be one of")
  expect_error(wl2_boot(fit, seed = "a"), "'seed' must be NULL or a single")
  expect_error(confint(wl2_boot(fit, 10, seed = 1), "rate9"),
               "names no parameter")
})

test_that("a bootstrap that cannot be trusted says so", {
  fit <- boot_fit()
  stuck <- suppressWarnings(
    wl2_lm(fit$grid, fit$weight, fit$target, c(-0.3, 1.5),
           add_constant = TRUE, control = wl2_control(max_iter = 1)))
  cases <- list(
    # A fit that did not converge: its replicates, refitted with its
    # control, do not either.
    list(boot = function() wl2_boot(stuck, R = 200, seed = 1),
         boot_warning = "the fit did not converge .*with its control",
         ci_warning = "only 0 of 200 replicates converged"),
    # Too few replicates for the level: the ends are the extreme ones.
    list(boot = function() wl2_boot(fit, R = 10, seed = 1),
         boot_warning = NA,
         ci_warning = "extreme order statistics used as endpoints"),
    list(boot = function() wl2_boot(fit, R = 400, seed = 1),
         boot_warning = NA, ci_warning = NA))
  for (case in cases) {
    if (is.na(case$boot_warning)) {
      expect_no_warning(b <- case$boot())
    } else {
      expect_warning(b <- case$boot(), case$boot_warning)
    }
    # The constant, often at its bound, leaves BCa too few replicates
    # below the estimate at any R; the others have enough at R = 400.
    parm <- c("lograte1", "lograte2", "term1", "term2")
    for (type in c("perc", "bca")) {
      said <- capture_warnings(confint(b, parm, type = type))
      if (is.na(case$ci_warning)) {
        expect_length(said, 0L)
      } else {
        expect_match(said, case$ci_warning, all = FALSE)
      }
    }
  }
})

test_that("a block that fails twice leaves its replicates NA, with a warning", {
  fit <- boot_fit()
  full <- wl2_boot(fit, R = 30, seed = 4, block_size = 10)
  # The second block's future fails on both tries, the replicates' and
  # then the jackknife's.
  calls <- 0L
  local_replacement("batch_collect", function(launched) {
    calls <<- calls + 1L
    if (calls %in% 2:3) "the worker failed: killed in a test" else launched
  })
  expect_warning(
    expect_warning(b <- wl2_boot(fit, R = 30, seed = 4, block_size = 10),
                   "10 of 30 replicates were not fitted.*replicates 11-20"),
    NA)
  expect_true(all(is.na(b$t[11:20, ])))
  expect_identical(b$t[-(11:20), ], full$t[-(11:20), ])
  expect_identical(b$stop_code[11:20], rep("worker_failed", 10))
  calls <- 10L
  local_replacement("batch_collect", function(launched) {
    calls <<- calls + 1L
    if (calls %in% 12:13) "the worker failed: killed in a test" else launched
  })
  expect_warning(wl2_boot(fit, R = 30, seed = 4, block_size = 30),
                 "no jackknife fit was done: every block of the 40")
})

test_that("Ctrl-C stops a long bootstrap, drawing or fitting", {
  skip_on_cran()
  skip_on_os("windows")
  dir <- tempfile("boot-interrupt")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  script <- file.path(dir, "run.R")
  writeLines(c(
    child_setup(),
    "out <- commandArgs(TRUE)[1]",
    "n <- 400; x <- seq(0.02, 1.2, length.out = n); set.seed(1)",
    "y <- x / (1 + x * (exp(-0.5) - 1)) + 5 * x / (1 + x * (exp(2) - 1)) +",
    "  rnorm(n, sd = 0.02)",
    "fit <- wl2_lm(x, rep(1, n), y, c(-0.3, 1.5), add_constant = TRUE)",
    "cat('ready\\n', file = out)",
    "r <- tryCatch(wl2_boot(fit, R = 2e5, seed = 1),",
    "              interrupt = function(e) 'interrupted')",
    "cat(if (is.character(r)) r else 'finished', '\\n', file = out,",
    "    append = TRUE)",
    "b <- wl2_boot(fit, R = 20, seed = 1)",
    "cat('after', sum(is.finite(b$t[, 1])), '\\n', file = out, append = TRUE)"),
    script)
  # Early (the first block's draws) and later (a block's fits).
  for (delay in c(0.05, 1.5)) {
    out <- file.path(dir, "out.txt")
    unlink(out)
    pid <- start_child(script, out)
    expect_true(wait_until(function() output_has(out, "ready"), 60))
    interrupt_after(pid, delay)
    expect_true(wait_until(function() output_has(out, "after"), 60))
    tools::pskill(pid, tools::SIGKILL)
    expect_identical(trimws(readLines(out)),
                     c("ready", "interrupted", "after 20"))
  }
})
