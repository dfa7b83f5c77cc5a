\name{Talvo-package}
\alias{Talvo-package}
\alias{Talvo}
\docType{package}
\title{Nonnegative Rational and Exponential Term Fits by Variable Projection}
\description{
  Talvo fits a nonnegative combination of terms of one family, rational
  terms \eqn{x / (1 + x (b - 1))} or exponential decays \eqn{e^{-b x}}{exp(-b
  x)}, each with a positive rate \eqn{b}, times a per-point weight and
  optionally a shape factor, plus an optional constant, to sampled data. The fit works by variable projection with a
  Levenberg-Marquardt search; the numerical core is C++ calling LAPACK.
}
\details{
  The names say what the fit is. \dQuote{wl2} is a weighted L2 fit: the
  per-point weight \eqn{w_i} multiplies the model itself, and the fit
  minimises the sum of squared residuals, each optionally multiplied by a
  statistical weight. \dQuote{lm} in \code{wl2_lm} is the
  Levenberg-Marquardt loop that fits the nonlinear parameters (the
  log-rates and the shape logit), not R's \code{\link[stats]{lm}}.

  The exported functions:
  \itemize{
    \item \code{\link{wl2_lm}}: fits the model to one curve, from vectors
      or from a formula and a data frame; the result's methods are listed
      in \code{\link{wl2_fit}} and \code{\link{wl2_inference}}.
    \item \code{\link{wl2_control}}: the stopping rules of the search.
    \item \code{\link{wl2_starts}}: spread starting values for a
      multi-start fit.
    \item \code{\link{wl2_spectrum}}: the rate spectrum of a curve, from
      which a fit given \code{k} and no \code{theta0} takes its starts.
    \item \code{\link{wl2_lm_many}}: fits one curve per column of a
      matrix on a shared grid, in blocks that \pkg{future} can spread over
      workers.
    \item \code{\link{wl2_curve}}: the full \code{wl2_lm} fit of one
      curve of a \code{wl2_lm_many} result.
    \item \code{\link{wl2_lm_global}}: fits many curves that share their
      rates (and shape), each curve with its own nonnegative
      coefficients.
    \item \code{\link{wl2_linear_coef}}: the linear coefficients of a
      fit (or of many curves) alone; \code{coef} gives every parameter.
    \item \code{\link{tidy}}: the estimates as a data frame, one row per
      parameter (per curve and parameter for many curves); see
      \code{\link{wl2_tidiers}}.
    \item \code{\link{glance}}: a fit's statistics in one row.
    \item \code{\link{augment}}: the data with the fitted values and
      residuals.
  }
  \code{tidy}, \code{glance} and \code{augment} are the generics of the
  \pkg{generics} package, re-exported so that they work without
  \pkg{broom}.
}
\seealso{
  The usage, with examples that run: \code{vignette("one-curve", package =
  "Talvo")} (one fit, its starts, controls, weights and warnings),
  \code{vignette("inference", package = "Talvo")} (standard errors,
  intervals, diagnostics, the number of terms, the bootstrap),
  \code{vignette("many-curves", package = "Talvo")} (many curves, long
  data, \pkg{future} plans and clusters) and
  \code{vignette("global-fits", package = "Talvo")} (rates shared across
  curves).
}
\keyword{package}
