// LAPACK as the engine calls it: one small function per operation.  Inside
// R, a LAPACK routine given an argument it rejects reports it through
// XERBLA, which raises an R error instead of returning INFO; so each
// function here makes the call only when LAPACK would accept every
// argument, and reports a rejected or failed call alike, by returning false.
// The prototypes and the argument checks are private to lapack.cpp.

#ifndef TALVO_ENGINE_LAPACK_H_
#define TALVO_ENGINE_LAPACK_H_

#include <cstdint>
#include <vector>

namespace talvo {

// Length of the LAPACK work array for m parameters: max(256, 64 (m + 1)).
// At least 64 elements per possible design column (p <= m + 1), so no QR
// call can fail on LWORK and none needs a workspace query.  -1 when the
// length does not fit in a 32-bit LWORK, which happens first for
// m = kMaxThetaLength + 1 (talvo.h).
constexpr std::int64_t lapack_work_length(std::int64_t m) {
  const std::int64_t length = 64 * (m + 1);
  const std::int64_t work = length > 256 ? length : 256;
  return work <= 2147483647 ? work : -1;
}

// Gives `work` exactly lapack_work_length(m) elements (none when that is
// -1, and then every QR call fails cleanly).  LAPACK may choose its
// blocking by LWORK, so a reused workspace must have the length a fresh one
// would: the results depend on it to the bit.
void size_lapack_work(std::vector<double>& work, int m);

// Householder QR of the rows x cols matrix a (leading dimension rows):
// dgeqrf_.  `work` is WORK, its length LWORK.
bool qr_factorize(int rows, int cols, double* a, double* tau,
                  std::vector<double>& work);

// c = Q^T c for one column c of `rows` values, Q being the product of the
// first `reflectors` reflectors that qr_factorize left in a and tau:
// dormqr_ with SIDE = 'L', TRANS = 'T'.  Fails when reflectors > rows.
bool qr_apply_transpose(int rows, int reflectors, const double* a,
                        const double* tau, double* c,
                        std::vector<double>& work);

// The first cols columns of Q, formed in place of the factorisation of a
// rows x cols matrix: dorgqr_ with K = cols.  Fails when cols > rows.
bool qr_form_q(int rows, int cols, double* a, const double* tau,
               std::vector<double>& work);

// Solves a x = b for a symmetric positive definite n x n matrix a (upper
// triangle read, overwritten by its Cholesky factor) and one right-hand
// side b (overwritten by x): dposv_ with UPLO = 'U'.  False when a is not
// positive definite.
bool cholesky_solve(int n, double* a, double* b);

}  // namespace talvo

#endif  // TALVO_ENGINE_LAPACK_H_
