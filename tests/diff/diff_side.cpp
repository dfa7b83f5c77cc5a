// One side of the engine diff (see diff_side.h), compiled against that
// side's headers with DIFF_SIDE naming its namespace.  DIFF_HAS_FIT_CURVE
// says whether the revision has the whole-fit routine; without it the fit
// is the sequence the entry routine ran then: first evaluation with the
// Jacobian, the search, final evaluation.

#include <vector>

#include "diff_side.h"
#include "talvo.h"

namespace DIFF_SIDE {

namespace {

void collect(const talvo::FitWorkspace& ws, diff::Fields* out) {
  *out = {ws.basis,  ws.shape,    ws.shape_pow, ws.rates,
          ws.design, ws.coef,     ws.residual,  ws.col_scale,
          ws.design_scaled, ws.jacobian};
}

}  // namespace

void* new_workspace(int m) {
  talvo::FitWorkspace* ws = new talvo::FitWorkspace();
  ws->lapack_work.assign(talvo::lapack_work_length(m), 0.0);
  return ws;
}

void delete_workspace(void* ws) {
  delete static_cast<talvo::FitWorkspace*>(ws);
}

void evaluate(void* ws, const double* x, const double* w, const double* y,
              int n, const double* theta, int m, int power, bool add_constant,
              bool need_jacobian, diff::Fields* out) {
  talvo::FitWorkspace& work = *static_cast<talvo::FitWorkspace*>(ws);
  talvo::evaluate_fit(x, w, y, n, theta, m, power, add_constant,
                      need_jacobian, work);
  collect(work, out);
}

diff::Outcome fit(void* ws, const double* x, const double* w, const double* y,
                  int n, double* theta, int m, int power, bool add_constant,
                  double ftol, double xtol, int max_evals, int max_iter,
                  diff::Fields* out) {
  talvo::FitWorkspace& work = *static_cast<talvo::FitWorkspace*>(ws);
  talvo::FitControl control;
  control.ftol = ftol;
  control.xtol = xtol;
  control.max_evals = max_evals;
  control.max_iter = max_iter;
  diff::Outcome outcome{false, 0, 0, 0};
#if DIFF_HAS_FIT_CURVE
  const talvo::FitOutcome o = talvo::fit_curve(x, w, y, n, theta, m, power,
                                               add_constant, control, work);
  outcome = diff::Outcome{true, o.iterations, o.evaluations,
                          static_cast<int>(o.reason)};
#else
  talvo::evaluate_fit(x, w, y, n, theta, m, power, add_constant, true, work);
  talvo::lm_search(x, w, y, n, theta, m, power, add_constant, work, control);
  talvo::evaluate_fit(x, w, y, n, theta, m, power, add_constant, false, work);
#endif
  collect(work, out);
  return outcome;
}

}  // namespace DIFF_SIDE
