\name{wl2_boot}
\alias{wl2_boot}
\alias{print.wl2_boot}
\alias{confint.wl2_boot}
\alias{tidy.wl2_boot}
\alias{as.data.frame.wl2_boot}
\title{The Bootstrap of a wl2 Fit}
\description{
  The fit's model weight (\code{weight}, part of the model) and its
  statistical weights (\code{weights}, of the squared residuals) are
  taken as the fit holds them, so a swap of the two in \code{\link{wl2_lm}}
  is resampled as the other model it fitted: \code{print(object)} names
  what was given as each. Resamples are drawn from the points of nonzero
  statistical weight only; the model weight goes with each point.

  Refits resamples of a fit's data on the batch engine: residual (fixed
  design), wild or case resampling, with percentile and BCa intervals, a
  tidy table and the replicates for plotting. The replicates are the same
  bits on every \pkg{future} plan and block size for a given seed.
}
\usage{
wl2_boot(object, R = 2000L, type = c("residual", "wild", "case"),
         seed = NULL, block_size = NULL)
\method{confint}{wl2_boot}(object, parm, level = 0.95,
        type = c("perc", "bca"), ...)
\method{tidy}{wl2_boot}(x, conf.int = TRUE, conf.level = 0.95,
     conf.method = c("perc", "bca"), ...)
\method{as.data.frame}{wl2_boot}(x, row.names = NULL, optional = FALSE, ...)
\method{print}{wl2_boot}(x, digits = max(3L, getOption("digits") - 3L), ...)
}
\arguments{
  \item{object}{for \code{wl2_boot}, a \code{"wl2_fit"} object or a
    global fit of \code{\link{wl2_lm_global}}; for
    \code{confint}, a \code{"wl2_boot"} object.}
  \item{x}{a \code{"wl2_boot"} object.}
  \item{R}{the number of replicates.}
  \item{type}{for \code{wl2_boot}, the resampling (see Details); for
    \code{confint}, \code{"perc"} for percentile intervals, \code{"bca"}
    for bias-corrected and accelerated ones.}
  \item{seed}{a whole number: the resamples are drawn after
    \code{set.seed(seed)}, and the session's random number stream is left
    as it was; \code{NULL} draws from the session's stream.}
  \item{block_size}{replicates per call of the batch routine, as in
    \code{\link{wl2_lm_many}}; chosen from the plan when \code{NULL}.}
  \item{parm}{the parameters, names or indices into \code{coef}; also
    \code{"rate1"}, \ldots and \code{"shape"}.}
  \item{level, conf.level}{the confidence level.}
  \item{conf.int}{add the intervals to the table.}
  \item{conf.method}{their kind, as \code{type} of \code{confint}.}
  \item{row.names, optional}{as for \code{\link{as.data.frame}}.}
  \item{digits}{significant digits to print.}
  \item{\dots}{nothing: an argument the methods do not know is an error.}
}
\details{
  The resamples are made from the points of non-zero statistical weight,
  with the modified residuals \eqn{e_i / \sqrt{1 - h_i}}{e_i / sqrt(1 -
  h_i)}, \eqn{e} the weighted residuals \code{sqrt(weights) * (target -
  fitted)} and \eqn{h} the leverages (\code{hatvalues}):
  \describe{
    \item{\code{"residual"}}{the design is kept; each point's target is its
      fitted value plus a modified residual drawn with replacement from all
      of them, centred, divided by the square root of the point's weight.}
    \item{\code{"wild"}}{each point keeps its own modified residual, its
      sign drawn at random (Rademacher weights): robust to errors whose
      variance changes along the grid.}
    \item{\code{"case"}}{the points of non-zero statistical weight
      themselves (grid, model weight, target and statistical weight
      together) are drawn with replacement, as many as there are; a point
      of zero weight is no observation and is never drawn.}
  }
  Every random number is drawn in the calling process, block by block as
  the blocks go out, from one stream that starts at the seed, so that the
  draws are those of drawing them all at once, whatever the plan and the
  block size; no draw is larger than a block's, and an interrupt stops
  the call within a block's draws. Each replicate is refitted by the
  batch routine from the fit's own parameters and control, in blocks that
  run where \code{future::plan()} puts them, as the curves of
  \code{\link{wl2_lm_many}} do; a replicate is \code{\link{wl2_lm}} on
  its resample, to the bit. A block that fails twice on the plan's workers
  leaves its replicates \code{NA}, with a warning, and the intervals use
  the others.

  A fit that did not converge draws a warning, since its replicates are
  refitted with its control; \code{confint} (and \code{tidy},
  \code{print}) warn when fewer than 90\% of the replicates converged,
  and when there are too few replicates for the level, so that an end of
  an interval is the smallest or largest replicate (rank \eqn{p (R + 1)}
  below 1 or above \eqn{R}) rather than a quantile, as \pkg{boot}'s
  \code{boot.ci} does.

  The replicates' parameters are in the order of \code{coef}, the terms by
  ascending rate in each; a term whose coefficient a replicate holds at 0
  has no rate there (\code{NA}). Each interval is read from the replicates
  where its parameter is defined (\code{tidy}'s column \code{defined} gives
  their share). Percentile intervals are quantiles of the replicates
  (\code{\link{quantile}} type 6). BCa intervals take the quantiles at
  levels corrected for the replicates' median bias, \eqn{z_0 =
  \Phi^{-1}}{z0 = qnorm}(share of replicates below the estimate, ties
  counted half), and for the acceleration \eqn{a}, from the jackknife of
  the fit: the fit without each point of non-zero weight in turn (its
  weight set to 0; with more than 1000 such points, without each of 1000
  groups of them spread over the grid), also refitted on the batch engine.
  A coefficient at or near its bound of 0 keeps its replicates at or above
  0, so its intervals do too.

  A global fit of \code{\link{wl2_lm_global}} is resampled on the scale
  its routine fits (the rows times the roots of the statistical weights),
  each replicate a set of curves refitted globally from the fit:
  \code{"case"} draws whole curves with replacement, as many as were
  fitted; \code{"residual"} keeps every curve's design and gives each of
  its points a residual drawn from its own curve's, centred;
  \code{"wild"} gives each point its own residual with a random sign. The
  residuals are multiplied by \eqn{\sqrt{N / df}}{sqrt(N / df)} (the
  points over the residual degrees of freedom), which gives them the
  errors' variance (the leverages of a global fit are not formed). Only
  the shared parameters are kept (\code{t0} is their \code{coef}), a
  log-rate \code{NA} where its term is active in no curve; the jackknife
  behind BCa leaves out groups of curves (at most 100 groups).
}
\value{
  \code{wl2_boot}: an object of class \code{"wl2_boot"} (of a global
  fit, also \code{"wl2_boot_global"}), a list with
  \code{t0} (\code{coef(object)}), \code{t} (an \code{R} x parameters
  matrix of the replicates), \code{jack} (the jackknife's parameters),
  \code{type}, \code{R}, \code{seed}, and per replicate \code{cost},
  \code{converged} and \code{stop_code}, \code{fit} (the fit) and
  \code{call}.

  \code{confint}: a matrix as \code{confint} of a fit gives it, with the
  attribute \code{"method"}. \code{tidy}: one row per parameter with
  \code{term}, \code{estimate}, \code{bias} (mean of the replicates less
  the estimate), \code{std.error} (their standard deviation),
  \code{defined}, and with \code{conf.int} \code{conf.low},
  \code{conf.high} and \code{conf.method}. \code{as.data.frame}: the
  replicates in long form, \code{replicate}, \code{term}, \code{value}.
}
\seealso{\code{\link{wl2_lm}}, \code{\link{wl2_inference}} for profile
  intervals, \code{\link{wl2_lm_many}}}
\examples{
set.seed(1)
x <- seq(0.02, 1.2, length.out = 100)
term <- function(b) x / (1 + x * (b - 1))
y <- term(exp(-0.5)) + 5 * term(exp(2)) + 0.2 + rnorm(100, sd = 0.03)
fit <- wl2_lm(y ~ x, theta0 = c(-0.3, 1.5), add_constant = TRUE)
b <- wl2_boot(fit, R = 500, seed = 42)
b
confint(b, type = "bca")
tidy(b)
draws <- as.data.frame(b)
hist(draws$value[draws$term == "lograte2"], main = "lograte2", xlab = "")
}
\keyword{models}
