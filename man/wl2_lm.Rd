\name{wl2_lm}
\alias{wl2_lm}
\title{Fit a Nonnegative Combination of Rational Terms}
\description{
  Fits the model
  \deqn{f(x_i) = \sum_{j=1}^{k} c_j \frac{x_i}{1 + x_i (b_j - 1)} w_i u_i^P
    \;[+\; c_{k+1} w_i]}{f(x) = sum_j c_j * x / (1 + x (b_j - 1)) * w * u^P [+ c_(k+1) w]}
  to sampled data by variable projection: for every trial of the nonlinear
  parameters (the log-rates and, with a shape factor, its logit) the
  nonnegative coefficients \eqn{c} come from a nonnegative least-squares
  solve, and a Levenberg-Marquardt search works on the projected residual.
}
\usage{
wl2_lm(grid, weight, target, theta0, power = 0L, add_constant = FALSE,
       control = wl2_control())
}
\arguments{
  \item{grid}{numeric vector of abscissae \eqn{x_i} (at least one).}
  \item{weight}{numeric vector of per-point weights \eqn{w_i}, as long as
    \code{grid}. The weight multiplies every column of the model, the
    constant column included; it is part of the model, not a weight of the
    residuals.}
  \item{target}{numeric vector of the values to fit, as long as
    \code{grid}.}
  \item{theta0}{starting values of the nonlinear parameters: a numeric
    vector, or a matrix with one start per row (see \sQuote{Multi-start}).
    With \code{power >= 1}, \code{theta0[1]} is the logit of the shape
    parameter and the remaining entries are the log-rates of the \eqn{k}
    terms; otherwise every entry is a log-rate. The number of terms is
    therefore \code{length(theta0) - 1} or \code{length(theta0)}.}
  \item{power}{a single whole number \eqn{P}. With \eqn{P \ge 1}{P >= 1}
    every rational column is multiplied by the shape factor
    \eqn{u^P}, \eqn{u = x / (1 + x (a - 1))} with
    \eqn{a = 1 / (1 + e^{-\theta_1})}{a = 1 / (1 + exp(-theta[1]))};
    zero or a negative value means no shape factor.}
  \item{add_constant}{\code{TRUE} to add a last column equal to
    \code{weight}, a nonnegative constant (times the weight).}
  \item{control}{the stopping rules, as returned by
    \code{\link{wl2_control}}.}
}
\details{
  Rate \eqn{j} is \eqn{b_j = \exp(\theta)}{b_j = exp(theta)} of its log-rate
  clamped to \eqn{[-5, 60]}. A rate below 1 puts a pole at
  \eqn{x = 1 / (1 - b_j)}; keep such poles off the grid (for a grid within
  \eqn{(0, 1.2]}, rates of at least \eqn{e^{-1}}{exp(-1)} are safe), and
  likewise for the shape factor, whose pole is at \eqn{x = 1 / (1 - a)}.

  The arguments are checked before anything is computed, and an error names
  the argument at fault. Integer vectors are accepted and converted to
  double. For valid input the native routine computes exactly what it
  would compute when called directly: the first three elements of the
  result are its \code{theta}, \code{cost} and \code{c}.

  Fits keep no state, so many of them run in parallel with the
  \pkg{parallel} package (see the examples); the results are identical to
  serial fits.
}
\section{Multi-start}{
  The fit can end in a local minimum: a term switched off by the
  nonnegativity constraint, or a rate that wandered away. When
  \code{theta0} is a matrix, every row is fitted as a start of its own and
  the fit with the lowest cost is returned (the first one on a tie); the
  costs of all starts are kept in \code{start_costs}.
  \code{\link{wl2_starts}} proposes starts spread over a range of
  log-rates.
}
\value{
  An object of class \code{"wl2_fit"}, a list with
  \item{theta}{the fitted nonlinear parameters (as the routine returns
    them).}
  \item{cost}{half the residual sum of squares at \code{theta}.}
  \item{c}{the nonnegative linear coefficients, one per term and then the
    constant.}
  \item{call}{the matched call.}
  \item{grid, weight, target}{the data, as doubles.}
  \item{fitted.values}{the model at the grid.}
  \item{residuals}{\code{target - fitted.values}.}
  \item{rates}{the rates \eqn{b_j} of the terms.}
  \item{shape}{the shape parameter \eqn{a} (with \code{power >= 1}; else
    \code{NULL}).}
  \item{n_active}{the number of strictly positive coefficients.}
  \item{k, power, add_constant, control}{the number of terms and the
    settings of the fit.}
  \item{starts, start_costs, best_start}{the starts (one per row), the cost
    reached from each, and the row of the returned fit.}
  See \code{\link{wl2_fit}} for its methods.
}
\seealso{
  \code{\link{wl2_control}}, \code{\link{wl2_starts}},
  \code{\link{wl2_fit}} for the methods.
}
\examples{
set.seed(1)
x <- seq(0.02, 1.2, length.out = 200)
w <- rep(1, length(x))
term <- function(b) x / (1 + x * (b - 1))
y <- 2 * term(exp(-1)) + 0.5 * term(exp(1.5)) + 0.1 +
  rnorm(length(x), sd = 0.01)

fit <- wl2_lm(x, w, y, theta0 = c(0, 1), add_constant = TRUE)
fit
summary(fit)

# Several starts; the best is kept.
fits <- wl2_lm(x, w, y, theta0 = wl2_starts(2, n = 4), add_constant = TRUE)
fits$start_costs

# Many curves over two worker processes.  Each fit is independent, so
# the results equal those of lapply().
curves <- lapply(1:6, function(i) y * i)
cl <- parallel::makeCluster(2)
many <- parallel::parLapply(cl, curves, function(target, grid, weight) {
  Talvo::wl2_lm(grid, weight, target, theta0 = c(0, 1), add_constant = TRUE)$c
}, grid = x, weight = w)
parallel::stopCluster(cl)
do.call(rbind, many)
}
\keyword{models}
\keyword{nonlinear}
