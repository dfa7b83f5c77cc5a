// The model's values at given theta and coefficients on any grid, for
// predictions, per-term contributions and the derivatives that inference
// needs.  It runs the design phase of an evaluation, so every value is the
// very double a fit forms; nothing is solved.

#include <algorithm>
#include <vector>

#include "phases.h"

namespace talvo {

void model_values(const Problem& pb, const double* theta, const double* coef,
                  const ModelOutputs& out, const InterruptPoll* interrupt) {
  const ThetaLayout& layout = pb.layout;
  const std::size_t rows = elements(pb.n);
  const std::size_t cols = elements(layout.p);
  FitWorkspace ws;
  ws.interrupt = interrupt;
  build_design(pb, theta, ws);
  ws.coef.assign(coef, coef + cols);

  if (out.fitted != nullptr) fitted_values(ws, pb.n, out.fitted);
  if (out.design != nullptr) {
    std::copy(ws.design.begin(), ws.design.end(), out.design);
  }
  if (out.terms != nullptr) {
    for (std::size_t j = 0; j < cols; ++j) {
      const double* dcol = ws.design.data() + rows * j;
      double* tcol = out.terms + rows * j;
      for (std::size_t i = 0; i < rows; ++i) tcol[i] = dcol[i] * coef[j];
    }
  }
  if (out.rates != nullptr)
    std::copy(ws.rates.begin(), ws.rates.end(), out.rates);
  if (out.shape != nullptr) *out.shape = ws.shape_parameter;
  if (out.d_theta == nullptr) return;

  // Column l: D'_l coef, summed over the columns the component moves in
  // ascending order from +0.0 (the other columns of D'_l are zero).  Beyond
  // the clamp the model does not move with a log-rate, so its column is
  // zero (the search's Jacobian differentiates the clamped rate instead,
  // which keeps it moving back).
  std::vector<double> d_design(rows * elements(layout.k), 0.0);
  std::vector<const double*> moved_cols(cols);
  for (int l = 0; l < layout.m; ++l) {
    check_interrupt(interrupt);
    double* column = out.d_theta + rows * elements(l);
    if (l >= layout.first_rate && beyond_clamp(theta[l])) {
      std::fill(column, column + rows, 0.0);
      continue;
    }
    const ColumnRange moved = design_derivative(pb, l, ws, d_design.data());
    const int count = moved.end - moved.begin;
    for (int t = 0; t < count; ++t) {
      moved_cols[t] = d_design.data() + rows * elements(moved.begin + t);
    }
    sum_columns(moved_cols.data(), coef + moved.begin, count, rows, column);
  }
}

}  // namespace talvo
