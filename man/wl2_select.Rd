\name{wl2_select}
\alias{wl2_select}
\alias{print.wl2_select}
\title{How Many Terms: Fits of Each Size and Their Criteria}
\description{
  The fit's model weight (\code{weight}, part of the model) and its
  statistical weights (\code{weights}, of the squared residuals) are
  taken as the fit holds them, so a swap of the two in \code{\link{wl2_lm}}
  selects among the other model's fits: \code{print(object)} names what
  was given as each.

  Fits a fit's data with each number of terms of the fit's family, with
  and without the constant, from starts taken from the data, and tabulates what each fit estimated,
  its cost, log-likelihood, AIC, AICc and BIC, and how it ended; picks
  one by a criterion.
}
\usage{
wl2_select(object, k = 1:3, constant = c(FALSE, TRUE), starts = 8L,
           criterion = c("BIC", "AICc", "AIC"), lograte_range = NULL,
           fixed = NULL)
\method{print}{wl2_select}(x, digits = max(3L, getOption("digits") - 3L), ...)
}
\arguments{
  \item{object}{a \code{"wl2_fit"} object, whose data (grid, model weight,
    target, statistical weights) are refitted with its model's
    specification (its term family, power, control and bounds, each
    model keeping the bounds of the parameters it has).}
  \item{k}{the numbers of terms.}
  \item{constant}{fit without the constant (\code{FALSE}), with it
    (\code{TRUE}), or both.}
  \item{starts}{with \code{lograte_range}, the number of spread starts of
    each fit, \code{wl2_starts(k, power, n = starts, lograte_range =
    lograte_range)}.}
  \item{criterion}{the criterion that picks.}
  \item{lograte_range}{\code{NULL} (the default) for starts from the
    data: each fit is \code{wl2_lm(..., k = k)}, its starts from the
    peaks of the data's rate spectrum (see \code{\link{wl2_spectrum}}),
    whatever the scale of the grid. Or the range of log-rates that
    \code{starts} spread starts cover, as before: a fixed range suits one
    scale of grid only.}
  \item{fixed}{parameters held at given values, by name, as
    \code{\link{wl2_lm}} takes them; each model holds those it has (the
    constant's coefficient only with the constant, \code{lograte3} only
    with three terms or more). \code{NULL} (the default) holds what
    \code{object} held. Held parameters are not estimated, so the
    criteria count only the others.}
  \item{x}{a \code{"wl2_select"} object.}
  \item{digits}{significant digits to print.}
  \item{\dots}{ignored.}
}
\details{
  Each fit is \code{\link{wl2_lm}} on the object's data from its starts
  (by default from the data, \code{k} given),
  its warnings kept in its element \code{warnings} rather than raised.
  The criteria count the estimated parameters (\code{logLik}'s
  \code{df}): a term switched off by the constraint counts for nothing, so
  a fit with one term too many and that term at 0 is the smaller fit
  again. AICc adds \eqn{2 d (d + 1) / (n - d - 1)} to AIC, \eqn{d} the
  degrees of freedom of the likelihood and \eqn{n} the points of non-zero
  weight. The pick is the lowest criterion among the fits that converged
  without an active term's pole in the grid's range (among all when none
  did, which \code{print} says); of criteria equal to rounding, that of
  the fewest terms. A criterion of \code{-Inf} (a fit of cost 0, or of
  one point) ties with every other \code{-Inf}, so the smallest such
  model is taken, and \code{print} says why. The models are fitted with
  the control of \code{object}, which \code{print} says; a warning says
  when \code{object} did not converge with it. The models go where the
  \pkg{future} plan puts them, as the curves of \code{\link{wl2_lm_many}}
  do.

  The criteria and the F test of \code{anova} lean on asymptotics that a
  term too many breaks: its rate is not identified and its coefficient
  sits on its bound. \code{anova(small, big, test = "boot", R = 999, seed
  = 1)} tests instead with the parametric bootstrap of the likelihood
  ratio \eqn{N \log(RSS_{small} / RSS_{big})}{N log(RSS_small / RSS_big)}:
  data are simulated from the smaller fit (its fitted values plus normal
  errors of its residual variance over the statistical weights), both
  models are refitted to each set on the batch engine (the smaller from
  its own starts and estimate, the larger from its own and from starts
  that hold the smaller fit with the extra log-rates at -1, 1 and 3), and
  the p value is the share of simulated ratios at least as large as the
  observed one, \eqn{(1 + \#\{LR^* \ge LR\}) / (R + 1)}{(1 + #(LR* >= LR))
  / (R + 1)}. A ratio within rounding of 0 (costs equal to about 8
  significant digits: the larger fit collapsed onto the smaller) counts as
  0, so that p is 1; two fits of cost 0 have no ratio (\code{NaN}) and
  no p value (\code{NA}). The simulated sets are drawn block by block
  from one stream, the same for a seed on any plan. The simulated ratios
  are the table's attribute
  \code{"simulated"}, one vector per test.
}
\value{
  An object of class \code{"wl2_select"}: \code{table} (one row per model:
  \code{k}, \code{constant}, \code{active} terms, \code{estimated}
  parameters, \code{cost}, \code{logLik}, \code{AIC}, \code{AICc},
  \code{BIC}, \code{converged}, \code{pole}, \code{clamped}), \code{fits}
  (the fits, in the table's order), \code{best} (the fit picked),
  \code{chosen} (its row), \code{criterion} and \code{call}.
}
\seealso{\code{\link{wl2_lm}}, \code{\link{wl2_starts}},
  \code{\link{wl2_inference}}}
\examples{
set.seed(42)
x <- seq(0.01, 1.2, length.out = 100)
term <- function(b) x / (1 + x * (b - 1))
y <- term(exp(-0.5)) + 6 * term(exp(2)) + 0.2 + rnorm(100, sd = 0.03)
fit <- wl2_lm(y ~ x, theta0 = 1)
s <- wl2_select(fit, k = 1:3)
s
f2 <- s$fits[[5]]   # two terms and the constant
f3 <- s$fits[[6]]   # three terms and the constant
anova(f2, f3, test = "boot", R = 99, seed = 1)
}
\keyword{models}
