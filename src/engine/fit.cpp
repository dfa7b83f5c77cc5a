// The whole fit of one curve, in the one order every caller shares: a first
// evaluation with the Jacobian, the search, and a final evaluation at the
// returned theta.  The search may end on a rejected trial, whose values are
// still in the workspace; the final evaluation puts the workspace back to
// the returned theta, so the cost and the coefficients belong to it.  When
// the search ended at its last evaluation, that one is already theta's.

#include <cstdint>
#include <vector>

#include "phases.h"

namespace talvo {

const char* stop_code(StopReason reason) {
  switch (reason) {
    case StopReason::kFtol: return "ftol";
    case StopReason::kXtol: return "xtol";
    case StopReason::kMaxEvals: return "max_evals";
    case StopReason::kMaxIter: return "max_iter";
    case StopReason::kDamping: return "damping";
    case StopReason::kNothingToSearch: return "no_search";
    case StopReason::kInterrupted: return "interrupted";
  }
  return "unknown";
}

const char* stop_message(StopReason reason) {
  switch (reason) {
    case StopReason::kFtol: return "relative decrease of the cost below ftol";
    case StopReason::kXtol: return "relative step size below xtol";
    case StopReason::kMaxEvals: return "evaluation limit (max_evals) reached";
    case StopReason::kMaxIter: return "iteration limit (max_iter) reached";
    case StopReason::kDamping:
      return "no step lowers the cost (damping limit reached)";
    case StopReason::kNothingToSearch:
      return "nothing to search (no parameters, or a limit below 1)";
    case StopReason::kInterrupted: return "interrupted by the user";
  }
  return "unknown reason";
}

FitOutcome fit_curve(const double* grid, const double* weight,
                     const double* target, int n, double* theta, int m,
                     int power, bool add_constant, const FitControl& control,
                     FitWorkspace& ws) {
  // Every QR call takes its LWORK from this array's length, and LAPACK may
  // choose its blocking by LWORK; so a reused workspace gets exactly the
  // length a fresh fit of m parameters has.  A length beyond 32 bits leaves
  // it empty, and every QR call then fails cleanly.
  const std::int64_t lwork = lapack_work_length(m);
  const std::size_t length = lwork > 0 ? static_cast<std::size_t>(lwork) : 0;
  if (ws.lapack_work.size() != length) ws.lapack_work.assign(length, 0.0);
  FitOutcome outcome{0, 0, StopReason::kInterrupted};
  try {
    evaluate_fit(grid, weight, target, n, theta, m, power, add_constant, true,
                 ws);
    bool at_theta = false;
    outcome = lm_search(grid, weight, target, n, theta, m, power, add_constant,
                        ws, control, &at_theta);
    // An evaluation depends on nothing but its arguments, so when the
    // workspace already holds theta's (the search ended on an accepted
    // step, or made none) evaluating again would only rewrite the same
    // bits.
    if (!at_theta) {
      evaluate_fit(grid, weight, target, n, theta, m, power, add_constant,
                   false, ws);
    }
  } catch (const Interrupted&) {
    // theta holds the last accepted point: lm_search writes it only on
    // acceptance, after the trial's evaluation has completed.
    outcome.reason = StopReason::kInterrupted;
  }
  return outcome;
}

double fit_cost(const FitWorkspace& ws) {
  const double s = sum_of_squares(ws.residual);
  return ws.residual.empty() ? 0.0 : s * 0.5;
}

void fitted_values(const FitWorkspace& ws, int n, double* out) {
  const std::size_t rows = elements(n);
  const std::size_t p = ws.coef.size();
  std::vector<const double*> cols(p);
  for (std::size_t j = 0; j < p; ++j) cols[j] = ws.design.data() + rows * j;
  sum_columns(cols.data(), ws.coef.data(), static_cast<int>(p), rows, out);
}

double fit_peak_bytes(double n, double m, double p) {
  // Buffers of n rows, all kept in the workspace for the whole fit: the
  // basis and the derivative columns (k <= p columns each), the design,
  // its scaled copy, the coefficient solver's factor of the passive
  // columns and the Jacobian phase's factor of the active ones (p each),
  // the Jacobian (m), and seven vectors of n (residual, shape factor and
  // its power, the solver's residual and right-hand side, D' coef, the
  // zero column); the two m x m matrices of the normal equations; the
  // LAPACK work array.
  const double columns = 6.0 * p + m + 7.0;
  const double lwork = 64.0 * (m + 1.0) > 256.0 ? 64.0 * (m + 1.0) : 256.0;
  return 8.0 * (n * columns + 2.0 * m * m + lwork);
}

}  // namespace talvo
