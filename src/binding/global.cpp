// talvo_wl2_global: curves that share theta, each with its own nonnegative
// coefficients, fitted together in one .Call (see talvo::fit_global).
//
// Arguments: grid and weight (the n values every curve shares, or one
// value per target value, laid out as the targets are), targets (the
// curves' values one curve after another: an n x B matrix, or with
// `lengths` curves of their own lengths), lengths (NULL when every curve
// has the grid's n points, or B counts summing to the targets' length),
// theta0 (the start), spec (the model's specification, spec.h, as for
// talvo_wl2_fit: its constraints hold entries of theta at their values,
// which the search leaves where they are, and bound theta, within which
// the fit stays; a global fit's coefficients are each curve's own, so none
// is held), skip (NULL or B logicals: curves left out, besides those whose
// target is not finite) and information (TRUE or FALSE).
//
// Result: theta (m), cost (half the sum of squares over the fitted
// curves), c (p x B, a column per curve), curve_cost, curve_pole,
// curve_clamped, curve_badly_scaled and fitted (B each), information (m x
// m, theta's information with the coefficients projected out, or NULL
// when not asked or not computable), and how the fit ended (result.h; its
// pole, clamped and badly_scaled flags are those of any curve).

#include <cstdio>
#include <vector>

#include "binding.h"
#include "decode.h"
#include "guard.h"
#include "memory.h"
#include "result.h"
#include "spec.h"

#include "../engine/global.h"

namespace {

// The length of a per-point argument: n (shared by every curve) or one
// value per target value.  Returns whether it is per curve.
bool per_point(SEXP x, const char* name, int n, bool equal_lengths,
               R_xlen_t values) {
  if (TYPEOF(x) != REALSXP) {
    Rf_error("'%s' must be a double vector, not of type '%s'", name,
             Rf_type2char(TYPEOF(x)));
  }
  const R_xlen_t len = Rf_xlength(x);
  if (len == values) return true;
  if (equal_lengths && len == n) return false;
  if (equal_lengths) {
    Rf_error(
        "'%s' has %.0f values; it needs %d (shared by the curves) or "
        "one per target value (%.0f)",
        name, static_cast<double>(len), n, static_cast<double>(values));
  }
  Rf_error(
      "'%s' has %.0f values; with curves of different lengths it needs "
      "one per target value (%.0f)",
      name, static_cast<double>(len), static_cast<double>(values));
  return false;
}

}  // namespace

extern "C" SEXP talvo_wl2_global(SEXP grid, SEXP weight, SEXP targets,
                                 SEXP lengths, SEXP theta0, SEXP spec,
                                 SEXP skip, SEXP information) {
  const int m = talvo_r::decode_theta(theta0, "theta0");
  if (TYPEOF(targets) != REALSXP) {
    Rf_error("'targets' must be a double matrix, not of type '%s'",
             Rf_type2char(TYPEOF(targets)));
  }
  const R_xlen_t values = Rf_xlength(targets);
  int curves = 0;
  int n = 0;  // points of every curve, or the longest curve's
  bool equal = true;
  if (lengths == R_NilValue) {
    n = talvo_r::decode_grid(grid);
    if (n == 0) Rf_error("'grid' is empty: a curve needs at least one point");
    if (values % n != 0) {
      Rf_error(
          "'targets' has %.0f values, not a multiple of the %d grid "
          "points",
          static_cast<double>(values), n);
    }
    if (values / n > 2147483647) {
      Rf_error("'targets' holds more than 2147483647 curves");
    }
    curves = static_cast<int>(values / n);
  } else {
    if (TYPEOF(lengths) != INTSXP) {
      Rf_error("'lengths' must be NULL or an integer vector");
    }
    if (Rf_xlength(lengths) > 2147483647) {
      Rf_error("'lengths' holds more than 2147483647 curves");
    }
    curves = static_cast<int>(Rf_xlength(lengths));
    const int* len = INTEGER(lengths);
    double sum = 0.0;
    for (int b = 0; b < curves; ++b) {
      if (len[b] == NA_INTEGER || len[b] < 1) {
        Rf_error("'lengths' must be positive counts (curve %d has none)",
                 b + 1);
      }
      if (b > 0 && len[b] != len[0]) equal = false;
      if (len[b] > n) n = len[b];
      sum += len[b];
    }
    if (sum != static_cast<double>(values)) {
      Rf_error("'lengths' sum to %.0f points but 'targets' has %.0f values",
               sum, static_cast<double>(values));
    }
  }
  if (curves == 0) Rf_error("'targets' has no curves");
  const bool grid_per_curve = per_point(grid, "grid", n, equal, values);
  const bool weight_per_curve = per_point(weight, "weight", n, equal, values);
  const bool skipping = skip != R_NilValue;
  if (skipping && (TYPEOF(skip) != LGLSXP || Rf_xlength(skip) != curves)) {
    Rf_error("'skip' must be NULL or %d logicals, one per curve", curves);
  }
  const talvo_r::Spec model = talvo_r::decode_spec(spec, m, "theta0");
  const talvo::FitControl& ctl = model.control;
  const bool with_information =
      talvo_r::decode_flag(information, "information", "TRUE or FALSE");
  const talvo::ThetaLayout& layout = model.layout;
  const talvo_r::Constraints& constraints = model.constraints;
  if (constraints.fixing.coef >= 0) {
    Rf_error(
        "'spec$constraints' holds coefficient %d: a global fit's "
        "coefficients are each curve's own, and none can be held",
        constraints.fixing.coef + 1);
  }

  // Per curve: c, the cost, four flags, its offset and the skip flag.
  const double per_curve = 8.0 * (layout.p + 2.0) + 4.0 * 4.0 + 2.0;
  const R_xlen_t grid_read = grid_per_curve ? values : n;
  const R_xlen_t weight_read = weight_per_curve ? values : n;
  talvo_r::check_memory(
      talvo::global_peak_bytes(n, m, layout.p, ctl.search) +
          per_curve * curves + talvo_r::copied_bytes(grid, grid_read) +
          talvo_r::copied_bytes(weight, weight_read) +
          talvo_r::copied_bytes(targets, values) +
          talvo_r::copied_bytes(theta0, m) +
          (with_information ? 8.0 * (n * (m + layout.p) + m * m) : 0.0),
      "a global fit");
  talvo_r::Protected guard;
  const double* grid_values = talvo_r::values_of(grid, grid_read, &guard);
  const double* weight_values = talvo_r::values_of(weight, weight_read, &guard);
  const double* target_values = talvo_r::values_of(targets, values, &guard);
  talvo::GlobalCurves data{curves,
                           nullptr,
                           target_values,
                           grid_values,
                           weight_values,
                           !grid_per_curve,
                           !weight_per_curve,
                           nullptr,
                           model.power,
                           model.add_constant,
                           layout,
                           *model.family};
  const double* start_theta = talvo_r::values_of(theta0, m, &guard);
  const int* skip_flags = skipping ? LOGICAL(skip) : nullptr;
  const int* length_values = lengths == R_NilValue ? nullptr : INTEGER(lengths);

  int nprotect = guard.count;
  static const char* const kNames[] = {"theta",
                                       "cost",
                                       "c",
                                       "curve_cost",
                                       "curve_pole",
                                       "curve_clamped",
                                       "curve_badly_scaled",
                                       "fitted",
                                       "information"};
  talvo_r::ResultList result(kNames, 9, true, &nprotect);
  double* theta_out = result.real("theta", m);
  double* cost_out = result.real("cost", 1);
  double* c_out = result.matrix("c", layout.p, curves);
  double* curve_cost = result.real("curve_cost", curves);
  int* curve_pole = result.logical("curve_pole", curves);
  int* curve_clamped = result.logical("curve_clamped", curves);
  int* curve_scaled = result.logical("curve_badly_scaled", curves);
  int* fitted_out = result.logical("fitted", curves);
  double* info_out =
      with_information ? result.matrix("information", m, m) : nullptr;
  talvo_r::OutcomeColumns outcome(result, 1, &nprotect);
  char what[96];
  std::snprintf(what, sizeof what,
                "a global fit of %d curves and %d "
                "parameters",
                curves, m);
  bool info_ok = true;

  const talvo_r::RunStatus status =
      talvo_r::run_guarded(what, [&](const talvo::InterruptPoll* poll) {
        const std::size_t B = static_cast<std::size_t>(curves);
        std::vector<std::int64_t> start(B + 1);
        start[0] = 0;
        for (std::size_t b = 0; b < B; ++b) {
          start[b + 1] =
              start[b] + (length_values == nullptr ? n : length_values[b]);
        }
        data.start = start.data();
        std::vector<unsigned char> skipped(B), pole(B), clamped(B), scaled(B);
        for (std::size_t b = 0; b < B; ++b) {
          skipped[b] = skip_flags != nullptr && skip_flags[b] == 1;
        }
        data.skip = skipped.data();
        data.fixing = constraints.get();
        for (int l = 0; l < m; ++l) {
          theta_out[l] = constraints.values != nullptr &&
                                 talvo::theta_fixed(data.fixing, l)
                             ? constraints.values[l]
                             : start_theta[l];
        }
        const talvo::GlobalOutputs out{c_out, curve_cost, pole.data(),
                                       clamped.data(), scaled.data()};
        const talvo::FitResult fit =
            talvo::fit_global(data, theta_out, ctl, out, poll);
        for (std::size_t b = 0; b < B; ++b) {
          curve_pole[b] = pole[b];
          curve_clamped[b] = clamped[b];
          curve_scaled[b] = scaled[b];
          fitted_out[b] = talvo::curve_fitted(data, static_cast<int>(b));
        }
        *cost_out = fit.cost;
        outcome.write(0, fit);
        if (info_out != nullptr) {
          info_ok =
              talvo::global_information(data, theta_out, c_out, info_out, poll);
        }
      });
  if (status.state == talvo_r::RunStatus::kDone) {
    outcome.write_text();
    if (!info_ok) result.set("information", R_NilValue);
  }
  return talvo_r::finish(status, nprotect, result.sexp());
}
