// talvo_wl2_batch: a block of curves on one grid, fitted in one .Call.
//
// People fit thousands to millions of curves that share a grid and a
// weight.  One .Call per curve spends most of its time in R around the
// native call; here the block's curves and starts run in one loop with one
// workspace, and each result goes straight into matrices allocated before
// the loop.  A fit never depends on what a workspace held before (every
// field is refilled before it is read, and the LAPACK work array gets the
// length a fresh fit has), so each curve's theta, cost and c are those of
// talvo_wl2_fit on that curve alone with the same start.
//
// The stages are those of wl2_lm.cpp: decode and allocate with only plain
// values alive, run the C++ loop in a noexcept function, and turn a failure
// or an interrupt into an R condition once every C++ buffer is gone.
//
// Arguments: grid and weight (n doubles each, shared), targets (n x B
// doubles, one curve per column), starts (a double array R x m x S: S
// starts of m values, shared by all curves when R = 1, or one set per curve
// when R = B), power, add_constant, control as for talvo_wl2_fit.
//
// Result: a list of theta (B x m), cost (B), c (B x p), best_start (B,
// 1-based), iterations (B), evaluations (B), stop (B: the StopReason
// number, or 0 for a curve skipped because its target holds a non-finite
// value) and start_costs (B x S).  A skipped curve has NA everywhere else.

#include <cmath>
#include <cstdio>
#include <vector>

#include "arguments.h"
#include "binding.h"
#include "interrupt.h"

namespace {

using talvo_r::FitArguments;

// Stop code of a curve that was not fitted because of its data.
const int kSkippedNonFinite = 0;

struct BatchShape {
  int curves;           // B
  int starts;           // S
  bool per_curve;       // R = B rather than 1
  const double* start;  // R x m x S
};

// Where run_batch writes: R's storage, B values (or B x columns) each.
struct BatchOutputs {
  double* theta;
  double* cost;
  double* c;
  int* best_start;
  int* iterations;
  int* evaluations;
  int* stop;
  double* start_costs;
};

bool all_finite(const double* x, int n) {
  for (int i = 0; i < n; ++i) {
    if (!std::isfinite(x[i])) return false;
  }
  return true;
}

void mark_skipped(const FitArguments& a, const BatchShape& b, int j,
                  BatchOutputs& out) {
  const std::size_t B = static_cast<std::size_t>(b.curves);
  for (int l = 0; l < a.m; ++l) out.theta[j + B * l] = NA_REAL;
  for (std::size_t l = 0; l < a.p; ++l) out.c[j + B * l] = NA_REAL;
  for (int s = 0; s < b.starts; ++s) out.start_costs[j + B * s] = NA_REAL;
  out.cost[j] = NA_REAL;
  out.best_start[j] = NA_INTEGER;
  out.iterations[j] = NA_INTEGER;
  out.evaluations[j] = NA_INTEGER;
  out.stop[j] = kSkippedNonFinite;
}

// The loop over curves and starts.  Returns false with `message` on a
// failure, true otherwise; *interrupted says whether the user stopped it,
// in which case the outputs are incomplete and must be dropped.
bool run_batch(const FitArguments& a, const BatchShape& b,
               const talvo::InterruptPoll* poll, BatchOutputs& out,
               bool* interrupted, char* message, std::size_t size) noexcept {
  *interrupted = false;
  try {
    const std::size_t B = static_cast<std::size_t>(b.curves);
    const std::size_t n = static_cast<std::size_t>(a.n);
    const std::size_t m = static_cast<std::size_t>(a.m);
    const std::size_t rows = b.per_curve ? B : 1;
    std::vector<double> theta(m);
    talvo::FitWorkspace ws;
    ws.interrupt = poll;
    for (int j = 0; j < b.curves; ++j) {
      // Between curves, as well as inside each fit.
      if (poll->pending(poll->context)) {
        *interrupted = true;
        return true;
      }
      const double* target = a.target + n * j;
      if (!all_finite(target, a.n)) {
        mark_skipped(a, b, j, out);
        continue;
      }
      const double* first = b.start + (b.per_curve ? j : 0);
      double best_cost = 0.0;
      for (int s = 0; s < b.starts; ++s) {
        const double* start = first + rows * m * s;
        for (std::size_t l = 0; l < m; ++l) theta[l] = start[rows * l];
        const talvo::FitOutcome o =
            talvo::fit_curve(a.grid, a.weight, target, a.n, theta.data(), a.m,
                             a.power, a.add_constant, a.control, ws);
        if (o.reason == talvo::StopReason::kInterrupted) {
          *interrupted = true;
          return true;
        }
        if (ws.coef.size() != a.p) {
          std::snprintf(message, size,
                        "internal error: %zu coefficients, expected %zu",
                        ws.coef.size(), a.p);
          return false;
        }
        const double cost = talvo::fit_cost(ws);
        out.start_costs[j + B * s] = cost;
        // The lowest cost wins, the first start on a tie; a NaN cost wins
        // only as the first start, and loses to any later number.
        const bool wins =
            s == 0 ||
            (!std::isnan(cost) && (std::isnan(best_cost) || cost < best_cost));
        if (!wins) continue;
        best_cost = cost;
        for (std::size_t l = 0; l < m; ++l) out.theta[j + B * l] = theta[l];
        for (std::size_t l = 0; l < a.p; ++l) out.c[j + B * l] = ws.coef[l];
        out.cost[j] = cost;
        out.best_start[j] = s + 1;
        out.iterations[j] = talvo_r::count_or_na(o.iterations);
        out.evaluations[j] = talvo_r::count_or_na(o.evaluations);
        out.stop[j] = static_cast<int>(o.reason);
      }
    }
    return true;
  } catch (...) {
    talvo_r::describe_fit_failure(a.n, a.m, message, size);
  }
  return false;
}

SEXP alloc_matrix(SEXPTYPE type, int rows, int cols, int* nprotect) {
  SEXP x = PROTECT(Rf_allocMatrix(type, rows, cols));
  ++*nprotect;
  return x;
}

SEXP alloc_vector(SEXPTYPE type, int length, int* nprotect) {
  SEXP x = PROTECT(Rf_allocVector(type, length));
  ++*nprotect;
  return x;
}

}  // namespace

extern "C" SEXP talvo_wl2_batch(SEXP grid, SEXP weight, SEXP targets,
                                SEXP starts, SEXP power, SEXP add_constant,
                                SEXP control) {
  // Stage 1: decode.  The starts' shape comes first, so that the shared
  // decoder sees a theta0 of the right length and makes its checks of m.
  talvo_r::require_double(starts, "starts");
  talvo_r::require_double(targets, "targets");
  SEXP dims = Rf_getAttrib(starts, R_DimSymbol);
  if (TYPEOF(dims) != INTSXP || Rf_length(dims) != 3) {
    Rf_error("'starts' must be a 3-dimensional array (rows x m x starts)");
  }
  const int start_rows = INTEGER(dims)[0];
  const int m = INTEGER(dims)[1];
  const int n_starts = INTEGER(dims)[2];
  if (n_starts < 1) Rf_error("'starts' holds no start");
  SEXP probe = PROTECT(Rf_allocVector(REALSXP, m));
  for (int l = 0; l < m; ++l) {
    REAL(probe)
    [l] = start_rows > 0 ? REAL(starts)[static_cast<R_xlen_t>(start_rows) * l]
                         : 0.0;
  }
  int nprotect = 0;
  FitArguments a = talvo_r::decode_fit_arguments(
      grid, weight, targets, probe, power, add_constant, control, &nprotect);
  ++nprotect;  // probe
  const R_xlen_t values = Rf_xlength(targets);
  if (a.n == 0) {
    UNPROTECT(nprotect);
    Rf_error("'grid' is empty: a curve needs at least one point");
  }
  if (values % a.n != 0) {
    UNPROTECT(nprotect);
    Rf_error(
        "'targets' has %.0f values, not a multiple of the %d grid "
        "points",
        static_cast<double>(values), a.n);
  }
  if (values / a.n > 2147483647) {
    UNPROTECT(nprotect);
    Rf_error("'targets' holds more than 2147483647 curves");
  }
  BatchShape b;
  b.curves = static_cast<int>(values / a.n);
  b.starts = n_starts;
  b.per_curve = start_rows != 1;
  if (start_rows != 1 && start_rows != b.curves) {
    UNPROTECT(nprotect);
    Rf_error(
        "'starts' has %d rows; it needs 1 (shared) or one per curve "
        "(%d)",
        start_rows, b.curves);
  }
  b.start = REAL(starts);
  // Every curve is read whole, so the targets are laid out in memory.
  a.target = REAL(targets);
  talvo_r::check_fit_memory(a);

  const int B = b.curves;
  const int p = static_cast<int>(a.p);
  SEXP result = alloc_vector(VECSXP, 8, &nprotect);
  SEXP theta_out = alloc_matrix(REALSXP, B, m, &nprotect);
  SEXP cost_out = alloc_vector(REALSXP, B, &nprotect);
  SEXP c_out = alloc_matrix(REALSXP, B, p, &nprotect);
  SEXP best_out = alloc_vector(INTSXP, B, &nprotect);
  SEXP iter_out = alloc_vector(INTSXP, B, &nprotect);
  SEXP eval_out = alloc_vector(INTSXP, B, &nprotect);
  SEXP stop_out = alloc_vector(INTSXP, B, &nprotect);
  SEXP costs_out = alloc_matrix(REALSXP, B, n_starts, &nprotect);
  SEXP parts[] = {theta_out, cost_out, c_out,    best_out,
                  iter_out,  eval_out, stop_out, costs_out};
  static const char* const kNames[] = {
      "theta",      "cost",        "c",    "best_start",
      "iterations", "evaluations", "stop", "start_costs"};
  SEXP names = alloc_vector(STRSXP, 8, &nprotect);
  for (int i = 0; i < 8; ++i) {
    SET_VECTOR_ELT(result, i, parts[i]);
    SET_STRING_ELT(names, i, Rf_mkChar(kNames[i]));
  }
  Rf_setAttrib(result, R_NamesSymbol, names);
  BatchOutputs out;
  out.theta = REAL(theta_out);
  out.cost = REAL(cost_out);
  out.c = REAL(c_out);
  out.best_start = INTEGER(best_out);
  out.iterations = INTEGER(iter_out);
  out.evaluations = INTEGER(eval_out);
  out.stop = INTEGER(stop_out);
  out.start_costs = REAL(costs_out);

  // Stage 2: the fits.
  char message[256];
  bool ok;
  bool interrupted;
  {
    talvo_r::InterruptWatch watch;
    ok = run_batch(a, b, watch.poll(), out, &interrupted, message,
                   sizeof message);
  }

  // Stage 3: every C++ buffer is gone by now.
  UNPROTECT(nprotect);
  if (!ok) Rf_error("%s", message);
  if (interrupted) {
    talvo_r::raise_interrupt();
    return R_NilValue;  // reached only if the interrupt was resumed
  }
  return result;
}
