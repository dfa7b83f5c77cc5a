// The phases of one evaluation and the search, one source file each, and
// the evaluation that runs them in order.  Internal to the engine: callers
// outside it use talvo.h.

#ifndef TALVO_ENGINE_PHASES_H_
#define TALVO_ENGINE_PHASES_H_

#include <cstdint>

#include "fixing.h"
#include "kernels.h"
#include "lapack.h"
#include "talvo.h"
#include "workspace.h"

namespace talvo {

// evaluate.cpp: the model at theta, every result left in the workspace:
// the design phase, the coefficients, the residual and, when asked, the
// projected Jacobian.  Sizes the LAPACK work array for the problem's m
// first, so a workspace fresh or used by other problems gives the same
// bits.  Throws std::bad_alloc, and Interrupted when the workspace's poll
// says so.
void evaluate_fit(const Problem& pb, const double* theta, bool need_jacobian,
                  FitWorkspace& ws);

// evaluate.cpp: evaluate_fit without the Jacobian, the coefficients
// solved by nnls_solve_warm from `passive` (p flags).
void evaluate_fit_warm(const Problem& pb, const double* theta,
                       const unsigned char* passive, FitWorkspace& ws);

// design.cpp: rates, basis, shape factor, design, column scaling, and the
// shape parameter a (0 without a shape factor).
void build_design(const Problem& pb, const double* theta, FitWorkspace& ws);

// design.cpp: u to the power `power` as power - 1 products taken left to
// right, each rounded (neither pow() nor repeated squaring rounds the same
// way).  Counts every product on `meter` (which may be null).
double power_by_products(double u, std::int32_t power, WorkMeter* meter);

// design.cpp: the columns of d design / d theta[l] that the component moves
// (the others are zero), written into the n x k array d_design; returns the
// first and one past the last column written.
struct ColumnRange {
  int begin;
  int end;
};
ColumnRange design_derivative(const Problem& pb, int l, const FitWorkspace& ws,
                              double* d_design);

// nnls.cpp: nonnegative coefficients of design_scaled against the target,
// left in ws.coef in the units of the unscaled design.
void nnls_solve(const Problem& pb, FitWorkspace& ws);

// nnls.cpp: the same solve started from a passive set (p flags, nonzero:
// passive) instead of from the empty set: the least-squares solution on
// that set, made feasible by dropping the indices that come out negative,
// and the method goes on from there.  It reaches the same minimum, not the
// same bits; nnls_solve's operations are untouched by it.
void nnls_solve_warm(const Problem& pb, FitWorkspace& ws,
                     const unsigned char* passive);

// jacobian.cpp: residual = design coef - target.
void form_residual(const Problem& pb, FitWorkspace& ws);

// jacobian.cpp: the variable-projection Jacobian of the residual.  It reads
// only what the evaluation left (the design phase's fields, the shape
// parameter, coef and residual), so formed after an evaluation made
// without it, it is to the bit what that evaluation would have formed.
void projected_jacobian(const Problem& pb, FitWorkspace& ws);

// jacobian.cpp: D coef of the workspace's last design and coefficients,
// into out[0 .. n-1]: the very doubles from which an evaluation's residual
// is formed.
void fitted_values(const FitWorkspace& ws, int n, double* out);

// lm.cpp: the Levenberg-Marquardt search on the projected problem.  On
// entry the workspace holds the evaluation at theta made with the Jacobian;
// on return theta holds the last accepted parameters and the workspace may
// hold a rejected trial (fit_curve then evaluates once more), or the
// accepted point's evaluation without its Jacobian.  Trials are evaluated
// without the Jacobian; it is formed for an accepted point only when the
// search goes on from it, so a search that ends on its damping limit leaves
// ws.jacobian that of the returned theta.  The outcome says how many steps were
// accepted, how many evaluations were made and why the search ended.  When
// at_theta is not null, it is set to whether the workspace's last
// evaluation was made at the returned theta.
FitOutcome lm_search(const Problem& pb, double* theta, FitWorkspace& ws,
                     const FitControl& control, bool* at_theta = nullptr);

// bounded.cpp, for a problem whose fixing has bounds (has_bounds()):
// lm_search's counterpart, the bounded search on the curve's objective; and
// the Jacobian columns of the entries the gradient holds against their
// bound set to zero, so that at_minimum() judges the fit along the
// directions it may still move in.
FitOutcome bounded_fit_search(const Problem& pb, double* theta,
                              FitWorkspace& ws, const FitControl& control,
                              bool* at_theta);
void drop_bound_columns(const Problem& pb, const double* theta,
                        FitWorkspace& ws);

// outcome.cpp: whether a search that ended for `reason` at `cost` sits at
// a minimum by its own tests (a tolerance test at a finite cost).
bool search_converged(StopReason reason, double cost);

// diagnosis.cpp, on the evaluation the workspace holds (that of a fit's
// theta):
// whether the residual is orthogonal to the model's tangent space, within
// nls's relative offset tolerance (1e-5), or the fit is perfect up to
// rounding; reads ws.jacobian, which must be theta's (lm_search leaves it
// so when it ends on its damping limit, the one case fit_curve asks).
bool at_minimum(const Problem& pb, FitWorkspace& ws);
// the squared lengths of a residual rotated by the Q' of a QR factorization
// of q tangent columns: along the tangent space (its first q entries) and
// across it (the rest).  nls's relative offset is sqrt(along / across);
// at_minimum() and the covariance's statistics both read it here.
struct OffsetParts {
  double along;
  double across;
};
OffsetParts offset_parts(const double* rotated, std::size_t rows,
                         std::size_t q);
struct PoleRange {
  double lo;
  double hi;
};
// the range of the grid points that carry weight (lo > hi when none do);
// where a term of the family at this rate has its pole (NaN when it has
// none; TermFamily::pole()), and whether it lies in that range: the fit's flag
// and the model's report of each pole both read these, so they never disagree;
PoleRange pole_range(const Problem& pb);
double pole_at(const TermFamily& family, double rate);
bool pole_inside(const TermFamily& family, double rate, const PoleRange& range);
// whether an active term's pole, or the shape factor's, lies in the range of
// the grid points that carry weight;
bool pole_in_range(const Problem& pb, const FitWorkspace& ws);
// whether an active term's log-rate is beyond the clamp;
bool clamp_in_force(const Problem& pb, const double* theta,
                    const FitWorkspace& ws);
// whether fewer points carry weight than there are parameters;
bool too_few_points(const Problem& pb);
// whether a design column's or the target's squares leave the range of
// doubles.
bool badly_scaled(const Problem& pb, const FitWorkspace& ws);

}  // namespace talvo

#endif  // TALVO_ENGINE_PHASES_H_
