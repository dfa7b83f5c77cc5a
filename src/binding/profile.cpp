// talvo_wl2_profile: the fits along one parameter held at a sequence of
// values, for profiles of the cost.  Each fit starts where the one before
// it ended (the first from `start`), so a sequence stepping out from the
// estimate stays on the same branch of the profile and each fit takes few
// steps.  The parameter is `which`, 1-based over theta then the
// coefficients, in the raw routine's order; a coefficient is held at values
// >= 0.
//
// The engine's rule for starts applies to the fits along the profile too:
// a fit with an active pole among the data loses to one without.  When the
// warm start ends at such a pole, the value is fitted again from `start`
// (the run's first point, with the held value in place) and the better of
// the two kept.
//
// spec (spec.h): the fit's model; what it held is held along the profile
// too, and its bounds stay in force.
//
// Result: theta (K x m), cost (K), c (K x p) and how each fit ended
// (result.h), one row per value.

#include <cmath>
#include <cstdio>
#include <vector>

#include "binding.h"
#include "decode.h"
#include "guard.h"
#include "memory.h"
#include "result.h"
#include "spec.h"

extern "C" SEXP talvo_wl2_profile(SEXP grid, SEXP weight, SEXP target,
                                  SEXP start, SEXP spec, SEXP which,
                                  SEXP values) {
  const int m = talvo_r::decode_theta(start, "start");
  const int points = talvo_r::decode_points(grid, weight, target);
  const talvo_r::Spec model = talvo_r::decode_spec(spec, m, "start");
  talvo::Problem problem = talvo_r::spec_problem(model, points);
  const talvo::FitControl& ctl = model.control;
  const talvo::ThetaLayout& layout = problem.layout;
  const int n = problem.n;
  const int index = Rf_asInteger(which);
  if (index == NA_INTEGER || index < 1 || index > layout.m + layout.p) {
    Rf_error("'which' must be a parameter's index from 1 to %d",
             layout.m + layout.p);
  }
  // What the fit held stays held along the profile, and its bounds stay
  // in force; the held parameter cannot be one of those it holds.
  if (index <= layout.m
          ? talvo::theta_fixed(problem.fixing, index - 1)
          : talvo::coef_fixed(problem.fixing, index - 1 - layout.m)) {
    Rf_error("'which' names parameter %d, which 'spec$constraints' holds",
             index);
  }
  if (talvo::coefs_fixed(problem.fixing) > 1) {
    Rf_error("'spec$constraints' holds more than one coefficient");
  }
  const int count = talvo_r::decode_theta(values, "values");
  char what[96];
  std::snprintf(what, sizeof what, "a profile of %d fits of %d points", count,
                n);
  // One fit at a time, its theta, flags and coefficients and a second
  // start's, the results, and the copies of compact arguments: counted
  // before any value is read, as a compact `values` is copied to be read.
  talvo_r::check_fit_memory(
      problem,
      8.0 * (5.0 * layout.m + layout.p + count * (layout.m + 1.0 + layout.p)) +
          talvo_r::OutcomeColumns::bytes(count) +
          talvo_r::data_copies(grid, weight, target, problem.n) +
          talvo_r::copied_bytes(values, count) +
          talvo_r::copied_bytes(start, m),
      ctl.search, what);
  talvo_r::Protected guard;
  const double* at = talvo_r::values_of(values, count, &guard);
  for (int k = 0; k < count; ++k) {
    if (!std::isfinite(at[k]) || (index > layout.m && at[k] < 0.0)) {
      Rf_error("'values' must be finite%s; value %d is %g",
               index > layout.m ? " and >= 0 (a coefficient)" : "", k + 1,
               at[k]);
    }
  }
  talvo_r::read_data(problem, grid, weight, target, &guard);
  const double* from = talvo_r::values_of(start, m, &guard);

  int nprotect = guard.count;
  static const char* const kNames[] = {"theta", "cost", "c"};
  talvo_r::ResultList result(kNames, 3, true, &nprotect);
  double* theta_out = result.matrix("theta", count, layout.m);
  double* cost_out = result.real("cost", count);
  double* c_out = result.matrix("c", count, layout.p);
  talvo_r::OutcomeColumns outcome(result, count, &nprotect);

  const talvo_r::RunStatus status =
      talvo_r::run_guarded(what, [&](const talvo::InterruptPoll* poll) {
        const std::size_t K = static_cast<std::size_t>(count);
        std::vector<double> theta(from, from + layout.m);
        std::vector<double> again(layout.m);
        std::vector<double> coef(layout.p);
        talvo::Workspace ws(poll);
        for (int k = 0; k < count; ++k) {
          talvo::FitResult fit =
              talvo::fit_held(problem, index - 1, at[k], theta.data(), ctl, ws);
          coef.assign(ws.coef(), ws.coef() + layout.p);
          if (fit.pole) {
            again.assign(from, from + layout.m);
            const talvo::FitResult other = talvo::fit_held(
                problem, index - 1, at[k], again.data(), ctl, ws);
            if (talvo::beats(other, fit)) {
              fit = other;
              theta = again;
              coef.assign(ws.coef(), ws.coef() + layout.p);
            }
          }
          for (int l = 0; l < layout.m; ++l) theta_out[k + K * l] = theta[l];
          for (int j = 0; j < layout.p; ++j) c_out[k + K * j] = coef[j];
          cost_out[k] = fit.cost;
          outcome.write(k, fit);
        }
      });
  if (status.state == talvo_r::RunStatus::kDone) outcome.write_text();
  return talvo_r::finish(status, nprotect, result.sexp());
}
