\name{wl2_spectrum}
\alias{wl2_spectrum}
\alias{print.wl2_spectrum}
\alias{plot.wl2_spectrum}
\alias{as.data.frame.wl2_spectrum}
\title{The Rate Spectrum of a Curve: Which Rates the Data Hold}
\description{
  \strong{\code{weight} and \code{weights} are different things}, as in
  \code{\link{wl2_lm}}: \code{weight} is part of the model (it multiplies
  every term of the dictionary, so changing it changes the spectrum), and
  \code{weights} are statistical weights that weigh each squared residual
  (\code{1 / variance}). The names differ by one letter and a swap gives
  the spectrum of another model without an error.

  Fits a dense dictionary of the model's terms, at many fixed rates chosen
  from the grid, by nonnegative least squares. The fit is sparse: its few
  nonzero amplitudes peak near the rates of the terms the data hold, which
  is how \code{\link{wl2_lm}} finds its starts when given \code{k} and no
  \code{theta0}. For one curve or for many on one grid.
}
\usage{
wl2_spectrum(grid, weight, target, power = 0L, add_constant = FALSE,
             ridge = 0, size = 100L, logit_shape = NULL, k = NULL,
             weights = NULL, data = NULL, subset, na.action,
             family = "rational")

## formula interface, as wl2_lm() has it:
## wl2_spectrum(target ~ grid, data, weight, weights, subset, na.action, ...)

\method{print}{wl2_spectrum}(x, digits = max(3L, getOption("digits") - 3L), ...)
\method{plot}{wl2_spectrum}(x, curve = NULL, ...)
\method{as.data.frame}{wl2_spectrum}(x, row.names = NULL, optional = FALSE, ...)
}
\arguments{
  \item{grid, weight, weights, data, subset, na.action}{as in
    \code{\link{wl2_lm}}; \code{grid} may be a formula \code{target ~
    grid}.}
  \item{target}{the curve: a numeric vector as long as \code{grid}, or a
    matrix with one row per grid point and one curve per column.}
  \item{power, add_constant, family}{as in \code{\link{wl2_lm}}: the
    dictionary's terms are of the family and carry the shape factor, and
    the constant column joins the dictionary (unpenalised).}
  \item{ridge}{a penalty \eqn{\lambda \ge 0}{lambda >= 0} on the sum of
    squares of the terms' amplitudes in the units of unit-norm columns (so
    \eqn{\lambda}{lambda} does not depend on the data's scale), or
    \code{"gcv"} to choose it among powers of ten from \eqn{10^{-8}} to 10
    by generalised cross-validation, \eqn{n RSS / (n - df)^2} summed over
    the curves, \eqn{df} the trace of the ridge's hat matrix on the terms
    in use. A penalty smooths the spectrum: broader peaks, fewer spurious
    ones.}
  \item{size}{the number of terms in the dictionary (at least 2).}
  \item{logit_shape}{with \code{power >= 1}, the shape logit the terms are
    built with; \code{NULL} scans the logits -3 to 3 and keeps the one
    whose spectrum fits best.}
  \item{k}{a number of terms: the \code{k} heaviest peaks of each curve
    (the heaviest split when there are fewer) are then kept as
    \code{starts} and marked by the plot.}
  \item{x}{a \code{"wl2_spectrum"} object.}
  \item{digits}{significant digits to print.}
  \item{curve}{for many curves, the one to draw as one curve's spectrum
    (by default they are drawn as a heat map).}
  \item{row.names, optional, \dots}{ignored; further arguments of
    \code{plot} go to the graphics call.}
}
\details{
  The dictionary's rates are those whose terms differ over the grid, the
  family's own. For rational terms, a rate whose pole \eqn{x = 1 / (1 -
  b)} lies within (or just beyond) the range of the grid points that
  carry weight is left out; towards low rates the terms tend to one shape
  (\eqn{x / (1 - x)} on a grid below 1) and towards high rates to a flat
  one. For exponential decays the rates are the grid's own time scales:
  from a decay flat over the grid's extent (a constant) to one that has
  died out by its second point (a spike at the first), whatever the unit
  of the grid. The dictionary stops where a term is within \eqn{10^{-5}}
  of its limit in angle. Within that stretch
  the log-rates are spaced so that neighbouring terms are at equal angles,
  which crowds them where a small change of rate changes the term most
  (near a rate of 1 on a long grid). The design is the engine's own, and
  the amplitudes are the engine's nonnegative least-squares solution (with
  a ridge, of the design stacked on \eqn{\sqrt{\lambda}}{sqrt(lambda)}
  times the identity).

  A peak is a run of consecutive nonzero amplitudes, placed at their mean
  position weighted by each term's contribution (its amplitude times its
  column's norm).
}
\value{
  An object of class \code{"wl2_spectrum"}: \code{lograte} (the
  dictionary), \code{amplitude} (a matrix, one column per curve: each
  term's coefficient, in the units of a fit's \code{c}), \code{constant}
  (the constant's coefficients, with \code{add_constant}), \code{cost}
  (half the residual sum of squares of each curve's dictionary fit),
  \code{ridge}, \code{logit_shape}, \code{spec} (the specification of the
  dictionary's model: the family, its \code{size} terms, the power and
  the constant), \code{norms} (the terms' column norms),
  \code{starts} (with \code{k}: one row of log-rates per curve), the data
  and the call. \code{as.data.frame} gives one row per term (and curve):
  \code{lograte}, \code{rate} and \code{amplitude}, with \code{curve}
  first for many curves. \code{plot} draws the amplitudes against the rate
  on a log axis, the starts as dashed lines; for many curves, a heat map
  of the contributions, curves against log-rates.
}
\seealso{\code{\link{wl2_lm}} (its \code{k}), \code{\link{wl2_starts}}
  for starts spread over a fixed range.}
\examples{
x <- seq(0.02, 1.2, length.out = 60)
y <- x / (1 + x * (exp(-0.5) - 1)) + 2 * x / (1 + x * (exp(2.5) - 1))
s <- wl2_spectrum(x, rep(1, 60), y, k = 2)
s
head(as.data.frame(s))
plot(s)
# The fit without a start uses the same peaks.
fit <- wl2_lm(x, rep(1, 60), y, k = 2)
coef(fit)
}
