// talvo_wl2_covariance: the statistics of a fit's tangent model, from one
// factorization of its Jacobian: which parameters are estimated, the rank,
// the unscaled covariance (the very computation the batch routine makes for
// every curve, so that one fit's standard errors and a batch's agree to the
// bit), the leverages and the relative offset (see
// talvo::unscaled_covariance).  target may be NULL: no offset then (NaN).
// spec: the fit's specification (spec.h), what it held among it.

#include <cstdio>
#include <vector>

#include "binding.h"
#include "decode.h"
#include "guard.h"
#include "memory.h"
#include "result.h"
#include "spec.h"

extern "C" SEXP talvo_wl2_covariance(SEXP grid, SEXP weight, SEXP target,
                                     SEXP theta, SEXP coef, SEXP spec) {
  const int m = talvo_r::decode_theta(theta, "theta");
  const bool with_target = target != R_NilValue;
  const int points =
      talvo_r::decode_points(grid, weight, with_target ? target : nullptr);
  // What the fit held is not estimated (the model record's "fixed").
  const talvo_r::Spec model = talvo_r::decode_spec(spec, m, "theta");
  talvo::Problem problem = talvo_r::spec_problem(model, points);
  const talvo::ThetaLayout& layout = problem.layout;
  const int n = problem.n;
  if (TYPEOF(coef) != REALSXP || Rf_xlength(coef) != layout.p) {
    Rf_error("'c' must be a double vector of the model's %d coefficients",
             layout.p);
  }
  const int total = layout.m + layout.p;
  talvo_r::check_memory(
      8.0 * (2.0 * n * total + 2.0 * total * total + 6.0 * n) +
          talvo::model_peak_bytes(n, m, layout.p, true),
      "the covariance of a fit");
  talvo_r::Protected guard;
  talvo_r::read_data(problem, grid, weight, with_target ? target : nullptr,
                     &guard);
  const double* th = talvo_r::values_of(theta, m, &guard);
  const double* c = talvo_r::values_of(coef, layout.p, &guard);

  int nprotect = guard.count;
  static const char* const kNames[] = {"unscaled", "estimated", "dependent",
                                       "rank",     "finite",    "leverages",
                                       "offset"};
  talvo_r::ResultList result(kNames, 7, false, &nprotect);
  double* out = result.matrix("unscaled", total, total);
  int* estimated_out = result.logical("estimated", total);
  int* dependent_out = result.logical("dependent", total);
  int* rank_out = result.integer("rank", 1);
  int* finite_out = result.logical("finite", 1);
  const talvo::TangentOutputs tangent{result.real("leverages", n),
                                      result.real("offset", 1)};
  char what[96];
  std::snprintf(what, sizeof what, "the covariance of a fit of %d points", n);

  const talvo_r::RunStatus status =
      talvo_r::run_guarded(what, [&](const talvo::InterruptPoll* poll) {
        std::vector<unsigned char> estimated(total);
        const talvo::Covariance cov = talvo::unscaled_covariance(
            problem, th, c, out, estimated.data(), poll, tangent);
        for (int i = 0; i < total; ++i) {
          estimated_out[i] = estimated[i] != 0;
          dependent_out[i] = estimated[i] == 2;
        }
        *rank_out = cov.rank;
        *finite_out = cov.finite;
      });
  return talvo_r::finish(status, nprotect, result.sexp());
}
