// talvo_wl2_lm and talvo_wl2_fit: the boundary between R and a whole fit.
//
// Two kinds of non-local exit meet here and must not cross each other:
// an R error unwinds with longjmp and skips C++ destructors, and a C++
// exception that reaches R aborts the process.  So each routine runs in
// three stages.  First, with only plain values on the stack, it checks and
// decodes its arguments and allocates the result list; any R error there
// leaks nothing.  Second, run_fit does all the C++ work inside a try block
// and calls no R API but the interrupt poll (which cannot jump); it writes
// into the result vectors' storage and turns an exception into a message.
// Third, once every C++ buffer is gone, that message becomes an R error, or
// an interrupt the poll saw is raised.
//
// talvo_wl2_lm returns theta, cost and c; talvo_wl2_fit runs the same fit
// and adds how the search ended and the fitted values.

#include <cstdio>
#include <vector>

#include <R_ext/Visibility.h>

#include "arguments.h"
#include "binding.h"
#include "interrupt.h"

namespace {

using talvo_r::FitArguments;

// Where run_fit writes; the storage belongs to R vectors allocated before.
struct FitOutputs {
  double* theta;
  double* cost;
  double* c;
  double* fitted;  // n values, or null when not wanted
  talvo::FitOutcome outcome;
};

// The fit itself.  No exception leaves it: on failure every buffer has been
// released when it returns false, and `message` says why.  An interrupt is
// not a failure: it returns true with the reason kInterrupted.
bool run_fit(const FitArguments& a, const talvo::InterruptPoll* poll,
             FitOutputs& out, char* message, std::size_t size) noexcept {
  try {
    std::vector<double> theta(a.theta0, a.theta0 + a.m);
    talvo::FitWorkspace ws;
    ws.interrupt = poll;
    out.outcome =
        talvo::fit_curve(a.grid, a.weight, a.target, a.n, theta.data(), a.m,
                         a.power, a.add_constant, a.control, ws);
    if (out.outcome.reason == talvo::StopReason::kInterrupted) return true;
    if (ws.coef.size() != a.p) {
      std::snprintf(message, size,
                    "internal error: %zu coefficients, expected %zu",
                    ws.coef.size(), a.p);
      return false;
    }
    for (int j = 0; j < a.m; ++j) out.theta[j] = theta[j];
    *out.cost = talvo::fit_cost(ws);
    for (std::size_t j = 0; j < a.p; ++j) out.c[j] = ws.coef[j];
    if (out.fitted != nullptr) talvo::fitted_values(ws, a.n, out.fitted);
    return true;
  } catch (...) {
    talvo_r::describe_fit_failure(a.n, a.m, message, size);
  }
  return false;
}

SEXP names_of(const char* const* names, int count) {
  SEXP out = PROTECT(Rf_allocVector(STRSXP, count));
  for (int i = 0; i < count; ++i) SET_STRING_ELT(out, i, Rf_mkChar(names[i]));
  UNPROTECT(1);
  return out;
}

// Both routines: decode, allocate, fit, report.  `detailed` adds the
// outcome and the fitted values to the three elements.
SEXP fit_routine(SEXP grid, SEXP weight, SEXP target, SEXP theta0, SEXP power,
                 SEXP add_constant, SEXP control, bool detailed) {
  // Stage 1: decode.  Only plain values live in this frame, so the R errors
  // raised here (and by R's own accessors) release nothing of ours.
  int nprotect = 0;
  const FitArguments a = talvo_r::decode_fit_arguments(
      grid, weight, target, theta0, power, add_constant, control, &nprotect);
  talvo_r::check_fit_memory(a);

  // The result is allocated before the fit, so that no R allocation can
  // fail while C++ buffers are held.
  const int length = detailed ? 8 : 3;
  SEXP result = PROTECT(Rf_allocVector(VECSXP, length));
  SEXP theta_out = PROTECT(Rf_allocVector(REALSXP, a.m));
  SEXP cost_out = PROTECT(Rf_ScalarReal(0.0));
  SEXP c_out = PROTECT(Rf_allocVector(REALSXP, static_cast<R_xlen_t>(a.p)));
  nprotect += 4;
  SET_VECTOR_ELT(result, 0, theta_out);
  SET_VECTOR_ELT(result, 1, cost_out);
  SET_VECTOR_ELT(result, 2, c_out);
  FitOutputs out;
  out.theta = REAL(theta_out);
  out.cost = REAL(cost_out);
  out.c = REAL(c_out);
  out.fitted = nullptr;
  SEXP fitted_out = R_NilValue;
  if (detailed) {
    fitted_out = Rf_allocVector(REALSXP, a.n);
    SET_VECTOR_ELT(result, 7, fitted_out);
    out.fitted = REAL(fitted_out);
    static const char* const kNames[] = {
        "theta",     "cost",         "c",     "iterations", "evaluations",
        "stop_code", "stop_message", "fitted"};
    Rf_setAttrib(result, R_NamesSymbol, names_of(kNames, 8));
  } else {
    static const char* const kNames[] = {"theta", "cost", "c"};
    Rf_setAttrib(result, R_NamesSymbol, names_of(kNames, 3));
  }

  // Stage 2: the fit.
  char message[256];
  bool ok;
  {
    talvo_r::InterruptWatch watch;
    ok = run_fit(a, watch.poll(), out, message, sizeof message);
  }

  // Stage 3: every C++ buffer is gone by now.
  if (!ok) {
    UNPROTECT(nprotect);
    Rf_error("%s", message);
  }
  if (out.outcome.reason == talvo::StopReason::kInterrupted) {
    UNPROTECT(nprotect);
    talvo_r::raise_interrupt();
    return R_NilValue;  // reached only if the interrupt was resumed
  }
  if (detailed) {
    const talvo::FitOutcome& o = out.outcome;
    SET_VECTOR_ELT(result, 3,
                   Rf_ScalarInteger(talvo_r::count_or_na(o.iterations)));
    SET_VECTOR_ELT(result, 4,
                   Rf_ScalarInteger(talvo_r::count_or_na(o.evaluations)));
    SET_VECTOR_ELT(result, 5, Rf_mkString(talvo::stop_code(o.reason)));
    SET_VECTOR_ELT(result, 6, Rf_mkString(talvo::stop_message(o.reason)));
  }
  UNPROTECT(nprotect);
  return result;
}

}  // namespace

extern "C" attribute_visible SEXP talvo_wl2_lm(SEXP grid, SEXP weight,
                                               SEXP target, SEXP theta0,
                                               SEXP power, SEXP add_constant,
                                               SEXP control) {
  return fit_routine(grid, weight, target, theta0, power, add_constant, control,
                     false);
}

extern "C" SEXP talvo_wl2_fit(SEXP grid, SEXP weight, SEXP target, SEXP theta0,
                              SEXP power, SEXP add_constant, SEXP control) {
  return fit_routine(grid, weight, target, theta0, power, add_constant, control,
                     true);
}
