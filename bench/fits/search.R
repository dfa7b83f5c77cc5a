# The two searches of wl2_lm() against the fastest peer, side by side in one
# run: variable projection as R users write it (nnls::nnls for the
# coefficients inside a residual that minpack.lm::nls.lm minimises over
# theta), wl2_lm() with the routine's search ("marquardt", the default) and
# wl2_lm() with the trust search, on the model's problems at n = 1e2 to
# 1e5, from the usual starts (0.5 from the true parameters) and from poor
# ones (every nonlinear parameter a further 1.5 off).  Then the curves per
# second of wl2_lm_many() with each search.
#
# Per size it prints: the median over the fits of the peer's time over
# Talvo's (above 1: Talvo is faster), for each search; per (n, k, power)
# class the ratio of the median times, and the worst class; the fits that
# converged (Talvo's own verdict; nls.lm's info 1 to 4); the fits that
# reached the best cost any of the three found (relative 1e-6); and the
# fits on which the trust search ended worse than the routine's search by
# more than 1e-6 relative (costs below 1e-12 of the target's half sum of
# squares count as that floor), and better.
#
# Every method has the same tolerances, wl2_control()'s defaults (1e-10 on
# the relative decrease of the cost, 1e-8 on the step, at most 200
# iterations).  Classes: k = 1 to 4 terms, power 0 and 2; per class two
# problems (noise-free without the constant, 1 % noise with it), one at
# n = 1e5 (the noisy one), to keep the run to a few minutes.
#
# Run from the repository root, with Talvo installed:
#   TALVO_LIB=/tmp/talvo-bench bash tools/install.sh
#   R_LIBS=/tmp/talvo-bench Rscript bench/fits/search.R
# BENCH_SIZES="100,1000" limits the sizes.  The figures go into
# bench/results/RESULTS.md (bench/results/record.R).

suppressPackageStartupMessages(library(Talvo))
source("bench/results/record.R")
source("bench/fits/model_problems.R")
has <- function(pkg) requireNamespace(pkg, quietly = TRUE)
if (!has("minpack.lm") || !has("nnls")) {
  stop("the peer needs the packages minpack.lm and nnls")
}
now <- if (has("bench")) bench::hires_time else
  function() proc.time()[["elapsed"]]

sizes <- c(100, 1000, 10000, 100000)
if (nzchar(Sys.getenv("BENCH_SIZES"))) {
  sizes <- as.numeric(strsplit(Sys.getenv("BENCH_SIZES"), ",")[[1]])
}
# Timings of one fit, of which the median is kept: more where a fit is
# short, so that each is timed over some milliseconds.
reps_for <- function(n, peer) {
  if (peer) return(if (n <= 100) 3 else 1)
  if (n <= 100) 20 else if (n <= 1000) 5 else 1
}
ctl <- wl2_control()
searches <- c("marquardt", "trust")

# ---- The methods ---------------------------------------------------------
# Each returns theta, c, the evaluations made and whether it converged.

fit_peer <- function(pb, start) {
  vp_fit(pb, start, ctl[["ftol"]], ctl[["xtol"]], ctl[["max_iter"]])
}

fit_talvo <- function(pb, start, search) {
  fit <- suppressWarnings(
    wl2_lm(pb$x, pb$w, pb$y, start, power = as.integer(pb$power),
           add_constant = pb$add_constant,
           control = wl2_control(search = search)))
  list(theta = fit$theta, c = fit$c, evals = fit$evaluations,
       converged = fit$converged)
}

timed <- function(f, reps) {
  times <- numeric(reps)
  for (r in seq_len(reps)) {
    t0 <- now()
    out <- f()
    times[r] <- now() - t0
  }
  out$seconds <- median(times)
  out
}

# ---- The run -------------------------------------------------------------

start_recording()
rows <- list()
seed <- 2700
started <- now()
for (n in sizes) {
  for (k in 1:4) {
    for (power in c(0, 2)) {
      kinds <- if (n >= 1e5) list(c(0.01, 1)) else list(c(0, 0), c(0.01, 1))
      for (kind in kinds) {
        seed <- seed + 1
        pb <- make_problem(n, k, power, kind[2] == 1, kind[1], seed)
        for (poor in c(FALSE, TRUE)) {
          start <- pb$start + if (poor) 1.5 else 0
          fits <- list(peer = timed(function() fit_peer(pb, start),
                                    reps_for(n, TRUE)))
          for (search in searches) {
            fits[[search]] <- timed(function() fit_talvo(pb, start, search),
                                    reps_for(n, FALSE))
          }
          for (name in names(fits)) {
            f <- fits[[name]]
            rows[[length(rows) + 1L]] <- data.frame(
              n = n, k = k, power = power, problem = seed, poor = poor,
              method = name, seconds = f$seconds, evals = f$evals,
              converged = f$converged, cost = cost_of(pb, f$theta, f$c),
              floor = 0.5e-12 * sum(pb$y^2))
          }
        }
      }
    }
  }
  cat(sprintf("n = %g done (%.0f s so far)\n", n, now() - started))
}
res <- do.call(rbind, rows)
res$fit <- paste(res$problem, res$poor)

# ---- The figures ---------------------------------------------------------

cost_of_method <- function(sub, method) {
  sub$cost[sub$method == method][match(unique(sub$fit),
                                       sub$fit[sub$method == method])]
}
cat("\nPeer: nnls::nnls inside minpack.lm::nls.lm; ratio = peer seconds /",
    "wl2_lm seconds (above 1: wl2_lm is faster).\n")
for (n in sizes) {
  sub <- res[res$n == n, ]
  fits <- unique(sub$fit)
  pick <- function(method, what) {
    v <- sub[sub$method == method, ]
    v[[what]][match(fits, v$fit)]
  }
  peer_s <- pick("peer", "seconds")
  best <- pmin(pick("peer", "cost"), pick("marquardt", "cost"),
               pick("trust", "cost"), na.rm = TRUE)
  floor_cost <- pick("peer", "floor")
  cat(sprintf("\nn = %g: %d fits (%d problems, usual and poor starts)\n", n,
              length(fits), length(fits) / 2))
  for (search in searches) {
    ratio <- peer_s / pick(search, "seconds")
    classes <- unique(sub[c("k", "power")])
    class_ratio <- vapply(seq_len(nrow(classes)), function(i) {
      in_class <- sub$k == classes$k[i] & sub$power == classes$power[i]
      median(sub$seconds[in_class & sub$method == "peer"]) /
        median(sub$seconds[in_class & sub$method == search])
    }, numeric(1))
    worst <- which.min(class_ratio)
    cat(sprintf(paste0("  %-9s median ratio %5.1fx (usual %4.1fx, poor ",
                       "%4.1fx); classes %4.2fx to %4.1fx, worst k = %d ",
                       "power = %d\n"),
                search, median(ratio), median(ratio[!grepl("TRUE", fits)]),
                median(ratio[grepl("TRUE", fits)]), min(class_ratio),
                max(class_ratio), classes$k[worst], classes$power[worst]))
  }
  poor <- grepl("TRUE", fits)
  for (method in c("peer", searches)) {
    conv <- pick(method, "converged")
    reached <- pick(method, "cost") <= best * (1 + 1e-6) + floor_cost
    cat(sprintf(paste0("  %-9s converged %2d of %d (poor starts %2d of %d),",
                       " best cost reached %2d, median evaluations %g\n"),
                method, sum(conv), length(conv), sum(conv[poor]), sum(poor),
                sum(reached, na.rm = TRUE), median(pick(method, "evals"))))
  }
  m_cost <- pick("marquardt", "cost")
  rel <- (pick("trust", "cost") - m_cost) / pmax(m_cost, floor_cost)
  cat(sprintf(paste0("  trust against marquardt: worse by > 1e-6 relative on",
                     " %d fits (poor starts %d), better on %d\n"),
              sum(rel > 1e-6), sum(rel > 1e-6 & poor), sum(rel < -1e-6)))
}

# ---- wl2_lm_many() with each search --------------------------------------

cat("\nwl2_lm_many(), one process: curves per second (the best of 3 runs)\n")
for (case in list(c(n = 100, curves = 2000), c(n = 1000, curves = 500))) {
  set.seed(case[["curves"]])
  x <- 1.2 * seq_len(case[["n"]]) / case[["n"]]
  D <- design_matrix(c(-0.25, 1.25), x, rep(1, length(x)), 0, TRUE)
  amp <- rbind(matrix(runif(2 * case[["curves"]], 0.5, 1.5), 2), 0.2)
  ys <- D %*% amp * (1 + 0.01 * matrix(rnorm(length(x) * case[["curves"]]),
                                       length(x)))
  rates <- vapply(searches, function(search) {
    best <- Inf
    for (r in 1:3) {
      t0 <- now()
      many <- suppressWarnings(
        wl2_lm_many(x, rep(1, length(x)), ys, c(0.25, 0.75),
                    add_constant = TRUE,
                    control = wl2_control(search = search)))
      best <- min(best, now() - t0)
    }
    case[["curves"]] / best
  }, numeric(1))
  cat(sprintf("  n = %4d, %4d curves, 2 terms and a constant: %s\n",
              case[["n"]], case[["curves"]],
              paste(sprintf("%s %.0f", searches, rates), collapse = ", ")))
}
cat(sprintf("\nWhole run: %.0f s.\n", now() - started))
record_results("bench/fits/search.R")
