// Talvo fitting engine: a nonnegative combination of rational terms fitted by
// variable projection.  For a trial theta, the design matrix is built, the
// linear coefficients come from a nonnegative least-squares solve, and the
// residual and its projected (Golub-Pereyra) Jacobian are left in a
// workspace that a Levenberg-Marquardt driver reads.
//
// This header and the engine sources include no R header, so the engine
// builds on its own for the C++ tests, the benchmarks and the fuzzer.

#ifndef TALVO_ENGINE_TALVO_H_
#define TALVO_ENGINE_TALVO_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace talvo {

// Every field is refilled at its new length before it is computed into, so
// nothing of an earlier evaluation survives in a field that an evaluation
// writes; a field the evaluation does not reach keeps its old content.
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
  std::vector<double> active_design;  // n x r, columns with coef > 0
  std::vector<double> qr_factor;      // n x r, as dgeqrf_ leaves it
  std::vector<double> qr_tau;         // r, Householder scalars
  std::vector<double> q_matrix;       // n x r, explicit orthonormal factor
};

// The decoded control vector.  A limit that was NaN, infinite or outside
// the 32-bit range arrives as the most negative 32-bit integer.
struct FitControl {
  double ftol;
  double xtol;
  std::int32_t max_evals;
  std::int32_t max_iter;
};

// Evaluates the model at theta and leaves every result in `workspace`.
// grid, weight and target hold n values, theta holds m.  With power >= 1,
// theta[0] is the logit of the shape parameter and theta[j + 1] the log-rate
// of term j; otherwise theta[j] is the log-rate of term j.  Throws only
// std::bad_alloc or std::length_error (m = 0 with power >= 1 gives a
// negative number of terms, which no vector can hold).
void evaluate_fit(const double* grid, const double* weight,
                  const double* target, int n, const double* theta, int m,
                  int power, bool add_constant, bool need_jacobian,
                  FitWorkspace& workspace);

// Levenberg-Marquardt search on the projected problem.  On entry the
// workspace holds the evaluation at theta made with the Jacobian; on return
// theta holds the last accepted parameters.  The workspace may then hold a
// rejected trial, so the caller evaluates once more at theta.
void lm_search(const double* grid, const double* weight, const double* target,
               int n, double* theta, int m, int power, bool add_constant,
               FitWorkspace& workspace, const FitControl& control);

// Length of the LAPACK work array for m parameters: max(256, 64 (m + 1)).
// At least 64 elements per possible design column, so no QR call can fail on
// LWORK and none needs a workspace query.  Returns -1 when the length does
// not fit in a 32-bit LWORK.
std::int64_t lapack_work_length(std::int64_t m);

// ---- The phases of evaluate_fit, one source file each. ----

// Number of elements of a buffer with `count` entries.  A negative count
// (only m = 0 with power >= 1 produces one) becomes a length no vector can
// hold, so the vector raises std::length_error instead of wrapping around.
inline std::size_t elements(std::int64_t count) {
  return static_cast<std::size_t>(count);
}

// design.cpp: rates, basis, shape factor, design, column scaling.  Returns
// the shape parameter a (0 when power <= 0).
double build_design(const double* grid, const double* weight, int n,
                    const double* theta, int power, bool add_constant, int k,
                    int p, FitWorkspace& ws);

// nnls.cpp: nonnegative coefficients of design_scaled against target, left
// in ws.coef in the units of the unscaled design.
void nnls_solve(const double* target, int n, int p, FitWorkspace& ws);

// jacobian.cpp: residual = design coef - target.
void form_residual(const double* target, int n, int p, FitWorkspace& ws);

// jacobian.cpp: the variable-projection Jacobian of the residual.
void projected_jacobian(const double* weight, int n, int m, int power, int k,
                        int p, double a, FitWorkspace& ws);

// Sum of squared entries, from +0.0 in index order.
double sum_of_squares(const std::vector<double>& v);

// Kernels over columns of n-row matrices (jacobian.cpp).  Each sum keeps
// its own order (from +0.0 over the rows, or over the columns, ascending);
// several columns share one pass over the rows.
// out[c] = sum over i of cols[c][i] * v[i], for c < count.
void column_dots(const double* const* cols, int count, const double* v,
                 std::size_t rows, double* out);
// acc[i] = acc[i] + cols[c][i] * coefs[c], for c = 0 .. count - 1 in turn.
void accumulate_columns(const double* const* cols, const double* coefs,
                        int count, std::size_t rows, double* acc);

// A LAPACK routine given an argument it rejects reports it through XERBLA,
// and inside R that raises an R error instead of returning INFO.  These
// predicates repeat LAPACK's own argument checks, so that a call LAPACK would
// reject is never made and is handled as a failed call instead.
inline bool geqrf_accepts(int m, int n, int lda, int lwork) {
  return m >= 0 && n >= 0 && lda >= (m > 1 ? m : 1) &&
         lwork >= (n > 1 ? n : 1);
}
// SIDE = 'L', TRANS = 'T', N = 1.
inline bool ormqr_left_accepts(int m, int k, int lda, int ldc, int lwork) {
  return m >= 0 && k >= 0 && k <= m && lda >= (m > 1 ? m : 1) &&
         ldc >= (m > 1 ? m : 1) && lwork >= 1;
}
inline bool orgqr_accepts(int m, int n, int k, int lda, int lwork) {
  return m >= 0 && n >= 0 && n <= m && k >= 0 && k <= n &&
         lda >= (m > 1 ? m : 1) && lwork >= (n > 1 ? n : 1);
}
// NRHS = 1.
inline bool posv_accepts(int n, int lda, int ldb) {
  return n >= 0 && lda >= (n > 1 ? n : 1) && ldb >= (n > 1 ? n : 1);
}

// LWORK of every QR call: the length of lapack_work, or -1 when that length
// does not fit in a 32-bit integer (which every routine then rejects).
inline int lapack_lwork(const FitWorkspace& ws) {
  return ws.lapack_work.size() <= 2147483647u
             ? static_cast<int>(ws.lapack_work.size())
             : -1;
}

}  // namespace talvo

// LAPACK, in its own calling convention: every argument by address, the
// hidden length of each character argument by value at the end.
extern "C" {
void dgeqrf_(const int* m, const int* n, double* a, const int* lda,
             double* tau, double* work, const int* lwork, int* info);
void dormqr_(const char* side, const char* trans, const int* m, const int* n,
             const int* k, const double* a, const int* lda, const double* tau,
             double* c, const int* ldc, double* work, const int* lwork,
             int* info, std::size_t side_len, std::size_t trans_len);
void dorgqr_(const int* m, const int* n, const int* k, double* a,
             const int* lda, const double* tau, double* work,
             const int* lwork, int* info);
void dposv_(const char* uplo, const int* n, const int* nrhs, double* a,
            const int* lda, double* b, const int* ldb, int* info,
            std::size_t uplo_len);
}

#endif  // TALVO_ENGINE_TALVO_H_
