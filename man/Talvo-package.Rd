\name{Talvo-package}
\alias{Talvo-package}
\alias{Talvo}
\docType{package}
\title{Nonnegative Rational-Term Fits by Variable Projection}
\description{
  Talvo fits a nonnegative combination of rational terms
  \eqn{x / (1 + x (b - 1))}, each with a positive rate \eqn{b}, times a
  per-point weight and optionally a shape factor, plus an optional constant,
  to sampled data. The fit works by variable projection with a
  Levenberg-Marquardt search; the numerical core is C++ calling LAPACK.
}
\details{
  \code{\link{wl2_lm}} fits the model, \code{\link{wl2_control}} sets its
  stopping rules and \code{\link{wl2_starts}} proposes starts for a
  multi-start fit; \code{\link{wl2_fit}} lists the methods of the result.
}
\keyword{package}
