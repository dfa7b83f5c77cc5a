\name{wl2_fit}
\alias{wl2_fit}
\alias{print.wl2_fit}
\alias{coef.wl2_fit}
\alias{fitted.wl2_fit}
\alias{residuals.wl2_fit}
\alias{plot.wl2_fit}
\alias{formula.wl2_fit}
\title{Methods for wl2 Fits}
\description{
  Printing, summarising, extracting, predicting and plotting fits made by
  \code{\link{wl2_lm}}.
}
\usage{
\method{print}{wl2_fit}(x, digits = max(3L, getOption("digits") - 3L), ...)
\method{coef}{wl2_fit}(object, ...)
\method{fitted}{wl2_fit}(object, ...)
\method{residuals}{wl2_fit}(object, type = c("response", "pearson"), ...)
\method{formula}{wl2_fit}(x, ...)
\method{plot}{wl2_fit}(x, terms = TRUE, legend = TRUE, xlab = "grid",
     ylab = "target", main = "wl2 fit", ...)
}
\arguments{
  \item{x, object}{a \code{"wl2_fit"} object.}
  \item{digits}{significant digits to print.}
  \item{type}{\code{"response"} for \code{target - fitted},
    \code{"pearson"} for those times the square roots of the statistical
    weights.}
  \item{terms}{draw the contribution of each active term.}
  \item{legend}{draw a legend.}
  \item{xlab, ylab, main}{axis labels and title.}
  \item{\dots}{passed on to \code{\link[graphics]{plot.default}} by
    \code{plot}; ignored by the others.}
}
\details{
  \code{print} shows the call, the size of the model, the cost, how the
  search ended, in the engine's own sentence (\code{stop_message}) with
  the counts (\dQuote{Converged: relative decrease of the cost below ftol
  after 7 steps, 9 evaluations}, \dQuote{Not converged: evaluation limit
  (max_evals) reached after 120 steps, 501 evaluations}), the coefficients, the rates (\code{rate1},
  \ldots, named as \code{summary} and \code{confint} name them) and the
  shape parameter.

  \code{summary} (standard errors, t and p values), \code{predict} (on new
  data, with standard errors and intervals), \code{vcov}, \code{confint},
  \code{logLik}, \code{anova} and the other statistical methods are
  described in \code{\link{wl2_inference}}; \code{tidy}, \code{glance}
  and \code{augment} in \code{\link{wl2_tidiers}}.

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
  \code{print} and \code{plot}: their argument, invisibly.
}
\seealso{\code{\link{wl2_lm}}, \code{\link{wl2_inference}},
  \code{\link{wl2_tidiers}}}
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
formula(fit)
plot(fit)

# Pearson residuals carry the statistical weights.
wfit <- wl2_lm(x, w, y, theta0 = c(-0.5, 1.5), weights = 1 / x)
all.equal(sum(residuals(wfit, type = "pearson")^2), 2 * wfit$cost)
}
\keyword{models}
