// talvo_wl2_lm, the exported fit of the rational family (theta, cost, c),
// and talvo_wl2_fit, the fit of a model's specification (spec.h: its
// family, held parameters and bounds among it) from several starts with how
// each ended, the best start's fitted values, rates and shape parameter;
// talvo_wl2_best_start, the engine's rule that picks the best of several
// starts, for starts fitted in separate calls.

#include <algorithm>
#include <cstdio>
#include <type_traits>
#include <vector>

#include <R_ext/Visibility.h>

#include "binding.h"
#include "decode.h"
#include "guard.h"
#include "memory.h"
#include "result.h"
#include "spec.h"

using talvo_r::Protected;

extern "C" attribute_visible SEXP talvo_wl2_lm(SEXP grid, SEXP weight,
                                               SEXP target, SEXP theta0,
                                               SEXP power, SEXP add_constant,
                                               SEXP control) {
  const int m = talvo_r::decode_theta(theta0, "theta0");
  talvo::Problem problem = talvo_r::decode_problem(
      grid, weight, target, m, "theta0", power, add_constant);
  const talvo::FitControl ctl = talvo_r::decode_control(control);
  const talvo::ThetaLayout& layout = problem.layout;
  // The working theta, the results, and the copies of compact arguments.
  talvo_r::check_fit_memory(
      problem, 8.0 * (2.0 * m + 1.0 + layout.p) +
                   talvo_r::data_copies(grid, weight, target, problem.n) +
                   talvo_r::copied_bytes(theta0, m));
  Protected guard;
  talvo_r::read_data(problem, grid, weight, target, &guard);
  const double* start = talvo_r::values_of(theta0, m, &guard);

  int nprotect = guard.count;
  static const char* const kNames[] = {"theta", "cost", "c"};
  talvo_r::ResultList result(kNames, 3, false, &nprotect);
  double* theta_out = result.real("theta", m);
  double* cost_out = result.real("cost", 1);
  double* c_out = result.real("c", layout.p);
  char what[96];
  talvo_r::describe_fit(problem, what, sizeof what);

  const talvo_r::RunStatus status =
      talvo_r::run_guarded(what, [&](const talvo::InterruptPoll* poll) {
        std::vector<double> theta(start, start + m);
        talvo::Workspace ws(poll);
        const talvo::FitResult fit =
            talvo::fit_curve(problem, theta.data(), ctl, ws);
        std::copy(theta.begin(), theta.end(), theta_out);
        *cost_out = fit.cost;
        std::copy(ws.coef(), ws.coef() + layout.p, c_out);
      });
  return talvo_r::finish(status, nprotect, result.sexp());
}

extern "C" SEXP talvo_wl2_fit(SEXP grid, SEXP weight, SEXP target, SEXP starts,
                              SEXP spec) {
  talvo_r::Starts set = talvo_r::decode_starts(starts);
  if (set.rows != 1) {
    Rf_error("'starts' has %d rows; a fit of one curve needs 1", set.rows);
  }
  const int n = talvo_r::decode_points(grid, weight, target);
  const talvo_r::Spec model = talvo_r::decode_spec(spec, set.m, "starts");
  const talvo::FitControl& ctl = model.control;
  const talvo_r::Constraints& held = model.constraints;
  talvo::Problem problem = talvo_r::spec_problem(model, n);
  const talvo::ThetaLayout& layout = problem.layout;
  const double values = static_cast<double>(set.m) * set.count;
  char what[96];
  talvo_r::describe_fit(problem, what, sizeof what, set.count);
  // The working theta, the results (the fitted values, every start's cost
  // and outcome), every start's record during the work, and the copies of
  // compact arguments and of starts with held values.
  talvo_r::check_fit_memory(
      problem,
      8.0 * (2.0 * layout.m + 1.0 + 2.0 * layout.p + problem.n + set.count) +
          talvo_r::OutcomeColumns::bytes(set.count) +
          talvo::start_records_bytes(set.count) +
          talvo_r::data_copies(grid, weight, target, problem.n) +
          talvo_r::copied_bytes(starts, static_cast<R_xlen_t>(values)) +
          talvo_r::held_starts_bytes(held, set.rows, set.m, set.count),
      ctl.search, what);
  Protected guard;
  talvo_r::read_data(problem, grid, weight, target, &guard);
  set.values =
      talvo_r::values_of(starts, static_cast<R_xlen_t>(values), &guard);
  set.values =
      talvo_r::held_starts(held, set.values, set.rows, set.m, set.count);

  int nprotect = guard.count;
  static const char* const kNames[] = {"theta",      "cost",       "c",
                                       "fitted",     "rates",      "shape",
                                       "best_start", "start_costs"};
  talvo_r::ResultList result(kNames, 8, true, &nprotect);
  talvo::CurveOutputs out;
  out.theta = result.real("theta", layout.m);
  double* cost_out = result.real("cost", 1);
  out.coef = result.real("c", layout.p);
  out.fitted = result.real("fitted", problem.n);
  out.rates = result.real("rates", layout.k);
  out.shape = layout.shape_index >= 0 ? result.real("shape", 1) : nullptr;
  int* best_out = result.integer("best_start", 1);
  double* costs_out = result.real("start_costs", set.count);
  talvo_r::OutcomeColumns outcome(result, set.count, &nprotect);

  const talvo_r::RunStatus status =
      talvo_r::run_guarded(what, [&](const talvo::InterruptPoll* poll) {
        std::vector<talvo::FitResult> each(set.count);
        talvo::Workspace ws(poll);
        const talvo::CurveFit fit = talvo::fit_starts(
            problem, talvo_r::start_set(set, 0), ctl, ws, out, each.data());
        *cost_out = fit.best.cost;
        *best_out = fit.best_start + 1;
        for (int s = 0; s < set.count; ++s) {
          costs_out[s] = each[s].cost;
          outcome.write(s, each[s]);
        }
      });
  if (status.state == talvo_r::RunStatus::kDone) outcome.write_text();
  return talvo_r::finish(status, nprotect, result.sexp());
}

static_assert(std::is_trivial<talvo::StartRank>::value,
              "best_start keeps the ranks in R's transient memory");

extern "C" SEXP talvo_wl2_best_start(SEXP costs, SEXP poles) {
  const double* values = nullptr;
  const int count = talvo_r::decode_costs(costs, &values);
  if (count == 0) Rf_error("'costs' is empty: there is no start to choose");
  if (TYPEOF(poles) != LGLSXP || Rf_xlength(poles) != count) {
    Rf_error("'poles' must be a logical vector with one value per cost");
  }
  const int* pole = LOGICAL(poles);
  // R's transient memory: running short is R's error here, never a C++
  // exception leaving the routine.  The ranks are plain values.
  talvo::StartRank* ranks = reinterpret_cast<talvo::StartRank*>(
      R_alloc(static_cast<std::size_t>(count), sizeof(talvo::StartRank)));
  for (int s = 0; s < count; ++s) {
    ranks[s] = talvo::StartRank{values[s], pole[s] == 1};
  }
  return Rf_ScalarInteger(talvo::best_of(ranks, count) + 1);
}
