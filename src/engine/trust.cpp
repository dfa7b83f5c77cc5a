// A trust-region Levenberg-Marquardt search over theta on the projected
// problem, in Moré's manner.
//
// At each accepted point the objective gives the triangle R of a QR of the
// Jacobian and Q^T r.  The step p minimises |J p + r| within the scaled
// region |D p| <= delta, D following the norms of the Jacobian's columns
// (below); the damping lambda is found from delta (a few Newton steps on
// |D p(lambda)| = delta), not the other way round, and p(lambda) comes from a
// QR (Givens rotations) of [R; sqrt(lambda) D], never from J^T J, whose
// condition number is the square of J's: near-equal rates are exactly where
// that squaring loses the step.  delta follows the ratio of the actual
// reduction of the sum of squares to the one the linear model predicted.
//
// Parameters the model does not move with (an inactive term's log-rate, a
// fixed parameter) have zero Jacobian columns; the step is taken in the
// others only, and is exactly zero along them.
//
// Still parameters.  Where the search would end, a parameter whose column
// is zero or faint (below kFaintColumn of the largest column's norm) is
// tried elsewhere: an inactive term's log-rate, or one whose coefficient has
// all but vanished, is moved by each of kShifts in turn, the others kept,
// and the search goes on from the best point when one lowers the cost by
// more than ftol relative.  The NNLS at the moved rate can only lower the
// cost or keep it (the old coefficients are still feasible), and it lowers
// it exactly when the term at its new rate would take a positive
// coefficient.  Without this a term that went inactive on the way never
// comes back: the search stops at a point that is stationary only because
// the model no longer moves with that rate.  A parameter the objective holds
// (fixed) is never tried.  At most m such moves per search.
//
// Stopping.  The relative-reduction test (ftol) fires only when the step's
// actual reduction is within ftol and so is the largest reduction the linear
// model predicts from the point, |Q^T r|^2 / |r|^2 (the whole Gauss-Newton
// step's): in a flat valley the trust region is small and so is the
// reduction it predicts, but the Gauss-Newton step still predicts more, so
// the search goes on.  xtol fires when delta is within xtol of |D theta|.  A
// region shrunk to rounding, or a point where the model moves along no
// direction or the gradient is zero, ends the search as the damping limit
// does in the routine's search: no step lowers the cost; fit_curve then asks
// the Jacobian whether that is a minimum.

#include <cfloat>
#include <cmath>
#include <cstdint>

#include "objective.h"
#include "phases.h"

namespace talvo {

namespace {

constexpr double kEps = DBL_EPSILON;
constexpr double kDwarf = DBL_MIN;
// The first region's radius, in units of |D theta0| (or absolute when that
// is zero).
constexpr double kInitialFactor = 100.0;
// A step is accepted when it achieves at least this share of the predicted
// reduction.
constexpr double kAcceptRatio = 1e-4;
// How fast a column's scale may fall from one accepted point to the next.
constexpr double kScaleDecay = 0.9;
// The moves tried for a still parameter, and what counts as a faint column.
constexpr double kShifts[] = {-6.0, -4.0, -3.0, -2.0, -1.0, -0.5,
                              0.5,  1.0,  2.0,  3.0,  4.0,  6.0};
constexpr double kFaintColumn = 1e-3;

double norm2(const double* v, int count) {
  double s = 0.0;
  for (int i = 0; i < count; ++i) s = s + v[i] * v[i];
  return std::sqrt(s);
}

double scaled_norm(const double* d, const double* v, int count) {
  double s = 0.0;
  for (int i = 0; i < count; ++i) s = s + (d[i] * v[i]) * (d[i] * v[i]);
  return std::sqrt(s);
}

// A rotation in the plane of (a, b) that zeroes b: c a + s b = r, -s a + c b
// = 0.
void givens(double a, double b, double* c, double* s) {
  if (b == 0.0) {
    *c = 1.0;
    *s = 0.0;
  } else if (std::fabs(b) > std::fabs(a)) {
    const double t = a / b;
    *s = 1.0 / std::sqrt(1.0 + t * t);
    *c = *s * t;
  } else {
    const double t = b / a;
    *c = 1.0 / std::sqrt(1.0 + t * t);
    *s = *c * t;
  }
}

// Back substitution with the upper triangle t (q x q, leading dimension q):
// x = t^-1 b.
void upper_solve(const double* t, int q, const double* b, double* x) {
  for (int i = q - 1; i >= 0; --i) {
    double v = b[i];
    for (int j = i + 1; j < q; ++j) v = v - t[i + q * j] * x[j];
    x[i] = v / t[i + q * i];
  }
}

// Forward substitution with the transpose of the upper triangle t: x = t^-T
// b.
void upper_transpose_solve(const double* t, int q, const double* b, double* x) {
  for (int i = 0; i < q; ++i) {
    double v = b[i];
    for (int j = 0; j < i; ++j) v = v - t[j + q * i] * x[j];
    x[i] = v / t[i + q * i];
  }
}

// The damped least-squares problem min |[t; sqrt(lambda) d] x - [z; 0]| on
// q parameters, by rotating each row sqrt(lambda) d_j e_j into the triangle
// t: `s` receives the triangle of the augmented matrix and x the solution.
// work holds q values.
void damped_solve(const double* t, const double* d, const double* z, int q,
                  double lambda, double* s, double* x, double* work) {
  const double root = std::sqrt(lambda);
  for (int j = 0; j < q * q; ++j) s[j] = t[j];
  for (int j = 0; j < q; ++j) x[j] = z[j];
  for (int j = 0; j < q; ++j) {
    // The row to rotate in, and its right-hand side.
    for (int k = 0; k < q; ++k) work[k] = 0.0;
    work[j] = root * d[j];
    double extra = 0.0;
    for (int k = j; k < q; ++k) {
      if (work[k] == 0.0) continue;
      double c = 0.0;
      double sn = 0.0;
      givens(s[k + q * k], work[k], &c, &sn);
      for (int l = k; l < q; ++l) {
        const double a = s[k + q * l];
        const double b = work[l];
        s[k + q * l] = c * a + sn * b;
        work[l] = c * b - sn * a;
      }
      const double a = x[k];
      x[k] = c * a + sn * extra;
      extra = c * extra - sn * a;
    }
  }
  // Where lambda is 0 and the triangle singular, the component is left 0.
  for (int i = q - 1; i >= 0; --i) {
    double v = x[i];
    for (int j = i + 1; j < q; ++j) v = v - s[i + q * j] * x[j];
    const double diag = s[i + q * i];
    x[i] = diag != 0.0 ? v / diag : 0.0;
  }
}

// The step's working vectors, q values each.
struct StepVectors {
  double* x;
  double* d_x;
  double* aux;
  double* work;
};

// lambda for the region |d x| <= delta (Moré's scheme): 0 when the Gauss-
// Newton step t^-1 z fits in the region (within a tenth of delta), else the
// lambda at which |d x(lambda)| is within a tenth of delta, by safeguarded
// Newton steps on |d x(lambda)| - delta from `lambda` (the last one found).
// Leaves x(lambda) in v.x and returns lambda.
double region_lambda(const double* t, const double* d, const double* z, int q,
                     double delta, double lambda, double* s,
                     const StepVectors& v) {
  // The Gauss-Newton step, when the triangle is not numerically singular.
  double tmax = 0.0;
  for (int j = 0; j < q; ++j) {
    if (std::fabs(t[j + q * j]) > tmax) tmax = std::fabs(t[j + q * j]);
  }
  bool regular = tmax > 0.0;
  for (int j = 0; j < q && regular; ++j) {
    regular = std::fabs(t[j + q * j]) > (q * kEps) * tmax;
  }
  double fp = HUGE_VAL;
  double lower = 0.0;
  if (regular) {
    upper_solve(t, q, z, v.x);
    const double dxnorm = scaled_norm(d, v.x, q);
    fp = dxnorm - delta;
    if (std::isfinite(dxnorm) && fp <= 0.1 * delta) return 0.0;
    if (std::isfinite(dxnorm) && dxnorm > 0.0) {
      // The Newton step's lower bound from lambda = 0.
      for (int j = 0; j < q; ++j) v.aux[j] = d[j] * ((d[j] * v.x[j]) / dxnorm);
      upper_transpose_solve(t, q, v.aux, v.work);
      const double w = norm2(v.work, q);
      if (std::isfinite(w) && w > 0.0) lower = ((fp / delta) / w) / w;
    } else {
      fp = HUGE_VAL;
    }
  }
  // The upper bound: |D^-1 t^T z| / delta.
  for (int j = 0; j < q; ++j) {
    double sum = 0.0;
    for (int i = 0; i <= j; ++i) sum = sum + t[i + q * j] * z[i];
    v.aux[j] = sum / d[j];
  }
  const double gnorm = norm2(v.aux, q);
  double upper = gnorm / delta;
  if (upper == 0.0) upper = kDwarf / (delta < 0.1 ? delta : 0.1);

  if (lambda < lower) lambda = lower;
  if (lambda > upper) lambda = upper;
  for (int iter = 1;; ++iter) {
    if (lambda == 0.0) lambda = kDwarf > 0.001 * upper ? kDwarf : 0.001 * upper;
    damped_solve(t, d, z, q, lambda, s, v.x, v.work);
    const double dxnorm = scaled_norm(d, v.x, q);
    const double previous = fp;
    fp = dxnorm - delta;
    if (!std::isfinite(fp) || std::fabs(fp) <= 0.1 * delta ||
        (lower == 0.0 && fp <= previous && previous < 0.0) || iter == 10) {
      return lambda;
    }
    // Newton's correction from the augmented triangle.
    for (int j = 0; j < q; ++j) v.aux[j] = d[j] * ((d[j] * v.x[j]) / dxnorm);
    upper_transpose_solve(s, q, v.aux, v.work);
    const double w = norm2(v.work, q);
    const double correction = ((fp / delta) / w) / w;
    if (fp > 0.0 && lambda > lower) lower = lambda;
    if (fp < 0.0 && lambda < upper) upper = lambda;
    const double next = lambda + correction;
    lambda = next > lower ? next : lower;
    if (!std::isfinite(lambda)) return lambda;
  }
}

}  // namespace

FitOutcome trust_search(Objective& f, double* theta, const FitControl& control,
                        SearchScratch& scratch) {
  const int m = f.parameters();
  const std::size_t params = elements(m);
  std::int64_t evals = 1;  // the caller's first evaluation counts
  std::int64_t iterations = 0;
  auto ended = [&](StopReason reason) {
    return FitOutcome{iterations, evals, reason};
  };
  if (control.max_iter <= 0) return ended(StopReason::kNothingToSearch);
  if (m == 0) return ended(StopReason::kNothingToSearch);

  // Every entry of these is written before it is read.
  double* r = scratch_buffer(scratch.r_factor, params * params);
  double* qtr = scratch_buffer(scratch.qtr, params);
  double* scale = scratch_buffer(scratch.scale, params);
  double* t = scratch_buffer(scratch.triangle, params * params);
  double* s = scratch_buffer(scratch.augmented, params * params);
  double* vec = scratch_buffer(scratch.vectors, 8 * params);
  int* moving = scratch_buffer(scratch.moving, params);
  double* step = scratch_buffer(scratch.step, params);
  double* trial = scratch_buffer(scratch.trial_theta, params);
  double* z = vec;               // q: Q^T r of the moving columns
  double* d = vec + params;      // q: their scales
  double* p = vec + 2 * params;  // q: the step in them
  const StepVectors v{vec + 3 * params, vec + 4 * params, vec + 5 * params,
                      vec + 6 * params};
  double* tp = vec + 7 * params;  // q: t p

  double cost = f.current_cost();
  double delta = 0.0;
  double lambda = 0.0;
  double xnorm = 0.0;
  // The region is set up afresh at the start and after a still parameter
  // moved, and follows the step until the next step is accepted.
  bool fresh = true;
  int moves = 0;

  // Where the search would end: moves the still parameters (see the top of
  // the file) and makes the best point that lowers the cost the current
  // one.  `refactor` when r is not the current point's yet.  True when the
  // search goes on.
  auto move_still = [&](bool refactor) -> bool {
    // A move is an accepted step, and the search must have one more left.
    if (moves >= m || !(cost > 0.0) || iterations + 1 >= control.max_iter) {
      return false;
    }
    if (refactor && !f.jacobian_factor(r, qtr)) return false;
    double largest = 0.0;
    for (int j = 0; j < m; ++j) {
      const double norm = norm2(r + params * j, j + 1);
      if (norm > largest) largest = norm;
    }
    double best = cost;
    int best_j = -1;
    double best_value = 0.0;
    for (int j = 0; j < m; ++j) {
      if (!f.free_entry(j)) continue;
      const double norm = norm2(r + params * j, j + 1);
      if (!(norm <= kFaintColumn * largest)) continue;
      for (const double shift : kShifts) {
        if (evals >= control.max_evals) return false;
        f.meter().ask();
        for (int l = 0; l < m; ++l) trial[l] = theta[l];
        trial[j] = theta[j] + shift;
        const double c = f.evaluate_trial(trial);
        ++evals;
        if (c < best) {
          best = c;
          best_j = j;
          best_value = trial[j];
        }
      }
    }
    if (best_j < 0 || !(best < cost * (1.0 - control.ftol)) ||
        evals >= control.max_evals) {
      return false;
    }
    // The best trial again, to accept it.
    for (int l = 0; l < m; ++l) trial[l] = theta[l];
    trial[best_j] = best_value;
    const double c = f.evaluate_trial(trial);
    ++evals;
    if (!(c < cost)) return false;
    for (int l = 0; l < m; ++l) theta[l] = trial[l];
    f.accept_trial();
    cost = c;
    ++iterations;
    ++moves;
    fresh = true;
    return true;
  };

  for (;;) {
    // The linear model at the accepted point.
    if (!f.jacobian_factor(r, qtr)) return ended(StopReason::kDamping);
    bool finite = true;
    for (std::size_t i = 0; i < params * params; ++i) {
      finite = finite && std::isfinite(r[i]);
    }
    for (int j = 0; j < m; ++j) finite = finite && std::isfinite(qtr[j]);
    if (!finite || !std::isfinite(cost)) return ended(StopReason::kDamping);

    // The scales: each column's norm, or a tenth less than its scale before
    // when that is larger (1 for a column that has always been zero).  A
    // scale that only grows (Moré's) pins the region of a parameter whose
    // column has faded, a log-rate running off towards the clamp, to steps
    // far too short, and the search crawls; one that follows the norm at
    // once lets the region swing.  The moving parameters: nonzero columns.
    int q = 0;
    for (int j = 0; j < m; ++j) {
      const double norm = norm2(r + params * j, j + 1);
      if (fresh) {
        scale[j] = norm > 0.0 ? norm : 1.0;
      } else {
        const double floor = kScaleDecay * scale[j];
        scale[j] = norm > floor ? norm : floor;
      }
      if (norm > 0.0) moving[q++] = j;
    }
    if (fresh) {
      lambda = 0.0;
      xnorm = scaled_norm(scale, theta, m);
      delta = xnorm > 0.0 ? kInitialFactor * xnorm : kInitialFactor;
    }
    // Nowhere to go: the model moves along no direction.
    if (q == 0) {
      if (move_still(false)) continue;
      return ended(StopReason::kDamping);
    }

    // The triangle of the moving columns alone: their columns of R, brought
    // back to triangular form by rotations that Q^T r follows.
    const std::size_t qq = elements(q);
    for (int c = 0; c < q; ++c) d[c] = scale[moving[c]];
    // Column-major m x q copy in s (room: m x m), rotated in place.
    for (int c = 0; c < q; ++c) {
      for (int i = 0; i < m; ++i) s[i + params * c] = r[i + params * moving[c]];
    }
    for (int i = 0; i < m; ++i) v.aux[i] = qtr[i];
    for (int c = 0; c < q; ++c) {
      for (int i = c + 1; i < m; ++i) {
        const double b = s[i + params * c];
        if (b == 0.0) continue;
        double cs = 0.0;
        double sn = 0.0;
        givens(s[c + params * c], b, &cs, &sn);
        for (int l = c; l < q; ++l) {
          const double a = s[c + params * l];
          const double e = s[i + params * l];
          s[c + params * l] = cs * a + sn * e;
          s[i + params * l] = cs * e - sn * a;
        }
        const double a = v.aux[c];
        const double e = v.aux[i];
        v.aux[c] = cs * a + sn * e;
        v.aux[i] = cs * e - sn * a;
      }
    }
    for (int c = 0; c < q; ++c) {
      for (int i = 0; i < q; ++i) {
        t[i + qq * c] = i <= c ? s[i + params * c] : 0.0;
      }
      z[c] = v.aux[c];
    }

    // The largest relative reduction the linear model predicts from here.
    const double gn_reduction =
        cost > 0.0 ? (norm2(z, q) * norm2(z, q)) / cost : 0.0;
    // A zero gradient: no direction lowers the cost to first order.
    bool flat = true;
    for (int c = 0; c < q; ++c) {
      double g = 0.0;
      for (int i = 0; i <= c; ++i) g = g + t[i + qq * c] * z[i];
      if (g != 0.0) flat = false;
    }
    if (flat || cost == 0.0) {
      if (move_still(false)) continue;
      return ended(StopReason::kDamping);
    }

    const double fnorm = std::sqrt(cost);
    // Trials from this point until one is accepted.
    for (;;) {
      if (evals > control.max_evals) {
        return ended(control.max_evals < 1 && evals == 1
                         ? StopReason::kNothingToSearch
                         : StopReason::kMaxEvals);
      }
      f.meter().ask();
      lambda = region_lambda(t, d, z, q, delta, lambda, s, v);
      for (int c = 0; c < q; ++c) p[c] = -v.x[c];
      const double pnorm = scaled_norm(d, p, q);
      if (!std::isfinite(pnorm) || !std::isfinite(lambda)) {
        return ended(StopReason::kDamping);
      }
      // Until a step is accepted, the region is no larger than the step.
      if (fresh && pnorm < delta) delta = pnorm;

      for (int j = 0; j < m; ++j) step[j] = 0.0;
      for (int c = 0; c < q; ++c) step[moving[c]] = p[c];
      for (int j = 0; j < m; ++j) trial[j] = theta[j] + step[j];
      const double cost_new = f.evaluate_trial(trial);
      ++evals;
      const double fnorm_new = std::sqrt(cost_new);

      // Actual and predicted relative reductions of the sum of squares.
      double actual = -1.0;
      if (std::isfinite(fnorm_new) && 0.1 * fnorm_new < fnorm) {
        const double rel = fnorm_new / fnorm;
        actual = 1.0 - rel * rel;
      }
      for (int i = 0; i < q; ++i) {
        double sum = 0.0;
        for (int j = i; j < q; ++j) sum = sum + t[i + qq * j] * p[j];
        tp[i] = sum;
      }
      const double model = norm2(tp, q) / fnorm;
      const double damped = (std::sqrt(lambda) * pnorm) / fnorm;
      const double predicted = model * model + (damped * damped) / 0.5;
      const double slope = -(model * model + damped * damped);
      const double ratio = predicted != 0.0 ? actual / predicted : 0.0;

      // The region follows the ratio.
      if (ratio <= 0.25) {
        double shrink = 0.5;
        if (actual < 0.0) shrink = (0.5 * slope) / (slope + 0.5 * actual);
        if (!std::isfinite(fnorm_new) || 0.1 * fnorm_new >= fnorm ||
            !(shrink >= 0.1)) {
          shrink = 0.1;
        }
        if (shrink > 0.5) shrink = 0.5;
        const double reach = pnorm / 0.1;
        delta = shrink * (delta < reach ? delta : reach);
        lambda = lambda / shrink;
      } else if (lambda == 0.0 || ratio >= 0.75) {
        delta = pnorm / 0.5;
        lambda = 0.5 * lambda;
      }

      const bool accepted = ratio >= kAcceptRatio;
      if (accepted) {
        for (int j = 0; j < m; ++j) theta[j] = trial[j];
        f.accept_trial();
        cost = cost_new;
        xnorm = scaled_norm(scale, theta, m);
        ++iterations;
        fresh = false;
      }

      if (std::fabs(actual) <= control.ftol && gn_reduction <= control.ftol &&
          0.5 * ratio <= 1.0) {
        if (move_still(accepted)) break;
        return ended(StopReason::kFtol);
      }
      if (delta <= control.xtol * (xnorm + control.xtol)) {
        if (move_still(accepted)) break;
        return ended(StopReason::kXtol);
      }
      // The region has shrunk to rounding around theta, or the model's
      // predictions are below rounding: no step can lower the cost.
      if (delta <= kEps * xnorm || delta < kDwarf ||
          (std::fabs(actual) <= kEps && gn_reduction <= kEps &&
           0.5 * ratio <= 1.0)) {
        // The diagnosis of a fit ended so reads the Jacobian at theta.
        if (accepted) f.jacobian_factor(r, qtr);
        if (move_still(false)) break;
        return ended(StopReason::kDamping);
      }
      if (accepted) {
        if (iterations >= control.max_iter) return ended(StopReason::kMaxIter);
        break;
      }
    }
  }
}

}  // namespace talvo
