// Levenberg-Marquardt search over theta on the projected problem.
//
// The linear coefficients never appear here: every trial goes through the
// objective, which solves for them and returns the projected residual's sum
// of squares; the normal equations are asked for only at accepted points,
// the only ones whose Jacobian is read.  The damped normal equations (J^T J +
// lambda diag) step = -J^T r are solved by Cholesky; a step is taken only if it
// lowers the sum of squares.  lambda grows tenfold on every failed or rejected
// attempt and shrinks tenfold (not below 1e-12) on every accepted one; the
// search gives up once lambda reaches 1e14.
//
// Every exit records why the search ended, with the accepted steps and the
// evaluations made, so a caller can tell a converged fit from one that ran
// out of evaluations or of useful steps.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "objective.h"
#include "phases.h"

namespace talvo {

FitOutcome marquardt_search(Objective& f, double* theta,
                            const FitControl& control, SearchScratch& scratch) {
  const int m = f.parameters();
  const std::size_t params = elements(m);

  double cost_old = f.current_cost();
  // Every entry of these is written before it is read.
  double* normal_matrix =
      scratch_buffer(scratch.normal_matrix, params * params);
  double* gradient = scratch_buffer(scratch.gradient, params);
  double* damping = scratch_buffer(scratch.damping, params);
  double* damped_matrix =
      scratch_buffer(scratch.damped_matrix, params * params);
  double* step = scratch_buffer(scratch.step, params);
  double* trial_theta = scratch_buffer(scratch.trial_theta, params);
  double lambda = 0.001;
  // 64-bit counters: compared with 32-bit limits, they can pass the largest
  // limit without overflowing.
  std::int64_t evals = 1;  // the caller's first evaluation counts
  std::int64_t iterations = 0;
  auto ended = [&](StopReason reason) {
    return FitOutcome{iterations, evals, reason};
  };

  if (control.max_iter <= 0) return ended(StopReason::kNothingToSearch);
  // Without parameters there is nothing to step (and no system to solve).
  if (m == 0) return ended(StopReason::kNothingToSearch);

  for (;;) {
    // Normal equations at the accepted point, with the gradient.
    f.normal_equations(normal_matrix, gradient);

    // Damping diagonal: the normal matrix's own diagonal, floored at 1e-10
    // of its largest entry so that a flat direction is still damped.  A NaN
    // diagonal entry is passed over for the maximum.
    double maxdiag = 0.0;
    for (int d = 0; d < m; ++d) {
      if (normal_matrix[d + params * d] > maxdiag)
        maxdiag = normal_matrix[d + params * d];
    }
    const double floor = 1e-10 * ((1e-300 > maxdiag) ? 1e-300 : maxdiag);
    for (int d = 0; d < m; ++d) {
      const double diag = normal_matrix[d + params * d];
      damping[d] = (floor > diag) ? floor : diag;
    }

    // A limit below 1 allows no trial at all: nothing was searched.
    if (evals > control.max_evals) {
      return ended(control.max_evals < 1 ? StopReason::kNothingToSearch
                                         : StopReason::kMaxEvals);
    }

    double cost_new = 0.0;
    for (;;) {
      f.meter().ask();
      std::copy(normal_matrix, normal_matrix + params * params, damped_matrix);
      for (int d = 0; d < m; ++d) {
        damped_matrix[d + params * d] =
            damping[d] * lambda + damped_matrix[d + params * d];
        step[d] = -gradient[d];
      }
      bool solved = cholesky_solve(m, damped_matrix, step);
      for (int d = 0; solved && d < m; ++d) {
        if (!std::isfinite(step[d])) solved = false;
      }
      if (!solved) {
        lambda = lambda * 10.0;
        if (!(lambda < 1e14)) return ended(StopReason::kDamping);
        continue;
      }

      for (int d = 0; d < m; ++d) trial_theta[d] = theta[d] + step[d];
      cost_new = f.evaluate_trial(trial_theta);
      ++evals;
      if (std::isfinite(cost_new) && cost_old > cost_new) break;

      lambda = lambda * 10.0;
      if (evals > control.max_evals) return ended(StopReason::kMaxEvals);
      if (!(lambda < 1e14)) return ended(StopReason::kDamping);
    }

    // Accepted.
    const double decrease = cost_old - cost_new;
    double step_sq = 0.0;
    double trial_sq = 0.0;
    for (int d = 0; d < m; ++d) {
      step_sq = step_sq + step[d] * step[d];
      trial_sq = trial_sq + trial_theta[d] * trial_theta[d];
    }
    const double step_norm = std::sqrt(step_sq);
    const double trial_norm = std::sqrt(trial_sq);
    for (int d = 0; d < m; ++d) theta[d] = trial_theta[d];
    f.accept_trial();
    lambda = lambda / 10.0;
    if (lambda < 1e-12) lambda = 1e-12;

    // The step counts as accepted for every test below, including the
    // ones that end the search.
    ++iterations;
    if (decrease <= control.ftol * cost_new) return ended(StopReason::kFtol);
    if (step_norm <= (trial_norm + control.xtol) * control.xtol) {
      return ended(StopReason::kXtol);
    }
    if (evals > control.max_evals) return ended(StopReason::kMaxEvals);
    if (iterations >= control.max_iter) return ended(StopReason::kMaxIter);
    cost_old = cost_new;
  }
}

FitOutcome run_search(Objective& f, double* theta, const FitControl& control,
                      SearchScratch& scratch) {
  if (control.search == SearchKind::kTrust) {
    return trust_search(f, theta, control, scratch);
  }
  return marquardt_search(f, theta, control, scratch);
}

FitOutcome lm_search(const Problem& pb, double* theta, FitWorkspace& ws,
                     const FitControl& control, bool* at_theta) {
  CurveObjective f(pb, ws, control.search == SearchKind::kTrust);
  const FitOutcome outcome = run_search(f, theta, control, ws.scratch.search);
  if (at_theta != nullptr) *at_theta = f.holds_current();
  return outcome;
}

}  // namespace talvo
