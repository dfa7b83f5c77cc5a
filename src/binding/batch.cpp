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
// Arguments: grid and weight (n values each, shared), targets (n x B
// doubles, one curve per column), starts (a double array R x m x S: S
// starts of m values, shared by all curves when R = 1, or one set per curve
// when R = B), power, add_constant, control as for talvo_wl2_fit.
//
// Result: theta (B x m), cost (B), c (B x p), best_start (B, 1-based),
// start_costs (B x S), and how each curve's best fit ended (result.h).  A
// curve whose target holds a non-finite value is not fitted: its stop code
// says so and its numbers are NA.

#include <vector>

#include "binding.h"
#include "decode.h"
#include "guard.h"
#include "memory.h"
#include "result.h"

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
                                SEXP starts, SEXP power, SEXP add_constant,
                                SEXP control) {
  talvo_r::Starts set = talvo_r::decode_starts(starts);
  const int n = talvo_r::decode_grid(grid);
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
  if (set.rows != 1 && set.rows != curves) {
    Rf_error("'starts' has %d rows; it needs 1 (shared) or one per curve (%d)",
             set.rows, curves);
  }
  const int pw = talvo_r::decode_power(power);
  const bool constant =
      talvo_r::decode_flag(add_constant, "add_constant", "TRUE or FALSE");
  const talvo::FitControl ctl = talvo_r::decode_control(control);
  talvo::Problem problem{nullptr,
                         nullptr,
                         nullptr,
                         n,
                         pw,
                         constant,
                         talvo_r::decode_layout(set.m, pw, constant, "starts")};
  const talvo::ThetaLayout& layout = problem.layout;
  const R_xlen_t start_values =
      static_cast<R_xlen_t>(set.rows) * set.m * set.count;
  // One fit at a time; the results of every curve (theta, cost, c, the
  // start costs, the outcome record's numbers, flags, the reasons and the
  // two columns of strings); the copies of compact arguments.
  const double per_curve =
      8.0 * (layout.m + 1.0 + layout.p + set.count + 2.0) + 4.0 * 9.0;
  talvo_r::check_fit_memory(
      problem, per_curve * curves + talvo_r::copied_bytes(grid, n) +
                   talvo_r::copied_bytes(weight, n) +
                   talvo_r::copied_bytes(targets, values) +
                   talvo_r::copied_bytes(starts, start_values));
  talvo_r::Protected guard;
  problem.grid = talvo_r::values_of(grid, n, &guard);
  problem.weight = talvo_r::values_of(weight, n, &guard);
  // Every curve is read whole, so the targets are laid out in memory (a
  // copy when R keeps them compact, counted above).
  problem.target = talvo_r::values_of(targets, values, &guard);
  set.values = talvo_r::values_of(starts, start_values, &guard);

  int nprotect = guard.count;
  static const char* const kNames[] = {"theta", "cost", "c", "best_start",
                                       "start_costs"};
  talvo_r::ResultList result(kNames, 5, true, &nprotect);
  BatchOutputs out;
  out.theta = result.matrix("theta", curves, layout.m);
  out.cost = result.real("cost", curves);
  out.c = result.matrix("c", curves, layout.p);
  out.best_start = result.integer("best_start", curves);
  out.start_costs = result.matrix("start_costs", curves, set.count);
  talvo_r::OutcomeColumns outcome(result, curves, &nprotect);
  char what[96];
  std::snprintf(what, sizeof what, "a fit of %d points and %d parameters", n,
                layout.m);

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
        for (int j = 0; j < curves; ++j) {
          // Between curves, as well as inside each fit.
          if (poll->pending(poll->context)) return false;
          curve.target = problem.target + static_cast<std::size_t>(n) * j;
          talvo::CurveFit fit;
          if (talvo::target_is_finite(curve.target, n)) {
            fit = talvo::fit_starts(
                curve, talvo_r::start_set(set, set.rows == 1 ? 0 : j), ctl, ws,
                best, each.data());
            if (fit.best.outcome.reason == talvo::StopReason::kInterrupted) {
              return false;
            }
          } else {
            fit = talvo::CurveFit{-1, talvo::skipped_fit()};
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
        }
        return true;
      });
  if (status.state == talvo_r::RunStatus::kDone) outcome.write_text();
  return talvo_r::finish(status, nprotect, result.sexp());
}
