\name{wl2_tidiers}
\alias{wl2_tidiers}
\alias{tidy.wl2_fit}
\alias{glance.wl2_fit}
\alias{augment.wl2_fit}
\alias{tidy}
\alias{glance}
\alias{augment}
\title{Tidy Data Frames from wl2 Fits}
\description{
  Methods for the \code{tidy}, \code{glance} and \code{augment} generics of
  the \pkg{generics} package, which \pkg{broom} uses: a fit's parameters,
  its one-line summary, and its data with fitted values and residuals, each
  as a data frame. Talvo re-exports the three generics, so they work
  without attaching \pkg{broom}.
}
\usage{
\method{tidy}{wl2_fit}(x, conf.int = FALSE, conf.level = 0.95,
     conf.method = c("profile", "wald"), ...)
\method{glance}{wl2_fit}(x, ...)
\method{augment}{wl2_fit}(x, data = NULL, newdata = NULL, se_fit = FALSE, ...)
}
\arguments{
  \item{x}{a \code{"wl2_fit"} object.}
  \item{conf.int}{add confidence limits, \code{conf.low} and
    \code{conf.high}, as \code{\link[=confint.wl2_fit]{confint}} gives
    them, and the method that made them, \code{conf.method}.}
  \item{conf.level}{their confidence level.}
  \item{conf.method}{\code{"profile"} (the default, as \pkg{broom}'s tidier
    of \code{nls} fits gives them) or \code{"wald"}.}
  \item{data}{the data frame the fit came from, whole (the rows a
    \code{subset} or \code{na.action} left out are found by their row
    names) or as the rows the fit used; when \code{NULL}, a data frame of
    the fit's target, grid and (when not all 1) model weight. With
    \code{na.exclude} the rows set aside are kept, with \code{NA} in the
    added columns.}
  \item{newdata}{a data frame to predict on, as
    \code{\link[=predict.wl2_fit]{predict}} takes it.}
  \item{se_fit}{add the standard errors of the fitted values,
    \code{.se.fit}.}
  \item{\dots}{nothing: an argument the methods do not know is an error.}
}
\value{
  A tibble when the \pkg{tibble} package is installed, else a data frame.
  \code{tidy}: one row per parameter (in the order of
  \code{\link[=vcov.wl2_fit]{vcov}}) with \code{term}, \code{estimate},
  \code{std.error}, \code{statistic} (the t value) and \code{p.value}; a
  coefficient held at zero by the nonnegativity constraint, and its term's
  log-rate, have \code{NA} there (see \code{\link{wl2_inference}}).
  \code{glance}: one row with the columns of \pkg{broom}'s \code{glance}
  of an \code{nls} fit, \code{sigma}, \code{isConv} (whether the fit
  converged), \code{finTol} (the convergence criterion of \code{nls}, the
  relative offset, at the fit), \code{logLik}, \code{AIC}, \code{BIC},
  \code{deviance}, \code{df.residual}, \code{nobs}, then
  \code{converged} (as \code{isConv}) and \code{iterations} (accepted
  steps of the chosen start). \code{augment}: the data with \code{.fitted} and \code{.resid}
  (\code{target - .fitted}); on \code{newdata}, \code{.fitted}, and
  \code{.resid} when \code{newdata} holds the target.
}
\seealso{\code{\link{wl2_inference}}, \code{\link{wl2_lm}}}
\examples{
set.seed(1)
x <- seq(0.02, 1.2, length.out = 100)
y <- 3 * x / (1 + x * (exp(1) - 1)) + rnorm(100, sd = 0.02)
fit <- wl2_lm(y ~ x, theta0 = 0.5)
tidy(fit, conf.int = TRUE)
glance(fit)
head(augment(fit))
}
\keyword{models}
