\name{wl2_delta}
\alias{wl2_delta}
\title{The Delta Method for Functions of the Parameters of a wl2 Fit}
\description{
  The estimate, standard error and confidence interval of any expression
  of a fit's parameters, by the delta method.
}
\usage{
wl2_delta(object, g, level = 0.95,
          type = c("const", "HC0", "HC1", "HC2", "HC3"))
}
\arguments{
  \item{object}{a \code{"wl2_fit"} object.}
  \item{g}{expressions of the parameters: text (a character vector, one
    expression each), a call (\code{quote(term1 / rate1)}), or a list of
    them; names of \code{g} name the rows.}
  \item{level}{the confidence level.}
  \item{type}{the covariance the standard errors come from, as
    \code{\link[=vcov.wl2_fit]{vcov}} takes it: \code{"const"}, or a
    heteroskedasticity-consistent one.}
}
\details{
  The expressions use the parameters by the names of \code{coef}
  (\code{lograte1}, \code{term1}, \code{constant}, \ldots), and also
  \code{rate1}, \ldots and \code{shape}, which stand for
  \code{exp(lograte1)}, \ldots and the logistic function of
  \code{logit_shape}; other variables and functions are looked up where
  \code{wl2_delta} is called. Each expression is differentiated
  symbolically (\code{\link{D}}) where R's table of derivatives knows all
  of its functions, numerically otherwise. The standard error is
  \eqn{\sqrt{g^T V g}}{sqrt(g' V g)}, \eqn{g} the gradient at the
  estimates and \eqn{V} the covariance, and the interval is the estimate
  plus or minus the t quantile on the residual degrees of freedom times it.
  An expression that uses a parameter the fit does not estimate (a
  coefficient held at 0, its log-rate) gets \code{NA}, as \code{vcov} gives
  that parameter. \code{car::deltaMethod(fit, g.)} works as well.
}
\value{
  A data frame with one row per expression: \code{term} (its name or
  text), \code{estimate}, \code{std.error}, \code{conf.low},
  \code{conf.high}.
}
\seealso{\code{\link{wl2_inference}}}
\examples{
# Michaelis-Menten, Vm x / (K + x), is one term c x / (1 + x (b - 1)) with
# b = 1 + 1 / K and c = Vm / K.
d <- Puromycin[Puromycin$state == "treated", ]
fit <- wl2_lm(rate ~ conc, d, theta0 = 2.8)
wl2_delta(fit, c(K = "1 / (rate1 - 1)", Vm = "term1 / (rate1 - 1)"))
wl2_delta(fit, c(Vm = "term1 / (rate1 - 1)"), type = "HC3")
}
\keyword{models}
