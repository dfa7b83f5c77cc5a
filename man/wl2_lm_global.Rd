\name{wl2_lm_global}
\alias{wl2_lm_global}
\alias{print.wl2_global}
\alias{summary.wl2_global}
\alias{print.summary.wl2_global}
\alias{coef.wl2_global}
\alias{vcov.wl2_global}
\alias{confint.wl2_global}
\alias{profile.wl2_global}
\alias{fitted.wl2_global}
\alias{residuals.wl2_global}
\alias{predict.wl2_global}
\alias{logLik.wl2_global}
\alias{nobs.wl2_global}
\alias{deviance.wl2_global}
\alias{df.residual.wl2_global}
\alias{sigma.wl2_global}
\alias{anova.wl2_global}
\alias{plot.wl2_global}
\alias{tidy.wl2_global}
\alias{glance.wl2_global}
\alias{augment.wl2_global}
\alias{print.wl2_global_groups}
\alias{coef.wl2_global_groups}
\title{Fit Many Curves with Shared Rates}
\description{
  \strong{\code{weight} and \code{weights} are different things}, as in
  \code{\link{wl2_lm}}: \code{weight} is part of the model (it multiplies
  every term, so changing it changes the curves fitted), and
  \code{weights} are statistical weights that weigh each squared residual
  (\code{1 / variance}) and leave the model alone. The names differ by one
  letter and a swap fits another model without an error.
  \code{predict} takes the model weight alone (\code{weight}, at the new
  points).

  A global fit: the model of \code{\link{wl2_lm}} fitted to many curves at
  once, the nonlinear parameters (the log-rates and, with a shape factor,
  its logit) shared by every curve, and each curve with its own
  nonnegative coefficients. Each curve's coefficients are projected out by
  its own nonnegative least-squares solve, and the routine's
  Levenberg-Marquardt search runs over the shared parameters alone on the
  stacked problem. \code{anova(global, separate)} then asks whether the
  rates really are shared, against the separate fits of
  \code{\link{wl2_lm_many}}.
}
\usage{
wl2_lm_global(grid, weight, targets, theta0 = NULL, power = 0L,
              add_constant = FALSE, control = wl2_control(), weights = NULL,
              groups = NULL, data = NULL, k = NULL, fixed = NULL,
              lower = NULL, upper = NULL, family = "rational")

\method{print}{wl2_global}(x, digits = max(3L, getOption("digits") - 3L), ...)
\method{summary}{wl2_global}(object, ...)
\method{coef}{wl2_global}(object, ...)
\method{vcov}{wl2_global}(object, whole = FALSE, ...)
\method{confint}{wl2_global}(object, parm, level = 0.95,
        method = c("profile", "wald"), ...)
\method{profile}{wl2_global}(fitted, which = NULL, alphamax = 0.01,
        maxpts = 100L, delta.t = NULL, ...)
\method{fitted}{wl2_global}(object, ...)
\method{residuals}{wl2_global}(object, type = c("response", "pearson"), ...)
\method{predict}{wl2_global}(object, grid = NULL, weight = 1, curves = NULL, ...)
\method{logLik}{wl2_global}(object, REML = FALSE, ...)
\method{nobs}{wl2_global}(object, ...)
\method{deviance}{wl2_global}(object, ...)
\method{df.residual}{wl2_global}(object, ...)
\method{sigma}{wl2_global}(object, ...)
\method{anova}{wl2_global}(object, separate, ...,
      test = c("F", "LRT", "boot"), R = 999L, seed = NULL)
\method{plot}{wl2_global}(x, curves = NULL, ...)
\method{tidy}{wl2_global}(x, conf.int = FALSE, conf.level = 0.95, curves = FALSE, ...)
\method{glance}{wl2_global}(x, ...)
\method{augment}{wl2_global}(x, ...)
\method{print}{summary.wl2_global}(x, digits = max(3L, getOption("digits") - 3L), ...)
\method{print}{wl2_global_groups}(x, ...)
\method{coef}{wl2_global_groups}(object, ...)
}
\arguments{
  \item{grid, weight}{the grid and the model weight shared by the curves,
    as in \code{\link{wl2_lm_many}}. Or, as \code{grid}, a formula
    \code{target ~ grid | id} whose variables are columns of \code{data}:
    the rows of each value of \code{id} are one curve, on its own grid and
    of its own length; \code{weight} and \code{weights} are then
    expressions of \code{data}'s columns (a model weight of 1 when
    \code{weight} is left out). Rows with a missing target are kept, and
    their curve is left out (see \sQuote{Value}).}
  \item{targets}{a numeric matrix with one curve per column, as in
    \code{\link{wl2_lm_many}}; column names name the curves.}
  \item{theta0}{the start of the shared parameters, a vector, or a matrix
    with one start per row: the fit is made from each, and the best kept
    (one without an active term's pole in the grid's range before one
    with, then the lowest cost). May be left out when \code{k} is given.}
  \item{fixed}{shared parameters held at given values, by name, as
    \code{\link{wl2_lm}} takes them (for example \code{c(lograte2 = 1.2)};
    log-rates and the shape logit only, as each curve has its own
    coefficients). They are not estimated: the degrees of freedom,
    \code{logLik}, \code{vcov} (\code{NA} for them), \code{confint},
    profiles and the bootstrap count only the others, and every refit holds
    them.}
  \item{k}{the number of terms, in place of \code{theta0}: the starts
    then come from the data's rate spectrum (see \sQuote{Details}), and
    the fit's \code{start_source} is \code{"spectrum"}.}
  \item{lower, upper}{bounds on the shared log-rates and shape logit by
    name, as \code{\link{wl2_lm}} takes them (see its \sQuote{Bounds}):
    the search on the stacked problem stays within them; a shared
    parameter that ends at its bound is not estimated (\code{NA} in
    \code{vcov} and Wald intervals), and its profile interval ends at the
    bound.}
  \item{power, add_constant, control, family}{as in \code{\link{wl2_lm}}:
    every curve's terms are of the one family.}
  \item{weights}{statistical weights: \code{NULL}, \eqn{n} values shared
    by the curves, or an \eqn{n \times B}{n x B} matrix (with a formula,
    an expression of \code{data}'s columns).}
  \item{groups}{\code{NULL}, or the group of each curve: one value per
    curve in the curves' order, or named by the curves' ids (the
    targets' column names, or the ids of long data; names that do not
    match are an error). The curves of a group share their parameters;
    the groups are independent global fits, run as blocks of a batch on
    the \code{\link[future]{plan}}, as \code{\link{wl2_lm_many}}'s
    blocks are.}
  \item{data}{with a formula, the long data frame.}
  \item{x, object, fitted}{a result of \code{wl2_lm_global}.}
  \item{whole}{\code{FALSE} for the shared parameters' covariance;
    \code{TRUE} for the whole matrix over the shared parameters and every
    curve's coefficients (refused when it would take more than 2 GB).}
  \item{parm}{shared parameters by name: \code{lograte1}, ...,
    \code{logit_shape}, or the rates \code{rate1}, ... and \code{shape}
    they map to.}
  \item{level, conf.int, conf.level}{confidence level, and whether
    \code{tidy} adds the intervals.}
  \item{method}{\code{"profile"} (the default): intervals from the
    profile of the cost with \eqn{c \ge 0}{c >= 0} (see
    \sQuote{Details}); \code{"wald"}: the estimate plus or minus the t
    quantile times the standard error.}
  \item{which, alphamax, maxpts, delta.t}{as for \code{profile} of a
    \code{\link{wl2_lm}} fit (see \code{\link{confint.wl2_fit}}): the
    shared parameters to profile (names or indices among them; all by
    default), how far out (to the t quantile of level
    \code{1 - alphamax}), the most points per side and the step in the
    profile t.}
  \item{type}{\code{"response"} (target less fitted value) or
    \code{"pearson"} (times the root of the statistical weight, over
    \code{sigma}).}
  \item{curves}{curves by number or id: which \code{predict} evaluates
    and \code{plot} draws (by default the first six fitted); for
    \code{tidy}, \code{TRUE} adds a row for every curve's coefficients.}
  \item{separate}{the \code{\link{wl2_lm_many}} fit of the same curves,
    with its statistics.}
  \item{test}{\code{"F"}: the F test of \code{anova.nls}'s table;
    \code{"LRT"}: the likelihood ratio \eqn{N \log(RSS_1 / RSS_2)}{N
    log(RSS1 / RSS2)} against its chi-squared limit; \code{"boot"}: that
    ratio against its distribution simulated from the global fit (see
    \sQuote{Details}).}
  \item{R}{with \code{test = "boot"}, the number of simulated sets of
    curves.}
  \item{seed}{with \code{test = "boot"}, a whole number: the sets are
    drawn after \code{set.seed(seed)}, the session's stream left as it
    was; \code{NULL} draws from the session's stream.}
  \item{digits}{significant digits.}
  \item{REML}{must be \code{FALSE}.}
  \item{...}{not used, except by \code{plot}, which passes them to
    \code{plot.default}.}
}
\details{
  The native routine evaluates the stacked problem curve by curve: for a
  trial of the shared parameters it solves each curve's coefficients,
  forms its residual and its projected (Golub-Pereyra) Jacobian, and adds
  that curve's \eqn{J_b^T J_b}{J_b' J_b} and \eqn{J_b^T r_b}{J_b' r_b} to
  the normal equations of the step. The stacked Jacobian is never formed:
  the memory beyond the data and the per-curve results is that of one
  curve's evaluation, whatever the number of curves. On one grid the
  design and its derivatives are built once per evaluation, and the
  factorisation of the active columns is kept while the curves share an
  active set: a curve's coefficients are then the least-squares solution
  on that set whenever it passes the nonnegative solve's own optimality
  test. The search, its damping, its tolerances and its stop codes are
  those of \code{\link{wl2_lm}}; it is polled for Ctrl-C by the work done
  and guarded for memory as the other routines are.

  \code{vcov} gives \eqn{\sigma^2}{sigma^2} times the inverse of the
  shared parameters' information with every curve's coefficients
  projected out (the Schur complement over the coefficients), which is
  their block of the whole inverse, computed without the whole; a
  parameter not estimated (a term active in no curve) or not identified
  is \code{NA}. \eqn{\sigma^2}{sigma^2} is the residual sum of squares
  over the residual degrees of freedom: the points of nonzero weight of
  the fitted curves less the estimated shared parameters and active
  coefficients.

  \code{confint} gives profile intervals of the shared parameters (and of
  the rates and the shape they map to) by default, as for one curve's
  fit: the shared parameter is held at a value and the global fit made
  again, every other shared parameter and every curve's coefficients
  refitted with \eqn{c \ge 0}{c >= 0}; the limits are where the profile
  t, \eqn{\mathrm{sign}(v - \hat v)\sqrt{2 (cost(v) - cost)} / \sigma}{sign(v -
  estimate) sqrt(2 (cost(v) - cost)) / sigma}, reaches the t quantile on
  the fit's residual degrees of freedom. A log-rate whose profile stays
  below the quantile out to the engine's clamp has an infinite limit.
  \code{profile} returns those profiles as \code{profile} does for a
  \code{\link{wl2_lm}} fit (\code{confint} and \code{plot} of it work
  alike), with the path of every shared parameter; curves' coefficients
  are not profiled. \code{method = "wald"} gives the Wald intervals.

  \code{anova(global, separate, test = "boot")} is the parametric
  bootstrap of the likelihood ratio: sets of curves are simulated from
  the global fit (its fitted values plus normal errors of its residual
  variance, over the statistical weights), and each set is fitted
  globally (from the global fit and its starts) and each of its curves
  separately (from its own separate fit and from the global fit's
  parameters), on the batch engine and the \pkg{future} plan as
  \code{\link{wl2_boot}}'s replicates are. The p value is the share of
  simulated ratios at least as large as the observed one, counting the
  observed one; a ratio within rounding of 0 is 0 (so \code{p = 1} when
  the separate fits collapse onto the global one), and two costs of 0
  have no ratio (\code{NA}). The simulated ratios are the attribute
  \code{"simulated"}. \code{\link{wl2_boot}} resamples a global fit too:
  whole curves, or residuals within each curve.

  Without \code{theta0}, \code{k} takes the starts from the data: on one
  grid with one weight, the rate spectrum of every curve that can be
  fitted (\code{\link{wl2_spectrum}}, one solve for all of them), its
  amplitudes summed over the curves, gives the starts as one curve's
  spectrum gives \code{\link{wl2_lm}}'s; curves on grids (or with
  statistical weights) of their own each give their starts, and each
  entry of each start is the median over the curves.
}
\value{
  \code{wl2_lm_global} returns an object of class \code{"wl2_global"}
  (with \code{groups}, a list of class \code{"wl2_global_groups"} with
  \code{fits}, one \code{"wl2_global"} per group, \code{groups} and
  \code{failed}), a list with:
  \item{theta}{the shared parameters in the routine's order
    (\code{coef} gives the terms by ascending rate).}
  \item{cost}{half the residual sum of squares over the fitted curves.}
  \item{c}{the \eqn{p \times B}{p x B} matrix of coefficients, a column
    per curve (\code{NA} for a curve left out).}
  \item{iterations, evaluations, stop_code, stop_message, converged, pole,
    clamped, too_few_points, badly_scaled}{how the search ended, as for
    \code{\link{wl2_lm}}; \code{pole}, \code{clamped} and
    \code{badly_scaled} are \code{TRUE} when they are for some curve.}
  \item{curves}{a data frame, one row per curve: \code{curve} (its id),
    \code{n} (its points), \code{cost}, \code{pole}, \code{clamped},
    \code{skipped} and \code{reason}: a curve with a non-finite target
    value, or whose weights are all zero, is left out with the reason and
    the others are fitted.}
  \item{information}{the shared parameters' information (see
    \sQuote{Details}), in the routine's order.}
  \item{spec}{the model's specification, as \code{\link{wl2_lm}}'s result
    holds it: what the bootstrap, the profiles and the tests refit.}
  \item{best_start, call, and the data}{of the fit.}
  \code{coef} gives the shared parameters, then each curve's coefficients
  named \code{term1:id}, ...; \code{fitted} and \code{residuals} an
  \eqn{n \times B}{n x B} matrix, or for long data one value per row of
  \code{data}, in its order; \code{predict} a matrix with one column per
  chosen curve. \code{anova} returns the table of \code{anova.nls}:
  model 1 the global fit, model 2 the separate fits (\code{Res.Df} the
  sum of their residual degrees of freedom, \code{Res.Sum Sq} of their
  residual sums of squares); a small p value says the curves do not share
  their rates.
}
\seealso{\code{\link{wl2_lm_many}} for separate fits, \code{\link{wl2_lm}}
  for one curve.}
\examples{
x <- seq(0.05, 3, length.out = 40)
basis <- function(b) x / (1 + x * (b - 1))
set.seed(1)
y <- sapply(1:5, function(i) {
  runif(1, 0.5, 2) * basis(2) + runif(1, 0.5, 2) * basis(10) +
    rnorm(40, sd = 0.01)
})
g <- wl2_lm_global(x, rep(1, 40), y, theta0 = log(c(1.5, 5)))
g
summary(g)
confint(g, c("rate1", "rate2"))
confint(g, method = "wald")
s <- wl2_lm_many(x, rep(1, 40), y, theta0 = log(c(1.5, 5)))
anova(g, s)
anova(g, s, test = "boot", R = 99, seed = 1)
wl2_lm_global(x, rep(1, 40), y, k = 2)
}
