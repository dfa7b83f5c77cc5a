# Talvo's fits at large n with whatever LAPACK and BLAS R has loaded.  Run
# it once as is and once with another library put first on the loader's
# path, leaving the system's choice alone; for Debian's OpenBLAS
# (libopenblas0-pthread):
#
#   R_LIBS=/tmp/talvo-bench Rscript bench/fits/lapack_race.R
#   LD_LIBRARY_PATH=/usr/lib/x86_64-linux-gnu/openblas-pthread \
#     OPENBLAS_NUM_THREADS=1 R_LIBS=/tmp/talvo-bench Rscript bench/fits/lapack_race.R
#   LD_LIBRARY_PATH=/usr/lib/x86_64-linux-gnu/openblas-pthread \
#     OPENBLAS_NUM_THREADS=2 R_LIBS=/tmp/talvo-bench Rscript bench/fits/lapack_race.R
#
# Prints, per problem, the seconds of one fit through the raw routine, the
# evaluations it made, and a digest of the bits of theta, cost and c: equal
# digests in two runs mean the two libraries gave the same fit to the bit.
# RACE_SIZES="1e5" limits the sizes.

suppressPackageStartupMessages(library(Talvo))

sizes <- c(1e5, 1e6)
if (nzchar(Sys.getenv("RACE_SIZES"))) {
  sizes <- as.numeric(strsplit(Sys.getenv("RACE_SIZES"), ",")[[1]])
}
classes <- list(c(k = 1, power = 2, constant = 1), c(k = 3, power = 2, constant = 1),
                c(k = 5, power = 0, constant = 0))

# The problems of compare.R (1 % noise, start 0.5 off).
problem <- function(n, k, power, add_constant, seed) {
  set.seed(seed)
  x <- 1.2 * seq_len(n) / n
  w <- 0.5 + runif(n)
  rate <- -1 + 3 * (seq_len(k) - 0.5) / k
  truth <- c(if (power >= 1) 0.3, rate)
  s <- if (power >= 1) (x / (x * (1 / (exp(-0.3) + 1) - 1) + 1))^power else 1
  D <- x / (outer(x, exp(rate) - 1) + 1) * (w * s)
  if (add_constant) D <- cbind(D, w)
  y <- drop(D %*% c(0.5 + runif(k), if (add_constant) 0.2)) * (1 + 0.01 * rnorm(n))
  list(x = x, w = w, y = y, start = truth + sample(c(-0.5, 0.5), length(truth), TRUE),
       power = as.integer(power), add_constant = add_constant)
}

# MD5 of the bytes of the doubles: the bits, not the printed values.
digest <- function(v) {
  f <- tempfile()
  on.exit(unlink(f))
  writeBin(as.double(v), f)
  substr(unname(tools::md5sum(f)), 1, 12)
}

cat(sprintf("LAPACK: %s\nBLAS: %s\nOPENBLAS_NUM_THREADS=%s\n", La_library(),
            extSoftVersion()[["BLAS"]], Sys.getenv("OPENBLAS_NUM_THREADS")))
seed <- 1
for (n in sizes) {
  for (cl in classes) {
    pb <- problem(n, cl[["k"]], cl[["power"]], cl[["constant"]] == 1, seed)
    seed <- seed + 1
    control <- c(1e-8, 1e-8, 1000, 100)
    t0 <- proc.time()
    spec <- Talvo:::model_spec(k = dim(pb$start)[2L] - (pb$power >= 1),
                               power = pb$power,
                               add_constant = pb$add_constant,
                               control = control)
    fit <- .Call("talvo_wl2_fit", pb$x, pb$w, pb$y, pb$start, spec,
                 PACKAGE = "Talvo")
    t <- proc.time() - t0
    cat(sprintf("n = %g, k = %d, power = %d, constant = %d: %.2f s elapsed (%.2f s CPU), %d evaluations, bits %s\n",
                n, cl[["k"]], cl[["power"]], cl[["constant"]], t[["elapsed"]],
                t[["user.self"]] + t[["sys.self"]], fit$evaluations,
                digest(c(fit$theta, fit$cost, fit$c))))
  }
}
