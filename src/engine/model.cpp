// The model's values at given theta and coefficients on any grid, for
// predictions, per-term contributions and the derivatives that inference
// needs.  It runs the design phase of an evaluation, so every value is the
// very double a fit forms; nothing is solved.

#include <algorithm>
#include <vector>

#include "phases.h"

namespace talvo {

void model_values(const double* grid, const double* weight, int n,
                  const double* theta, int m, int power, bool add_constant,
                  const double* coef, double* fitted, double* terms,
                  double* design, double* d_theta,
                  const InterruptPoll* interrupt) {
  const ThetaLayout layout = theta_layout(m, power, add_constant);
  const std::size_t rows = elements(n);
  const std::size_t cols = elements(layout.p);
  FitWorkspace ws;
  ws.interrupt = interrupt;
  const double a = build_design(grid, weight, n, theta, power, add_constant,
                                layout.k, layout.p, ws);
  ws.coef.assign(coef, coef + cols);

  if (fitted != nullptr) fitted_values(ws, n, fitted);
  if (design != nullptr) std::copy(ws.design.begin(), ws.design.end(), design);
  if (terms != nullptr) {
    for (std::size_t j = 0; j < cols; ++j) {
      const double* dcol = ws.design.data() + rows * j;
      double* tcol = terms + rows * j;
      for (std::size_t i = 0; i < rows; ++i) tcol[i] = dcol[i] * coef[j];
    }
  }
  if (d_theta == nullptr) return;

  // Column l: D'_l coef, summed over the columns the component moves in
  // ascending order from +0.0 (the other columns of D'_l are zero).
  std::vector<double> d_design(rows * cols, 0.0);
  std::vector<const double*> moved_cols(cols);
  for (int l = 0; l < m; ++l) {
    check_interrupt(interrupt);
    const ColumnRange moved = design_derivative(weight, n, l, power, layout.k,
                                                a, ws, d_design.data());
    const int count = moved.end - moved.begin;
    for (int t = 0; t < count; ++t) {
      moved_cols[t] = d_design.data() + rows * elements(moved.begin + t);
    }
    sum_columns(moved_cols.data(), coef + moved.begin, count, rows,
                d_theta + rows * elements(l));
  }
}

}  // namespace talvo
