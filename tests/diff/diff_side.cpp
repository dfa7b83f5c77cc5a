// One side of the engine diff (see diff_side.h), compiled against that
// side's headers with DIFF_SIDE naming its namespace.  DIFF_API says which
// interface the revision has: 4, as 3 with the problem given its term
// family (the rational one, the only one the revisions before share); 3, as 2 with the workspace's fields reached
// through fit_state() instead of a member; 2, a Problem record, an opaque
// Workspace and the workspace's fields in an internal header; 1, fit_curve over the raw
// arguments; 0, no whole-fit routine, so the fit is the sequence the entry
// routine ran then (first evaluation with the Jacobian, the search, final
// evaluation).

#include <vector>

#include "diff_side.h"
#if DIFF_API >= 2
#include "phases.h"
#else
#include "talvo.h"
#endif

namespace DIFF_SIDE {

namespace {

void collect(const talvo::FitWorkspace& ws, diff::Fields* out) {
  *out = {ws.basis, ws.shape,    ws.shape_pow, ws.rates,         ws.design,
          ws.coef,  ws.residual, ws.col_scale, ws.design_scaled, ws.jacobian};
}

}  // namespace

#if DIFF_API >= 3
// The opaque workspace of a fit, whose fields an evaluation also fills.
using Work = talvo::Workspace;
talvo::FitWorkspace& fields(Work& work) { return talvo::fit_state(work); }
#elif DIFF_API == 2
using Work = talvo::Workspace;
talvo::FitWorkspace& fields(Work& work) { return work.state(); }
#else
using Work = talvo::FitWorkspace;
talvo::FitWorkspace& fields(Work& work) { return work; }
#endif

#if DIFF_API >= 2
talvo::Problem problem(const double* x, const double* w, const double* y,
                       int n, int m, int power, bool add_constant) {
#if DIFF_API >= 4
  return talvo::make_problem(x, w, y, n, m, power, add_constant,
                             talvo::rational_terms());
#else
  return talvo::make_problem(x, w, y, n, m, power, add_constant);
#endif
}
#endif

void* new_workspace(int m) {
  Work* ws = new Work();
#if DIFF_API < 2
  ws->lapack_work.assign(talvo::lapack_work_length(m), 0.0);
#else
  (void)m;  // an evaluation sizes it
#endif
  return ws;
}

void delete_workspace(void* ws) { delete static_cast<Work*>(ws); }

void evaluate(void* ws, const double* x, const double* w, const double* y,
              int n, const double* theta, int m, int power, bool add_constant,
              bool need_jacobian, diff::Fields* out) {
  talvo::FitWorkspace& work = fields(*static_cast<Work*>(ws));
#if DIFF_API >= 2
  talvo::evaluate_fit(problem(x, w, y, n, m, power, add_constant), theta,
                      need_jacobian, work);
#else
  talvo::evaluate_fit(x, w, y, n, theta, m, power, add_constant, need_jacobian,
                      work);
#endif
  collect(work, out);
}

diff::Outcome fit(void* ws, const double* x, const double* w, const double* y,
                  int n, double* theta, int m, int power, bool add_constant,
                  double ftol, double xtol, int max_evals, int max_iter,
                  diff::Fields* out) {
  Work& handle = *static_cast<Work*>(ws);
  talvo::FitWorkspace& work = fields(handle);
  talvo::FitControl control;
  control.ftol = ftol;
  control.xtol = xtol;
  control.max_evals = max_evals;
  control.max_iter = max_iter;
  diff::Outcome outcome{false, 0, 0, 0};
#if DIFF_API >= 2
  const talvo::FitOutcome o =
      talvo::fit_curve(problem(x, w, y, n, m, power, add_constant), theta,
                       control, handle)
          .outcome;
  outcome = diff::Outcome{true, o.iterations, o.evaluations,
                          static_cast<int>(o.reason)};
#elif DIFF_API == 1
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
