// talvo_wl2_model: the model's values at given theta and coefficients on
// any grid, for predictions, per-term contributions and inference.  The
// arithmetic is the engine's own, so the values are the very doubles a fit
// forms.  Same three stages as the fitting routines: decode and allocate,
// compute without R, report.

#include <cstdio>
#include <exception>
#include <new>

#include "arguments.h"
#include "binding.h"
#include "interrupt.h"

namespace {

struct ModelCall {
  const double* grid;
  const double* weight;
  const double* theta;
  const double* coef;
  int n;
  int m;
  int power;
  bool add_constant;
  double* fitted;
  double* terms;
  double* design;
  double* d_theta;
};

bool run_model(const ModelCall& c, const talvo::InterruptPoll* poll,
               bool* interrupted, char* message, std::size_t size) noexcept {
  try {
    talvo::model_values(c.grid, c.weight, c.n, c.theta, c.m, c.power,
                        c.add_constant, c.coef, c.fitted, c.terms, c.design,
                        c.d_theta, poll);
    return true;
  } catch (const talvo::Interrupted&) {
    *interrupted = true;
    return true;
  } catch (const std::bad_alloc&) {
    std::snprintf(message, size,
                  "not enough memory to evaluate the model at %d points", c.n);
  } catch (const std::exception& e) {
    std::snprintf(message, size, "the model evaluation failed: %s", e.what());
  } catch (...) {
    std::snprintf(message, size, "the model evaluation failed");
  }
  return false;
}

SEXP matrix(int rows, int cols) { return Rf_allocMatrix(REALSXP, rows, cols); }

}  // namespace

extern "C" SEXP talvo_wl2_model(SEXP grid, SEXP weight, SEXP theta, SEXP coef,
                                SEXP power, SEXP add_constant,
                                SEXP derivatives) {
  talvo_r::require_double(grid, "grid");
  talvo_r::require_double(weight, "weight");
  talvo_r::require_double(theta, "theta");
  talvo_r::require_double(coef, "c");
  if (TYPEOF(add_constant) != LGLSXP || Rf_xlength(add_constant) < 1) {
    Rf_error("'add_constant' must be TRUE or FALSE");
  }
  if (TYPEOF(derivatives) != LGLSXP || Rf_xlength(derivatives) < 1) {
    Rf_error("'derivatives' must be TRUE or FALSE");
  }
  ModelCall c;
  c.n = talvo_r::count_of(grid, "grid");
  c.m = talvo_r::count_of(theta, "theta");
  c.power = Rf_asInteger(power);
  c.add_constant = LOGICAL(add_constant)[0] == 1;
  const bool want_derivatives = LOGICAL(derivatives)[0] == 1;
  if (Rf_xlength(weight) != c.n) {
    Rf_error("'weight' has %.0f values but 'grid' has %d",
             static_cast<double>(Rf_xlength(weight)), c.n);
  }
  if (c.power >= 1 && c.m == 0) {
    Rf_error("'theta' is empty, but power >= 1 needs the shape parameter");
  }
  const talvo::ThetaLayout layout =
      talvo::theta_layout(c.m, c.power, c.add_constant);
  if (Rf_xlength(coef) != layout.p) {
    Rf_error("'c' has %.0f values but the model has %d columns",
             static_cast<double>(Rf_xlength(coef)), layout.p);
  }
  // The design, the terms, the derivative columns and their scratch.
  const double columns = 4.0 * layout.p + (want_derivatives ? c.m : 0) + 4.0;
  talvo_r::check_memory(8.0 * c.n * columns, "evaluating the model");

  SEXP result = PROTECT(Rf_allocVector(VECSXP, 4));
  SEXP fitted = Rf_allocVector(REALSXP, c.n);
  SET_VECTOR_ELT(result, 0, fitted);
  SEXP terms = matrix(c.n, layout.p);
  SET_VECTOR_ELT(result, 1, terms);
  SEXP design = matrix(c.n, layout.p);
  SET_VECTOR_ELT(result, 2, design);
  SEXP d_theta = R_NilValue;
  if (want_derivatives) {
    d_theta = matrix(c.n, c.m);
    SET_VECTOR_ELT(result, 3, d_theta);
  }
  static const char* const kNames[] = {"fitted", "terms", "design", "d_theta"};
  SEXP names = PROTECT(Rf_allocVector(STRSXP, 4));
  for (int i = 0; i < 4; ++i) SET_STRING_ELT(names, i, Rf_mkChar(kNames[i]));
  Rf_setAttrib(result, R_NamesSymbol, names);

  c.grid = REAL(grid);
  c.weight = REAL(weight);
  c.theta = REAL(theta);
  c.coef = REAL(coef);
  c.fitted = REAL(fitted);
  c.terms = REAL(terms);
  c.design = REAL(design);
  c.d_theta = want_derivatives ? REAL(d_theta) : nullptr;

  char message[256];
  bool interrupted = false;
  bool ok;
  {
    talvo_r::InterruptWatch watch;
    ok = run_model(c, watch.poll(), &interrupted, message, sizeof message);
  }
  UNPROTECT(2);
  if (!ok) Rf_error("%s", message);
  if (interrupted) talvo_r::raise_interrupt();
  return result;
}
