# A fit of two rational terms and a constant on simulated data.
library(Talvo)
set.seed(42)
x <- seq(0.02, 1.2, length.out = 400)
w <- rep(1, length(x))
rates <- exp(c(-1, 1.5))
term <- function(b) x / (1 + x * (b - 1))
y <- 2 * term(rates[1]) + 0.5 * term(rates[2]) + 0.1
y <- y + rnorm(length(x), sd = 0.01)
fit <- .Call("talvo_wl2_lm", x, w, y, c(-0.3, 0.8), 0L, TRUE,
             c(1e-10, 1e-10, 200, 100), PACKAGE = "Talvo")
str(fit)
