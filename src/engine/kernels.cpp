// The column kernels: dot products, accumulation and projection over a
// block of columns at a time.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "kernels.h"

namespace talvo {

namespace {

// Columns are taken four at a time here: every sum still starts at +0.0
// and runs over the rows (or the columns) in ascending order, but four
// independent sums share one pass over the data, so the rows are loaded
// once per block rather than once per column, and additions that do not
// depend on each other can overlap.

// out[c] = sum over i of cols[c][i] * v[i], for the B columns of a block.
template <int B>
void dot_block(const double* const* cols, const double* v, std::size_t rows,
               double* out) {
  double sum[B];
  for (int c = 0; c < B; ++c) sum[c] = 0.0;
  const double* col[B];
  for (int c = 0; c < B; ++c) col[c] = cols[c];
  for (std::size_t i = 0; i < rows; ++i) {
#pragma GCC unroll 4
    for (int c = 0; c < B; ++c) sum[c] = sum[c] + col[c][i] * v[i];
  }
  for (int c = 0; c < B; ++c) out[c] = sum[c];
}

// first[i] -= t[c] Q_c[i] and second[i] += Q_c[i] w[c] for the B columns of
// a block, in ascending c for every row.
template <int B>
void project_block(const double* const* qcols, const double* t, const double* w,
                   std::size_t rows, double* first, double* second) {
  const double* col[B];
  double tc[B], wc[B];
  for (int c = 0; c < B; ++c) {
    col[c] = qcols[c];
    tc[c] = t[c];
    wc[c] = w[c];
  }
  for (std::size_t i = 0; i < rows; ++i) {
    double a = first[i];
    double b = second[i];
#pragma GCC unroll 4
    for (int c = 0; c < B; ++c) {
      a = a - tc[c] * col[c][i];
      b = b + col[c][i] * wc[c];
    }
    first[i] = a;
    second[i] = b;
  }
}

// acc[i] += cols[c][i] * coefs[c] for the B columns of a block, in
// ascending c for every row; with kFromZero, acc[i] is taken as +0.0
// instead of being read.
template <int B, bool kFromZero = false>
void accumulate_block(const double* const* cols, const double* coefs,
                      std::size_t rows, double* acc) {
  const double* col[B];
  double coef[B];
  for (int c = 0; c < B; ++c) {
    col[c] = cols[c];
    coef[c] = coefs[c];
  }
  for (std::size_t i = 0; i < rows; ++i) {
    double a = kFromZero ? 0.0 : acc[i];
#pragma GCC unroll 4
    for (int c = 0; c < B; ++c) a = a + col[c][i] * coef[c];
    acc[i] = a;
  }
}

}  // namespace

namespace {

// The work of a block of `columns` columns of `rows` rows.
void count_block(WorkMeter* meter, int columns, std::size_t rows) {
  if (meter != nullptr) meter->add(static_cast<std::uint64_t>(columns) * rows);
}

}  // namespace

// project_block over all `count` columns, four at a time.
void project_columns(const double* const* qcols, const double* t,
                     const double* w, int count, std::size_t rows,
                     double* first, double* second, WorkMeter* meter) {
  int c = 0;
  for (; c + 4 <= count; c += 4) {
    project_block<4>(qcols + c, t + c, w + c, rows, first, second);
    count_block(meter, 4, rows);
  }
  switch (count - c) {
    case 3:
      project_block<3>(qcols + c, t + c, w + c, rows, first, second);
      break;
    case 2:
      project_block<2>(qcols + c, t + c, w + c, rows, first, second);
      break;
    case 1:
      project_block<1>(qcols + c, t + c, w + c, rows, first, second);
      break;
    default: break;
  }
  count_block(meter, count - c, rows);
}

void column_dots(const double* const* cols, int count, const double* v,
                 std::size_t rows, double* out, WorkMeter* meter) {
  int c = 0;
  for (; c + 4 <= count; c += 4) {
    dot_block<4>(cols + c, v, rows, out + c);
    count_block(meter, 4, rows);
  }
  switch (count - c) {
    case 3: dot_block<3>(cols + c, v, rows, out + c); break;
    case 2: dot_block<2>(cols + c, v, rows, out + c); break;
    case 1: dot_block<1>(cols + c, v, rows, out + c); break;
    default: break;
  }
  count_block(meter, count - c, rows);
}

void accumulate_columns(const double* const* cols, const double* coefs,
                        int count, std::size_t rows, double* acc,
                        WorkMeter* meter) {
  int c = 0;
  for (; c + 4 <= count; c += 4) {
    accumulate_block<4>(cols + c, coefs + c, rows, acc);
    count_block(meter, 4, rows);
  }
  switch (count - c) {
    case 3: accumulate_block<3>(cols + c, coefs + c, rows, acc); break;
    case 2: accumulate_block<2>(cols + c, coefs + c, rows, acc); break;
    case 1: accumulate_block<1>(cols + c, coefs + c, rows, acc); break;
    default: break;
  }
  count_block(meter, count - c, rows);
}

void sum_columns(const double* const* cols, const double* coefs, int count,
                 std::size_t rows, double* out, WorkMeter* meter) {
  // The first block starts every row's sum at +0.0 (0.0 + x is not always
  // x: it turns -0.0 into +0.0, as clearing and accumulating does); the
  // rest accumulate as usual.
  switch (count < 4 ? count : 4) {
    case 4: accumulate_block<4, true>(cols, coefs, rows, out); break;
    case 3: accumulate_block<3, true>(cols, coefs, rows, out); break;
    case 2: accumulate_block<2, true>(cols, coefs, rows, out); break;
    case 1: accumulate_block<1, true>(cols, coefs, rows, out); break;
    default:
      for (std::size_t i = 0; i < rows; ++i) out[i] = 0.0;
      count_block(meter, 1, rows);
      return;
  }
  count_block(meter, count < 4 ? count : 4, rows);
  if (count > 4) {
    accumulate_columns(cols + 4, coefs + 4, count - 4, rows, out, meter);
  }
}

double sum_of_squares(const std::vector<double>& v) {
  double s = 0.0;
  for (double x : v) s = s + x * x;
  return s;
}

}  // namespace talvo
