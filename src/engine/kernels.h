// Kernels over columns of n-row matrices, shared by the coefficient, the
// residual and the Jacobian phases and by the search.  Each sum keeps its
// own order (from +0.0 over the rows, or over the columns, ascending);
// several columns share one pass over the rows, so the rows are loaded once
// per block rather than once per column.

#ifndef TALVO_ENGINE_KERNELS_H_
#define TALVO_ENGINE_KERNELS_H_

#include <cstddef>
#include <vector>

#include "meter.h"

namespace talvo {

// Every kernel counts its work on `meter` (when not null) after each block
// of columns, so that a long call can be interrupted between blocks.

// out[c] = sum over i of cols[c][i] * v[i], for c < count.
void column_dots(const double* const* cols, int count, const double* v,
                 std::size_t rows, double* out, WorkMeter* meter = nullptr);

// acc[i] = acc[i] + cols[c][i] * coefs[c], for c = 0 .. count - 1 in turn.
void accumulate_columns(const double* const* cols, const double* coefs,
                        int count, std::size_t rows, double* acc,
                        WorkMeter* meter = nullptr);

// out[i] = +0.0 + cols[0][i] * coefs[0] + ... in that order: the same
// doubles as clearing out and accumulate_columns, without the clearing
// pass.
void sum_columns(const double* const* cols, const double* coefs, int count,
                 std::size_t rows, double* out, WorkMeter* meter = nullptr);

// first[i] = first[i] - t[c] * qcols[c][i] and
// second[i] = second[i] + qcols[c][i] * w[c], for c = 0 .. count - 1 in turn.
void project_columns(const double* const* qcols, const double* t,
                     const double* w, int count, std::size_t rows,
                     double* first, double* second, WorkMeter* meter = nullptr);

// Sum of squared entries, from +0.0 in index order.
double sum_of_squares(const std::vector<double>& v);

}  // namespace talvo

#endif  // TALVO_ENGINE_KERNELS_H_
