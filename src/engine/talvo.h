// Talvo fitting engine: a nonnegative combination of rational terms fitted by
// variable projection.  For a trial theta, the design matrix is built, the
// linear coefficients come from a nonnegative least-squares solve, and the
// residual and its projected (Golub-Pereyra) Jacobian are left in a
// workspace that a Levenberg-Marquardt search reads.
//
// This is the engine's public header: the whole-fit routine and its records,
// one evaluation, the model's values on any grid, and the memory a fit
// needs.  The phases and kernels behind them are in phases.h and kernels.h,
// LAPACK's prototypes in lapack.h.  No engine file includes an R header, so
// the engine builds on its own for the C++ tests, the benchmarks and the
// fuzzer.

#ifndef TALVO_ENGINE_TALVO_H_
#define TALVO_ENGINE_TALVO_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace talvo {

// Where each parameter sits in theta.  With a shape factor (power >= 1)
// theta[0] is the logit of the shape parameter and the log-rates follow;
// otherwise theta holds only the log-rates.  Every part of the engine that
// needs to know asks here.
struct ThetaLayout {
  int shape_index;  // index of the shape logit, -1 without a shape factor
  int first_rate;   // index of the first log-rate
  int k;            // rational terms (negative when m = 0 with power >= 1)
  int p;            // design columns: the terms, then the constant column
};

// Index of the shape logit in theta, -1 when there is no shape factor.
inline int shape_logit_index(int power) { return power >= 1 ? 0 : -1; }

inline ThetaLayout theta_layout(int m, int power, bool add_constant) {
  ThetaLayout t;
  t.shape_index = shape_logit_index(power);
  t.first_rate = t.shape_index + 1;
  t.k = m - t.first_rate;
  t.p = add_constant ? t.k + 1 : t.k;
  return t;
}

// Asked now and then during long work; returning true ends the fit with
// StopReason::kInterrupted.  The engine never calls it from a state it could
// not leave cleanly: the answer is turned into an exception that unwinds
// only engine frames, releasing every buffer.
struct InterruptPoll {
  bool (*pending)(void* context);
  void* context;
};

// Every field an evaluation writes takes its new length and has every
// element written, so nothing of an earlier evaluation survives in it; a
// field the evaluation does not reach keeps its old content.
// Storage is reused whenever the capacity suffices.  Matrices are
// column-major with n rows.
struct FitWorkspace {
  std::vector<double> basis;          // n x k, rational basis A(i, j)
  std::vector<double> shape;          // n, shape factor u (ones without it)
  std::vector<double> shape_pow;      // n, u to the power (ones without it)
  std::vector<double> rates;          // k, clamped rate of each term
  std::vector<double> design;         // n x p, weighted design D
  std::vector<double> coef;           // p, nonnegative coefficients of D
  std::vector<double> residual;       // n, D coef - target
  std::vector<double> jacobian;       // n x m, projected Jacobian
  std::vector<double> col_scale;      // p, column norms (1 where not > 0)
  std::vector<double> design_scaled;  // n x p, D with columns over col_scale
  std::vector<double> lapack_work;    // WORK of every QR call; sized once
  std::vector<double> active_design;  // not filled: the active columns go
                                      // straight into qr_factor
  std::vector<double> qr_factor;      // n x r, the columns with coef > 0 as
                                      // dgeqrf_ leaves them, then Q
  std::vector<double> qr_tau;         // r, Householder scalars
  std::vector<double> q_matrix;       // not filled: Q is formed in qr_factor
  // Not storage: who to ask whether the user wants the work stopped.  Null
  // means never.
  const InterruptPoll* interrupt = nullptr;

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
    // The shape parameter a of the last design built, for a Jacobian formed
    // after its evaluation (0 without a shape factor).
    double shape_parameter = 0.0;
    // The search.
    std::vector<double> normal_matrix;       // m x m
    std::vector<double> damped_matrix;       // m x m
    std::vector<double> gradient;            // m
    std::vector<double> damping;             // m
    std::vector<double> step;                // m
    std::vector<double> trial_theta;         // m
    std::vector<double> row_sums;            // m + 1
    std::vector<const double*> row_columns;  // m + 1
  };
  Scratch scratch;
};

// The decoded control vector.  A limit that was NaN, infinite or outside
// the 32-bit range arrives as the most negative 32-bit integer.
struct FitControl {
  double ftol;
  double xtol;
  std::int32_t max_evals;
  std::int32_t max_iter;
};

// Why a search ended.  The numbers are part of the interface (the R side
// and the batch results store them).
enum class StopReason : int {
  kFtol = 1,             // relative decrease of the cost within ftol
  kXtol = 2,             // step within xtol relative to theta
  kMaxEvals = 3,         // evaluation limit reached
  kMaxIter = 4,          // iteration limit reached
  kDamping = 5,          // damping limit: no step lowers the cost any more
  kNothingToSearch = 6,  // no parameters, or a limit below 1
  kInterrupted = 7,      // the user asked to stop
};

// A short code and a sentence for each reason, for people reading results.
const char* stop_code(StopReason reason);
const char* stop_message(StopReason reason);

// How a search went: accepted steps, evaluations (the first one, made before
// the search, counts; the final one does not) and why it ended.
struct FitOutcome {
  std::int64_t iterations;
  std::int64_t evaluations;
  StopReason reason;
};

// Evaluates the model at theta and leaves every result in `workspace`.
// grid, weight and target hold n values, theta holds m (see ThetaLayout).
// Throws std::bad_alloc or std::length_error (m = 0 with power >= 1 gives a
// negative number of terms, which no vector can hold), and Interrupted when
// the workspace's poll says so.
void evaluate_fit(const double* grid, const double* weight,
                  const double* target, int n, const double* theta, int m,
                  int power, bool add_constant, bool need_jacobian,
                  FitWorkspace& workspace);

// Thrown by the engine when the interrupt poll answers yes; fit_curve
// catches it.  Deliberately not a std::exception, so a handler for real
// failures does not swallow it.
struct Interrupted {};

// The whole fit: a first evaluation with the Jacobian at theta, the
// Levenberg-Marquardt search, and a final evaluation without the Jacobian
// at the returned theta when the search left a rejected trial in the
// workspace.  theta holds the starting values on entry and the fitted
// values on return.  Afterwards ws.coef and ws.residual belong to theta
// (ws.jacobian, scratch of the search, need not),
// except after an interrupt, when theta is the last accepted point and the
// workspace must not be read.  The workspace may come from earlier fits;
// its lapack_work is sized here when too short.  Throws only what
// evaluate_fit throws apart from Interrupted.
FitOutcome fit_curve(const double* grid, const double* weight,
                     const double* target, int n, double* theta, int m,
                     int power, bool add_constant, const FitControl& control,
                     FitWorkspace& ws);

// Half the residual sum of squares of the workspace's last evaluation
// (0 without points): the "cost" of a fit.
double fit_cost(const FitWorkspace& ws);

// D coef of the workspace's last evaluation, into out[0 .. n-1]: the very
// doubles from which that evaluation's residual was formed.
void fitted_values(const FitWorkspace& ws, int n, double* out);

// The model at theta and coef on any grid, without solving anything:
// fitted = D coef (as fitted_values forms it), terms = column j of D times
// coef[j] (n x p), design = D (n x p), and, when d_theta is not null, column
// l of d_theta = the derivative of D coef with respect to theta[l] at fixed
// coef (n x m; the clamp on a log-rate is not differentiated).  Any output
// may be null.  Throws like evaluate_fit.
void model_values(const double* grid, const double* weight, int n,
                  const double* theta, int m, int power, bool add_constant,
                  const double* coef, double* fitted, double* terms,
                  double* design, double* d_theta,
                  const InterruptPoll* interrupt);

// Length of the LAPACK work array for m parameters: max(256, 64 (m + 1)).
// At least 64 elements per possible design column, so no QR call can fail on
// LWORK and none needs a workspace query.  Returns -1 when the length does
// not fit in a 32-bit LWORK.
std::int64_t lapack_work_length(std::int64_t m);

// Bytes a fit of n points and m parameters holds at its peak, counting every
// buffer of n or m x m size and the LAPACK work array.  A double, so no size
// overflows.
double fit_peak_bytes(double n, double m, double p);

}  // namespace talvo

#endif  // TALVO_ENGINE_TALVO_H_
