\name{wl2_lm}
\alias{wl2_lm}
\title{Fit a Nonnegative Combination of Rational Terms or Exponential Decays}
\description{
  \strong{\code{weight} and \code{weights} are different things.}
  \code{weight} (\eqn{w_i} below) is part of the model: it multiplies
  every term, so changing it changes the curve fitted.
  \code{weights} are statistical weights, as \code{lm} and \code{nls}
  take them: they weigh each squared residual (\code{1 / variance}) and
  leave the model alone. The names differ by one letter and a swap fits
  another model without an error, so \code{print} and \code{summary}
  show what was given as each (\dQuote{Model weight (multiplies the
  model): ...}, \dQuote{Statistical weights (of the squared residuals):
  ...}).

  Fits the model
  \deqn{f(x_i) = \sum_{j=1}^{k} c_j \, T(x_i; b_j) \, w_i u_i^P
    \;[+\; c_{k+1} w_i]}{f(x) = sum_j c_j * T(x; b_j) * w * u^P [+ c_(k+1) w]}
  whose terms \eqn{T} are of one family (\code{family}): rational terms
  \eqn{T(x; b) = x / (1 + x (b - 1))}{T(x; b) = x / (1 + x (b - 1))} (the
  default) or exponential decays \eqn{T(x; b) = e^{-b x}}{T(x; b) =
  exp(-b x)} (see \sQuote{Term families}),
  to sampled data by variable projection: for every trial of the nonlinear
  parameters (the log-rates and, with a shape factor, its logit) the
  nonnegative coefficients \eqn{c} come from a nonnegative least-squares
  solve, and a Levenberg-Marquardt search works on the projected residual.
  The data come as vectors, or as a formula \code{target ~ grid} with a
  data frame, in the manner of \code{\link[stats]{nls}}.
}
\usage{
wl2_lm(grid, weight, target, theta0, power = 0L, add_constant = FALSE,
       control = wl2_control(), weights = NULL, data = NULL, subset,
       na.action, k = NULL, fixed = NULL, lower = NULL, upper = NULL,
       family = "rational")

## formula interface: unnamed arguments in the order of nls() (formula,
## data, start); the model weight and the statistical weights are looked
## up in 'data' first
## wl2_lm(target ~ grid, data, theta0, weight, weights, subset, na.action,
##        power = 0L, add_constant = FALSE, control = wl2_control(),
##        family = "rational")
}
\arguments{
  \item{grid}{numeric vector of abscissae \eqn{x_i} (at least one); or a
    formula \code{target ~ grid} naming one variable on each side (see
    \sQuote{Formula interface}).}
  \item{weight}{the model's weight: a numeric vector of per-point factors
    \eqn{w_i}, as long as \code{grid}, which multiply every column of the
    model, the constant column included. It is part of the model, not a
    weight of the residuals: see \code{weights} for that, and
    \sQuote{Two kinds of weights}. With a formula it may be left out (all
    1) and is looked up in \code{data}.}
  \item{target}{numeric vector of the values to fit, as long as
    \code{grid}.}
  \item{theta0}{starting values of the nonlinear parameters: a numeric
    vector, or a matrix with one start per row (see \sQuote{Multi-start}).
    With \code{power >= 1}, \code{theta0[1]} is the logit of the shape
    parameter and the remaining entries are the log-rates of the \eqn{k}
    terms; otherwise every entry is a log-rate. The number of terms is
    therefore \code{length(theta0) - 1} or \code{length(theta0)}. May be
    left out when \code{k} is given.}
  \item{power}{a single whole number \eqn{P \ge 0}{P >= 0}. With
    \eqn{P \ge 1}{P >= 1} every term's column is multiplied by the shape
    factor \eqn{u^P}, \eqn{u = x / (1 + x (a - 1))} with
    \eqn{a = 1 / (1 + e^{-\theta_1})}{a = 1 / (1 + exp(-theta[1]))};
    zero means no shape factor, and a negative value is an error.}
  \item{add_constant}{\code{TRUE} to add a last column equal to
    \code{weight}, a nonnegative constant (times the weight).}
  \item{control}{the stopping rules, as returned by
    \code{\link{wl2_control}}. A numeric vector is read by its names
    (\code{ftol}, \code{xtol}, \code{max_evals}, \code{max_iter}; any
    left out keep their defaults), or, when it has no names, as four values
    in that order. An unknown or repeated name, or a vector naming some of
    its values but not all, is an error.}
  \item{weights}{optional statistical weights, as in
    \code{\link[stats]{lm}} and \code{\link[stats]{nls}}: finite,
    \eqn{\ge 0}{>= 0}, one per point, not all zero. Each squared residual
    is multiplied by its weight. \code{NULL} means all 1. With a formula it
    is looked up in \code{data}.}
  \item{data}{with a formula: a data frame (or list, or environment) in
    which the formula's variables, \code{weight} and \code{weights} are
    looked up first. With a formula the unnamed arguments are read in the
    order of \code{nls(formula, data, start)}: \code{wl2_lm(y ~ x, d,
    c(0, 1))} is \code{wl2_lm(y ~ x, data = d, theta0 = c(0, 1))}; any
    further argument must be named.}
  \item{subset}{with a formula: an expression choosing the rows of
    \code{data} to fit, as in \code{\link[stats]{lm}}.}
  \item{k}{the number of terms, in place of \code{theta0}: the starts
    then come from the data (see \sQuote{Starts from the data}).}
  \item{fixed}{a named numeric vector of parameters held at given values
    instead of estimated, for example \code{c(lograte2 = 1.2)} for a rate
    known from elsewhere: any log-rate (\code{lograte1}, ...), the shape
    logit (\code{logit_shape}) or one coefficient (\code{constant}, or a
    term's \code{term1}, ...), named as in \code{theta0}'s order (see
    \sQuote{Fixed parameters}).}
  \item{lower, upper}{named numeric vectors of bounds on log-rates and the
    shape logit, for example \code{lower = c(lograte1 = 0)} for a rate of
    at least 1: the names as for \code{fixed}, \code{-Inf} or \code{Inf}
    for no bound (see \sQuote{Bounds}).}
  \item{family}{the family of the terms: \code{"rational"} (the default)
    or \code{"exponential"} (see \sQuote{Term families}).}
  \item{na.action}{with a formula: what to do with rows holding
    \code{NA}s (default \code{getOption("na.action")}, usually dropping
    them); the rows dropped are kept as \code{na.action} in the result.
    With \code{\link[stats]{na.exclude}}, \code{residuals},
    \code{fitted}, \code{predict} (on the fit's own points) and
    \code{augment} give those rows \code{NA}, as for \code{lm} and
    \code{nls} fits.}
}
\section{Fixed parameters}{
  A parameter named in \code{fixed} keeps its value exactly: the search
  never moves a held log-rate or shape logit, and a held coefficient is
  not solved for (the others are fitted to what it leaves of the target).
  Names refer to the start's order: \code{lograte2} is the second
  log-rate of \code{theta0} (or of each start). The fit shows its terms
  by ascending rate, so a held log-rate may be shown under another
  number; its status in \code{fit$model$status} is \code{"fixed"}. A
  held log-rate lies within the clamp of the family's log-rates ([-5, 60]
  for rational terms, [-40, 40] for exponential decays), and the shape
  logit within [-40, 40]; a held coefficient is \eqn{\ge 0}, and at most
  one coefficient is held.

  Held parameters are not estimated, so they count in no degree of
  freedom: \code{df.residual}, \code{logLik} (and so \code{AIC} and
  \code{BIC}), \code{vcov} (\code{NA} rows and columns for them),
  \code{confint} (\code{NA}), profiles, the bootstrap, \code{anova} and
  \code{\link{wl2_select}} count only the estimated ones, and
  \code{print} and \code{summary} mark them as fixed, with no standard
  error. Refits (profiles, the bootstrap, \code{update}) hold them at the
  same values.
}
\section{Bounds}{
  \code{lower} and \code{upper} keep log-rates and the shape logit within
  a range, by name as in \code{fixed} (the start's order): \code{upper =
  c(lograte2 = 2.5)} keeps the second log-rate at or below 2.5. The
  coefficients are bounded below by 0 already and take no bounds here. A
  finite bound lies within the clamp (the family's for a log-rate,
  [-40, 40] for the shape logit); \code{lower} may not exceed
  \code{upper}, and a held value (\code{fixed}) lies within its bounds.

  Starts outside the box are moved into it, and the search never leaves
  it: a Levenberg-Marquardt search whose step is projected onto the box,
  a parameter at a bound that the cost pushes against held there as a
  fixed one is, until the cost lets it go. When no bound binds, the fit
  reaches the minimum of the fit without bounds; otherwise a minimum
  within the box. Bounds that are all infinite change nothing: the fit is
  the unbounded one, to the bit.

  An estimate that ends exactly at a bound has the status
  \code{"at_bound"} in \code{fit$model$status}, as a coefficient held at 0
  by the constraint has: it is not estimated, so it has no Wald standard
  error (\code{NA} in \code{vcov} and in \code{confint(method =
  "wald")}) and counts in no degree of freedom, and its profile interval
  (\code{confint}'s default) ends at the bound on that side. The profiles
  of the other parameters keep every bound, as refits do.
}
\section{Starts from the data}{
  Given \code{k} and no \code{theta0}, the starts come from the curve's
  rate spectrum (\code{\link{wl2_spectrum}}): the nonnegative fit of a
  dictionary of terms whose rates are chosen from the grid, whose few
  nonzero amplitudes peak near the curve's rates. The fit starts from the
  \code{k} heaviest peaks (the heaviest split when there are fewer than
  \code{k}), from the peaks merged into \code{k} log-rates (nearest
  first), and from copies of the latter moved a few steps of the
  dictionary apart, together and to either side, six starts or fewer;
  with \code{power >= 1} the shape logit starts where the spectrum fits
  best (a scan of logits from -3 to 3), and one either side of it. The
  spectrum sees the data as the fit does (statistical weights folded in).
  The fit's \code{start_source} is then \code{"spectrum"} (absent
  otherwise), and \code{print} says so. On problems over grids from 0.1
  to 100 and one to three terms it reaches the best cost of 65 spread
  starts, in about the time of 8 (\file{bench/fits/no_start.R}).
}

\section{Term families}{
  Every fit is of one family of terms, which every result records in its
  specification (\code{$spec}) and every refit of it (profiles,
  \code{\link{wl2_boot}}, \code{\link{wl2_select}}, \code{anova(test =
  "boot")}, \code{\link{wl2_curve}}) fits again.
  \describe{
    \item{\code{"rational"}}{\eqn{x / (1 + x (b_j - 1))}, rate \eqn{b_j =
      \exp(\theta)}{b_j = exp(theta)} of its log-rate clamped to
      \eqn{[-5, 60]}. A rate below 1 puts a pole at \eqn{x = 1 / (1 -
      b_j)}; keep such poles off the grid (for a grid within \eqn{(0,
      1.2]}, rates of at least \eqn{e^{-1}}{exp(-1)} are safe).}
    \item{\code{"exponential"}}{the decay \eqn{e^{-b_j x}}{exp(-b_j x)},
      rate \eqn{b_j} of its log-rate clamped to \eqn{[-40, 40]}: time
      scales \eqn{1 / b_j} from \eqn{4 \cdot 10^{-18}}{4e-18} to
      \eqn{2 \cdot 10^{17}}{2e17} in the grid's unit, which span the decays
      of any grid whose spacing and extent lie within about fourteen decades
      of its unit. A decay has no pole. Two decays are the model of
      \code{\link[stats]{SSbiexp}}, with nonnegative amplitudes: its
      \code{lrc1} and \code{lrc2} are the log-rates.}
  }
  The shape factor \eqn{u} is the same rational factor for every family,
  with its pole at \eqn{x = 1 / (1 - a)}. The starts from the data
  (\code{k}) come from the family's own rate spectrum
  (\code{\link{wl2_spectrum}}), and \code{\link{wl2_starts}} spreads starts
  over the family's own range of log-rates.
}

\details{
  Rate \eqn{j} is \eqn{b_j = \exp(\theta)}{b_j = exp(theta)} of its log-rate
  clamped to the family's range (\sQuote{Term families}). Keep a term's
  pole, where its family has one, off the grid, and likewise the shape
  factor's, which is at \eqn{x = 1 / (1 - a)}.

  The arguments are checked before anything is computed, and an error names
  the argument at fault. Integer vectors are accepted and converted to
  double. For valid input the native routine computes exactly what it
  would compute when called directly: the first three elements of the
  result are its \code{theta}, \code{cost} and \code{c}.

  The search's outcome is kept: how many steps it accepted, how many
  evaluations it made and why it ended. A fit \emph{converged} when it
  sits at a minimum with a finite cost: the search ended on one of the
  tolerances of \code{\link{wl2_control}}, or it stopped where no step
  lowers the cost any more (the damping limit) at a point that passes the
  convergence test of \code{\link[stats]{nls}} (the relative offset), as
  a restart at a minimum, an exact start on noise-free data or constant
  data do, often after no step at all. It did not converge when it ran
  into \code{max_evals} or \code{max_iter}, or when the damping limit
  stopped it short of a minimum, where other starts are the remedy.
  \code{print} shows the outcome in a sentence.

  Fits keep no state. Several starts run on the workers of the
  \pkg{future} plan when it has more than one (\code{future::plan()}), with
  the same results as in sequence; many curves on one grid are best fitted
  with \code{\link{wl2_lm_many}}, one native call per block of curves.
}
\section{Two kinds of weights}{
  The model's \code{weight} \eqn{w_i} is a factor of the model itself:
  the fitted value at point \eqn{i} is \eqn{w_i} times the sum of the
  terms (and of the constant), as when the terms describe a density and
  \eqn{w_i} the width of bin \eqn{i}. The statistical \code{weights}
  \eqn{s_i} say how much each point counts: the fit minimises
  \eqn{\sum_i s_i (y_i - f(x_i))^2 / 2}{sum_i s_i (y_i - f(x_i))^2 / 2},
  so with \eqn{s_i = 1 / \sigma_i^2}{s_i = 1/sigma_i^2} points of
  different noise levels count as they should. The fit passes
  \eqn{w_i \sqrt{s_i}}{w_i sqrt(s_i)} and \eqn{y_i \sqrt{s_i}}{y_i
  sqrt(s_i)} to the fitting routine, but everything it returns is on the
  data's scale: \code{fitted.values} is the model with the weight
  \eqn{w_i}, \code{residuals} are \code{target - fitted.values}, and
  \code{residuals(fit, type = "pearson")} multiplies them by
  \eqn{\sqrt{s_i}}{sqrt(s_i)}. \code{cost} is half the weighted sum of
  squares. Points of weight zero take no part in the fit but keep their
  fitted values and residuals.
}
\section{Formula interface}{
  \code{wl2_lm(y ~ x, data = d, theta0 = ...)} fits the column \code{y}
  against the grid \code{x}; either side may be an expression of the
  columns (\code{log(y) ~ I(x / 1000)}). \code{weight} and \code{weights}
  are evaluated in \code{data} too, and \code{subset} and
  \code{na.action} act on all of them together, as in
  \code{\link[stats]{lm}}. The fit is exactly the one of the vector
  interface on the resulting vectors; the result keeps the formula, and
  \code{\link[stats]{update}} re-runs the call with changed arguments.
}
\section{Warnings}{
  \code{wl2_lm} warns, saying what to change, when the returned fit did
  not converge: which control value to raise; for a search stopped short
  of a minimum, other starts; and for a problem no search can settle, what
  is wrong with it (more parameters than points of nonzero weight, or data
  whose squares leave double precision, to be rescaled); when its cost or a
  coefficient is not
  finite (a shape factor \eqn{u^P} that overflows for a large
  \code{power}, tiny weights, or a huge target); when every coefficient
  is zero, naming the cause it can tell: a target that is zero, a term (or
  the shape factor) whose pole lies in the grid's range so that it
  changes sign there, a model weight that is negative, a grid with
  negative values, or else a target that is negative where the terms are
  largest; when an active rational term's pole \eqn{x = 1 / (1 - b_j)},
  or the shape factor's, lies within the range of the grid points of
  nonzero weight (\code{pole}); and when an active term's log-rate lies
  past the clamp (\code{clamped}), where the model no longer moves with
  it: a rational term's rate held at \eqn{e^{60}}{exp(60)} makes it
  nearly constant on the grid, which a constant column says better, as
  does an exponential decay's at \eqn{e^{-40}}{exp(-40)}. \code{print} and \code{summary}
  repeat the last two. It is an error for \code{theta0} to have no
  log-rate, or to be an array of more than two dimensions.
}
\section{The order of the terms}{
  The terms are interchangeable, and the routine returns them in whatever
  order its search left them. Everything a user reads lists them by
  ascending rate (equal rates, as past the clamp, in the routine's order),
  so that \code{term1} and \code{lograte1} mean the same term across
  curves and bootstrap replicates: \code{coef}, \code{vcov},
  \code{confint}, \code{summary}, \code{tidy}, \code{print},
  \code{predict(type = "terms")}, \code{\link{wl2_linear_coef}}, and
  \code{coef}, \code{as.data.frame} and \code{tidy} of
  \code{\link{wl2_lm_many}}. The elements \code{theta}, \code{c} and
  \code{rates} of the result keep the routine's order and bits, so that
  they can be compared with the routine's own result.
}
\section{Multi-start}{
  The fit can end in a local minimum: a term switched off by the
  nonnegativity constraint, or a rate that wandered away. When
  \code{theta0} is a matrix, every row is fitted as a start of its own and
  the best fit is returned: a fit without an active term's pole in the
  grid's range is preferred to one with such a pole, whatever their
  costs, and among those the lowest cost wins (the first one on a tie; a
  cost that is not a number loses to any number). A pole between two grid
  points lets a term fit a few points by changing sign there, which can
  lower the cost below that of the model meant; the fit with a pole is
  returned only when every start gives one. The costs of all starts are
  kept in \code{start_costs}, and each start's outcome in
  \code{outcomes}.
  \code{\link{wl2_starts}} proposes starts spread over a range of
  log-rates.
}
\value{
  An object of class \code{"wl2_fit"}, a list with
  \item{theta}{the fitted nonlinear parameters, as the routine returns
    them (its order of the terms; \code{coef} gives them by ascending
    rate).}
  \item{cost}{half the residual sum of squares at \code{theta}.}
  \item{c}{the nonnegative linear coefficients, one per term and then the
    constant, as the routine returns them (see \code{theta}).}
  \item{call}{the matched call.}
  \item{formula, data_names}{with a formula, the formula and the names of
    its target, grid and (\code{NA} if none) model weight and statistical
    weights, as written; \code{NULL} for the vector interface.}
  \item{rows}{with a formula, the row names of the data's rows fitted.}
  \item{grid, weight, target}{the data, as doubles.}
  \item{weights}{the statistical weights (all 1 when none were given).}
  \item{fitted.values}{the model at the grid, on the data's scale. Without
    statistical weights these are the fitting routine's own values, whose
    residuals give \code{cost} to the last bit.}
  \item{residuals}{\code{target - fitted.values}.}
  \item{rates}{the rates \eqn{b_j} of the terms, in the order of
    \code{theta}.}
  \item{shape}{the shape parameter \eqn{a} (with \code{power >= 1}; else
    \code{NULL}).}
  \item{n_active}{the number of strictly positive coefficients.}
  \item{spec}{the model's specification, a list of class
    \code{"wl2_spec"}: \code{family}, \code{k} (the number of terms),
    \code{power}, \code{add_constant}, \code{control}, \code{fixed},
    \code{lower} and \code{upper} as given (\code{NULL} when not), and
    \code{constraints}, their resolution in \code{theta}'s and \code{c}'s
    order. Every refit of the fit takes it from here.}
  \item{starts, start_costs, best_start}{the starts (one per row), the cost
    reached from each, and the row of the returned fit.}
  \item{outcomes}{a data frame with a row per start: \code{iterations}
    (accepted steps), \code{evaluations}, \code{stop_code} (one of
    \code{"ftol"}, \code{"xtol"}, \code{"max_evals"}, \code{"max_iter"},
    \code{"damping"}, \code{"no_search"}), \code{stop_message} (the same
    as a sentence), \code{converged}, \code{pole} (an active term's pole,
    or with an active term the shape factor's, lies within the range of
    the grid points of nonzero weight), \code{clamped} (an active term's
    log-rate lies past the clamp), \code{too_few_points} (fewer points of
    nonzero weight than parameters), \code{badly_scaled} (the squares of
    the data or of a column of the model leave double precision) and
    \code{cost}; the fitting engine decides all of them.}
  \item{iterations, evaluations, stop_code, stop_message, converged, pole,
    clamped, too_few_points, badly_scaled}{the outcome of the returned
    fit's start.}
  \item{na.action}{with a formula, the rows dropped for missing values,
    if any.}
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
fit$converged

# The same fit from a data frame.
d <- data.frame(x = x, y = y)
fit2 <- wl2_lm(y ~ x, d, c(0, 1), add_constant = TRUE)
all.equal(coef(fit2), coef(fit))
wl2_linear_coef(fit2)

# Noise that grows along the grid: statistical weights 1 / variance.
sdev <- 0.005 * (1 + 4 * x)
d$y2 <- y + rnorm(length(x), sd = sdev)
d$s <- 1 / sdev^2
wfit <- wl2_lm(y2 ~ x, d, theta0 = c(0, 1), add_constant = TRUE,
               weights = s)
head(residuals(wfit, type = "pearson"))

# Stopped on a limit: a warning says which value to raise.
rough <- wl2_lm(x, w, y, c(0, 1), control = c(max_iter = 1))
rough$stop_code

# Several starts; the best is kept.
fits <- wl2_lm(x, w, y, theta0 = wl2_starts(2, n = 4), add_constant = TRUE)
fits$start_costs

# Exponential decays: two rates and a constant, starts from the data.
t <- seq(0, 5, length.out = 100)
decay <- 2 * exp(-0.5 * t) + exp(-4 * t) + 0.1 + rnorm(100, sd = 0.01)
dfit <- wl2_lm(t, rep(1, 100), decay, k = 2, add_constant = TRUE,
               family = "exponential")
exp(coef(dfit)[1:2])

# Many curves on one grid: one per column.
many <- wl2_lm_many(x, w, sapply(1:6, function(i) y * i), c(0, 1),
                    add_constant = TRUE)
coef(many)
}
\keyword{models}
\keyword{nonlinear}
