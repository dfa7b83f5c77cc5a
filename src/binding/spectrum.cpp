// talvo_wl2_spectrum: the rate spectrum of one or more curves on one grid,
// the NNLS fit of a dictionary of terms at the log-rates given in theta
// (after the shape logit when power >= 1), with an optional ridge penalty.
// spec (spec.h) is the model of the dictionary: its family, power and
// constant, a term per log-rate of theta.
//
// Result: c (p x C, one column of amplitudes per curve), cost (C) and
// norms (p, the design's column norms: 1 where a column's is not > 0).

#include <cmath>
#include <cstdio>

#include "binding.h"
#include "decode.h"
#include "guard.h"
#include "memory.h"
#include "result.h"
#include "spec.h"

extern "C" SEXP talvo_wl2_spectrum(SEXP grid, SEXP weight, SEXP targets,
                                   SEXP theta, SEXP spec, SEXP ridge) {
  const int m = talvo_r::decode_theta(theta, "theta");
  const int points = talvo_r::decode_points(grid, weight, nullptr);
  const talvo_r::Spec model = talvo_r::decode_spec(spec, m, "theta");
  talvo::Problem problem = talvo_r::spec_problem(model, points);
  const talvo::ThetaLayout& layout = problem.layout;
  const int n = problem.n;
  if (TYPEOF(targets) != REALSXP) {
    Rf_error("'targets' must be a double vector or matrix, not of type '%s'",
             Rf_type2char(TYPEOF(targets)));
  }
  // One curve per column of a matrix with a row per grid point, or one
  // curve given as a vector.
  int curves = 1;
  SEXP dims = Rf_getAttrib(targets, R_DimSymbol);
  if (TYPEOF(dims) == INTSXP && Rf_length(dims) == 2) {
    const int* d = INTEGER(dims);
    if (d[0] != n || static_cast<double>(d[0]) * d[1] !=
                         static_cast<double>(Rf_xlength(targets))) {
      Rf_error("'targets' must have one row per grid point (%d)", n);
    }
    curves = d[1];
  } else if (Rf_xlength(targets) != n) {
    Rf_error("'targets' has %.0f values but the grid has %d points",
             static_cast<double>(Rf_xlength(targets)), n);
  }
  if (TYPEOF(ridge) != REALSXP || Rf_xlength(ridge) != 1 ||
      !std::isfinite(REAL(ridge)[0]) || REAL(ridge)[0] < 0.0) {
    Rf_error("'ridge' must be one finite number >= 0");
  }
  const double penalty = REAL(ridge)[0];
  if (static_cast<double>(n) + layout.k > 2147483647.0) {
    Rf_error("'theta' has too many terms for %d points", n);
  }
  // The design and its penalised copy, the solver's scratch, the targets'
  // copy and the results.
  const double rows = static_cast<double>(n) + layout.k;
  talvo_r::check_memory(
      talvo::fit_peak_bytes(rows, m, layout.p) +
          8.0 * (2.0 * rows * layout.p + rows +
                 static_cast<double>(curves) * (layout.p + 1.0)) +
          talvo_r::copied_bytes(targets, Rf_xlength(targets)) +
          talvo_r::data_copies(grid, weight, nullptr, n),
      "the rate spectrum");
  talvo_r::Protected guard;
  talvo_r::read_data(problem, grid, weight, nullptr, &guard);
  const double* th = talvo_r::values_of(theta, m, &guard);
  const double* y = talvo_r::values_of(targets, Rf_xlength(targets), &guard);

  int nprotect = guard.count;
  static const char* const kNames[] = {"c", "cost", "norms"};
  talvo_r::ResultList result(kNames, 3, false, &nprotect);
  double* c_out = result.matrix("c", layout.p, curves);
  double* cost_out = result.real("cost", curves);
  double* norms_out = result.real("norms", layout.p);
  char what[96];
  std::snprintf(what, sizeof what,
                "a rate spectrum of %d terms, %d points and %d curves",
                layout.k, n, curves);

  const talvo_r::RunStatus status =
      talvo_r::run_guarded(what, [&](const talvo::InterruptPoll* poll) {
        talvo::spectrum_fit(problem, th, y, curves, penalty, c_out, cost_out,
                            norms_out, poll);
      });
  return talvo_r::finish(status, nprotect, result.sexp());
}
