\name{wl2_fit}
\alias{wl2_fit}
\alias{print.wl2_fit}
\alias{coef.wl2_fit}
\alias{fitted.wl2_fit}
\alias{residuals.wl2_fit}
\alias{plot.wl2_fit}
\alias{formula.wl2_fit}
\alias{update.wl2_fit}
\alias{wl2_linear_coef}
\title{Methods for wl2 Fits}
\description{
  Printing, summarising, extracting, predicting and plotting fits made by
  \code{\link{wl2_lm}}.

  A fit holds two kinds of weights, whose names differ by one letter:
  \code{$weight}, the model weight (part of the model: it multiplies the
  curve, so \code{fitted} and \code{plot} draw it times the terms), and
  \code{$weights}, the statistical weights of the squared residuals
  (\code{residuals(type = "pearson")} and the diagnostic panels read
  those). \code{print} names what was given as each, so a swap of the two
  in the call shows.
}
\usage{
\method{print}{wl2_fit}(x, digits = max(3L, getOption("digits") - 3L), ...)
\method{coef}{wl2_fit}(object, ...)
wl2_linear_coef(object)
\method{fitted}{wl2_fit}(object, ...)
\method{residuals}{wl2_fit}(object, type = c("response", "pearson"), ...)
\method{formula}{wl2_fit}(x, ...)
\method{update}{wl2_fit}(object, formula., ..., evaluate = TRUE)
\method{plot}{wl2_fit}(x, which = "fit", terms = TRUE, legend = TRUE,
     band = TRUE, level = 0.95, xlab = NULL, ylab = NULL, main = NULL,
     ask = length(which) > 1L && prod(graphics::par("mfcol")) <
       length(which) && grDevices::dev.interactive(),
     id.n = 3L, labels.id = NULL, ...)
}
\arguments{
  \item{x, object}{a \code{"wl2_fit"} object; for \code{wl2_linear_coef}
    also a result of \code{\link{wl2_lm_many}}.}
  \item{digits}{significant digits to print.}
  \item{type}{\code{"response"} for \code{target - fitted},
    \code{"pearson"} for those times the square roots of the statistical
    weights, divided by the residual standard error (\code{sigma}), as
    \code{residuals} of an \code{nls} fit gives them.}
  \item{formula.}{a new formula, as \code{\link[stats]{update}} takes it
    (\code{y2 ~ .}); for a fit made from vectors its sides give the new
    \code{target} and \code{grid}.}
  \item{evaluate}{\code{FALSE} to return the new call without fitting.}
  \item{which}{the panels to draw, by name (or number):
    \code{"fitted"} (1) residuals against fitted values, \code{"qq"} (2)
    normal Q-Q plot of the standardized residuals, \code{"scale"} (3)
    scale-location, as \code{\link{plot.lm}} numbers these three; then
    panels \code{plot.lm} does not have, whose numbers are not
    \code{plot.lm}'s: \code{"grid"} (4) residuals against the grid,
    \code{"acf"} (5) the autocorrelation of the residuals in grid order,
    \code{"fit"} (6) the fit. Each panel's title names it.}
  \item{terms}{draw the contribution of each active term (the fit panel).}
  \item{legend}{draw a legend (the fit panel).}
  \item{band}{shade the confidence band of the fitted curve (the fit
    panel).}
  \item{level}{the band's confidence level.}
  \item{xlab, ylab, main}{axis labels and title; \code{NULL} for each
    panel's own.}
  \item{ask}{ask before each new page, as \code{plot.lm} does.}
  \item{id.n}{the number of points of largest absolute residual to label
    in the residual panels, as \code{plot.lm} labels them.}
  \item{labels.id}{their labels, one per point of the fit; by default the
    data's row names for a formula fit, else the points' numbers.}
  \item{\dots}{graphical parameters, passed on by \code{plot} to the
    panels' \code{\link[graphics]{plot.default}} (\code{pch}, \code{col},
    \code{cex} and \code{bg} style the data's points, overriding the
    panel's own); for \code{update}, arguments of \code{\link{wl2_lm}} to
    change; ignored by the others.}
}
\details{
  \code{print} shows the call, the size of the model, the cost, how the
  search ended, in the engine's own sentence (\code{stop_message}) with
  the counts (\dQuote{Converged: relative decrease of the cost below ftol
  after 7 steps, 9 evaluations}, \dQuote{Not converged: evaluation limit
  (max_evals) reached after 120 steps, 501 evaluations}), an active term's
  pole in the grid's range or a log-rate past the clamp when there is one,
  the parameters (as \code{coef} gives them), the rates of the active
  terms (\code{rate1}, \ldots, named as \code{summary} and
  \code{confint} name them; an inactive term's rate is whatever the search
  left it at, and is not shown) and the shape parameter.

  \code{coef} gives every parameter, as \code{coef} of an \code{nls} fit
  does: \code{logit_shape} (with \code{power >= 1}), \code{lograte1},
  \ldots, then \code{term1}, \ldots, \code{constant}, the terms by
  ascending rate (see \sQuote{The order of the terms} in
  \code{\link{wl2_lm}}). \code{vcov}, \code{confint}, \code{summary}
  and \code{tidy} list the same parameters in the same order, so
  \code{coef(fit) / sqrt(diag(vcov(fit)))} are the t values.
  \code{wl2_linear_coef} gives the linear coefficients alone, in the same
  order and with the same names (for many curves, one row per curve).

  \code{update} re-runs the call with changed arguments; a new formula
  takes the formula's place in the call.

  \code{summary} (standard errors, t and p values), \code{predict} (on new
  data, with standard errors and intervals), \code{vcov}, \code{confint},
  \code{logLik}, \code{anova} and the other statistical methods are
  described in \code{\link{wl2_inference}}; \code{tidy}, \code{glance}
  and \code{augment} in \code{\link{wl2_tidiers}}.

  \code{plot} draws by default (\code{which = "fit"}) the data, the fitted
  curve with its delta-method confidence band (\code{predict(fit,
  interval = "confidence")}) and, dashed, each active term's
  contribution, with the axes named as the data are (a formula's
  variables). The curve is drawn on 400 points across the grid's range.
  The model weight multiplies the model, so a point between the data
  needs its weight: a weight that is the same at every point is used
  everywhere, and a formula fit's weight written in the grid's variable
  alone (\code{weight = 1 + conc}) is evaluated there, as \code{predict}
  evaluates it in new data. Any other weight is known only at the data,
  and the fit and its band are then drawn at the data's points alone
  (crosses and bars), which the legend says. The other panels
  are the residual diagnostics: the residuals are the weighted ones,
  \code{sqrt(weights) * (target - fitted)}, at the points of non-zero
  weight, and the standardized residuals of panels \code{"qq"} and
  \code{"scale"} are these
  divided by \eqn{\sigma \sqrt{1 - h}}{sigma sqrt(1 - h)}, \eqn{h} the
  leverages (\code{hatvalues}). Panels \code{"fitted"}, \code{"scale"}
  and \code{"grid"} add a \code{\link{lowess}} smooth; a model that
  misses the shape of the curve shows there as a wave, in \code{"acf"}
  as positive autocorrelation at small lags, and in the summary's runs test (\code{\link{wl2_inference}}).

  A fit object holds everything its methods use, so it keeps working after
  \code{\link{saveRDS}} and \code{\link{readRDS}}.
}
\value{
  \code{coef}: the named parameters. \code{wl2_linear_coef}: the named
  coefficients (\code{term1}, \ldots, \code{constant}), or a matrix of
  them with one row per curve.
  \code{fitted}, \code{residuals}: numeric vectors on the data's scale,
  one value per point, and \code{NA} for each row that
  \code{na.action = na.exclude} set aside (response residuals are
  \code{target - fitted}; the squares of the Pearson residuals sum to the
  residual degrees of freedom).
  \code{update}: the new fit, or with \code{evaluate = FALSE} its call.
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
op <- par(mfrow = c(2, 3))
plot(fit, which = 1:6)
plot(fit, which = c("grid", "fit"), pch = 19, col = "steelblue")
par(op)

# Pearson residuals carry the statistical weights.
wfit <- wl2_lm(x, w, y, theta0 = c(-0.5, 1.5), weights = 1 / x)
all.equal(sum(residuals(wfit, type = "pearson")^2), df.residual(wfit))
wl2_linear_coef(wfit)
}
\keyword{models}
