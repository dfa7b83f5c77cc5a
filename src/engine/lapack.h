// LAPACK as the engine calls it: the prototypes, and predicates that repeat
// LAPACK's own argument checks.  A LAPACK routine given an argument it
// rejects reports it through XERBLA, and inside R that raises an R error
// instead of returning INFO; so a call LAPACK would reject is never made and
// is handled as a failed call instead.

#ifndef TALVO_ENGINE_LAPACK_H_
#define TALVO_ENGINE_LAPACK_H_

#include <cstddef>

#include "talvo.h"

namespace talvo {

inline bool geqrf_accepts(int m, int n, int lda, int lwork) {
  return m >= 0 && n >= 0 && lda >= (m > 1 ? m : 1) && lwork >= (n > 1 ? n : 1);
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
void dgeqrf_(const int* m, const int* n, double* a, const int* lda, double* tau,
             double* work, const int* lwork, int* info);
void dormqr_(const char* side, const char* trans, const int* m, const int* n,
             const int* k, const double* a, const int* lda, const double* tau,
             double* c, const int* ldc, double* work, const int* lwork,
             int* info, std::size_t side_len, std::size_t trans_len);
void dorgqr_(const int* m, const int* n, const int* k, double* a,
             const int* lda, const double* tau, double* work, const int* lwork,
             int* info);
void dposv_(const char* uplo, const int* n, const int* nrhs, double* a,
            const int* lda, double* b, const int* ldb, int* info,
            std::size_t uplo_len);
}

#endif  // TALVO_ENGINE_LAPACK_H_
