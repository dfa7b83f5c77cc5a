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
  ws.meter.poll = interrupt;
  build_design(pb, theta, ws);

  // A term whose coefficient is zero is not in the model: it contributes
  // exactly 0, also at its own pole, where its column is infinite (0 x Inf
  // would be NaN).  Where the column is finite, leaving it out of a sum
  // that starts at +0.0 gives the same doubles as adding its zeros, so the
  // fitted values are still those a fit forms.
  std::vector<const double*> in_model;
  std::vector<double> in_coef;
  for (std::size_t j = 0; j < cols; ++j) {
    if (coef[j] == 0.0) continue;
    in_model.push_back(ws.design.data() + rows * j);
    in_coef.push_back(coef[j]);
  }
  if (out.fitted != nullptr) {
    sum_columns(in_model.data(), in_coef.data(),
                static_cast<int>(in_model.size()), rows, out.fitted, &ws.meter);
  }
  if (out.design != nullptr) {
    for (std::size_t j = 0; j < cols; ++j) {
      std::copy(ws.design.data() + rows * j, ws.design.data() + rows * (j + 1),
                out.design + rows * j);
      ws.meter.add(rows);
    }
  }
  if (out.terms != nullptr) {
    for (std::size_t j = 0; j < cols; ++j) {
      const double* dcol = ws.design.data() + rows * j;
      double* tcol = out.terms + rows * j;
      if (coef[j] == 0.0) {
        std::fill(tcol, tcol + rows, 0.0);
      } else {
        for (std::size_t i = 0; i < rows; ++i) tcol[i] = dcol[i] * coef[j];
      }
      ws.meter.add(rows);
    }
  }
  if (out.rates != nullptr) {
    std::copy(ws.rates.begin(), ws.rates.end(), out.rates);
  }
  if (out.shape != nullptr) *out.shape = ws.shape_parameter;
  const PoleRange range = pole_range(pb);
  const int places = layout.k + (layout.shape_index >= 0 ? 1 : 0);
  for (int j = 0; j < places; ++j) {
    const double rate =
        j < layout.k ? ws.rates[elements(j)] : ws.shape_parameter;
    // The shape factor is the rational term at rate a, whatever the terms.
    const TermFamily& family = j < layout.k ? pb.family : rational_terms();
    if (out.poles != nullptr) out.poles[j] = pole_at(family, rate);
    if (out.pole_inside != nullptr) {
      out.pole_inside[j] = pole_inside(family, rate, range) ? 1 : 0;
    }
  }
  if (out.pole_range != nullptr) {
    out.pole_range[0] = range.lo;
    out.pole_range[1] = range.hi;
  }
  if (out.d_theta == nullptr) return;

  // Column l: D'_l coef, summed over the columns the component moves in
  // ascending order from +0.0 (the other columns of D'_l are zero), terms
  // out of the model left out as above.  Beyond the clamp the model does
  // not move with a log-rate, so its column is zero (the search's Jacobian
  // differentiates the clamped rate instead, which keeps it moving back).
  double* d_design =
      scratch_buffer(ws.scratch.d_design, rows * elements(layout.k), ws.meter);
  std::vector<const double*> moved_cols(cols);
  std::vector<double> moved_coefs(cols);
  for (int l = 0; l < layout.m; ++l) {
    ws.meter.ask();
    double* column = out.d_theta + rows * elements(l);
    if (l >= layout.first_rate && pb.family.beyond_clamp(theta[l])) {
      std::fill(column, column + rows, 0.0);
      continue;
    }
    const ColumnRange moved = design_derivative(pb, l, ws, d_design);
    ws.meter.add(rows * elements(moved.end - moved.begin));
    int count = 0;
    for (int j = moved.begin; j < moved.end; ++j) {
      if (coef[j] == 0.0) continue;
      moved_cols[count] = d_design + rows * elements(j);
      moved_coefs[count] = coef[j];
      ++count;
    }
    sum_columns(moved_cols.data(), moved_coefs.data(), count, rows, column,
                &ws.meter);
  }
}

}  // namespace talvo
