\name{wl2_inference}
\alias{wl2_inference}
\alias{summary.wl2_fit}
\alias{print.summary.wl2_fit}
\alias{vcov.wl2_fit}
\alias{confint.wl2_fit}
\alias{profile.wl2_fit}
\alias{plot.profile.wl2_fit}
\alias{confint.profile.wl2_fit}
\alias{logLik.wl2_fit}
\alias{nobs.wl2_fit}
\alias{deviance.wl2_fit}
\alias{df.residual.wl2_fit}
\alias{sigma.wl2_fit}
\alias{anova.wl2_fit}
\alias{predict.wl2_fit}
\alias{model.matrix.wl2_fit}
\alias{hatvalues.wl2_fit}
\alias{estfun.wl2_fit}
\alias{bread.wl2_fit}
\alias{deltaMethod.wl2_fit}
\title{Standard Errors, Intervals, Predictions and Model Comparison for wl2 Fits}
\description{
  \strong{\code{weight} and \code{weights} are different things} in
  \code{predict}, as in \code{\link{wl2_lm}}: \code{weight} is the model
  weight at the new points (part of the model, it multiplies the curve
  predicted), and \code{weights} are their statistical weights
  (\code{1 / variance}), which only the width of a prediction interval
  reads. The fit's own pair is taken as the fit holds it by every method
  here (the profile, the bootstrap test of \code{anova}); \code{print}
  and \code{summary} name what was given as each.

  The covariance of the estimates of a \code{\link{wl2_lm}} fit, the
  summary with standard errors, t and p values, profile and Wald confidence
  intervals, profiles of the cost, robust covariances,
  the log-likelihood (so \code{\link{AIC}} and \code{\link{BIC}} work), the
  F test of nested fits, and predictions with standard errors and
  intervals, all as \code{\link{nls}} gives them for its fits.
}
\usage{
\method{summary}{wl2_fit}(object, ...)
\method{print}{summary.wl2_fit}(x, digits = max(3L, getOption("digits") - 3L),
      signif.stars = getOption("show.signif.stars"), ...)
\method{vcov}{wl2_fit}(object, type = c("const", "HC0", "HC1", "HC2", "HC3"),
     ...)
\method{confint}{wl2_fit}(object, parm, level = 0.95,
        method = c("profile", "wald"), ...)
\method{profile}{wl2_fit}(fitted, which = NULL, alphamax = 0.01,
        maxpts = 100L, delta.t = NULL, ...)
\method{plot}{profile.wl2_fit}(x, levels = c(0.8, 0.9, 0.95, 0.99),
     ask = FALSE, ...)
\method{confint}{profile.wl2_fit}(object, parm = names(object),
        level = 0.95, ...)
\method{logLik}{wl2_fit}(object, REML = FALSE, ...)
\method{nobs}{wl2_fit}(object, ...)
\method{deviance}{wl2_fit}(object, ...)
\method{df.residual}{wl2_fit}(object, ...)
\method{sigma}{wl2_fit}(object, ...)
\method{anova}{wl2_fit}(object, ..., test = c("F", "boot"), R = 999L,
      seed = NULL)
\method{predict}{wl2_fit}(object, newdata, se.fit = FALSE,
        interval = c("none", "confidence", "prediction"), level = 0.95,
        type = c("response", "terms"), grid, weight, weights, ...)
\method{model.matrix}{wl2_fit}(object, ...)
\method{hatvalues}{wl2_fit}(model, ...)
## methods for generics of the sandwich and car packages
## estfun(x, ...); bread(x, ...); deltaMethod(object, g., vcov. = vcov, ...)
}
\arguments{
  \item{object, model, fitted}{a \code{"wl2_fit"} object; for
    \code{confint}, also a profile.}
  \item{x}{a \code{"summary.wl2_fit"} object; for \code{plot}, a
    profile.}
  \item{method}{\code{"profile"} for profile intervals, \code{"wald"} for
    Wald intervals.}
  \item{which}{the parameters to profile, names or indices into
    \code{coef}; all of them when \code{NULL}.}
  \item{alphamax}{each profile runs out to where \eqn{|\tau|} passes the
    t quantile of level \code{1 - alphamax / 2}.}
  \item{maxpts}{at most this many points on each side of the estimate.}
  \item{delta.t}{the step the profile aims at in \eqn{\tau}; a fifth of
    the quantile when \code{NULL}.}
  \item{levels}{the confidence levels whose quantiles \code{plot} marks.}
  \item{ask}{ask before each new page.}
  \item{digits}{significant digits to print.}
  \item{signif.stars}{show significance stars, as
    \code{\link{printCoefmat}} does.}
  \item{parm}{the parameters: names or indices into the rows of
    \code{vcov(object)}; the names may also be \code{"rate1"}, \ldots and
    \code{"shape"}. All parameters of \code{vcov} when missing.}
  \item{level}{the confidence level.}
  \item{REML}{must be \code{FALSE}: there is no REML likelihood for these
    fits.}
  \item{newdata}{a data frame with the grid column (the formula's right side
    for a fit from a formula, \code{grid} for a fit from vectors) and the
    model weight column (as named in the call, \code{weight} for a fit from
    vectors), which may be left out when the fit's model weight is all 1.}
  \item{se.fit}{return standard errors of the predictions as well.}
  \item{interval}{\code{"confidence"} for intervals of the model's value,
    \code{"prediction"} for intervals of a new observation.}
  \item{type}{for \code{vcov}: \code{"const"}, the model's covariance;
    \code{"HC0"} to \code{"HC3"}, the heteroskedasticity-consistent
    covariances of those names, as \code{sandwich::vcovHC} gives them. For
    \code{predict}: \code{"response"} for the model's values, \code{"terms"} for
    a matrix with the contribution of every term (and of the constant) in
    its columns; the row sums of the latter are the former.}
  \item{grid, weight}{instead of \code{newdata}: a numeric vector of
    abscissae and the model weight for each (all 1 when missing).}
  \item{weights}{statistical weights of the observations predicted, for
    prediction intervals, as \code{\link[stats]{predict.lm}} takes them:
    one value, one per point, or a one-sided formula evaluated in
    \code{newdata} (\code{~ 1 / sd^2}). When missing: at the fit's own
    points, the fit's own weights; at new points, the fit's weights
    evaluated in \code{newdata} when it holds their variables (for a fit
    from vectors, a column \code{weights}), else 1, with a warning when the
    fit is weighted.}
  \item{test}{\code{"F"} for the F test, \code{"boot"} for the parametric
    bootstrap of the likelihood ratio (see \code{\link{wl2_select}}).}
  \item{R}{the simulated data sets of the bootstrap test.}
  \item{seed}{a whole number for \code{set.seed} before the simulation
    (the session's stream is left as it was), or \code{NULL}.}
  \item{\dots}{for \code{anova}, further fits; otherwise nothing: an
    argument \code{predict} does not know is an error.}
}
\details{
  The estimated parameters are the nonlinear ones, \code{logit_shape} (only
  with \code{power >= 1}) and \code{lograte1}, \ldots, then the
  coefficients \code{term1}, \ldots, \code{constant}, the terms by
  ascending rate; \code{coef}, \code{vcov}, \code{confint} and
  \code{summary} list them in this order. The covariance
  is \eqn{\sigma^2 (J^T J)^{-1}}{sigma^2 (J'J)^-1}, where \eqn{J} is the
  Jacobian, at the fit, of the residual \code{sqrt(weights) * (fitted -
  target)} with respect to the estimated parameters. Its columns are the
  fitting engine's analytic derivatives of the model with respect to the
  nonlinear parameters and the columns of the design (the model is linear in
  the coefficients); no finite differences are taken. The inverse comes from
  the QR factors of \eqn{J}. \eqn{\sigma^2} is the weighted residual sum of
  squares over the residual degrees of freedom, \code{nobs} (points with a
  non-zero statistical weight) minus the number of estimated parameters.

  \strong{Coefficients held at zero.} A coefficient that the nonnegativity
  constraint holds at zero lies on the boundary of the parameter space: it
  is fixed there, not estimated. It does not count as a parameter, and its
  row and column of \code{vcov} are \code{NA}, as are its standard error and
  interval. Its term then has no effect on the fit, so the same holds for
  the term's log-rate (and for \code{logit_shape} when only the constant is
  active). When the Jacobian of the estimated parameters is rank deficient
  (for example two active terms with the same rate, or a log-rate beyond
  the clamp to \eqn{[-5, 60]}, where the model no longer moves with it) or
  there are no residual degrees of freedom, \code{vcov} warns and returns
  \code{NA} throughout.

  \code{summary} prints, as \code{summary.nls} does, the estimate, standard
  error, t value and two-sided p value (t distribution on the residual
  degrees of freedom) of every parameter, then the rates
  \eqn{b_j = \exp}{b_j = exp(log-rate)}(log-rate) and, with a shape factor,
  the shape parameter, with standard errors by the delta method
  (\eqn{b_j} times the standard error of the log-rate), the residual
  standard error on its degrees of freedom, the cost, the number of active
  terms, the runs test of the residuals, how the search ended and, with
  several starts, their costs. The runs test (Wald and Wolfowitz, normal
  approximation) counts the runs of one sign among the weighted residuals
  in grid order: a model that misses the shape of the curve leaves fewer
  runs than independent errors would; the summary's \code{diagnostics}
  element holds the runs, their expected number, \code{z}, the two-sided
  \code{p.value} and the lag-one autocorrelation \code{lag1}.

  \code{confint} gives profile intervals by default, as \code{confint} of an
  \code{nls} fit does with \pkg{MASS}, and Wald intervals with
  \code{method = "wald"}; the matrix says which in its attribute
  \code{"method"}. The profile of a parameter holds it at a value and
  refits every other parameter (the coefficients by the nonnegative solve,
  so a coefficient held at 0 may come alive along it), each refit by the
  engine starting where the one before ended; its statistic is the profile
  t, \eqn{\tau = sign(v - \hat v) \sqrt{2 (cost(v) - cost)} / \sigma}{tau
  = sign(v - estimate) sqrt(2 (cost(v) - cost)) / sigma}, and the interval
  holds the values where \eqn{|\tau|} stays below the t quantile on the
  residual degrees of freedom. Its limits are found by root finding on the
  profile itself, not by interpolation. A coefficient cannot go below 0:
  one at or near 0 whose profile stays below the quantile down to 0 gets
  the lower limit 0, a one-sided or truncated interval. A log-rate past
  the clamp to \eqn{[-5, 60]} or a shape logit past \eqn{\pm 40}{+-40} no
  longer changes the model, so a profile still below the quantile there
  gives an infinite limit (a rate of 0 or \code{Inf}, a shape of 0 or 1):
  the data do not bound the parameter on that side; the log-rate of a term
  held at 0 is often unbounded both ways. A term switched off at the fit
  (a spare term, its coefficient 0) is left out of the profiles of the
  other parameters, which are then those of the fit without it (it has
  the same cost): a spare term left free along a profile would take over
  the held term's part, or come alive with its pole among the data, and
  widen the interval with fits the fit itself sets aside. The refits
  along a profile follow the fit's own rule for its starts: a refit that
  ends with an active term's pole among the data is done again from the
  run's first point, and the one without a pole kept. When a profile
  finds a lower cost than the fit's without a pole, \code{confint} and
  \code{profile} warn, once for all the parameters, that the fit is not
  at the minimum; when it finds one only with a pole among the data, they
  say that instead. Wald intervals
  are the estimate plus or minus the t quantile times the standard error,
  \code{NA} for a parameter that is not estimated. Intervals of the rates
  (\code{parm = "rate1"}, \ldots) are the log-rate intervals mapped through
  \code{exp}, and that of \code{"shape"} the \code{logit_shape} interval
  mapped through the logistic function, so they keep to the parameters'
  ranges.

  \code{profile} gives, as \code{profile} of an \code{nls} fit does, a list
  with one data frame per parameter: \code{tau} and \code{par.vals} (every
  parameter's value along the profile, in the order and with the names of
  \code{coef}), and \code{converged} for each refit; the attribute
  \code{"ends"} says how each side ended (\code{"crossed"} the quantile,
  reached the parameter's \code{"bound"}, or ran out of points,
  \code{"maxpts"}). \code{plot} draws \eqn{|\tau|} against each parameter
  with the quantiles of \code{levels}; its \code{\dots} (\code{main},
  \code{col}, \code{lwd}, \ldots) go on to \code{\link{plot.default}}.
  \code{confint} of a profile reads the intervals off it, as \pkg{MASS}
  reads those of a profiled \code{nls} fit: where a spline through the
  profile's points reaches the t quantile of \code{level} (the bound's
  limit when a side ended at it first, \code{NA} when its points stop
  short, a level beyond the profile's \code{alphamax}); they agree with
  \code{confint(fit)}, which finds the limits by root finding, to the
  spline's accuracy.

  \code{vcov(fit, type = "HC3")} and the other robust types are the
  sandwich \eqn{(J^T J)^{-1} J^T \Omega J (J^T J)^{-1}}{(J'J)^-1 J' Omega J
  (J'J)^-1}, \eqn{\Omega}{Omega} the squared weighted residuals, for HC1
  times \code{nobs / df.residual}, for HC2 divided by \eqn{1 - h}, for HC3
  by \eqn{(1 - h)^2}, \eqn{h} the leverages: the same numbers as
  \code{sandwich::vcovHC(fit, type)}, from the engine's covariance.

  \code{logLik} is computed as \code{logLik.nls} computes it: the normal
  log-likelihood at the maximum-likelihood variance, with the statistical
  weights' own term; its \code{df} attribute is the number of estimated
  parameters plus one (for the variance), \code{nobs} the points with
  non-zero weight. \code{deviance} is the weighted residual sum of squares
  (twice the cost), \code{sigma} the residual standard error.

  \code{anova(fit_small, fit_big, ...)} tests each fit against the one
  before it with the F test of nested models, as \code{anova.nls} does. The
  fits must be to the same data; that they are nested (two terms within
  three, say) is the caller's judgement. The degrees of freedom count the
  estimated parameters, so a term switched off by the constraint counts for
  nothing. The F distribution is not the statistic's distribution when the
  larger fit has a term too many (its rate is then not identified);
  \code{test = "boot"} simulates it instead (\code{\link{wl2_select}}).

  \code{predict} without \code{newdata} or \code{grid} predicts at the
  fitting points, where the response is \code{fitted(object)}, bit for bit
  (with \code{NA} for the rows \code{na.exclude} set aside).
  Standard errors come by the delta method: the gradient of the prediction
  with respect to the estimated parameters (from the engine, as for
  \code{vcov}) through their covariance. Confidence intervals use these,
  prediction intervals add the variance \eqn{\sigma^2 /}{sigma^2 /}
  \code{weights} of a new observation; both take the t quantile on the
  residual degrees of freedom. Grid points at a pole of a term give
  infinite or \code{NaN} values.
}
\section{Other packages' tools}{
  \code{coef} and \code{vcov} cover the same parameters in the same order,
  so tools built on them read a fit as they read an \code{nls} fit.
  \code{lmtest::coeftest(fit)} gives the table of \code{summary} (the t
  distribution on the residual degrees of freedom), with \code{NA} for a
  parameter that is not estimated.

  \pkg{sandwich} reads the fit's tangent model: \code{model.matrix} is the
  derivative of the model at the fit's points with respect to the
  estimated parameters, \code{estfun} the estimating functions
  \code{weights * residual * model.matrix} (one row per point, zero at
  points of weight zero), \code{bread} \eqn{n (J^T J)^{-1}}{n (J'J)^-1}
  and \code{hatvalues} the leverages \eqn{diag(J (J^T J)^{-1} J^T)}{diag(J
  (J'J)^-1 J')}, \eqn{J} the Jacobian of the weighted residual. So
  \code{sandwich::sandwich(fit)} and \code{sandwich::vcovHC(fit)} (all its
  types) give heteroskedasticity-consistent covariances, and
  \code{lmtest::coeftest(fit, vcov. = sandwich::vcovHC)} tests with them.
  A parameter that is not estimated is left out of these, as
  \pkg{sandwich} leaves out the aliased coefficients of an \code{lm} fit;
  \code{coeftest} then shows the estimated parameters only.

  \code{car::deltaMethod(fit, "exp(lograte1)")} takes the parameters by
  their names in \code{coef}. A parameter that is not estimated has no
  variance of its own: an expression that leaves it out gets its standard
  error from the others, and one that uses it gets \code{NA}, as
  \code{vcov} gives it.
}
\value{
  \code{vcov}: a square matrix named by the parameters. \code{confint}: a
  matrix with one row per parameter in \code{parm} and the lower and upper
  limits in columns labelled by their probabilities (\code{"2.5 \%"},
  \code{"97.5 \%"}), with the attribute \code{"method"}.
  \code{profile}: an object of class \code{c("profile.wl2_fit",
  "profile")}. \code{logLik}: an object of class \code{"logLik"}.
  \code{nobs}, \code{df.residual}: whole numbers. \code{deviance},
  \code{sigma}: numbers. \code{anova}: a table of class
  \code{c("anova", "data.frame")}. \code{summary}: an object of class
  \code{"summary.wl2_fit"} whose \code{coefficients} element is the
  parameter table.

  \code{predict}, as \code{predict.lm} returns it: a numeric vector; with
  \code{interval}, a matrix with columns \code{fit}, \code{lwr} and
  \code{upr}; with \code{se.fit = TRUE}, a list of \code{fit} (the vector
  or matrix), \code{se.fit}, \code{df} (residual degrees of freedom) and
  \code{residual.scale} (\code{sigma}). For \code{type = "terms"}, a
  matrix with one column per term (and the constant).
}
\seealso{\code{\link{wl2_lm}}, \code{\link{wl2_fit}}, \code{\link{wl2_tidiers}},
  \code{\link{wl2_delta}}}
\examples{
set.seed(1)
x <- seq(0.02, 1.2, length.out = 150)
term <- function(b) x / (1 + x * (b - 1))
y <- term(exp(-0.5)) + 5 * term(exp(2)) + rnorm(150, sd = 0.02)
fit2 <- wl2_lm(y ~ x, theta0 = c(-0.3, 1.5))
summary(fit2)
confint(fit2, c("lograte1", "rate1"))
confint(fit2, method = "wald")
pr <- profile(fit2, "lograte1")
plot(pr, main = "Profile of lograte1")
confint(pr)
vcov(fit2, type = "HC3")
fit1 <- wl2_lm(y ~ x, theta0 = 1)
AIC(fit1, fit2)
anova(fit1, fit2)
predict(fit2, data.frame(x = c(0.5, 1)), interval = "prediction")

# Weighted: the new points' weights as a formula of newdata's columns.
sdev <- ifelse(x < 0.6, 0.01, 0.04)
yw <- term(exp(-0.5)) + 5 * term(exp(2)) + rnorm(150, sd = sdev)
fitw <- wl2_lm(yw ~ x, theta0 = c(-0.3, 1.5), weights = 1 / sdev^2)
predict(fitw, data.frame(x = c(0.5, 1), s = c(0.01, 0.04)),
        interval = "prediction", weights = ~ 1 / s^2)
}
\keyword{models}
