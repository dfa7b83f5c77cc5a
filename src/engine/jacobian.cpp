// The residual of the fit and its Jacobian under variable projection.
//
// The coefficients are not held fixed: on the active columns (coefficient
// > 0) they are the least-squares solution, which moves with theta.  With
// rho the residual, D' the derivative of the design for one theta component,
// D'_A its active columns and active_design = Q R, each Jacobian column is
//
//   (I - Q Q^T) D' coef  -  Q R^-T D'_A^T rho,
//
// the full Golub-Pereyra form.  Kaufman's simplification drops the second
// term, which is not small away from a zero-residual fit, so both are kept.
// The formula does not depend on the signs LAPACK gives Q and R.

#include <algorithm>
#include <cmath>
#include <vector>

#include "phases.h"

namespace talvo {

void form_residual(const Problem& pb, FitWorkspace& ws) {
  const double* target = pb.target;
  const int p = pb.layout.p;
  const std::size_t rows = elements(pb.n);
  // A block of columns at a time, so that each row's sum still runs over the
  // columns in ascending order from +0.0 while the design is read in
  // storage order.
  grow(ws.residual, rows, ws.meter);
  double* res = ws.residual.data();
  const double** cols = scratch_buffer(ws.scratch.columns, elements(p));
  for (int j = 0; j < p; ++j) cols[j] = ws.design.data() + rows * j;
  sum_columns(cols, ws.coef.data(), p, rows, res, &ws.meter);
  for (std::size_t i = 0; i < rows; ++i) res[i] = res[i] - target[i];
}

void fitted_values(const FitWorkspace& ws, int n, double* out) {
  const std::size_t rows = elements(n);
  const std::size_t p = ws.coef.size();
  std::vector<const double*> cols(p);
  for (std::size_t j = 0; j < p; ++j) cols[j] = ws.design.data() + rows * j;
  sum_columns(cols.data(), ws.coef.data(), static_cast<int>(p), rows, out,
              &ws.meter);
}

void projected_jacobian(const Problem& pb, FitWorkspace& ws) {
  const int n = pb.n;
  const int m = pb.layout.m;
  const int k = pb.layout.k;
  const int p = pb.layout.p;
  const std::size_t rows = elements(n);
  FitWorkspace::Scratch& scratch = ws.scratch;

  // Strictly positive only: zero, negative and NaN coefficients are held at
  // zero and take no part in the projection.
  // A fixed coefficient is not solved for, so the projection leaves it out
  // (its column still moves with theta, through D' coef).
  const int fixed_coef = pb.fixing != nullptr ? pb.fixing->coef : -1;
  const int second_coef = pb.fixing != nullptr ? pb.fixing->second_coef : -1;
  int* active_index = scratch_buffer(scratch.active_index, elements(p));
  int r = 0;
  for (int j = 0; j < p; ++j) {
    if (ws.coef[j] > 0.0 && j != fixed_coef && j != second_coef) {
      active_index[r++] = j;
    }
  }

  // Sized before any early end, so the caller always finds n x m entries.
  // Without parameters there is no column to form, and the factorisation
  // would be read by no one.
  fill(ws.jacobian, rows * elements(m), 0.0, ws.meter);
  // A fixed coefficient's column moves the model with theta even when no
  // solved coefficient is active; then nothing is projected.
  const bool fixed_moves = (fixed_coef >= 0 && ws.coef[fixed_coef] != 0.0) ||
                           (second_coef >= 0 && ws.coef[second_coef] != 0.0);
  if ((r == 0 && !fixed_moves) || m == 0) return;

  const std::size_t rr = elements(r);
  double* r_factor = scratch_buffer(scratch.r_factor, rr * rr);
  const double** q_cols = scratch_buffer(scratch.q_columns, rr);
  if (r > 0) {
    // The active columns, gathered straight into the array the
    // factorisation overwrites.  Room for every column at once, so that a
    // growing active set never has the old and the new storage live
    // together.
    ws.qr_factor.reserve(rows * elements(p));
    grow(ws.qr_factor, rows * rr, ws.meter);
    for (int q = 0; q < r; ++q) {
      const double* src = ws.design.data() + rows * active_index[q];
      std::copy(src, src + rows, ws.qr_factor.data() + rows * q);
      ws.meter.add(rows);
    }
    ws.qr_tau.assign(rr, 0.0);

    if (!qr_factorize(n, r, ws.qr_factor.data(), ws.qr_tau.data(),
                      ws.lapack_work)) {
      return;
    }
    ws.meter.add(2 * rows * rr * rr);
    // More active columns than points has no r x r triangle; the
    // coefficient phase never leaves that many, so this only guards the
    // indexing below.
    if (r > n) return;

    // Only the upper triangle is read.
    for (int j = 0; j < r; ++j) {
      for (int i = 0; i <= j; ++i)
        r_factor[i + rr * j] = ws.qr_factor[i + rows * j];
    }

    // R is copied out, so Q is formed in place.
    if (!qr_form_q(n, r, ws.qr_factor.data(), ws.qr_tau.data(),
                   ws.lapack_work)) {
      return;
    }
    ws.meter.add(2 * rows * rr * rr);
    const double* Q = ws.qr_factor.data();
    for (int q = 0; q < r; ++q) q_cols[q] = Q + rows * q;
  }

  const std::size_t cols = elements(p);
  // The columns of D' that enter u, and their coefficients.
  const double** term_cols = scratch_buffer(scratch.term_columns, cols);
  double* term_coefs = scratch_buffer(scratch.term_coefs, cols);
  // Only the k terms' columns of D' are ever written (the constant
  // column does not move); a column a component does not move is read as
  // the zero column instead of being cleared at every component.
  double* d_design =
      scratch_buffer(scratch.d_design, rows * elements(k), ws.meter);
  if (scratch.zero_column.size() < rows) {
    fill(scratch.zero_column, rows, 0.0, ws.meter);
  }
  const double* zero_column = scratch.zero_column.data();
  double* d_fit = scratch_buffer(scratch.d_fit, rows, ws.meter);
  double* d_fit_q = scratch_buffer(scratch.d_fit_q, rr);
  double* tri_rhs = scratch_buffer(scratch.tri_rhs, rr);
  double* tri_sol = scratch_buffer(scratch.tri_sol, rr);

  const double* res = ws.residual.data();

  // A column of D' that a component does not move is +0.0 throughout, and
  // a sum that starts at +0.0 never becomes -0.0; so adding 0 x coef_j (a
  // zero of either sign when coef_j is finite) or subtracting rho_i x 0
  // (when rho_i is finite) leaves every sum as it was, to the bit.  Those
  // terms are skipped; an infinite or NaN operand, whose product with 0 is
  // NaN, keeps them.
  bool residual_finite = true;
  for (std::size_t i = 0; i < rows; ++i) {
    if (!std::isfinite(res[i])) residual_finite = false;
  }

  const unsigned char* fixed_theta =
      pb.fixing != nullptr ? pb.fixing->theta : nullptr;
  for (int l = 0; l < m; ++l) {
    ws.meter.ask();
    // A fixed entry's column stays zero: its gradient is then zero, and the
    // search's step along it is exactly zero.
    if (fixed_theta != nullptr && fixed_theta[l] != 0) continue;
    // D' = d design / d theta[l].  Only the columns this component moves
    // are written; the rest, the constant column among them, are 0 and
    // read from the zero column.
    const ColumnRange moved = design_derivative(pb, l, ws, d_design);
    ws.meter.add(rows * elements(moved.end - moved.begin));
    const int j_begin = moved.begin;
    const int j_end = moved.end;
    auto written = [j_begin, j_end](int j) {
      return j >= j_begin && j < j_end;
    };
    auto d_column = [&](int j) {
      return written(j) ? d_design + rows * j : zero_column;
    };

    // u = D' coef over every column, column by column so that each row's
    // sum runs over the columns in ascending order.
    int terms = 0;
    for (int j = 0; j < p; ++j) {
      const double c = ws.coef[j];
      if (!written(j) && std::isfinite(c)) continue;
      term_cols[terms] = d_column(j);
      term_coefs[terms] = c;
      ++terms;
    }
    sum_columns(term_cols, term_coefs, terms, rows, d_fit, &ws.meter);

    // t = Q^T u.
    column_dots(q_cols, r, d_fit, rows, d_fit_q, &ws.meter);

    // s = -D'_A^T rho.
    for (int q = 0; q < r; ++q) {
      const int j = active_index[q];
      double s = 0.0;
      if (written(j) || !residual_finite) {
        const double* dcol = d_column(j);
        for (std::size_t i = 0; i < rows; ++i) s = s - res[i] * dcol[i];
        ws.meter.add(rows);
      }
      tri_rhs[q] = s;
    }

    // R^T w = s by forward substitution.  A zero or NaN diagonal (exactly
    // dependent active columns) gives w_q = 0 rather than a division.
    for (int q = 0; q < r; ++q) {
      double v = tri_rhs[q];
      for (int t = 0; t < q; ++t) v = v - r_factor[t + rr * q] * tri_sol[t];
      const double diag = r_factor[q + rr * q];
      tri_sol[q] = (std::fabs(diag) > 0.0) ? v / diag : 0.0;
    }

    // Column l = (u - Q t) + Q w.  Both accumulators run over q in
    // ascending order for every row; walking Q a block of columns at a time
    // keeps that order and reads Q in storage order.  d_fit turns into the
    // first accumulator (u is no longer needed); the Jacobian column, still
    // all +0.0, is the second.
    double* jcol = ws.jacobian.data() + rows * l;
    project_columns(q_cols, d_fit_q, tri_sol, r, rows, d_fit, jcol, &ws.meter);
    for (std::size_t i = 0; i < rows; ++i) jcol[i] = d_fit[i] + jcol[i];
  }
}

}  // namespace talvo
