// The objective of one curve: its trials, and its linearised problem at the
// current point, from the workspace's evaluations.

#include "objective.h"

#include <algorithm>

#include "fixing.h"
#include "phases.h"

namespace talvo {

namespace {

// The passive set an evaluation left: the coefficients above zero.
void record_passive(const FitWorkspace& ws, std::vector<unsigned char>& out) {
  const std::size_t p = ws.coef.size();
  unsigned char* flags = scratch_buffer(out, p > 0 ? p : 1);
  for (std::size_t j = 0; j < p; ++j) flags[j] = ws.coef[j] > 0.0 ? 1 : 0;
}

}  // namespace

CurveObjective::CurveObjective(const Problem& pb, FitWorkspace& ws, bool warm)
    : pb_(pb),
      ws_(ws),
      warm_(warm),
      cost_(sum_of_squares(ws.residual)),
      trial_cost_(cost_) {
  if (warm_) record_passive(ws_, ws_.scratch.warm_passive);
}

double CurveObjective::evaluate_trial(const double* theta) {
  if (warm_) {
    evaluate_fit_warm(pb_, theta, ws_.scratch.warm_passive.data(), ws_);
    record_passive(ws_, ws_.scratch.warm_passive);
  } else {
    evaluate_fit(pb_, theta, false, ws_);
  }
  evaluated_at_current_ = false;
  trial_cost_ = sum_of_squares(ws_.residual);
  return trial_cost_;
}

bool CurveObjective::free_entry(int l) const {
  const Fixing* fixing = pb_.fixing;
  return fixing == nullptr || fixing->theta == nullptr || fixing->theta[l] == 0;
}

void CurveObjective::accept_trial() {
  cost_ = trial_cost_;
  evaluated_at_current_ = true;
  jacobian_at_current_ = false;
}

// The Jacobian of the current point is formed from its evaluation, still in
// the workspace: asked for only while holds_current().
void CurveObjective::ensure_jacobian() {
  if (!jacobian_at_current_) {
    projected_jacobian(pb_, ws_);
    jacobian_at_current_ = true;
  }
}

void CurveObjective::normal_equations(double* normal, double* gradient) {
  const int m = pb_.layout.m;
  const std::size_t rows = elements(pb_.n);
  const std::size_t params = elements(m);
  ensure_jacobian();
  // Columns and sums of one row of the normal equations.
  const double** row_cols = scratch_buffer(ws_.scratch.row_columns, params + 1);
  double* row_sums = scratch_buffer(ws_.scratch.row_sums, params + 1);
  // Entry (l, j) is the same sum of the same products as entry (j, l) (only
  // the factors of each product trade places), so each pair is formed once,
  // from row j onwards, and mirrored.  The sums of row j and the gradient
  // entry share one pass over the rows.
  const double* J = ws_.jacobian.data();
  for (int j = 0; j < m; ++j) {
    int count = 0;
    for (int l = j; l < m; ++l) row_cols[count++] = J + rows * l;
    row_cols[count++] = ws_.residual.data();
    column_dots(row_cols, count, J + rows * j, rows, row_sums, &ws_.meter);
    for (int l = j; l < m; ++l) {
      normal[j + params * l] = row_sums[l - j];
      normal[l + params * j] = row_sums[l - j];
    }
    gradient[j] = row_sums[m - j];
  }
}

bool CurveObjective::jacobian_factor(double* r, double* qtr) {
  const int n = pb_.n;
  const int m = pb_.layout.m;
  const std::size_t rows = elements(n);
  const std::size_t params = elements(m);
  ensure_jacobian();
  FitWorkspace::Scratch& scratch = ws_.scratch;
  // A copy: the Jacobian itself stays, for the diagnosis of the fit.
  double* qr = scratch_buffer(scratch.jacobian_qr, rows * params, ws_.meter);
  double* tau = scratch_buffer(scratch.jacobian_tau, params);
  double* rotated = scratch_buffer(scratch.rotated_residual, rows, ws_.meter);
  std::copy(ws_.jacobian.begin(), ws_.jacobian.begin() + rows * params, qr);
  std::copy(ws_.residual.begin(), ws_.residual.end(), rotated);
  ws_.meter.add(rows * (params + 1));
  const int reflectors = n < m ? n : m;
  if (!qr_factorize(n, m, qr, tau, ws_.lapack_work) ||
      !qr_apply_transpose(n, reflectors, qr, tau, rotated, ws_.lapack_work)) {
    return false;
  }
  ws_.meter.add(2 * rows * params * params);
  // With fewer points than parameters the triangle's last rows are zero.
  for (int j = 0; j < m; ++j) {
    for (int i = 0; i < m; ++i) {
      r[i + params * j] = (i <= j && i < reflectors) ? qr[i + rows * j] : 0.0;
    }
    qtr[j] = j < reflectors ? rotated[j] : 0.0;
  }
  return true;
}

}  // namespace talvo
