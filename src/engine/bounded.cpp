// A Levenberg-Marquardt search that never leaves a box lower <= theta <=
// upper: the projected search with an active set.
//
// At each accepted point the objective gives J^T J and J^T r.  An entry at
// a bound whose gradient pushes it outwards (at its lower bound with
// J^T r > 0, at its upper bound with J^T r < 0) is held there for the step,
// exactly as a fixed entry is: its row and column of the normal equations
// are dropped, which is what a zero Jacobian column gives.  The others, the
// free entries, take the damped step of the routine's search (J^T J +
// lambda diag) step = -J^T r on their own normal equations, and the trial
// is that step projected onto the box.  lambda grows tenfold on every
// failed or rejected trial and shrinks tenfold (not below 1e-12) on every
// accepted one; a large lambda makes the step a diagonally scaled gradient
// step, which projection keeps a descent direction, so a point that is not
// a minimum in the box always yields an accepted step before lambda reaches
// 1e14.  An entry held for one step is free again at the next point where
// the gradient lets it go.
//
// Where no bound is ever reached, every step is the routine's: the same
// normal equations, damping and tests.  The search is its own all the same,
// so that the routine's search stays untouched.
//
// Stopping as in the routine's search, with the step the projection left:
// ftol on the relative decrease, xtol on the step against theta, the
// limits, and the damping limit.  A point where no entry is free, or the
// gradient is zero along every free one, satisfies the bounds' conditions
// for a minimum to first order: the search ends there as on the damping
// limit, and fit_curve asks the Jacobian, less the held columns, whether
// the residual is orthogonal to the rest.

#include <cmath>
#include <cstdint>

#include "objective.h"
#include "phases.h"

namespace talvo {

namespace {

bool at_lower(const Box& box, const double* theta, int l) {
  return box.lower != nullptr && theta[l] <= box.lower[l];
}

bool at_upper(const Box& box, const double* theta, int l) {
  return box.upper != nullptr && theta[l] >= box.upper[l];
}

// x moved into [lower[l], upper[l]]; NaN stays NaN.
double into_box(const Box& box, int l, double x) {
  if (box.lower != nullptr && x < box.lower[l]) x = box.lower[l];
  if (box.upper != nullptr && x > box.upper[l]) x = box.upper[l];
  return x;
}

}  // namespace

Box box_of(const Fixing& fixing) { return Box{fixing.lower, fixing.upper}; }

bool held_at_bound(const Box& box, const double* theta, const double* gradient,
                   int l) {
  return (at_lower(box, theta, l) && gradient[l] > 0.0) ||
         (at_upper(box, theta, l) && gradient[l] < 0.0);
}

FitOutcome bounded_search(Objective& f, double* theta, const Box& box,
                          const FitControl& control, SearchScratch& scratch) {
  const int m = f.parameters();
  const std::size_t params = elements(m);

  double cost_old = f.current_cost();
  // Every entry of these is written before it is read.
  double* normal = scratch_buffer(scratch.normal_matrix, params * params);
  double* gradient = scratch_buffer(scratch.gradient, params);
  double* damping = scratch_buffer(scratch.damping, params);
  double* damped = scratch_buffer(scratch.damped_matrix, params * params);
  double* step = scratch_buffer(scratch.step, params);
  double* trial = scratch_buffer(scratch.trial_theta, params);
  double* free_step = scratch_buffer(scratch.free_step, params);
  int* free_index = scratch_buffer(scratch.free_index, params);
  double lambda = 0.001;
  std::int64_t evals = 1;  // the caller's first evaluation counts
  std::int64_t iterations = 0;
  auto ended = [&](StopReason reason) {
    return FitOutcome{iterations, evals, reason};
  };

  if (control.max_iter <= 0) return ended(StopReason::kNothingToSearch);
  if (m == 0) return ended(StopReason::kNothingToSearch);

  for (;;) {
    f.normal_equations(normal, gradient);

    // The free entries, and their damping: the diagonal of their normal
    // matrix floored at 1e-10 of its largest entry, as the routine damps.
    int q = 0;
    for (int l = 0; l < m; ++l) {
      if (!held_at_bound(box, theta, gradient, l)) free_index[q++] = l;
    }
    const std::size_t qq = elements(q);
    double maxdiag = 0.0;
    for (int c = 0; c < q; ++c) {
      const double diag = normal[free_index[c] * (params + 1)];
      if (diag > maxdiag) maxdiag = diag;
    }
    const double floor = 1e-10 * ((1e-300 > maxdiag) ? 1e-300 : maxdiag);
    bool flat = true;
    for (int c = 0; c < q; ++c) {
      const double diag = normal[free_index[c] * (params + 1)];
      damping[c] = (floor > diag) ? floor : diag;
      if (gradient[free_index[c]] != 0.0) flat = false;
    }

    if (evals > control.max_evals) {
      return ended(control.max_evals < 1 ? StopReason::kNothingToSearch
                                         : StopReason::kMaxEvals);
    }
    // No free direction lowers the cost to first order.
    if (flat) return ended(StopReason::kDamping);

    double cost_new = 0.0;
    for (;;) {
      f.meter().ask();
      for (int b = 0; b < q; ++b) {
        const std::size_t col = params * elements(free_index[b]);
        for (int a = 0; a < q; ++a) {
          damped[a + qq * b] = normal[free_index[a] + col];
        }
      }
      for (int c = 0; c < q; ++c) {
        damped[c + qq * c] = damping[c] * lambda + damped[c + qq * c];
        free_step[c] = -gradient[free_index[c]];
      }
      f.meter().add(qq * qq * (qq / 3 + 1));
      bool solved = cholesky_solve(q, damped, free_step);
      for (int c = 0; solved && c < q; ++c) {
        if (!std::isfinite(free_step[c])) solved = false;
      }
      if (solved) {
        for (int l = 0; l < m; ++l) trial[l] = theta[l];
        for (int c = 0; c < q; ++c) {
          const int l = free_index[c];
          trial[l] = into_box(box, l, theta[l] + free_step[c]);
        }
        // The step the projection left; one that left theta where it was
        // is no trial, and a larger lambda turns it towards the gradient.
        bool moves = false;
        for (int l = 0; l < m; ++l) {
          step[l] = trial[l] - theta[l];
          if (step[l] != 0.0) moves = true;
        }
        if (moves) {
          cost_new = f.evaluate_trial(trial);
          ++evals;
          if (std::isfinite(cost_new) && cost_old > cost_new) break;
        }
      }
      lambda = lambda * 10.0;
      if (evals > control.max_evals) return ended(StopReason::kMaxEvals);
      if (!(lambda < 1e14)) return ended(StopReason::kDamping);
    }

    // Accepted.
    const double decrease = cost_old - cost_new;
    double step_sq = 0.0;
    double trial_sq = 0.0;
    for (int l = 0; l < m; ++l) {
      step_sq = step_sq + step[l] * step[l];
      trial_sq = trial_sq + trial[l] * trial[l];
    }
    const double step_norm = std::sqrt(step_sq);
    const double trial_norm = std::sqrt(trial_sq);
    for (int l = 0; l < m; ++l) theta[l] = trial[l];
    f.accept_trial();
    lambda = lambda / 10.0;
    if (lambda < 1e-12) lambda = 1e-12;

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

void move_into_box(const Box& box, int m, double* theta) {
  for (int l = 0; l < m; ++l) theta[l] = into_box(box, l, theta[l]);
}

FitOutcome bounded_fit_search(const Problem& pb, double* theta,
                              FitWorkspace& ws, const FitControl& control,
                              bool* at_theta) {
  CurveObjective f(pb, ws, false);
  const FitOutcome outcome =
      bounded_search(f, theta, box_of(*pb.fixing), control, ws.scratch.search);
  if (at_theta != nullptr) *at_theta = f.holds_current();
  return outcome;
}

void drop_bound_columns(const Problem& pb, const double* theta,
                        FitWorkspace& ws) {
  const Box box = box_of(*pb.fixing);
  const std::size_t rows = elements(pb.n);
  const double* res = ws.residual.data();
  for (int l = 0; l < pb.layout.m; ++l) {
    if (!at_lower(box, theta, l) && !at_upper(box, theta, l)) continue;
    double* col = ws.jacobian.data() + rows * l;
    double g = 0.0;
    for (std::size_t i = 0; i < rows; ++i) g = g + col[i] * res[i];
    ws.meter.add(rows);
    if ((at_lower(box, theta, l) && g > 0.0) ||
        (at_upper(box, theta, l) && g < 0.0)) {
      for (std::size_t i = 0; i < rows; ++i) col[i] = 0.0;
    }
  }
}

}  // namespace talvo
