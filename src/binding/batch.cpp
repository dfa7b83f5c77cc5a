// talvo_wl2_batch: a block of curves on one grid, fitted in one .Call.
//
// People fit thousands to millions of curves that share a grid and a
// weight.  One .Call per curve spends most of its time in R around the
// native call; here the block's curves and starts run in one loop with one
// workspace, and each result goes straight into matrices allocated before
// the loop.  A fit never depends on what a workspace held before, so each
// curve's theta, cost and c are those of talvo_wl2_fit on that curve alone
// with the same starts.
//
// Arguments: grid (n values shared by the curves, or an n x B matrix, one
// grid per curve) and weight (n values shared, or n x B), targets (n x B
// doubles, one curve per column), starts (a double array R x m x S: S
// starts of m values, shared by all curves when R = 1, or one set per curve
// when R = B), spec (the model's specification, spec.h, as for
// talvo_wl2_fit: every curve's fit holds and bounds what it holds and
// bounds), weights (NULL, or statistical weights: n shared, or n x B one
// column per curve, as wl2_lm takes them) and statistics (TRUE or FALSE).
//
// Result: theta (B x m), cost (B), c (B x p), best_start (B, 1-based),
// start_costs (B x S), and how each curve's best fit ended (result.h); with
// statistics, each curve's nobs (points of nonzero statistical weight),
// estimated (parameters estimated), identified (whether their Jacobian is
// of full rank) and var_unscaled (B x (m + p): the diagonal of the unscaled
// covariance, theta then the coefficients; NaN where not estimated), which
// times sigma^2 are the variances of wl2_lm's estimates.  A curve whose target
// holds a non-finite value is not fitted: its stop code says so and its numbers
// are NA.

#include <vector>

#include "binding.h"
#include "decode.h"
#include "guard.h"
#include "memory.h"
#include "result.h"
#include "rows.h"
#include "spec.h"

namespace {

struct BatchOutputs {
  double* theta;
  double* cost;
  double* c;
  int* best_start;
  double* start_costs;
};

}  // namespace

extern "C" SEXP talvo_wl2_batch(SEXP grid, SEXP weight, SEXP targets,
                                SEXP starts, SEXP spec, SEXP weights,
                                SEXP statistics) {
  talvo_r::Starts set = talvo_r::decode_starts(starts);
  // A grid shared by the curves, or a matrix with one grid per curve (each
  // of n points), whose dimensions must describe its values.
  const int grid_values = talvo_r::decode_grid(grid);
  SEXP grid_dims = Rf_getAttrib(grid, R_DimSymbol);
  const bool grid_per_curve = grid_dims != R_NilValue;
  int n = grid_values;
  if (grid_per_curve) {
    if (TYPEOF(grid_dims) != INTSXP || Rf_length(grid_dims) != 2 ||
        INTEGER(grid_dims)[0] < 0 || INTEGER(grid_dims)[1] < 0 ||
        static_cast<double>(INTEGER(grid_dims)[0]) * INTEGER(grid_dims)[1] !=
            static_cast<double>(grid_values)) {
      Rf_error(
          "'grid' must be a vector, or a matrix whose dimensions match "
          "its %d values (one grid per curve)",
          grid_values);
    }
    n = INTEGER(grid_dims)[0];
  }
  if (n == 0) Rf_error("'grid' is empty: a curve needs at least one point");
  talvo_r::check_point_values(weight, "weight", n);
  if (TYPEOF(targets) != REALSXP) {
    Rf_error("'targets' must be a double matrix, not of type '%s'",
             Rf_type2char(TYPEOF(targets)));
  }
  const R_xlen_t values = Rf_xlength(targets);
  if (values % n != 0) {
    Rf_error("'targets' has %.0f values, not a multiple of the %d grid points",
             static_cast<double>(values), n);
  }
  if (values / n > 2147483647) {
    Rf_error("'targets' holds more than 2147483647 curves");
  }
  const int curves = static_cast<int>(values / n);
  if (grid_per_curve && INTEGER(grid_dims)[1] != curves) {
    Rf_error("'grid' has %d columns (grids) but 'targets' holds %d curves",
             INTEGER(grid_dims)[1], curves);
  }
  // The model weight: shared (its first n values), or one column per curve
  // when it holds exactly one value per target value.
  const bool weight_per_curve = curves > 1 && Rf_xlength(weight) == values;
  if (set.rows != 1 && set.rows != curves) {
    Rf_error("'starts' has %d rows; it needs 1 (shared) or one per curve (%d)",
             set.rows, curves);
  }
  const talvo_r::Spec model = talvo_r::decode_spec(spec, set.m, "starts");
  const talvo::FitControl& ctl = model.control;
  const talvo_r::Constraints& held = model.constraints;
  // Statistical weights: none, shared (n), or one column per curve.
  const bool weighted = weights != R_NilValue;
  R_xlen_t weight_values = 0;
  if (weighted) {
    if (TYPEOF(weights) != REALSXP) {
      Rf_error("'weights' must be NULL or a double vector or matrix");
    }
    weight_values = Rf_xlength(weights);
    if (weight_values != n && weight_values != values) {
      Rf_error(
          "'weights' has %.0f values; it needs %d (shared) or one per "
          "target value (%.0f)",
          static_cast<double>(weight_values), n, static_cast<double>(values));
    }
  }
  const bool with_statistics =
      talvo_r::decode_flag(statistics, "statistics", "TRUE or FALSE");
  talvo::Problem problem = talvo_r::spec_problem(model, n);
  const talvo::ThetaLayout& layout = problem.layout;
  const R_xlen_t start_values =
      static_cast<R_xlen_t>(set.rows) * set.m * set.count;
  char what[96];
  talvo_r::describe_fit(problem, what, sizeof what, set.count, curves);
  // One fit at a time, with the records of its starts; the results of
  // every curve (theta, cost, c, the start costs, the outcome record's
  // numbers, flags, the reasons and the two columns of strings); the
  // copies of compact arguments.
  // With statistics, each curve's standard errors and counts, and the
  // model values and Jacobian of the covariance, n x (2 (m + p)) at most.
  const double total = layout.m + layout.p;
  const double per_curve = 8.0 * (layout.m + 1.0 + layout.p + set.count + 2.0) +
                           talvo_r::OutcomeColumns::bytes(1.0) +
                           (with_statistics ? 8.0 * total + 12.0 : 0.0);
  const R_xlen_t grid_read = grid_per_curve ? values : n;
  const R_xlen_t weight_read = weight_per_curve ? values : n;
  talvo_r::check_fit_memory(
      problem,
      per_curve * curves + talvo::start_records_bytes(set.count) +
          talvo_r::copied_bytes(grid, grid_read) +
          talvo_r::copied_bytes(weight, weight_read) +
          talvo_r::copied_bytes(targets, values) +
          talvo_r::copied_bytes(starts, start_values) +
          talvo_r::held_starts_bytes(held, set.rows, set.m, set.count) +
          (weighted ? 16.0 * n + talvo_r::copied_bytes(weights, weight_values)
                    : 0.0) +
          (with_statistics ? 8.0 * (n * 2.0 * total + total * total) : 0.0),
      ctl.search, what);
  talvo_r::Protected guard;
  problem.grid = talvo_r::values_of(grid, grid_read, &guard);
  problem.weight = talvo_r::values_of(weight, weight_read, &guard);
  // Every curve is read whole, so the targets are laid out in memory (a
  // copy when R keeps them compact, counted above).
  problem.target = talvo_r::values_of(targets, values, &guard);
  set.values = talvo_r::values_of(starts, start_values, &guard);
  set.values =
      talvo_r::held_starts(held, set.values, set.rows, set.m, set.count);
  const double* stat_weights =
      weighted ? talvo_r::values_of(weights, weight_values, &guard) : nullptr;
  const bool shared_weights = weighted && weight_values == n;

  int nprotect = guard.count;
  static const char* const kNames[] = {
      "theta", "cost",      "c",          "best_start",  "start_costs",
      "nobs",  "estimated", "identified", "var_unscaled"};
  talvo_r::ResultList result(kNames, with_statistics ? 9 : 5, true, &nprotect);
  int* nobs_out = nullptr;
  int* estimated_out = nullptr;
  int* identified_out = nullptr;
  double* var_out = nullptr;
  if (with_statistics) {
    nobs_out = result.integer("nobs", curves);
    estimated_out = result.integer("estimated", curves);
    identified_out = result.logical("identified", curves);
    var_out = result.matrix("var_unscaled", curves, layout.m + layout.p);
  }
  BatchOutputs out;
  out.theta = result.matrix("theta", curves, layout.m);
  out.cost = result.real("cost", curves);
  out.c = result.matrix("c", curves, layout.p);
  out.best_start = result.integer("best_start", curves);
  out.start_costs = result.matrix("start_costs", curves, set.count);
  talvo_r::OutcomeColumns outcome(result, curves, &nprotect);

  const talvo_r::RunStatus status =
      talvo_r::run_guarded(what, [&](const talvo::InterruptPoll* poll) {
        const std::size_t B = static_cast<std::size_t>(curves);
        const std::size_t m = static_cast<std::size_t>(layout.m);
        const std::size_t p = static_cast<std::size_t>(layout.p);
        std::vector<double> theta(m), coef(p);
        std::vector<talvo::FitResult> each(set.count);
        talvo::CurveOutputs best{theta.data(), coef.data(), nullptr, nullptr,
                                 nullptr};
        talvo::Workspace ws(poll);
        talvo::Problem curve = problem;
        const std::size_t rows = static_cast<std::size_t>(n);
        // With statistical weights the routine fits the rows of the data
        // rule (rows.h), as wl2_lm does.
        std::vector<double> fit_weight, fit_target;
        if (weighted) {
          fit_weight.resize(rows);
          fit_target.resize(rows);
          curve.weight = fit_weight.data();
        }
        const std::size_t all = m + p;
        std::vector<double> covariance(with_statistics ? all * all : 0);
        std::vector<unsigned char> estimated(with_statistics ? all : 0);
        for (int j = 0; j < curves; ++j) {
          // Between curves, as well as inside each fit.
          if (poll->pending(poll->context)) throw talvo::Interrupted();
          const double* target = problem.target + rows * j;
          curve.target = target;
          if (grid_per_curve) curve.grid = problem.grid + rows * j;
          const double* model_weight =
              problem.weight + (weight_per_curve ? rows * j : 0);
          if (!weighted) curve.weight = model_weight;
          const double* w = nullptr;
          if (weighted) {
            w = stat_weights + (shared_weights ? 0 : rows * j);
            if (!shared_weights || weight_per_curve || j == 0) {
              talvo_r::fit_rows(model_weight, w, rows, fit_weight.data());
            }
            talvo_r::fit_rows(target, w, rows, fit_target.data());
            curve.target = fit_target.data();
          }
          talvo::CurveFit fit;
          if (talvo::target_is_finite(target, n)) {
            fit = talvo::fit_starts(
                curve, talvo_r::start_set(set, set.rows == 1 ? 0 : j), ctl, ws,
                best, each.data());
          } else {
            fit = talvo::not_fitted();
            std::fill(theta.begin(), theta.end(), NA_REAL);
            std::fill(coef.begin(), coef.end(), NA_REAL);
            std::fill(each.begin(), each.end(), fit.best);
          }
          for (std::size_t l = 0; l < m; ++l) out.theta[j + B * l] = theta[l];
          for (std::size_t l = 0; l < p; ++l) out.c[j + B * l] = coef[l];
          for (int s = 0; s < set.count; ++s) {
            out.start_costs[j + B * s] =
                fit.best_start < 0 ? NA_REAL : each[s].cost;
          }
          out.cost[j] = fit.best_start < 0 ? NA_REAL : fit.best.cost;
          out.best_start[j] =
              fit.best_start < 0 ? NA_INTEGER : fit.best_start + 1;
          outcome.write(j, fit.best);
          if (!with_statistics) continue;
          int carrying = 0;
          for (std::size_t i = 0; i < rows; ++i) {
            if (w == nullptr || w[i] != 0.0) ++carrying;
          }
          nobs_out[j] = carrying;
          if (fit.best_start < 0) {
            estimated_out[j] = NA_INTEGER;
            identified_out[j] = NA_LOGICAL;
            for (std::size_t l = 0; l < all; ++l) var_out[j + B * l] = NA_REAL;
            continue;
          }
          const talvo::Covariance cov = talvo::unscaled_covariance(
              curve, theta.data(), coef.data(), covariance.data(),
              estimated.data(), poll);
          estimated_out[j] = cov.estimated;
          identified_out[j] = cov.finite && cov.rank == cov.estimated;
          for (std::size_t l = 0; l < all; ++l) {
            var_out[j + B * l] = covariance[l + all * l];
          }
        }
      });
  if (status.state == talvo_r::RunStatus::kDone) outcome.write_text();
  return talvo_r::finish(status, nprotect, result.sexp());
}
