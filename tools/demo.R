# A fit of two rational terms and a constant to simulated data, printed with
# summary() and plotted to a PNG file (the path may be given as the first
# argument).  tools/make-figure.R runs this file to refresh README.md.
png_file <- commandArgs(trailingOnly = TRUE)[1]
if (is.na(png_file)) png_file <- file.path("build", "talvo-demo.png")
dir.create(dirname(png_file), showWarnings = FALSE, recursive = TRUE)

# --- example ---
library(Talvo)

# Noisy samples of x/(1 + x(b1 - 1)) + 6 x/(1 + x(b2 - 1)) + 0.2 with
# rates b1 = exp(-0.5) and b2 = exp(2); the grid stays clear of the pole
# of the first term (at x = 2.54).
set.seed(42)
x <- seq(0.01, 1.2, length.out = 200)
w <- rep(1, length(x))
term <- function(b) x / (1 + x * (b - 1))
y <- term(exp(-0.5)) + 6 * term(exp(2)) + 0.2 +
  rnorm(length(x), sd = 0.03)

# Eight spread starts; the fit with the lowest cost is kept.
fit <- wl2_lm(x, w, y, theta0 = wl2_starts(k = 2, n = 8),
              add_constant = TRUE)
summary(fit)
round(fit$start_costs, 6)

png(png_file, width = 800, height = 560, res = 110)
plot(fit, main = "Two rational terms and a constant")
invisible(dev.off())
# --- end ---
cat("plot written to", png_file, "\n")
