// One evaluation of the model at theta: the phases run in a fixed order,
// each to completion, and every result is left in the workspace.

#include "phases.h"

namespace talvo {

void evaluate_fit(const Problem& pb, const double* theta, bool need_jacobian,
                  FitWorkspace& ws) {
  ws.meter.ask();
  size_lapack_work(ws.lapack_work, pb.layout.m);
  build_design(pb, theta, ws);
  nnls_solve(pb, ws);
  form_residual(pb, ws);
  if (!need_jacobian) return;
  projected_jacobian(pb, ws);
}

}  // namespace talvo
