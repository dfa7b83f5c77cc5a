\name{wl2_starts}
\alias{wl2_starts}
\title{Spread Starting Points for a wl2 Fit}
\description{
  Proposes starting values for \code{\link{wl2_lm}}, one start per row,
  spread over a box of log-rates (and of shape logits), to be passed as a
  matrix \code{theta0}.
}
\usage{
wl2_starts(k, power = 0L, n = 8L, lograte_range = NULL,
           logit_range = c(-1, 2), family = "rational")
}
\arguments{
  \item{k}{the number of terms, a whole number \eqn{\ge 1}{>= 1}.}
  \item{power}{the \code{power} of the fit: with \code{power >= 1} each start
    begins with the logit of the shape parameter.}
  \item{n}{the number of starts.}
  \item{lograte_range}{the lowest and highest log-rate to start from;
    \code{NULL} (the default) for the family's own range: \eqn{[-1, 3]}
    for rational terms, where a rate below 1 puts a pole at \eqn{x = 1 /
    (1 - b)} and the lower end \eqn{-1} keeps poles off grids within
    \eqn{(0, 1.5]}; \eqn{[-2, 3]} for exponential decays, time scales
    from 0.05 to 7 in the grid's unit.}
  \item{logit_range}{the lowest and highest logit of the shape parameter.}
  \item{family}{the family of the terms, as in \code{\link{wl2_lm}}.}
}
\details{
  The first start puts the log-rates at evenly spaced points of
  \code{lograte_range} (and the logit in the middle of
  \code{logit_range}); the others follow a Halton sequence over the box, so
  they cover it evenly and the same call always gives the same starts. The
  terms of a fit are interchangeable, so each start lists its log-rates in
  increasing order.
}
\value{
  A numeric matrix with \code{n} rows and \code{k} columns, or
  \code{k + 1} with \code{power >= 1} (the logit first).
}
\seealso{\code{\link{wl2_lm}}}
\examples{
wl2_starts(2, n = 4)
wl2_starts(2, power = 1, n = 4)

x <- seq(0.05, 1, length.out = 100)
y <- 3 * x / (1 + x * (exp(2) - 1))
fit <- wl2_lm(x, rep(1, 100), y, theta0 = wl2_starts(1, n = 5))
fit$start_costs
fit$rates
}
\keyword{models}
