# The rational family: terms x / (1 + x (b - 1)), b the rate, each with a
# pole at x = 1/(1 - b) for b < 1 (src/engine/rational.cpp).  Its entry in
# the registry of families (family.R).

rational_family <- function() {
  list(
    name = "rational",
    text = c(term = "rational term", terms = "rational terms",
             formula = "x / (1 + x (b - 1))",
             clamp_high = paste0("the term is nearly constant on the grid, so ",
                                 "add a constant column (add_constant = ",
                                 "TRUE) or fit one term fewer"),
             clamp_low = paste0("try other starts (see wl2_starts()) or fit ",
                                "one term fewer")),
    pole = list(at = "x = 1/(1 - b)",
                remedy = function(hi) {
                  paste0("start from larger log-rates (above log(1 - 1/",
                         format(hi), ") for this grid)")
                }),
    sign_change = TRUE,
    dictionary = rational_dictionary,
    start_range = c(-1, 3))
}

# The dictionary's log-rates: over the stretch in which the terms differ
# on the weighted grid (dictionary_by_angle()), from candidates even in
# log-rate and even in log |x (b - 1)| at the grid's end, where the terms
# change fastest near a rate of 1.  A term whose pole x = 1 / (1 - b) lies
# within (or just beyond) the weighted grid's range changes sign there and
# is left out; towards low rates the terms tend to one shape (x / (1 - x)
# on a grid below 1) and towards high rates to a flat one (1 / b once
# x b >> 1).
rational_dictionary <- function(grid, weight, power, logit_shape, size) {
  points <- dictionary_points(grid, weight)
  z <- 10^seq(-3, 3, by = 0.1)
  scaled <- 1 + c(-z, z) / points$hi
  candidates <- sort(unique(c(seq(-5, 25, by = 0.2),
                              log(scaled[scaled > 0]))))
  candidates <- candidates[candidates >= -5 & candidates <= 25]
  t <- exp(candidates) - 1
  # The denominator 1 + x t is linear in x: positive (with a margin) at
  # both ends of the range means no pole inside it.
  ok <- (1 + points$lo * t) > 0.05 & (1 + points$hi * t) > 0.05
  candidates <- candidates[ok]
  if (length(candidates) < 2L) {
    fail("no term of the model stays free of a pole on the grid's range")
  }
  dictionary_by_angle("rational", candidates, points, power, logit_shape,
                      size)
}
