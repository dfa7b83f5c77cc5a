\name{wl2_control}
\alias{wl2_control}
\title{Stopping Rules of a wl2 Fit}
\description{
  Builds the control vector of \code{\link{wl2_lm}}: two tolerances that end
  the Levenberg-Marquardt search when it stops making progress, and two
  limits on its work.
}
\usage{
wl2_control(ftol = 1e-10, xtol = 1e-8, max_evals = 500, max_iter = 200)
}
\arguments{
  \item{ftol}{relative decrease of the cost. After an accepted step, the
    search ends when the decrease of the residual sum of squares is at most
    \code{ftol} times its new value. A single finite number \eqn{\ge 0}{>= 0};
    0 turns the test off.}
  \item{xtol}{relative step size. After an accepted step, the search ends
    when the Euclidean norm of the step is at most
    \code{(norm(theta) + xtol) * xtol}, \code{theta} being the new
    parameters. A single finite number \eqn{\ge 0}{>= 0}; 0 turns the test
    off.}
  \item{max_evals}{the largest number of trial steps, accepted or rejected,
    each of which costs one evaluation of the model (the evaluations at the
    start and at the end are not counted). A whole number
    \eqn{\ge 1}{>= 1}.}
  \item{max_iter}{the largest number of accepted steps. A whole number
    \eqn{\ge 1}{>= 1}.}
}
\details{
  The search also ends when the damping factor grows to \eqn{10^{14}} (no
  step lowers the cost any more), which is how a fit at a minimum usually
  finishes when both tolerances are very small, or when it starts there.
  Such a fit counts as converged when it passes the convergence test of
  \code{\link[stats]{nls}} (the relative offset), as does a search that
  ends on one of the tolerances; \code{\link{wl2_lm}} warns about the
  others and says what to change: the limit it ran into, or other starts
  for a search stopped short of a minimum.

  The defaults suit data scaled to order one: \code{ftol = 1e-10} stops
  once a step gains less than a part in \eqn{10^{10}}, well below any noise,
  \code{xtol = 1e-8} stops once the parameters move by less than about
  \eqn{10^{-8}} relative to their size, and the limits leave ample room for
  fits of a few terms while bounding the work of a fit that wanders.
}
\value{
  A named double vector \code{c(ftol, xtol, max_evals, max_iter)}.
  \code{\link{wl2_lm}} also takes a vector written by hand, and reads it
  by its names: \code{c(max_iter = 50)} sets the iteration limit and keeps
  the other defaults; a vector without names is read in the order above.
}
\seealso{\code{\link{wl2_lm}}}
\examples{
wl2_control()
# A quick, rough fit.
wl2_control(ftol = 1e-6, max_iter = 20)
}
\keyword{models}
