// talvo_wl2_lm: the boundary between R and the fitting engine.
//
// Two kinds of non-local exit meet here and must not cross each other:
// an R error unwinds with longjmp and skips C++ destructors, and a C++
// exception that reaches R aborts the process.  So the routine runs in
// three stages.  First, with only plain values on the stack, it checks and
// decodes its arguments and allocates the result list; any R error there
// leaks nothing.  Second, run_fit does all the C++ work inside a try block
// and calls no R API at all; it writes into the result vectors' storage
// and turns an exception into a message.  Third, once every C++ buffer is
// gone, that message becomes an R error.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <new>
#include <vector>

#include <unistd.h>

#include <R_ext/Visibility.h>

#include "binding.h"
#include "../engine/talvo.h"

namespace {

const int kMostNegative = -2147483647 - 1;

// A limit truncated toward zero to a 32-bit integer, as R's own coercion
// does; NaN, the infinities and anything whose truncation does not fit give
// the most negative integer (R's NA_integer_).
std::int32_t decode_limit(double v) {
  if (!std::isfinite(v)) return kMostNegative;
  const double t = std::trunc(v);
  if (t < -2147483648.0 || t > 2147483647.0) return kMostNegative;
  return static_cast<std::int32_t>(t);
}

// Everything run_fit needs, as plain values and pointers.
struct FitCall {
  const double* grid;
  const double* weight;
  const double* target;
  const double* theta0;
  int n;
  int m;
  int power;
  bool add_constant;
  talvo::FitControl control;
  std::size_t lapack_work;
  // Storage of the result vectors, allocated by the caller.
  double* out_theta;
  double* out_cost;
  double* out_c;
  std::size_t p;
};

// The fit itself.  No R API call happens in here, and no exception leaves
// it: on failure every buffer has been released when it returns false, and
// `message` says why.
bool run_fit(const FitCall& call, char* message, std::size_t size) noexcept {
  try {
    std::vector<double> theta(call.theta0, call.theta0 + call.m);
    talvo::FitWorkspace ws;
    ws.lapack_work.assign(call.lapack_work, 0.0);

    talvo::evaluate_fit(call.grid, call.weight, call.target, call.n,
                        theta.data(), call.m, call.power, call.add_constant,
                        true, ws);
    talvo::lm_search(call.grid, call.weight, call.target, call.n,
                     theta.data(), call.m, call.power, call.add_constant, ws,
                     call.control);
    // The search may have left a rejected trial in the workspace.
    talvo::evaluate_fit(call.grid, call.weight, call.target, call.n,
                        theta.data(), call.m, call.power, call.add_constant,
                        false, ws);

    for (int j = 0; j < call.m; ++j) call.out_theta[j] = theta[j];
    const double s = talvo::sum_of_squares(ws.residual);
    *call.out_cost = ws.residual.empty() ? 0.0 : s * 0.5;
    if (ws.coef.size() != call.p) {
      std::snprintf(message, size, "internal error: %zu coefficients, expected %zu",
                    ws.coef.size(), call.p);
      return false;
    }
    for (std::size_t j = 0; j < call.p; ++j) call.out_c[j] = ws.coef[j];
    return true;
  } catch (const std::bad_alloc&) {
    std::snprintf(message, size,
                  "not enough memory for a fit of %d points and %d parameters",
                  call.n, call.m);
  } catch (const std::exception& e) {
    std::snprintf(message, size, "the fit failed: %s", e.what());
  } catch (...) {
    std::snprintf(message, size, "the fit failed with an unknown exception");
  }
  return false;
}

// Bytes that every fit of this size holds at once, counting only the largest
// buffers: the design and its scaled copy, the solver's gathered columns,
// the Jacobian and the search's copy of it, the two m x m matrices of the
// normal equations, and the LAPACK work array.  Doubles avoid overflow; the
// figure is a lower bound, not an exact count.
double least_fit_bytes(int n, int m, std::int64_t p, std::int64_t lwork) {
  const double dn = n, dm = m, dp = static_cast<double>(p);
  return 8.0 * (3.0 * dn * dp + 2.0 * dn * dm + 2.0 * dm * dm +
                static_cast<double>(lwork));
}

// Physical memory, or 0 where the system does not say.  Buffers are
// zero-filled as they are made, so a fit that needs more than this does not
// fail cleanly: each allocation may succeed on its own and the kernel then
// kills R while the pages are touched.
double physical_memory_bytes() {
#if defined(_SC_PHYS_PAGES) && defined(_SC_PAGESIZE)
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page_size = sysconf(_SC_PAGESIZE);
  if (pages > 0 && page_size > 0) {
    return static_cast<double>(pages) * static_cast<double>(page_size);
  }
#endif
  return 0.0;
}

// Length of a vector argument as a 32-bit count.
int count_of(SEXP x, const char* name) {
  const R_xlen_t len = Rf_xlength(x);
  if (len > 2147483647) {
    Rf_error("'%s' has %.0f elements; at most 2147483647 are supported", name,
             static_cast<double>(len));
  }
  return static_cast<int>(len);
}

void require_double(SEXP x, const char* name) {
  if (TYPEOF(x) != REALSXP) {
    Rf_error("'%s' must be a double vector, not of type '%s'", name,
             Rf_type2char(TYPEOF(x)));
  }
}

void require_length(SEXP x, const char* name, R_xlen_t needed,
                    const char* why) {
  if (Rf_xlength(x) < needed) {
    Rf_error("'%s' has %.0f values but %.0f are needed (%s)", name,
             static_cast<double>(Rf_xlength(x)), static_cast<double>(needed),
             why);
  }
}

}  // namespace

extern "C" attribute_visible SEXP talvo_wl2_lm(SEXP grid, SEXP weight,
                                               SEXP target, SEXP theta0,
                                               SEXP power, SEXP add_constant,
                                               SEXP control) {
  // Stage 1: decode.  Only plain values live in this frame, so the R errors
  // raised here (and by R's own accessors) release nothing of ours.
  require_double(grid, "grid");
  require_double(weight, "weight");
  require_double(target, "target");
  require_double(theta0, "theta0");
  require_double(control, "control");
  if (TYPEOF(add_constant) != LGLSXP) {
    Rf_error("'add_constant' must be a logical vector, not of type '%s'",
             Rf_type2char(TYPEOF(add_constant)));
  }
  const int n = count_of(grid, "grid");
  const int m = count_of(theta0, "theta0");
  require_length(weight, "weight", n, "one per grid point");
  require_length(target, "target", n, "one per grid point");
  require_length(control, "control", 4, "ftol, xtol, max_evals, max_iter");
  require_length(add_constant, "add_constant", 1, "TRUE or FALSE");

  const int pw = Rf_asInteger(power);
  const bool constant = LOGICAL(add_constant)[0] == 1;
  if (pw >= 1 && m == 0) {
    Rf_error("'theta0' is empty, but power >= 1 needs theta0[1] for the "
             "shape parameter");
  }
  const std::int64_t lwork = talvo::lapack_work_length(m);
  if (lwork < 0) {
    Rf_error("'theta0' has %d values; too many for the LAPACK work array", m);
  }
  const int k = (pw >= 1) ? m - 1 : m;
  const std::int64_t p = constant ? static_cast<std::int64_t>(k) + 1 : k;
  const double needed = least_fit_bytes(n, m, p, lwork);
  const double available = physical_memory_bytes();
  if (available > 0 && needed > available) {
    Rf_error("a fit of %d points and %d parameters needs at least %.3g GB, "
             "more than this machine's %.3g GB of memory",
             n, m, needed / 1e9, available / 1e9);
  }

  const double* ctl = REAL(control);
  FitCall call;
  call.grid = REAL(grid);
  call.weight = REAL(weight);
  call.target = REAL(target);
  call.theta0 = REAL(theta0);
  call.n = n;
  call.m = m;
  call.power = pw;
  call.add_constant = constant;
  call.control.ftol = ctl[0];
  call.control.xtol = ctl[1];
  call.control.max_evals = decode_limit(ctl[2]);
  call.control.max_iter = decode_limit(ctl[3]);
  call.lapack_work = static_cast<std::size_t>(lwork);
  call.p = static_cast<std::size_t>(p);

  // The result is allocated before the fit, so that no R allocation can
  // fail while C++ buffers are held.
  SEXP result = PROTECT(Rf_allocVector(VECSXP, 3));
  SEXP theta_out = PROTECT(Rf_allocVector(REALSXP, m));
  SEXP cost_out = PROTECT(Rf_ScalarReal(0.0));
  SEXP c_out = PROTECT(Rf_allocVector(REALSXP, static_cast<R_xlen_t>(p)));
  SET_VECTOR_ELT(result, 0, theta_out);
  SET_VECTOR_ELT(result, 1, cost_out);
  SET_VECTOR_ELT(result, 2, c_out);
  SEXP names = PROTECT(Rf_allocVector(STRSXP, 3));
  SET_STRING_ELT(names, 0, Rf_mkChar("theta"));
  SET_STRING_ELT(names, 1, Rf_mkChar("cost"));
  SET_STRING_ELT(names, 2, Rf_mkChar("c"));
  Rf_setAttrib(result, R_NamesSymbol, names);
  call.out_theta = REAL(theta_out);
  call.out_cost = REAL(cost_out);
  call.out_c = REAL(c_out);

  // Stage 2: the fit, with no R API call inside.
  char message[256];
  const bool ok = run_fit(call, message, sizeof message);

  // Stage 3: every C++ buffer is gone by now.
  UNPROTECT(5);
  if (!ok) Rf_error("%s", message);
  return result;
}
