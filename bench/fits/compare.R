# Talvo against the tools an R user would pick instead, side by side in one
# process, on problems of Talvo's own model.  Talvo runs twice: through its
# raw routine (.Call, column "Talvo") and through wl2_lm() (column
# "wl2_lm", with the validation and the fit object around the same call).
# The peers:
#
#   vp_nls.lm    variable projection in R: nnls::nnls for the coefficients
#                inside a residual function that minpack.lm::nls.lm minimises
#                over theta with its numeric Jacobian
#   full_nls.lm  minpack.lm::nls.lm on (theta, c), c bounded below by 0
#   full_port    nls(algorithm = "port") on (theta, c), c bounded below by 0
#
# Every method starts from the same theta (0.5 from the true parameters);
# the full-parameter methods start their coefficients from the nonnegative
# least-squares solution at that theta (computed outside the timing).  The
# tolerances are the same relative ones everywhere (1e-8 on the decrease of
# the sum of squares and on the step) with at most 100 iterations.
#
# Run from the repository root, with Talvo installed:
#   TALVO_LIB=/tmp/talvo-bench bash tools/install.sh
#   R_LIBS=/tmp/talvo-bench Rscript bench/fits/compare.R
# It prints a table per problem class and writes to bench/results/: its
# part of RESULTS.md (between the markers there; the rest of the document
# is left as it is), seconds-per-fit.png, and the figures of every fit in
# results.csv.
# BENCH_SIZES="100,1000" limits the sizes; peers that are not installed are
# skipped.

suppressPackageStartupMessages(library(Talvo))
has <- function(pkg) requireNamespace(pkg, quietly = TRUE)
now <- if (has("bench")) bench::hires_time else function() proc.time()[["elapsed"]]

sizes <- c(100, 1000, 10000, 100000)
if (nzchar(Sys.getenv("BENCH_SIZES"))) {
  sizes <- as.numeric(strsplit(Sys.getenv("BENCH_SIZES"), ",")[[1]])
}
# Repetitions of each timed fit (the median is kept): fewer where one fit
# takes long, so the whole run stays within about a quarter of an hour.
reps_for <- function(n) if (n <= 100) 7 else if (n <= 1000) 3 else 1
tol <- 1e-8
max_iter <- 100

# ---- The model -----------------------------------------------------------

source("bench/fits/model_problems.R")

# ---- The methods ---------------------------------------------------------
# Each returns theta, c and the number of model evaluations it made (NA
# where the method does not say).

fit_talvo <- function(pb) {
  fit <- .Call("talvo_wl2_lm", pb$x, pb$w, pb$y, pb$start, as.integer(pb$power),
               pb$add_constant, c(tol, tol, 1000, max_iter), PACKAGE = "Talvo")
  list(theta = fit$theta, c = fit$c, evals = NA_real_)
}

fit_wl2_lm <- function(pb) {
  fit <- wl2_lm(pb$x, pb$w, pb$y, pb$start, power = as.integer(pb$power),
                add_constant = pb$add_constant,
                control = c(ftol = tol, xtol = tol, max_evals = 1000,
                            max_iter = max_iter))
  list(theta = fit$theta, c = fit$c, evals = NA_real_)
}

fit_vp <- function(pb) vp_fit(pb, pb$start, tol, tol, max_iter)

# Coefficients at the start for the methods that fit them too.
start_coef <- function(pb) {
  D <- design_matrix(pb$start, pb$x, pb$w, pb$power, pb$add_constant)
  if (has("nnls")) nnls::nnls(D, pb$y)$x else pmax(qr.coef(qr(D), pb$y), 0)
}

full_residual <- function(pb, m) {
  function(par) {
    D <- design_matrix(par[seq_len(m)], pb$x, pb$w, pb$power, pb$add_constant)
    drop(D %*% par[-seq_len(m)]) - pb$y
  }
}

fit_full_lm <- function(pb) {
  m <- length(pb$start)
  evals <- 0
  res <- full_residual(pb, m)
  fn <- function(par) { evals <<- evals + 1; res(par) }
  par0 <- c(pb$start, pb$c0)
  lower <- c(rep(-Inf, m), rep(0, length(pb$c0)))
  out <- minpack.lm::nls.lm(par0, lower = lower, upper = rep(Inf, length(par0)),
                            fn = fn,
                            control = minpack.lm::nls.lm.control(
                              ftol = tol, ptol = tol, maxiter = max_iter,
                              maxfev = 100000))
  list(theta = out$par[seq_len(m)], c = out$par[-seq_len(m)], evals = evals)
}

fit_full_port <- function(pb) {
  m <- length(pb$start)
  evals <- 0
  res <- full_residual(pb, m)
  model <- function(par) { evals <<- evals + 1; res(par) + pb$y }
  par0 <- c(pb$start, pb$c0)
  lower <- c(rep(-Inf, m), rep(0, length(pb$c0)))
  out <- tryCatch(
    suppressWarnings(stats::nls(y ~ model(par), data = list(y = pb$y),
                                start = list(par = par0), lower = lower,
                                algorithm = "port",
                                control = list(maxiter = max_iter,
                                               rel.tol = tol, x.tol = tol,
                                               warnOnly = TRUE))),
    error = function(e) NULL)
  # An error (a singular gradient at the start, say) leaves the start.
  if (is.null(out)) return(list(theta = pb$start, c = pb$c0, evals = evals))
  par <- stats::coef(out)
  list(theta = par[seq_len(m)], c = par[-seq_len(m)], evals = evals)
}

methods <- list(talvo = fit_talvo, wl2_lm = fit_wl2_lm)
if (has("minpack.lm") && has("nnls")) methods$vp_nls.lm <- fit_vp
if (has("minpack.lm")) methods$full_nls.lm <- fit_full_lm
methods$full_port <- fit_full_port
peers <- setdiff(names(methods), c("talvo", "wl2_lm"))

# ---- The run -------------------------------------------------------------

rows <- list()
seed <- 1
started <- now()
for (n in sizes) {
  reps <- reps_for(n)
  for (k in c(1, 3, 5)) {
    for (power in c(0, 2)) {
      for (add_constant in c(FALSE, TRUE)) {
        for (noise in c(0, 0.01)) {
          pb <- make_problem(n, k, power, add_constant, noise, seed)
          seed <- seed + 1
          pb$c0 <- start_coef(pb)
          for (name in names(methods)) {
            times <- numeric(reps)
            for (r in seq_len(reps)) {
              t0 <- now()
              fit <- methods[[name]](pb)
              times[r] <- now() - t0
            }
            rows[[length(rows) + 1]] <- data.frame(
              n = n, k = k, power = power, add_constant = add_constant,
              noise = noise, problem = seed - 1, method = name,
              seconds = median(times), evals = fit$evals,
              cost = cost_of(pb, fit$theta, fit$c),
              norm_y = sum(pb$y^2))
          }
        }
      }
      cat(sprintf("n = %g, k = %d, power = %d done (%.0f s so far)\n", n, k,
                  power, now() - started))
    }
  }
}
res <- do.call(rbind, rows)

# The best cost of each problem over all methods, and who reached it (to a
# relative 1e-6, with an absolute floor for the noise-free problems).
best <- ave(res$cost, res$problem, FUN = function(v) min(v, na.rm = TRUE))
floor_cost <- 1e-14 * res$norm_y  # a noise-free fit can reach 0
res$relative_cost <- (res$cost + floor_cost) / (best + floor_cost)
res$reached <- is.finite(res$cost) &
  res$cost <= best * (1 + 1e-6) + floor_cost

classes <- unique(res[c("n", "k", "power")])
summary_rows <- list()
for (i in seq_len(nrow(classes))) {
  cl <- classes[i, ]
  sub <- res[res$n == cl$n & res$k == cl$k & res$power == cl$power, ]
  med <- sapply(names(methods), function(mm) median(sub$seconds[sub$method == mm]))
  row <- data.frame(n = cl$n, k = cl$k, power = cl$power,
                    talvo_s = med[["talvo"]], wl2_lm_s = med[["wl2_lm"]])
  for (mm in peers) row[[paste0(mm, "_s")]] <- med[[mm]]
  for (mm in peers) row[[paste0(mm, "_ratio")]] <- med[[mm]] / med[["talvo"]]
  for (mm in peers) row[[paste0(mm, "_wl2_ratio")]] <- med[[mm]] / med[["wl2_lm"]]
  for (mm in names(methods)) {
    row[[paste0(mm, "_cost")]] <- median(sub$relative_cost[sub$method == mm])
    row[[paste0(mm, "_best")]] <- mean(sub$reached[sub$method == mm])
  }
  summary_rows[[i]] <- row
}
summ <- do.call(rbind, summary_rows)

fmt_s <- function(v) ifelse(v < 0.01, sprintf("%.2f ms", v * 1000),
                            ifelse(v < 1, sprintf("%.1f ms", v * 1000),
                                   sprintf("%.2f s", v)))
fmt_rel <- function(v) ifelse(!is.finite(v), "fail",
                              ifelse(v < 1 + 1e-6, "1", sprintf("%.3g", v)))

lines <- c(
  "## Talvo against R's fitting tools",
  "",
  sprintf("Measured on %s: %s, R %s, %d cores (load average %s at the end).",
          format(Sys.time(), "%Y-%m-%d %H:%M UTC", tz = "UTC"),
          tryCatch(sub(".*: ", "", grep("model name", readLines("/proc/cpuinfo"),
                                         value = TRUE)[1]), error = function(e) "?"),
          getRversion(), parallel::detectCores(),
          tryCatch(paste(strsplit(readLines("/proc/loadavg"), " ")[[1]][1:3],
                         collapse = " "), error = function(e) "?")),
  "",
  "Reproduce from the repository root:",
  "",
  "```sh",
  "TALVO_LIB=/tmp/talvo-bench bash tools/install.sh",
  "R_LIBS=/tmp/talvo-bench Rscript bench/fits/compare.R",
  "```",
  "",
  sprintf(paste("Problems of the model (grid in (0, 1.2], k terms with log-rates in",
                "[-1, 2], power 0 or 2), four per class: with and without the",
                "constant column, noise-free and with 1 %% noise; starts 0.5 from",
                "the true parameters. Tolerances %g (decrease and step), at most %d",
                "iterations, for every method. Median seconds per fit over the class",
                "(each fit the median of %s runs); ratio = peer time / Talvo time",
                "(above 1: Talvo is faster), for the raw routine and, after the",
                "slash, for wl2_lm; cost = median final cost relative to",
                "the best any method found on the problem; best = share of the",
                "problems on which the method reached that best cost (relative 1e-6).",
                "A method that stops early at a poor point is fast: read the times",
                "together with the cost and best columns."),
          tol, max_iter, paste(unique(sapply(sizes, reps_for)), collapse = "/")),
  "")
hdr <- c("n", "k", "power", "Talvo", "wl2_lm", peers,
         paste(peers, "ratio raw / wl2_lm"),
         paste(names(methods), "cost"), paste(names(methods), "best"))
lines <- c(lines, paste0("| ", paste(hdr, collapse = " | "), " |"),
           paste0("|", paste(rep("---", length(hdr)), collapse = "|"), "|"))
for (i in seq_len(nrow(summ))) {
  s <- summ[i, ]
  cells <- c(format(s$n, scientific = FALSE, big.mark = ","), s$k, s$power,
             fmt_s(s$talvo_s), fmt_s(s$wl2_lm_s),
             sapply(peers, function(mm) fmt_s(s[[paste0(mm, "_s")]])),
             sapply(peers, function(mm) sprintf("%.1f / %.1f", s[[paste0(mm, "_ratio")]],
                                                s[[paste0(mm, "_wl2_ratio")]])),
             sapply(names(methods), function(mm) fmt_rel(s[[paste0(mm, "_cost")]])),
             sapply(names(methods), function(mm) sprintf("%.0f%%", 100 * s[[paste0(mm, "_best")]])))
  lines <- c(lines, paste0("| ", paste(cells, collapse = " | "), " |"))
}
overall <- sapply(names(methods), function(mm) mean(res$reached[res$method == mm]))
ev <- sapply(peers, function(mm) median(res$evals[res$method == mm]))
lines <- c(lines, "",
           paste0("Reached the best cost over all problems: ",
                  paste(sprintf("%s %.0f%%", names(overall), 100 * overall),
                        collapse = ", "), "."),
           paste0("Median model evaluations per fit (numeric Jacobians included): ",
                  paste(sprintf("%s %g", names(ev), ev), collapse = ", "),
                  "; Talvo's are in the engine profile below."),
           sprintf("Whole run: %.0f s.", now() - started), "",
           "![Seconds per fit against n](seconds-per-fit.png)", "")
# Per n, the median over every problem of that size: the summary by size.
by_size <- sapply(names(methods), function(mm)
  sapply(sizes, function(n) median(res$seconds[res$method == mm & res$n == n])))
by_size <- matrix(by_size, nrow = length(sizes),
                  dimnames = list(NULL, names(methods)))
lines <- c(lines, "Median seconds per fit over all problems of one size:", "",
           paste0("| n | ", paste(names(methods), collapse = " | "), " |"),
           paste0("|", paste(rep("---", length(methods) + 1), collapse = "|"), "|"))
for (i in seq_along(sizes)) {
  lines <- c(lines, paste0("| ", format(sizes[i], scientific = FALSE, big.mark = ","),
                           " | ", paste(fmt_s(by_size[i, ]), collapse = " | "), " |"))
}
lines <- c(lines, "")
results_dir <- file.path("bench", "results")
dir.create(results_dir, showWarnings = FALSE)
write.csv(res, file.path(results_dir, "results.csv"), row.names = FALSE)
cat(lines[seq_len(min(length(lines), 60))], sep = "\n")

# RESULTS.md holds the engine's figures too, written by hand: only the part
# between the markers is this script's.  Without them (a new file, or
# markers lost in an edit) the part goes first and nothing else is lost.
begin <- "<!-- begin: written by bench/fits/compare.R -->"
end <- "<!-- end: written by bench/fits/compare.R -->"
results_md <- file.path(results_dir, "RESULTS.md")
doc <- if (file.exists(results_md)) readLines(results_md) else character()
at <- match(c(begin, end), doc)
if (anyNA(at) || at[2] < at[1]) {
  if (length(doc) > 0) {
    warning("no compare.R markers in ", results_md,
            ": the results go first, before the old text")
  }
  doc <- c("# Benchmark results", "", begin, lines, end, "", doc)
} else {
  doc <- c(doc[seq_len(at[1])], lines, doc[at[2]:length(doc)])
}
writeLines(doc, results_md)

# Seconds per fit against n, log-log, one line per method (median over all
# problems of that size).
png(file.path(results_dir, "seconds-per-fit.png"), width = 800, height = 560,
    res = 110)
by_n <- by_size
cols <- c("black", "grey50", "#1b9e77", "#d95f02", "#7570b3")[seq_along(methods)]
matplot(sizes, by_n, log = "xy", type = "b", pch = 19, lty = 1, col = cols,
        xlab = "n (grid points)", ylab = "median seconds per fit",
        main = "Seconds per fit (k = 1, 3, 5; power 0 and 2)")
legend("topleft", legend = colnames(by_n), col = cols, pch = 19, lty = 1, bty = "n")
invisible(dev.off())
