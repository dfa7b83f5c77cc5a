// One evaluation of the model at theta: the phases run in a fixed order,
// each to completion, and every result is left in the workspace.

#include "phases.h"

namespace talvo {

namespace {

// The phases in order, the coefficients from `solve` (called with the
// problem whose target it fits).
template <typename Solve>
void evaluate_with(const Problem& pb, const double* theta, bool need_jacobian,
                   FitWorkspace& ws, Solve solve) {
  ws.meter.ask();
  size_lapack_work(ws.lapack_work, pb.layout.m);
  build_design(pb, theta, ws);
  if (pb.fixing != nullptr && pb.fixing->coef >= 0) {
    // The other coefficients are solved against what the fixed ones leave
    // of the target.
    const std::size_t rows = elements(pb.n);
    const int j = pb.fixing->coef;
    const double v = pb.fixing->coef_value;
    double* rest = scratch_buffer(ws.scratch.fixed_target, rows, ws.meter);
    const double* dcol = ws.design.data() + rows * elements(j);
    for (std::size_t i = 0; i < rows; ++i) rest[i] = pb.target[i] - v * dcol[i];
    const int j2 = pb.fixing->second_coef;
    const double v2 = pb.fixing->second_value;
    if (j2 >= 0) {
      const double* dcol2 = ws.design.data() + rows * elements(j2);
      for (std::size_t i = 0; i < rows; ++i) rest[i] = rest[i] - v2 * dcol2[i];
    }
    Problem others = pb;
    others.target = rest;
    solve(others);
    ws.coef[j] = v;
    if (j2 >= 0) ws.coef[j2] = v2;
  } else {
    solve(pb);
  }
  form_residual(pb, ws);
  if (!need_jacobian) return;
  projected_jacobian(pb, ws);
}

}  // namespace

void evaluate_fit(const Problem& pb, const double* theta, bool need_jacobian,
                  FitWorkspace& ws) {
  evaluate_with(pb, theta, need_jacobian, ws,
                [&ws](const Problem& q) { nnls_solve(q, ws); });
}

void evaluate_fit_warm(const Problem& pb, const double* theta,
                       const unsigned char* passive, FitWorkspace& ws) {
  evaluate_with(pb, theta, false, ws, [&ws, passive](const Problem& q) {
    nnls_solve_warm(q, ws, passive);
  });
}

}  // namespace talvo
