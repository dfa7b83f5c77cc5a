// The phases of one evaluation and the search, one source file each.  They
// are internal to the engine: callers outside it use talvo.h.

#ifndef TALVO_ENGINE_PHASES_H_
#define TALVO_ENGINE_PHASES_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "kernels.h"
#include "lapack.h"
#include "talvo.h"

namespace talvo {

// Number of elements of a buffer with `count` entries.  A negative count
// (only m = 0 with power >= 1 produces one) becomes a length no vector can
// hold, so the vector raises std::length_error instead of wrapping around.
inline std::size_t elements(std::int64_t count) {
  return static_cast<std::size_t>(count);
}

// The first `count` elements of a scratch buffer.  It is grown when too
// short and never shrunk, so a buffer reused across evaluations is
// allocated (and zero-filled) once; the content is whatever an earlier use
// left, so every caller writes an element before reading it.
template <typename T>
T* scratch_buffer(std::vector<T>& buffer, std::size_t count) {
  if (buffer.size() < count) buffer.resize(count);
  return buffer.data();
}

// Throws Interrupted when the workspace's poll says the user wants to stop.
inline void check_interrupt(const InterruptPoll* poll) {
  if (poll != nullptr && poll->pending(poll->context)) throw Interrupted();
}

// design.cpp: rates, basis, shape factor, design, column scaling.  Returns
// the shape parameter a (0 when power <= 0).
double build_design(const double* grid, const double* weight, int n,
                    const double* theta, int power, bool add_constant, int k,
                    int p, FitWorkspace& ws);

// design.cpp: u to the power `power` as power - 1 products taken left to
// right, each rounded (neither pow() nor repeated squaring rounds the same
// way).  Polls for an interrupt while a long power runs.
double power_by_products(double u, std::int32_t power,
                         const InterruptPoll* poll);

// design.cpp: the columns of d design / d theta[l] that the component moves
// (the others are zero), written into the n x p array d_design; returns the
// first and one past the last column written.  a is the shape parameter.
struct ColumnRange {
  int begin;
  int end;
};
ColumnRange design_derivative(const double* weight, int n, int l, int power,
                              int k, double a, const FitWorkspace& ws,
                              double* d_design);

// nnls.cpp: nonnegative coefficients of design_scaled against target, left
// in ws.coef in the units of the unscaled design.
void nnls_solve(const double* target, int n, int p, FitWorkspace& ws);

// jacobian.cpp: residual = design coef - target.
void form_residual(const double* target, int n, int p, FitWorkspace& ws);

// jacobian.cpp: the variable-projection Jacobian of the residual.
void projected_jacobian(const double* weight, int n, int m, int power, int k,
                        int p, double a, FitWorkspace& ws);

// evaluate.cpp: the Jacobian of the evaluation the workspace holds, made
// without it; to the bit what evaluate_fit with need_jacobian would have
// formed, since it reads only what that evaluation left (the design
// phase's fields, its shape parameter, coef and residual).
void evaluation_jacobian(const double* weight, int n, int m, int power,
                         bool add_constant, FitWorkspace& workspace);

// lm.cpp: the Levenberg-Marquardt search on the projected problem.  On
// entry the workspace holds the evaluation at theta made with the Jacobian;
// on return theta holds the last accepted parameters and the workspace may
// hold a rejected trial (fit_curve then evaluates once more), or the
// accepted point's evaluation without its Jacobian.  Trials are evaluated
// without the Jacobian; it is formed for an accepted point only when the
// search goes on from it.  The outcome says how many steps were accepted,
// how many evaluations were made and why the search ended.  When
// at_theta is not null, it is set to whether the workspace's last
// evaluation was made at the returned theta.
FitOutcome lm_search(const double* grid, const double* weight,
                     const double* target, int n, double* theta, int m,
                     int power, bool add_constant, FitWorkspace& workspace,
                     const FitControl& control, bool* at_theta = nullptr);

}  // namespace talvo

#endif  // TALVO_ENGINE_PHASES_H_
