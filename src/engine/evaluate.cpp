// One evaluation of the model at theta: the phases run in a fixed order,
// each to completion, and every result is left in the workspace.

#include <cstdint>

#include "phases.h"

namespace talvo {

std::int64_t lapack_work_length(std::int64_t m) {
  const std::int64_t length = 64 * (m + 1);
  const std::int64_t work = length > 256 ? length : 256;
  return work <= 2147483647 ? work : -1;
}

void evaluate_fit(const double* grid, const double* weight,
                  const double* target, int n, const double* theta, int m,
                  int power, bool add_constant, bool need_jacobian,
                  FitWorkspace& workspace) {
  check_interrupt(workspace.interrupt);
  const ThetaLayout layout = theta_layout(m, power, add_constant);
  const int k = layout.k;
  const int p = layout.p;

  const double a = build_design(grid, weight, n, theta, power, add_constant, k,
                                p, workspace);
  workspace.scratch.shape_parameter = a;
  nnls_solve(target, n, p, workspace);
  form_residual(target, n, p, workspace);
  if (!need_jacobian) return;
  projected_jacobian(weight, n, m, power, k, p, a, workspace);
}

void evaluation_jacobian(const double* weight, int n, int m, int power,
                         bool add_constant, FitWorkspace& workspace) {
  const ThetaLayout layout = theta_layout(m, power, add_constant);
  projected_jacobian(weight, n, m, power, layout.k, layout.p,
                     workspace.scratch.shape_parameter, workspace);
}

}  // namespace talvo
