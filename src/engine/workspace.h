// The workspace of evaluations and of the search, internal to the engine:
// what one evaluation leaves for the next phase, for the search and for the
// caller, and the scratch the phases reuse.

#ifndef TALVO_ENGINE_WORKSPACE_H_
#define TALVO_ENGINE_WORKSPACE_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "meter.h"
#include "talvo.h"

namespace talvo {

// The buffers of a search over theta (objective.h), which depend only on the
// number of parameters m.  Every element is written before it is read.
struct SearchScratch {
  // Both searches.
  std::vector<double> step;         // m
  std::vector<double> trial_theta;  // m
  // The Marquardt search.
  std::vector<double> normal_matrix;  // m x m
  std::vector<double> damped_matrix;  // m x m
  std::vector<double> gradient;       // m
  std::vector<double> damping;        // m
  // The trust search.
  std::vector<double> r_factor;   // m x m, the Jacobian's triangle
  std::vector<double> qtr;        // m, Q^T r
  std::vector<double> scale;      // m, the trust region's scaling
  std::vector<double> triangle;   // m x m, the moving columns' triangle
  std::vector<double> augmented;  // m x m, that of [R; sqrt(lambda) D]
  std::vector<double> vectors;    // 8m, the step's working vectors
  std::vector<int> moving;        // m, the parameters the model moves with
  // The bounded search (besides the Marquardt search's buffers).
  std::vector<double> free_step;  // m, the step in the free parameters
  std::vector<int> free_index;    // m, the parameters free to move
};

// Every field an evaluation writes takes its new length and has every
// element written, so nothing of an earlier evaluation survives in it; a
// field the evaluation does not reach keeps its old content.  Storage is
// reused whenever the capacity suffices.  Matrices are column-major with n
// rows.
struct FitWorkspace {
  std::vector<double> basis;          // n x k, the terms' basis A(i, j)
  std::vector<double> shape;          // n, shape factor u (ones without it)
  std::vector<double> shape_pow;      // n, u to the power (ones without it)
  std::vector<double> rates;          // k, clamped rate of each term
  std::vector<double> design;         // n x p, weighted design D
  std::vector<double> coef;           // p, nonnegative coefficients of D
  std::vector<double> residual;       // n, D coef - target
  std::vector<double> jacobian;       // n x m, projected Jacobian
  std::vector<double> col_scale;      // p, column norms (1 where not > 0)
  std::vector<double> design_scaled;  // n x p, D with columns over col_scale
  std::vector<double> lapack_work;    // WORK of every QR call (lapack.h)
  std::vector<double> qr_factor;      // n x r, the columns with coef > 0 as
                                      // dgeqrf_ leaves them, then Q
  std::vector<double> qr_tau;         // r, Householder scalars
  // The shape parameter a of the last design built (0 without a shape
  // factor): a Jacobian formed after its evaluation needs it.
  double shape_parameter = 0.0;
  // Not storage: whom to ask whether the user wants the work stopped, and
  // how much work was done since it was last asked.  Polling changes no
  // result, so a workspace read as const may still count its work.
  mutable WorkMeter meter;

  // Working buffers of the phases and the search, kept here so that they
  // live as long as the workspace: a fit, or a batch of curves on one
  // workspace, allocates them once instead of at every evaluation, and
  // pays no page faults for them afterwards.  Buffers only grow.  Nothing in
  // them is a result, and what one call leaves in them is never read by the
  // next: every element is written before it is read.
  struct Scratch {
    // The coefficient phase.
    std::vector<double> nnls_qr;        // n x q, passive columns, factorised
    std::vector<double> nnls_tau;       // q
    std::vector<double> nnls_rhs;       // n, Q^T target
    std::vector<double> nnls_solution;  // q, passive subproblem solution
    std::vector<double> nnls_trial;     // p, trial coefficients
    std::vector<double> nnls_gradient;  // p
    std::vector<double> nnls_residual;  // n
    std::vector<double> nnls_values;    // p, coefficients or sums of a refresh
    std::vector<int> nnls_passive;      // q, passive indices, ascending
    std::vector<unsigned char> nnls_flags;    // p, passive or held
    std::vector<unsigned char> nnls_finite;   // p, column finiteness
    std::vector<const double*> columns;       // p, columns of the design
    std::vector<const double*> nnls_refresh;  // p, columns of a refresh
    // The Jacobian phase.
    std::vector<int> active_index;    // r
    std::vector<double> r_factor;     // r x r
    std::vector<double> d_design;     // n x k, derivative columns
    std::vector<double> zero_column;  // n, +0.0 throughout, never written
    std::vector<double> d_fit;        // n, D' coef, then u - Q t
    std::vector<double> d_fit_q;      // r
    std::vector<double> tri_rhs;      // r
    std::vector<double> tri_sol;      // r
    std::vector<double> term_coefs;   // p
    std::vector<const double*> term_columns;  // p
    std::vector<const double*> q_columns;     // r
    // The search's own buffers.
    SearchScratch search;
    // The normal equations of one curve.
    std::vector<double> row_sums;            // m + 1
    std::vector<const double*> row_columns;  // m + 1
    // The QR of one curve's Jacobian, for the trust search.
    std::vector<double> jacobian_qr;       // n x m
    std::vector<double> jacobian_tau;      // m
    std::vector<double> rotated_residual;  // n, Q^T r
    // The passive set of the last evaluation, from which the next one's
    // NNLS starts when warm-started.
    std::vector<unsigned char> warm_passive;  // p
    // The starts of a curve.
    std::vector<double> start_theta;  // m
    // The target less a fixed coefficient's column.
    std::vector<double> fixed_target;  // n
    // The relative offset of a fit that ended on the damping limit.
    std::vector<double> offset_qr;   // n x m, the Jacobian's moving columns
    std::vector<double> offset_tau;  // m
    std::vector<double> offset_rhs;  // n, the residual rotated by Q^T
  };
  Scratch scratch;
};

// The fields behind a caller's Workspace, for the engine and its tests.
FitWorkspace& fit_state(Workspace& ws);
const FitWorkspace& fit_state(const Workspace& ws);

// Number of elements of a buffer with `count` entries (every count of a
// ThetaLayout is >= 0).
inline std::size_t elements(std::int64_t count) {
  return static_cast<std::size_t>(count);
}

// Fresh memory costs page faults when first touched (several milliseconds
// a megabyte), so a buffer of hundreds of megabytes, grown or filled in one
// call, would hold off the interrupt poll for seconds.  grow() and fill()
// do the same as resize() and assign() a million elements at a time,
// counting each step on the meter.
constexpr std::size_t kGrowStep = std::size_t{1} << 20;

// v.resize(count, value), in steps.  A count no vector can hold throws
// std::length_error, as resize() does.
template <typename T>
void grow(std::vector<T>& v, std::size_t count, WorkMeter& meter,
          const T& value = T()) {
  if (count <= v.size()) {
    v.resize(count);
    return;
  }
  v.reserve(count);
  while (v.size() < count) {
    const std::size_t step =
        count - v.size() < kGrowStep ? count - v.size() : kGrowStep;
    v.resize(v.size() + step, value);
    meter.add(step);
  }
}

// v.assign(count, value), in steps.
inline void fill(std::vector<double>& v, std::size_t count, double value,
                 WorkMeter& meter) {
  const std::size_t keep = v.size() < count ? v.size() : count;
  for (std::size_t i = 0; i < keep; i += kGrowStep) {
    const std::size_t end = keep - i < kGrowStep ? keep : i + kGrowStep;
    std::fill(v.begin() + i, v.begin() + end, value);
    meter.add(end - i);
  }
  grow(v, count, meter, value);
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

// The same for a buffer of n rows or more, grown in counted steps.
template <typename T>
T* scratch_buffer(std::vector<T>& buffer, std::size_t count, WorkMeter& meter) {
  if (buffer.size() < count) grow(buffer, count, meter);
  return buffer.data();
}

}  // namespace talvo

#endif  // TALVO_ENGINE_WORKSPACE_H_
