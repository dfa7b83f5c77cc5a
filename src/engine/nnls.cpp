// Nonnegative least squares by the Lawson-Hanson active-set method.
//
// Solves min |design_scaled x - target| subject to x >= 0, from x = 0 with
// an empty passive set (no warm start), and stores x / col_scale in coef.
// Choices the textbook method leaves open are fixed, because the result is
// reproduced to the bit:
//  - an index enters only when its gradient entry is strictly above a
//    tolerance taken once from the initial gradient; the lowest index wins
//    a tie;
//  - every subproblem is solved from scratch by a Householder QR of the
//    passive columns in ascending index order (no updating), with pivots at
//    most 1e-14 of the largest pivot cut to a zero coefficient;
//  - a trial with every passive value >= 0 is accepted as it is;
//  - an interpolation drops every passive index whose new value is not above
//    ten machine epsilons of the largest coefficient;
//  - at most 10 p passes, each solving at most 10 p + 1 subproblems;
//  - a failed LAPACK call ends the current pass's step loop, coef unchanged.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "phases.h"

namespace talvo {

namespace {

// Ten times the double-precision machine epsilon, 10 x 2^-52, as its exact
// double.
constexpr double kTenEps = 2.220446049250313e-15;

// Running maximum of magnitudes from 0.0, replaced only by a strictly
// greater value, so NaN entries take no part.
void raise_max_abs(double v, double& max_abs) {
  if (std::fabs(v) > max_abs) max_abs = std::fabs(v);
}

// The method, from x = 0 (warm null) or from the passive set `warm` (p
// flags).  With warm null it makes exactly the operations of the method as
// described above.
void nnls_run(const Problem& pb, FitWorkspace& ws, const unsigned char* warm) {
  const double* b = pb.target;
  const int n = pb.n;
  const int p = pb.layout.p;
  const std::size_t rows = elements(n);
  const std::size_t cols = elements(p);
  const double* A = ws.design_scaled.data();
  std::vector<double>& coef = ws.coef;
  FitWorkspace::Scratch& scratch = ws.scratch;

  coef.assign(cols, 0.0);
  if (p == 0) return;

  unsigned char* passive_flags = scratch_buffer(scratch.nnls_flags, cols);
  for (int j = 0; j < p; ++j) passive_flags[j] = 0;
  double* trial_coef = scratch_buffer(scratch.nnls_trial, cols);
  double* passive_qr = scratch_buffer(scratch.nnls_qr, rows * cols, ws.meter);
  double* passive_tau = scratch_buffer(scratch.nnls_tau, cols);
  double* passive_rhs = scratch_buffer(scratch.nnls_rhs, rows, ws.meter);
  double* passive_coef = scratch_buffer(scratch.nnls_solution, cols);
  double* nnls_gradient = scratch_buffer(scratch.nnls_gradient, cols);
  double* nnls_residual = scratch_buffer(scratch.nnls_residual, rows, ws.meter);
  int* passive_list = scratch_buffer(scratch.nnls_passive, cols);

  // Negative gradient at coef = 0: w = A^T b.
  const double** column = scratch_buffer(scratch.columns, cols);
  for (int j = 0; j < p; ++j) column[j] = A + rows * j;
  WorkMeter* meter = &ws.meter;
  column_dots(column, p, b, rows, nnls_gradient, meter);
  // A fixed coefficient is not solved for: its index never enters, and its
  // gradient takes no part in the tolerance.
  const int excluded = pb.fixing != nullptr ? pb.fixing->coef : -1;
  const int excluded2 = pb.fixing != nullptr ? pb.fixing->second_coef : -1;
  double gmax = 0.0;
  for (int j = 0; j < p; ++j) {
    if (j != excluded && j != excluded2) {
      raise_max_abs(nnls_gradient[j], gmax);
    }
  }
  const double larger_dim = static_cast<double>(n > p ? n : p);
  const double grad_tol = (larger_dim * kTenEps) * gmax;

  const std::int64_t max_passes = 10 * static_cast<std::int64_t>(p);
  const std::int64_t step_cap = max_passes + 2;

  // Whether a column holds only finite values (see the refresh): 0 not yet
  // known, 1 finite, 2 not.  An infinite or NaN entry makes its product
  // with b infinite or NaN, and so the column's initial gradient entry, so
  // a finite entry there settles it; the others are scanned when first
  // asked about.
  unsigned char* finite_state = scratch_buffer(scratch.nnls_finite, cols);
  for (int j = 0; j < p; ++j) {
    finite_state[j] = std::isfinite(nnls_gradient[j]) ? 1 : 0;
  }
  auto column_finite = [&](int j) {
    if (finite_state[j] == 0) {
      bool finite = true;
      for (std::size_t i = 0; i < rows && finite; ++i)
        finite = std::isfinite(column[j][i]);
      finite_state[j] = finite ? 1 : 2;
    }
    return finite_state[j] == 1;
  };
  // The columns and coefficients that one refresh works on.
  const double** refresh_cols = scratch_buffer(scratch.nnls_refresh, cols);
  double* refresh_values = scratch_buffer(scratch.nnls_values, cols);

  // The least-squares solution on the passive columns, in trial_coef (zero
  // off the passive set): the number q of passive columns, 0 without any,
  // -1 when a LAPACK call failed.
  auto solve_passive = [&]() -> int {
    // Gather the passive columns in ascending index order, straight into
    // the array the factorisation overwrites.
    int q = 0;
    for (int j = 0; j < p; ++j) {
      if (!passive_flags[j]) continue;
      std::copy(column[j], column[j] + rows, passive_qr + rows * q);
      passive_list[q++] = j;
      meter->add(rows);
    }
    if (q == 0) return 0;

    for (int t = 0; t < q; ++t) passive_tau[t] = 0.0;
    if (!qr_factorize(n, q, passive_qr, passive_tau, ws.lapack_work)) {
      return -1;
    }
    meter->add(2 * rows * elements(q) * elements(q));

    // Q^T b on a fresh copy of the target.  With more passive columns
    // than rows there is no such product; it fails like any other call.
    std::copy(b, b + rows, passive_rhs);
    if (!qr_apply_transpose(n, q, passive_qr, passive_tau, passive_rhs,
                            ws.lapack_work)) {
      return -1;
    }

    const double* R = passive_qr;
    double rmax = 0.0;
    for (int i = 0; i < q; ++i) raise_max_abs(R[i + rows * i], rmax);
    const double rank_tol = (rmax > 0.0) ? rmax * 1e-14 : 1e-14;

    // Back substitution.  A row whose pivot is cut gets 0 and stays in
    // place; the rows above it see that 0.
    for (int i = q - 1; i >= 0; --i) {
      const double pivot = R[i + rows * i];
      if (std::fabs(pivot) <= rank_tol) {
        passive_coef[i] = 0.0;
        continue;
      }
      double v = passive_rhs[i];
      for (int j = i + 1; j < q; ++j) v = v - R[i + rows * j] * passive_coef[j];
      passive_coef[i] = v / pivot;
    }

    for (int j = 0; j < p; ++j) trial_coef[j] = 0.0;
    for (int t = 0; t < q; ++t) trial_coef[passive_list[t]] = passive_coef[t];
    return q;
  };

  // Refresh the residual and the gradient at the coefficients reached.
  auto refresh = [&]() {
    // Accumulating column by column keeps, for every row, the sum over
    // columns in ascending order from +0.0.  A column with a zero
    // coefficient and only finite values adds zeros, which leave a sum
    // that started at +0.0 unchanged to the bit (it never becomes -0.0),
    // so it is skipped.
    int terms = 0;
    for (int j = 0; j < p; ++j) {
      if (coef[j] == 0.0 && column_finite(j)) continue;
      refresh_cols[terms] = column[j];
      refresh_values[terms] = coef[j];
      ++terms;
    }
    sum_columns(refresh_cols, refresh_values, terms, rows, nnls_residual,
                meter);
    for (std::size_t i = 0; i < rows; ++i)
      nnls_residual[i] = b[i] - nnls_residual[i];
    // Only the held indices' entries are read before the next refresh (the
    // entering scan skips passive ones), so only those are formed.
    int held = 0;
    for (int j = 0; j < p; ++j) {
      if (!passive_flags[j]) refresh_cols[held++] = column[j];
    }
    column_dots(refresh_cols, held, nnls_residual, rows, refresh_values, meter);
    held = 0;
    for (int j = 0; j < p; ++j) {
      if (!passive_flags[j]) nnls_gradient[j] = refresh_values[held++];
    }
  };

  // A warm start: the least-squares solution on the given passive set,
  // with the indices whose values come out negative dropped until it is
  // feasible (or empty), then the gradient there; the method goes on from
  // that point as from any it reached, so it ends at the same minimum.
  if (warm != nullptr) {
    for (int j = 0; j < p; ++j) {
      passive_flags[j] =
          (warm[j] != 0 && j != excluded && j != excluded2) ? 1 : 0;
    }
    for (int attempt = 0; attempt < p; ++attempt) {
      meter->ask();
      const int q = solve_passive();
      if (q <= 0) break;
      bool feasible = true;
      for (int t = 0; t < q; ++t) {
        const int j = passive_list[t];
        if (!(trial_coef[j] >= 0.0)) {
          feasible = false;
          passive_flags[j] = 0;
        }
      }
      if (feasible) {
        std::copy(trial_coef, trial_coef + p, coef.begin());
        break;
      }
    }
    // Nothing feasible reached: the cold start.
    bool any = false;
    for (int j = 0; j < p; ++j) any = any || coef[j] != 0.0;
    if (!any) {
      for (int j = 0; j < p; ++j) passive_flags[j] = 0;
    }
    refresh();
  }

  std::int64_t pass_count = 0;
  for (;;) {
    meter->ask();
    // Entering index: the strictly largest gradient entry above grad_tol
    // among the held indices, lowest index first.
    int candidate = -1;
    double best = grad_tol;
    for (int j = 0; j < p; ++j) {
      if (passive_flags[j] || j == excluded || j == excluded2) continue;
      if (nnls_gradient[j] > best) {
        best = nnls_gradient[j];
        candidate = j;
      }
    }
    if (candidate < 0) break;
    passive_flags[candidate] = 1;

    for (std::int64_t step_count = 1;;) {
      const int q = solve_passive();
      if (q <= 0) break;

      // Feasible when no passive value is below zero; zeros are accepted.
      double smin = trial_coef[passive_list[0]];
      for (int t = 1; t < q; ++t) {
        if (trial_coef[passive_list[t]] < smin)
          smin = trial_coef[passive_list[t]];
      }
      if (smin >= 0.0) {
        std::copy(trial_coef, trial_coef + p, coef.begin());
        break;
      }

      // Step back towards feasibility: the largest alpha in [0, 1] that
      // keeps every coefficient with a negative trial value nonnegative.
      double alpha = 1.0;
      for (int t = 0; t < q; ++t) {
        const int j = passive_list[t];
        if (!(trial_coef[j] < 0.0)) continue;
        const double d = coef[j] - trial_coef[j];
        if (d != 0.0) {
          const double ratio = coef[j] / d;
          if (ratio < alpha) alpha = ratio;
        }
      }
      double cmax = 0.0;
      for (int j = 0; j < p; ++j) {
        coef[j] = ((trial_coef[j] - coef[j]) * alpha) + coef[j];
        raise_max_abs(coef[j], cmax);
      }
      const double prune_tol = cmax * kTenEps;
      bool any_passive = false;
      for (int j = 0; j < p; ++j) {
        if (!passive_flags[j]) {
          coef[j] = 0.0;
        } else if (coef[j] > prune_tol) {
          any_passive = true;
        } else {
          passive_flags[j] = 0;
          coef[j] = 0.0;
        }
      }
      if (!any_passive) break;
      ++step_count;
      if (step_count == step_cap) break;
    }

    refresh();

    ++pass_count;
    if (pass_count == max_passes) break;
  }

  for (int j = 0; j < p; ++j) coef[j] = coef[j] / ws.col_scale[j];
}

}  // namespace

void nnls_solve(const Problem& pb, FitWorkspace& ws) {
  nnls_run(pb, ws, nullptr);
}

void nnls_solve_warm(const Problem& pb, FitWorkspace& ws,
                     const unsigned char* passive) {
  nnls_run(pb, ws, passive);
}

}  // namespace talvo
