# The raw routine, with the control vector spelled out.
wl2 <- function(grid, weight, target, theta0, power = 0L, add_constant = FALSE,
                control = c(1e-10, 1e-10, 100, 100)) {
  .Call("talvo_wl2_lm", grid, weight, target, theta0, power, add_constant,
        control, PACKAGE = "Talvo")
}

# One start of m values as the fit routines take their starts: a 1 x m x S
# array (one curve, S starts), here with S = 1.
one_start <- function(theta) array(theta, c(1L, length(theta), 1L))

# A model's specification as the registered routines take it (R/spec.R),
# k terms of the family, with a raw constraints list (R/constraints.R's
# layout) when given.
spec_for <- function(k, power = 0L, add_constant = FALSE,
                     control = c(1e-10, 1e-10, 100, 100),
                     family = "rational", constraints = NULL) {
  spec <- Talvo:::new_spec(family, k, power, add_constant, control, NULL,
                           NULL, NULL)
  spec["constraints"] <- list(constraints)
  spec
}

# The specification of a theta of these entries.
spec_of_theta <- function(theta, power = 0L, ...) {
  spec_for(length(theta) - (power >= 1), power, ...)
}

# The design matrix, built in R with the engine's order of operations, so
# that values derived from it can be compared to the bit.
design_matrix <- function(grid, weight, theta, power = 0L,
                          add_constant = FALSE) {
  s <- if (power >= 1) 1L else 0L
  k <- length(theta) - s
  rates <- exp(pmin(pmax(theta[seq_len(k) + s], -5), 60))
  cols <- lapply(rates, function(b) {
    t <- b - 1
    (grid / ((grid * t) + 1)) * weight
  })
  if (power >= 1) {
    a <- 1 / (exp(-theta[1]) + 1)
    u <- grid / ((grid * (a - 1)) + 1)
    up <- u
    for (i in seq_len(power - 1)) up <- up * u
    cols <- lapply(cols, function(col) col * up)
  }
  if (add_constant) cols <- c(cols, list(weight))
  matrix(unlist(cols), nrow = length(grid), ncol = length(cols))
}

# Half the residual sum of squares, each sum in index order.
half_rss <- function(design, coef, target) {
  fit <- numeric(nrow(design))
  for (j in seq_len(ncol(design))) fit <- fit + design[, j] * coef[j]
  s <- 0
  for (r in fit - target) s <- s + r * r
  if (length(target) == 0) 0 else s * 0.5
}

term <- function(x, lograte) {
  b <- exp(lograte)
  x / (1 + x * (b - 1))
}
