\name{wl2_lm_many}
\alias{wl2_lm_many}
\alias{wl2_curve}
\alias{print.wl2_many}
\alias{coef.wl2_many}
\alias{as.data.frame.wl2_many}
\alias{tidy.wl2_many}
\alias{glance.wl2_many}
\title{Fit Many Curves on One Grid}
\description{
  \strong{\code{weight} and \code{weights} are different things}, as in
  \code{\link{wl2_lm}}: \code{weight} is part of the model (it multiplies
  every term, so changing it changes the curves fitted), and
  \code{weights} are statistical weights that weigh each squared residual
  (\code{1 / variance}) and leave the model alone. The names differ by one
  letter and a swap fits other models without an error; the result keeps
  each as given (\code{$weight}, \code{$weights}), and
  \code{\link{wl2_curve}} gives a curve's fit, whose \code{print} names
  both.

  Fits the model of \code{\link{wl2_lm}} to many curves that share a grid
  and a model weight, one curve per column of a matrix, in blocks of
  curves that run wherever the user's \code{\link[future]{plan}} puts
  them: in this session, on local cores, on other machines or on a
  cluster's scheduler. Each curve's fit is the one \code{wl2_lm} makes of
  that curve alone, to the bit, whatever the plan and the block size, and
  comes with its residual standard error, degrees of freedom,
  log-likelihood, AIC, BIC and the standard errors of its parameters.
  The curves may also come as a long data frame, one row per point, told
  apart by an id, each on its own grid.
}
\usage{
wl2_lm_many(grid, weight, targets, theta0, power = 0L, add_constant = FALSE,
            control = wl2_control(), per_curve = FALSE, block_size = NULL,
            weights = NULL, statistics = TRUE, data = NULL,
            na.action = stats::na.omit, k = NULL, fixed = NULL,
            lower = NULL, upper = NULL, family = "rational")

wl2_curve(x, i)

\method{print}{wl2_many}(x, digits = max(3L, getOption("digits") - 3L), ...)
\method{coef}{wl2_many}(object, ...)
\method{as.data.frame}{wl2_many}(x, row.names = NULL, optional = FALSE, ...)
\method{tidy}{wl2_many}(x, conf.int = FALSE, conf.level = 0.95, ...)
\method{glance}{wl2_many}(x, ...)
}
\arguments{
  \item{grid, weight}{the grid and the model weight shared by all curves,
    as in \code{\link{wl2_lm}}: numeric vectors of the same length
    \eqn{n}, finite. Or, as \code{grid}, a formula \code{target ~ grid |
    id} whose variables are columns of \code{data} (a long data frame):
    the rows of each value of \code{id} are one curve, in the order of
    the rows; \code{weight} and \code{weights} are then expressions of
    \code{data}'s columns (a model weight of 1 when \code{weight} is left
    out), and the other arguments are named.}
  \item{targets}{a numeric matrix with \eqn{n} rows and one curve per
    column (a vector is one curve). Column names, when present, name the
    curves in the result. A curve holding a non-finite value is not
    fitted (see \sQuote{Value}); it does not stop the others.}
  \item{theta0}{the starts. With \code{per_curve = FALSE} (the default),
    starts shared by all curves: a vector (one start) or a matrix with one
    start per row, read as by \code{\link{wl2_lm}}; each curve is fitted
    from every start and the best fit wins, by the rule of
    \code{\link{wl2_lm}}: a fit without an active term's pole in the
    grid's range before one with, then the lowest cost. With
    \code{per_curve = TRUE}, starts of each curve: a matrix with one row
    per curve (one start each), or an array of dimensions curves x
    parameters x starts (several starts each).}
  \item{power, add_constant, control, family}{as in \code{\link{wl2_lm}},
    for all curves.}
  \item{per_curve}{\code{FALSE} when \code{theta0} is shared by all
    curves, \code{TRUE} when it gives each curve its own starts.}
  \item{block_size}{the number of curves fitted by one call of the native
    routine, or \code{NULL} to choose it from the estimated time of a fit
    and the plan (see \sQuote{Details}). A number given here is used as
    it is.}
  \item{weights}{statistical weights, as \code{\link{wl2_lm}} takes them
    (each squared residual times its weight): \code{NULL} for none, \eqn{n}
    values shared by the curves, or an \eqn{n \times N}{n x N} matrix, one
    column per curve.}
  \item{statistics}{compute each curve's statistics (see \sQuote{Value}).
    They cost little: the covariance of each curve comes from its final
    Jacobian in the same native call.}
  \item{data}{with a formula, the long data frame.}
  \item{k}{the number of terms, in place of \code{theta0}: each curve
    then starts from its own data, as \code{\link{wl2_lm}} does given
    \code{k} (one spectrum call serves all curves of a matrix without
    statistical weights); the result's \code{start_source} is
    \code{"spectrum"} (\code{"given"} with \code{theta0}).}
  \item{lower, upper}{bounds on log-rates and the shape logit by name,
    the same for every curve, as \code{\link{wl2_lm}} takes them (see its
    \sQuote{Bounds}): each curve's fit is that of \code{wl2_lm} with the
    bounds, to the bit; an estimate at its bound has no standard error
    (\code{NA} in \code{std.error}) and counts in no degree of freedom.
    \code{wl2_curve} refits with the same bounds.}
  \item{fixed}{parameters every curve holds at the given values, by name,
    as \code{\link{wl2_lm}} takes them (for example
    \code{c(lograte2 = 1.2)}): they are not estimated, so each curve's
    \code{df.residual}, \code{sigma}, \code{logLik}, \code{AIC},
    \code{BIC} and standard errors count only the others, and
    \code{wl2_curve} refits a curve holding them too.}
  \item{na.action}{with a formula, what to do with rows of \code{data}
    holding a missing value (\code{NA} or \code{NaN}) in the target, the
    grid, the weights or the id, as in \code{\link{lm}}: a function or its
    name. \code{na.omit} (the default) drops those rows and fits the rest
    of each curve; \code{na.exclude} does the same (no per-point values
    are kept to pad); \code{na.fail} stops with an error;
    \code{na.pass} keeps them, and a curve holding one is skipped as a
    column of \code{targets} would be. The dropped rows are recorded in
    the result's \code{na.action}. Not for \code{targets} given as a
    matrix, whose curves with a non-finite value are skipped.}
  \item{conf.int, conf.level}{add Wald confidence limits at this level,
    \code{conf.low} and \code{conf.high}, and \code{conf.method}
    (\code{"wald"}).}
  \item{x, object}{a result of \code{wl2_lm_many}.}
  \item{i}{a curve: its column number in \code{targets}, or its column
    name (for a long data frame, its number in the order of the ids, or
    its id as text).}
  \item{digits}{significant digits of the printed costs.}
  \item{row.names, optional}{as in \code{\link{as.data.frame}};
    \code{optional} is ignored.}
  \item{...}{not used.}
}
\details{
  Every argument shared by the curves is checked first, with an error
  naming it, as \code{\link{wl2_lm}} checks it. The curves are then cut
  into blocks; each block is fitted by one call of a native routine that
  reuses one workspace for all its curves and starts and writes straight
  into the result matrices. On a plan of one process (sequential) the
  blocks run one after the other in the calling process, about 2 s of
  work each (one block, with no copy, when the whole fit takes less).
  Otherwise each block is a \code{\link[future]{future}} and the blocks
  stream: a worker gets the next block as soon as it hands back the last,
  and the results are written as they arrive, so memory beyond the input
  and the results is one block per worker. The blocks come in whole
  rounds of the plan's slots, each of at least about 50 times the plan's
  cost per future (measured once per plan for local workers; 5 s for a
  scheduler, or \code{options(Talvo.scheduler_seconds =)}) and at least
  2 s, and the last round in half blocks. The slots are
  \code{\link[future]{nbrOfWorkers}()}, and for a
  \code{future.batchtools::batchtools_slurm} plan no more than the
  cluster's processors as \code{sinfo} reports them (that plan says 100
  workers unless told otherwise). No random numbers are used.

  A block whose future fails (its worker died, its connection broke, its
  scheduler job failed or expired) is sent again; a plan whose workers
  \pkg{future} started (multisession, or cluster with a number of
  workers or host names) gets new workers first, so the plan works
  afterwards without being set again. On a cluster object the user made,
  the dead worker's share goes to the others, or to the calling process
  when none is left. A block that fails a second time is given up: its
  curves get \code{stop_code} \code{"worker_failed"} with the reason in
  \code{stop_message}, \code{NA} numbers and \code{converged = FALSE},
  every other curve is returned fitted, and a warning (class
  \code{"wl2_many_failed"}) names the failed curves and the first reason
  (shortened to its first sentence; a scheduler that refused the jobs is
  named as such, and when no block could be done the warning says that no
  curve was fitted). Should new workers fail to start after a worker
  died, the remaining blocks run in the calling process, with a warning,
  and no finished block is lost. A killed forked (multicore) worker is
  reported the same way, without \pkg{parallel}'s own warning. Errors that are not
  the worker's (Talvo missing on a worker, memory refused by the routine)
  stop the call.

  For a Slurm cluster, \code{system.file("templates", "slurm.tmpl",
  package = "Talvo")} is a batchtools template (resources \code{ncpus},
  \code{walltime} in seconds, \code{memory} in MB, \code{partition});
  the shell needs \code{SLURM_CONF} when the configuration is not in
  \file{/etc/slurm}, and \code{USER} set, since batchtools lists the
  jobs with \code{squeue --user=$USER} and takes a job it cannot see for
  expired.

  Progress is reported through \pkg{progressr}: wrap the call in
  \code{progressr::with_progress()}, or enable global handlers with
  \code{progressr::handlers(global = TRUE)}, to see a bar.

  Ctrl-C stops the fitting between curves (and inside a long fit) and
  raises R's interrupt; nothing is returned. A terminal's Ctrl-C, which
  reaches the workers too, stops their blocks as well; the plan's workers
  are restarted when blocks were in flight, so that the next call works.
}
\value{
  \code{wl2_lm_many} returns an object of class \code{"wl2_many"}, a list
  with, for \eqn{N} curves, \eqn{m} nonlinear parameters, \eqn{p}
  coefficients and \eqn{S} starts per curve:
  \item{theta}{\eqn{N \times m}{N x m} matrix of the fitted nonlinear
    parameters (columns \code{logit_shape}, \code{lograte1}, ...), as the
    routine returns them: each curve's terms in the order its search left
    them. \code{coef} gives them by ascending rate.}
  \item{cost}{the \eqn{N} costs (half the residual sum of squares).}
  \item{c}{\eqn{N \times p}{N x p} matrix of the coefficients (columns
    \code{term1}, ..., \code{constant}), in the order of \code{theta}.}
  \item{best_start, iterations, evaluations, stop_code, stop_message,
    converged, pole, clamped, too_few_points, badly_scaled}{per curve, the winning start and how its
    search went, the same record as a \code{wl2_fit} has: \code{pole} is
    \code{TRUE} when an active term's pole lies within the grid's range,
    \code{clamped} when an active term's log-rate lies past the clamp
    (see \code{\link{wl2_lm}}, which warns of both; here \code{print}
    counts them); \code{too_few_points} and \code{badly_scaled} as in
    the \code{outcomes} of \code{\link{wl2_lm}}. \code{stop_code} is
    \code{"non_finite_data"} for a skipped curve and
    \code{"worker_failed"} for a failed one. A curve whose search ended
    at a non-finite cost (a start with a pole on a grid point, say) has in
    \code{stop_message} the cause, in the words of
    \code{\link{wl2_lm}}'s warning for that curve alone.}
  \item{start_costs}{\eqn{N \times S}{N x S} matrix of every start's
    cost.}
  \item{n_skipped, skipped}{how many curves were not fitted, and a data
    frame of them (\code{curve}, the curve's name when the targets' columns
    have names, else its number; \code{reason}, which names the first
    non-finite point). A skipped curve has \code{NA} in every other
    field.}
  \item{n_failed, failed}{how many curves were given up after their
    block failed twice on the plan's workers, and a data frame of them
    (\code{curve}, \code{reason}); see \sQuote{Details}.}
  \item{nobs, df.residual, sigma, logLik, AIC, BIC, std.error}{with
    \code{statistics = TRUE}, per curve what the methods of that curve's
    \code{wl2_lm} fit give: the points of non-zero weight, the residual
    degrees of freedom (those less the estimated parameters), the
    residual standard error, the log-likelihood (as \code{logLik.nls}
    computes it), AIC and BIC, and in \code{std.error} an
    \eqn{N \times (m + p)}{N x (m + p)} matrix of the standard errors of
    the parameters in the order of \code{coef}, the root of
    \code{sigma^2} times the routine's unscaled variances, as
    \code{summary} takes them: all of these are \code{wl2_lm}'s on the
    curve, to the bit. A parameter that is not estimated (a
    coefficient held at 0, its log-rate) or a curve whose parameters are
    not identified has \code{NA}.}
  \item{grid, weight, targets, weights, long, starts, per_curve, spec,
    block_size, call}{what the fits were made from; \code{spec} is the
    model's specification (term family, number of terms, power, constant,
    control, held values and bounds), as \code{\link{wl2_lm}}'s result
    holds it, with which \code{wl2_curve} refits a curve. \code{targets} is the very matrix given (R shares it, nothing
    is copied), which \code{wl2_curve} refits from. For a long data frame
    \code{grid}, \code{weight} and \code{targets} are \code{NULL} and
    \code{long} holds the rows, sorted by curve, with each curve's first
    row, length and id; curves of one length go to the native routine
    together, and the blocks are those the same curves given as a matrix
    would get. \code{na.action}, for a long data frame whose rows with
    missing values were dropped, records them as \code{\link{lm}} does.}

  \code{wl2_curve(x, i)} returns the full \code{"wl2_fit"} of curve
  \code{i}: \code{\link{wl2_lm}} on that curve from the same starts, so
  every method of a single fit (summary, confint, predict, ...) applies.
  It refits with \code{x}'s specification, family, bounds and held values
  included. Its theta, cost and c are those of row \code{i} of \code{x};
  its \code{call} is the call of \code{wl2_curve}.

  \code{coef} gives one row per curve with the parameters of
  \code{coef} of that curve's fit (the nonlinear parameters, then the
  coefficients, the terms by ascending rate, so that \code{term1} is the
  same term in every curve); \code{\link{wl2_linear_coef}} the
  coefficients alone; \code{as.data.frame} one row per curve with those
  parameters, the cost and the outcome (\code{pole} and \code{clamped}
  among it); \code{tidy} one row per curve and parameter (\code{curve},
  \code{term}, \code{estimate}, and with the statistics
  \code{std.error}, \code{statistic}, \code{p.value}, as \code{tidy} of
  each curve's fit), all of the first curve, then all of the second, and
  so on; its intervals are Wald intervals (profile intervals of a curve:
  \code{confint(wl2_curve(x, i))}). \code{glance} gives one row per
  curve with the columns of \code{glance} of its fit but \code{finTol}.
}
\seealso{
  \code{\link{wl2_lm}} for one curve; \code{\link[future]{plan}} to choose
  where the blocks run.
}
\examples{
x <- seq(0.01, 1.2, length.out = 50)
w <- rep(1, 50)
term <- function(b) x / (1 + x * (b - 1))
set.seed(1)
y <- sapply(1:200, function(i)
  runif(1, 0.5, 2) * term(exp(-0.5)) + runif(1, 0.1, 0.5) * term(exp(2)) +
    rnorm(50, sd = 0.01))
y[3, 7] <- NA  # curve 7 is skipped
many <- wl2_lm_many(x, w, y, theta0 = rbind(c(0, 1), c(-1, 2)))
many
head(as.data.frame(many))
fit <- wl2_curve(many, 1)  # the full fit of curve 1
identical(fit$theta, unname(many$theta[1, ]))
all.equal(many$sigma[1], sigma(fit))
head(glance(many))
head(tidy(many, conf.int = TRUE))

# A long data frame: one row per point, the curves on their own grids.
long <- data.frame(id = rep(c("a", "b"), c(50, 25)),
                   x = c(x, x[seq(1, 50, by = 2)]),
                   y = c(y[, 1], y[seq(1, 50, by = 2), 2]))
wl2_lm_many(y ~ x | id, data = long, theta0 = c(0, 1))

\dontrun{
# On the local cores
future::plan(future::multisession)
progressr::with_progress(many <- wl2_lm_many(x, w, y, c(0, 1)))

# On a Slurm cluster of 64 processors
Sys.setenv(SLURM_CONF = "/path/to/slurm.conf")
if (!nzchar(Sys.getenv("USER"))) Sys.setenv(USER = "me")
future::plan(future.batchtools::batchtools_slurm, workers = 64,
             template = system.file("templates", "slurm.tmpl",
                                    package = "Talvo"))
many <- wl2_lm_many(x, w, y, c(0, 1))
}
}
