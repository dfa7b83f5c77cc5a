\name{wl2_fit}
\alias{wl2_fit}
\alias{print.wl2_fit}
\alias{summary.wl2_fit}
\alias{print.summary.wl2_fit}
\alias{coef.wl2_fit}
\alias{fitted.wl2_fit}
\alias{residuals.wl2_fit}
\alias{predict.wl2_fit}
\alias{plot.wl2_fit}
\alias{formula.wl2_fit}
\title{Methods for wl2 Fits}
\description{
  Printing, summarising, extracting, predicting and plotting fits made by
  \code{\link{wl2_lm}}.
}
\usage{
\method{print}{wl2_fit}(x, digits = max(3L, getOption("digits") - 3L), ...)
\method{summary}{wl2_fit}(object, ...)
\method{print}{summary.wl2_fit}(x, digits = max(3L, getOption("digits") - 3L), ...)
\method{coef}{wl2_fit}(object, ...)
\method{fitted}{wl2_fit}(object, ...)
\method{residuals}{wl2_fit}(object, type = c("response", "pearson"), ...)
\method{formula}{wl2_fit}(x, ...)
\method{predict}{wl2_fit}(object, grid, weight, type = c("response", "terms"), ...)
\method{plot}{wl2_fit}(x, terms = TRUE, legend = TRUE, xlab = "grid",
     ylab = "target", main = "wl2 fit", ...)
}
\arguments{
  \item{x, object}{a \code{"wl2_fit"} object (or its summary).}
  \item{digits}{significant digits to print.}
  \item{grid}{numeric vector of abscissae to evaluate the model at; when
    missing, the fitting grid (with the fitting weights).}
  \item{weight}{per-point weights for \code{grid}, as long as it; when
    missing, all 1.}
  \item{type}{for \code{residuals}: \code{"response"} for
    \code{target - fitted}, \code{"pearson"} for those times the square
    roots of the statistical weights. For \code{predict}:
    \code{"response"} for the model's values, \code{"terms"} for
    a matrix with the contribution of every term (and of the constant) in
    its columns; the row sums of the latter are the former.}
  \item{terms}{draw the contribution of each active term.}
  \item{legend}{draw a legend.}
  \item{xlab, ylab, main}{axis labels and title.}
  \item{\dots}{passed on to \code{\link[graphics]{plot.default}} by
    \code{plot}; ignored by the others.}
}
\details{
  \code{print} shows the call, the size of the model, the cost, how the
  search ended (\dQuote{Converged: relative decrease below ftol after 7
  steps, 9 evaluations}, \dQuote{Not converged: evaluation limit
  (max_evals = 500) reached}), the coefficients, the rates and the shape
  parameter.

  \code{summary} reports the cost (half the residual sum of squares, as the
  fitting routine computed it), the residual sum of squares, the number of
  points and of active terms (strictly positive coefficients), and a table
  with each coefficient, its log-rate and rate, and whether it is active;
  with a shape factor also the shape parameter.

  \code{predict} evaluates the fitted model, with the operations in the
  order of the fitting routine, so that \code{predict(fit)} is identical to
  \code{fitted(fit)}. Grid points at a pole of a term give infinite or
  \code{NaN} values.

  \code{plot} draws the data, the fitted curve and, dashed, each active
  term's contribution, over the fitting grid in increasing order.

  A fit object holds everything its methods use, so it keeps working after
  \code{\link{saveRDS}} and \code{\link{readRDS}}.
}
\value{
  \code{coef}: the named coefficients (\code{term1}, \ldots, \code{constant}).
  \code{fitted}, \code{residuals}: numeric vectors on the data's scale,
  one value per point (response residuals are \code{target - fitted};
  the squares of the Pearson residuals sum to twice the cost).
  \code{formula}: the formula of a fit made from one, or
  \code{target ~ grid} in the call's own words for a fit made from
  vectors.
  \code{predict}: a numeric vector, or a matrix for \code{type = "terms"}.
  \code{summary}: an object of class \code{"summary.wl2_fit"}.
  \code{print} and \code{plot}: their argument, invisibly.
}
\seealso{\code{\link{wl2_lm}}}
\examples{
x <- seq(0.05, 1.2, length.out = 150)
w <- rep(1, length(x))
y <- 2 * x / (1 + x * (exp(-1) - 1)) + 0.6 * x / (1 + x * (exp(2) - 1))
fit <- wl2_lm(x, w, y, theta0 = c(-0.5, 1.5))
summary(fit)
coef(fit)
all.equal(predict(fit), fitted(fit))
predict(fit, grid = c(0.25, 0.5, 1))
head(predict(fit, type = "terms"))
plot(fit)
}
\keyword{models}
