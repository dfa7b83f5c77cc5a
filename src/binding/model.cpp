// talvo_wl2_model: the model's values at given theta and coefficients on
// any grid, for predictions, per-term contributions and inference, of the
// model the specification (spec.h) describes.  The
// arithmetic is the engine's own, so the values are the very doubles a fit
// forms; the rates and the shape parameter come back already clamped and
// mapped, so R never repeats that arithmetic.

#include <cstdio>

#include "binding.h"
#include "decode.h"
#include "guard.h"
#include "memory.h"
#include "result.h"
#include "spec.h"

extern "C" SEXP talvo_wl2_model(SEXP grid, SEXP weight, SEXP theta, SEXP coef,
                                SEXP spec, SEXP derivatives) {
  const int m = talvo_r::decode_theta(theta, "theta");
  const int points = talvo_r::decode_points(grid, weight, nullptr);
  const talvo_r::Spec model = talvo_r::decode_spec(spec, m, "theta");
  talvo::Problem problem = talvo_r::spec_problem(model, points);
  const bool want_derivatives =
      talvo_r::decode_flag(derivatives, "derivatives", "TRUE or FALSE");
  const talvo::ThetaLayout& layout = problem.layout;
  const int n = problem.n;
  if (TYPEOF(coef) != REALSXP) {
    Rf_error("'c' must be a double vector, not of type '%s'",
             Rf_type2char(TYPEOF(coef)));
  }
  if (Rf_xlength(coef) != layout.p) {
    Rf_error("'c' has %.0f values but the model has %d columns",
             static_cast<double>(Rf_xlength(coef)), layout.p);
  }
  talvo_r::check_memory(
      talvo::model_peak_bytes(n, m, layout.p, want_derivatives) +
          talvo_r::data_copies(grid, weight, nullptr, n),
      "evaluating the model");
  talvo_r::Protected guard;
  talvo_r::read_data(problem, grid, weight, nullptr, &guard);
  const double* th = talvo_r::values_of(theta, m, &guard);
  const double* c = talvo_r::values_of(coef, layout.p, &guard);

  int nprotect = guard.count;
  static const char* const kNames[] = {"fitted",  "terms",       "design",
                                       "d_theta", "rates",       "shape",
                                       "pole_at", "pole_inside", "pole_range"};
  talvo_r::ResultList result(kNames, 9, false, &nprotect);
  talvo::ModelOutputs out;
  out.fitted = result.real("fitted", n);
  out.terms = result.matrix("terms", n, layout.p);
  out.design = result.matrix("design", n, layout.p);
  out.d_theta = want_derivatives ? result.matrix("d_theta", n, m) : nullptr;
  out.rates = result.real("rates", layout.k);
  out.shape = layout.shape_index >= 0 ? result.real("shape", 1) : nullptr;
  const int places = layout.k + (layout.shape_index >= 0 ? 1 : 0);
  out.poles = result.real("pole_at", places);
  out.pole_inside = result.logical("pole_inside", places);
  out.pole_range = result.real("pole_range", 2);
  char what[96];
  std::snprintf(what, sizeof what, "a model evaluation at %d points", n);

  const talvo_r::RunStatus status =
      talvo_r::run_guarded(what, [&](const talvo::InterruptPoll* poll) {
        talvo::model_values(problem, th, c, out, poll);
      });
  return talvo_r::finish(status, nprotect, result.sexp());
}
