// One evaluation of the model at theta: the phases run in a fixed order,
// each to completion, and every result is left in the workspace.

#include "phases.h"

namespace talvo {

void evaluate_fit(const Problem& pb, const double* theta, bool need_jacobian,
                  FitWorkspace& ws) {
  ws.meter.ask();
  size_lapack_work(ws.lapack_work, pb.layout.m);
  build_design(pb, theta, ws);
  if (pb.fixing != nullptr && pb.fixing->coef >= 0) {
    // The other coefficients are solved against what the fixed one leaves
    // of the target.
    const std::size_t rows = elements(pb.n);
    const int j = pb.fixing->coef;
    const double v = pb.fixing->coef_value;
    double* rest = scratch_buffer(ws.scratch.fixed_target, rows, ws.meter);
    const double* dcol = ws.design.data() + rows * elements(j);
    for (std::size_t i = 0; i < rows; ++i) rest[i] = pb.target[i] - v * dcol[i];
    Problem others = pb;
    others.target = rest;
    nnls_solve(others, ws);
    ws.coef[j] = v;
  } else {
    nnls_solve(pb, ws);
  }
  form_residual(pb, ws);
  if (!need_jacobian) return;
  projected_jacobian(pb, ws);
}

}  // namespace talvo
