// The whole fit of one curve, in the one order every caller shares: a first
// evaluation with the Jacobian, the search, and a final evaluation at the
// returned theta.  The search may end on a rejected trial, whose values are
// still in the workspace; the final evaluation puts the workspace back to
// the returned theta, so the cost and the coefficients belong to it.  When
// the search ended at its last evaluation, that one is already theta's.
//
// A curve with several starts is fitted from each in turn on the same
// workspace, and the best is kept.

#include <algorithm>
#include <cmath>
#include <limits>

#include "objective.h"
#include "phases.h"

namespace talvo {

namespace {

// Half the residual sum of squares of the workspace's last evaluation (0
// without points).
double fit_cost(const FitWorkspace& ws) {
  const double s = sum_of_squares(ws.residual);
  return ws.residual.empty() ? 0.0 : s * 0.5;
}

}  // namespace

// An interrupt leaves theta at the last accepted point: lm_search writes it
// only on acceptance, after the trial's evaluation has completed.
FitResult fit_curve(const Problem& pb, double* theta, const FitControl& control,
                    Workspace& workspace) {
  FitWorkspace& ws = fit_state(workspace);
  FitResult result;
  // Bounds make a problem of their own, with a search of its own: the
  // routine's search, and its bits, are left to the problems without.
  const bool bounded = has_bounds(pb.fixing);
  if (bounded) move_into_box(box_of(*pb.fixing), pb.layout.m, theta);
  evaluate_fit(pb, theta, true, ws);
  bool at_theta = false;
  result.outcome = bounded
                       ? bounded_fit_search(pb, theta, ws, control, &at_theta)
                       : lm_search(pb, theta, ws, control, &at_theta);
  // An evaluation depends on nothing but its arguments, so when the
  // workspace already holds theta's (the search ended on an accepted step,
  // or made none) evaluating again would only rewrite the same bits.
  if (!at_theta) evaluate_fit(pb, theta, false, ws);
  result.cost = fit_cost(ws);
  result.pole = pole_in_range(pb, ws);
  result.clamped = clamp_in_force(pb, theta, ws);
  result.too_few_points = too_few_points(pb);
  result.badly_scaled = badly_scaled(pb, ws);
  result.converged = search_converged(result.outcome.reason, result.cost);
  // No step lowered the cost any more: that is where a search ends at a
  // minimum its tolerances did not notice (a restart at an optimum, an
  // exact fit), and where it ends stuck.  The Jacobian tells them apart.
  if (result.outcome.reason == StopReason::kDamping &&
      std::isfinite(result.cost)) {
    if (bounded) drop_bound_columns(pb, theta, ws);
    result.converged = at_minimum(pb, ws);
  }
  if (result.too_few_points || result.badly_scaled) {
    result.converged = false;
  }
  return result;
}

CurveFit fit_starts(const Problem& pb, const StartSet& starts,
                    const FitControl& control, Workspace& workspace,
                    const CurveOutputs& out, FitResult* start_results) {
  FitWorkspace& ws = fit_state(workspace);
  const ThetaLayout& layout = pb.layout;
  double* theta = scratch_buffer(ws.scratch.start_theta, elements(layout.m));
  // Without a start nothing was searched.
  CurveFit fit = not_fitted();
  fit.best_start = 0;
  fit.best.outcome.reason = StopReason::kNothingToSearch;
  for (int s = 0; s < starts.count; ++s) {
    const double* start = starts.values + starts.start_stride * s;
    for (int l = 0; l < layout.m; ++l)
      theta[l] = start[starts.value_stride * l];
    const FitResult result = fit_curve(pb, theta, control, workspace);
    if (start_results != nullptr) start_results[s] = result;
    if (s > 0 && !beats(result, fit.best)) continue;
    fit.best_start = s;
    fit.best = result;
    if (out.theta != nullptr) {
      for (int l = 0; l < layout.m; ++l) out.theta[l] = theta[l];
    }
    if (out.coef != nullptr) {
      for (int j = 0; j < layout.p; ++j) out.coef[j] = ws.coef[j];
    }
    if (out.rates != nullptr) {
      for (int j = 0; j < layout.k; ++j) out.rates[j] = ws.rates[j];
    }
    if (out.shape != nullptr) *out.shape = ws.shape_parameter;
    if (out.fitted != nullptr) fitted_values(ws, pb.n, out.fitted);
  }
  return fit;
}

bool target_is_finite(const double* target, int n) {
  for (int i = 0; i < n; ++i) {
    if (!std::isfinite(target[i])) return false;
  }
  return true;
}

}  // namespace talvo
