\name{wl2_control}
\alias{wl2_control}
\title{Stopping Rules of a wl2 Fit}
\description{
  Builds the control vector of \code{\link{wl2_lm}}: two tolerances that end
  the Levenberg-Marquardt search when it stops making progress, two
  limits on its work, and the search itself.
}
\usage{
wl2_control(ftol = 1e-10, xtol = 1e-8, max_evals = 500, max_iter = 200,
            search = "marquardt")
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
  \item{search}{\code{"marquardt"} (the default), the routine's
    Levenberg-Marquardt search on the damped normal equations, whose results
    are reproduced to the bit; or \code{"trust"}, a trust-region
    Levenberg-Marquardt search in the manner of Moré: the damping follows
    from a trust radius that tracks the ratio of the actual to the predicted
    reduction, each step comes from a QR factorisation of the damped
    least-squares problem (never from the normal equations, whose condition
    is the square of the Jacobian's, which matters for near-equal rates),
    and each trial's nonnegative least-squares solve starts from the last
    evaluation's set of active terms. It usually takes fewer evaluations;
    it reaches a minimum of the same problem, not the same bits, and from
    some starts a different local minimum. With it, \code{ftol} ends the
    search only when both the step's actual relative reduction and the
    largest reduction the linearised model predicts (the Gauss-Newton
    step's) are within \code{ftol}, so that it does not stop early in flat
    valleys; \code{xtol} ends it when the trust radius is within
    \code{xtol} of the scaled size of \code{theta}; a radius shrunk to
    rounding ends it as the damping limit does. Before it ends, it tries
    each parameter the model has stopped moving with (the log-rate of a
    term that went inactive, or whose coefficient all but vanished) at other
    values, 0.5 to 6 either way, and goes on from the best one that lowers
    the cost by more than \code{ftol} relative (at most as many times as
    \code{theta} has entries), where the routine's search stays with the
    term inactive. Those trials count as evaluations; fixed parameters are
    never moved.
    \code{wl2_lm}, \code{wl2_lm_many}, \code{wl2_lm_global},
    \code{wl2_boot}, \code{wl2_select} and profiles all follow the search
    of the control they are given. Finite bounds (\code{lower},
    \code{upper}) make a problem of their own, searched by a projected
    Levenberg-Marquardt search within the box whatever \code{search} says:
    a fit with finite bounds and \code{search = "trust"} warns that the
    trust search is not used, and \code{print} names the bounded search.}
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
  A named double vector \code{c(ftol, xtol, max_evals, max_iter)}, with a
  fifth value \code{search = 1} when the trust search is asked for (the
  default search adds nothing, so the vector is what it always was).
  \code{\link{wl2_lm}} also takes a vector written by hand, and reads it
  by its names: \code{c(max_iter = 50)} sets the iteration limit and keeps
  the other defaults; a vector without names is read in the order above.
}
\seealso{\code{\link{wl2_lm}}}
\examples{
wl2_control()
# A quick, rough fit.
wl2_control(ftol = 1e-6, max_iter = 20)
# The trust-region search.
wl2_control(search = "trust")
}
\keyword{models}
