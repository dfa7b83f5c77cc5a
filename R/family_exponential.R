# The exponential family: decays exp(-b x), b the rate, without a pole
# (src/engine/exponential.cpp).  Its entry in the registry of families
# (family.R).

exponential_family <- function() {
  list(
    name = "exponential",
    text = c(term = "exponential decay", terms = "exponential decays",
             formula = "exp(-b x)",
             clamp_high = paste0("the term has died out past the grid's ",
                                 "first point, so fit one term fewer"),
             clamp_low = paste0("the term is nearly constant on the grid, so ",
                                "add a constant column (add_constant = ",
                                "TRUE) or fit one term fewer")),
    pole = NULL,
    sign_change = FALSE,
    dictionary = exponential_dictionary,
    start_range = c(-2, 3))
}

# The dictionary's log-rates: the grid's own time scales.  A decay whose
# rate times the grid's extent is below 1e-4 is flat on it (a constant),
# one whose rate times the finest spacing is above 30 has died out by the
# second point (a spike at the first), and one whose rate times the size
# of the grid's first point exceeds 300 is out of double precision's
# reach there; the candidates, a tenth apart in log-rate within the
# family's clamp, span what lies between, and dictionary_by_angle() keeps
# the stretch in which the decays differ.
exponential_dictionary <- function(grid, weight, power, logit_shape, size) {
  points <- dictionary_points(grid, weight)
  x <- sort(unique(grid[weight != 0]))
  span <- points$hi - points$lo
  spacing <- if (length(x) > 1L) min(diff(x)) else span
  unit <- max(abs(x), 1)
  if (!(span > 0)) span <- unit
  if (!(spacing > 0)) spacing <- unit
  top <- log(30 / spacing)
  if (points$lo != 0) top <- min(top, log(300 / abs(points$lo)))
  clamp <- term_family("exponential")$clamp
  from <- max(log(1e-4 / span), clamp[1L])
  to <- min(max(top, from + 1), clamp[2L])
  candidates <- seq(from, to, by = 0.1)
  if (length(candidates) < 2L) candidates <- c(from, to)
  dictionary_by_angle("exponential", candidates, points, power, logit_shape,
                      size)
}
