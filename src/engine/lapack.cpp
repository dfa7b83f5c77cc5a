// The LAPACK calls of the engine, each beside the checks that repeat
// LAPACK's own argument tests, so that no call is ever made that LAPACK
// would reject.

#include "lapack.h"

#include <cstddef>

#include "talvo.h"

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

namespace talvo {

namespace {

int at_least_one(int v) { return v > 1 ? v : 1; }

// LWORK: the length of the work array, or -1 when that length does not fit
// in a 32-bit integer (which every routine then rejects).
int lwork_of(const std::vector<double>& work) {
  return work.size() <= 2147483647u ? static_cast<int>(work.size()) : -1;
}

}  // namespace

static_assert(lapack_work_length(kMaxThetaLength) > 0 &&
                  lapack_work_length(kMaxThetaLength + std::int64_t{1}) < 0,
              "kMaxThetaLength is the longest theta whose work array LAPACK "
              "takes");

void size_lapack_work(std::vector<double>& work, int m) {
  const std::int64_t length = lapack_work_length(m);
  const std::size_t size = length > 0 ? static_cast<std::size_t>(length) : 0;
  if (work.size() != size) work.assign(size, 0.0);
}

bool qr_factorize(int rows, int cols, double* a, double* tau,
                  std::vector<double>& work) {
  const int lwork = lwork_of(work);
  const int lda = rows;
  if (!(rows >= 0 && cols >= 0 && lda >= at_least_one(rows) &&
        lwork >= at_least_one(cols))) {
    return false;
  }
  int info = 0;
  dgeqrf_(&rows, &cols, a, &lda, tau, work.data(), &lwork, &info);
  return info == 0;
}

bool qr_apply_transpose(int rows, int reflectors, const double* a,
                        const double* tau, double* c,
                        std::vector<double>& work) {
  const int lwork = lwork_of(work);
  const int lda = rows;
  const int ldc = rows;
  if (!(rows >= 0 && reflectors >= 0 && reflectors <= rows &&
        lda >= at_least_one(rows) && ldc >= at_least_one(rows) && lwork >= 1)) {
    return false;
  }
  const int one = 1;
  int info = 0;
  dormqr_("L", "T", &rows, &one, &reflectors, a, &lda, tau, c, &ldc,
          work.data(), &lwork, &info, 1, 1);
  return info == 0;
}

bool qr_form_q(int rows, int cols, double* a, const double* tau,
               std::vector<double>& work) {
  const int lwork = lwork_of(work);
  const int lda = rows;
  const int reflectors = cols;
  if (!(rows >= 0 && cols >= 0 && cols <= rows && reflectors >= 0 &&
        reflectors <= cols && lda >= at_least_one(rows) &&
        lwork >= at_least_one(cols))) {
    return false;
  }
  int info = 0;
  dorgqr_(&rows, &cols, &reflectors, a, &lda, tau, work.data(), &lwork, &info);
  return info == 0;
}

bool cholesky_solve(int n, double* a, double* b) {
  // The empty system (n = 0) has leading dimensions 0, which LAPACK
  // rejects.
  const int lda = n;
  const int ldb = n;
  if (!(n >= 0 && lda >= at_least_one(n) && ldb >= at_least_one(n))) {
    return false;
  }
  const int one = 1;
  int info = 0;
  dposv_("U", &n, &one, a, &lda, b, &ldb, &info, 1);
  return info == 0;
}

}  // namespace talvo
