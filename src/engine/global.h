// Global fits: many curves that share theta (the log-rates and the shape
// logit), each curve with its own nonnegative coefficients.  Each curve's
// coefficients are projected out by its own NNLS, and the search runs over
// theta alone on the stacked problem.  What a step needs (J'J and J'r) is
// summed curve by curve, so the memory held beyond the data and the
// per-curve results is that of one curve's evaluation, whatever the number
// of curves.

#ifndef TALVO_ENGINE_GLOBAL_H_
#define TALVO_ENGINE_GLOBAL_H_

#include <cstdint>

#include "fixing.h"
#include "talvo.h"

namespace talvo {

// The curves.  Curve b's points are at [start[b], start[b + 1]) of target.
// grid and weight hold either one set of n points shared by every curve
// (then every curve has n points), or one value per target value laid out
// as target is.  When both are shared, the design is built once per
// evaluation for every curve.
struct GlobalCurves {
  int curves;
  const std::int64_t* start;  // curves + 1 offsets, start[0] = 0
  const double* target;
  const double* grid;
  const double* weight;
  bool shared_grid;
  bool shared_weight;
  // Curves not fitted (nonzero), or null: they take no part in the cost
  // nor in the steps.  A curve whose target is not finite is never fitted.
  const unsigned char* skip;
  int power;
  bool add_constant;
  ThetaLayout layout;
  // The family of every curve's terms (terms.h).
  const TermFamily& family;
  // What the fit holds, or null: the record of one-curve fits (fixing.h),
  // of which a global fit reads the theta flags (entries held at the
  // values the fit starts from) and the bounds (with bounds the fit runs
  // the bounded search and stays in the box); no coefficient is shared, so
  // coef must be -1.
  const Fixing* fixing = nullptr;
};

inline bool design_shared(const GlobalCurves& c) {
  return c.shared_grid && c.shared_weight;
}

// Curve b as a problem of one curve.
Problem curve_problem(const GlobalCurves& c, int b);

// Whether curve b takes part in the fit.
bool curve_fitted(const GlobalCurves& c, int b);

// Each curve's values at the returned theta, written by the fit; any may
// be null.  A curve not fitted gets NaN coefficients and cost and false
// flags.
struct GlobalOutputs {
  double* coef;                 // p x curves, a column per curve
  double* cost;                 // curves: half the curve's sum of squares
  unsigned char* pole;          // curves: see FitResult::pole
  unsigned char* clamped;       // curves: see FitResult::clamped
  unsigned char* badly_scaled;  // curves: see FitResult::badly_scaled
};

// The global fit from theta (fitted values on return).  The result's cost
// is half the sum of squares over the fitted curves; its flags are those of
// any curve; too_few_points says that the points carrying weight are fewer
// than theta and every fitted curve's coefficients.  Entries of theta that
// curves.fixing holds keep their values: their Jacobian columns are zero,
// so the search never moves them, and the cost is the minimum over the
// rest.  Throws as fit_curve (Interrupted when the poll says so), and
// std::invalid_argument for a fixing that holds a coefficient.
FitResult fit_global(const GlobalCurves& curves, double* theta,
                     const FitControl& control, const GlobalOutputs& out,
                     const InterruptPoll* interrupt);

// The information of theta with each curve's coefficients projected out:
// the sum over fitted curves of A_b' (I - P_b) A_b, A_b the derivative of
// curve b's model values in theta at fixed coefficients and P_b the
// projection on its active design columns (coefficient > 0).  Its inverse
// is the theta block of the whole (J'J)^-1 over theta and every
// coefficient (the Schur complement), without forming the whole.  out is
// m x m.  Returns false when a factorisation failed.
bool global_information(const GlobalCurves& curves, const double* theta,
                        const double* coef, double* out,
                        const InterruptPoll* interrupt);

// What a global fit holds at its peak besides the data and its outputs,
// with the search the control names.
double global_peak_bytes(double n, double m, double p,
                         SearchKind search = SearchKind::kMarquardt);

}  // namespace talvo

#endif  // TALVO_ENGINE_GLOBAL_H_
