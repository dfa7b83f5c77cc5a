// What the engine's work holds at its peak, for the memory guard that runs
// before any large allocation.

#include "phases.h"

namespace talvo {

double fit_peak_bytes(double n, double m, double p, SearchKind search) {
  // Buffers of n rows, all kept in the workspace for the whole fit: the
  // basis and the derivative columns (k <= p columns each), the design,
  // its scaled copy, the coefficient solver's factor of the passive
  // columns and the Jacobian phase's factor of the active ones (p each),
  // the Jacobian (m), and seven vectors of n (residual, shape factor and
  // its power, the solver's residual and right-hand side, D' coef, the
  // zero column); the offset test's factor of the Jacobian (m), its
  // right-hand side and its scratch (the test that tells a search stuck
  // from one at its minimum); the two m x m matrices of the normal
  // equations; the LAPACK work array.
  const double columns = 6.0 * p + m + 7.0 + (m + 2.0);
  const double lwork = 64.0 * (m + 1.0) > 256.0 ? 64.0 * (m + 1.0) : 256.0;
  // The trust search adds its QR of the Jacobian and Q^T r (m + 1 vectors
  // of n), and m x m triangles and vectors of m.
  const double trust = search == SearchKind::kTrust
                           ? n * (m + 1.0) + 4.0 * m * m + 12.0 * m
                           : 0.0;
  return 8.0 * (n * columns + 2.0 * m * m + lwork + trust);
}

double model_peak_bytes(double n, double m, double p, bool d_theta) {
  // The design phase's fields (basis, design and its scaled copy: k <= p
  // columns each; the shape factor and its power), and the outputs (the
  // fitted values, the terms and the design), with the derivative columns
  // and their scratch when asked for.
  const double columns =
      3.0 * p + 2.0 + 1.0 + 2.0 * p + (d_theta ? p + m : 0.0);
  return 8.0 * n * columns;
}

double start_records_bytes(double count) {
  return count * static_cast<double>(sizeof(FitResult));
}

}  // namespace talvo
