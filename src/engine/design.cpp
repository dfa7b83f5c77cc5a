// The design phase: theta becomes the rates of the terms and, with a
// positive power, the shape parameter; the weighted design matrix and its
// column-normalised copy (on which the coefficients are solved) follow.
// The terms' columns and their derivatives are the term family's
// (terms.h); the weights, the shape factor and the constant column are the
// model's, the same for every family.
//
// Every product is formed in the order written in the comments; with
// contraction off, each operation is rounded on its own, so results are
// reproducible to the bit.

#include <cmath>
#include <cstdint>
#include <cstring>

#include "phases.h"

namespace talvo {

namespace {

bool same_bits(double x, double y) {
  return std::memcmp(&x, &y, sizeof x) == 0;
}

}  // namespace

// The products x -> x u form a deterministic sequence of doubles, so once
// an element repeats the one two places before it (a fixed point such as
// 0, 1, an infinity or NaN, or a sign that alternates with the magnitude
// fixed), every later element is known; the remaining products are then
// skipped.  This keeps a huge power from costing billions of products per
// point while giving the very same double.  A sequence that takes long to
// settle (u just below 1 in magnitude) still runs up to `power` products,
// each counted on the meter, so the poll is asked every million or so
// products however they fall on the points.
double power_by_products(double u, std::int32_t power, WorkMeter* meter) {
  double current = u;   // u^done
  double before = 0.0;  // u^(done - 1)
  std::int64_t done = 1;
  while (done < power) {
    const double next = current * u;
    ++done;
    if (done >= 3 && same_bits(next, before)) {
      // u^done equals u^(done - 2): from here the values alternate between
      // `next` (same parity as done) and `current`.
      return ((power - done) % 2 == 0) ? next : current;
    }
    before = current;
    current = next;
    if (meter != nullptr) meter->add(1);
  }
  return current;
}

void build_design(const Problem& pb, const double* theta, FitWorkspace& ws) {
  const double* grid = pb.grid;
  const double* weight = pb.weight;
  const int n = pb.n;
  const int power = pb.power;
  const int k = pb.layout.k;
  const int p = pb.layout.p;
  const std::size_t rows = elements(n);
  const TermFamily& family = pb.family;

  ws.rates.assign(elements(k), 0.0);
  for (int j = 0; j < k; ++j) {
    ws.rates[j] = family.rate(theta[pb.layout.first_rate + j]);
  }

  // A(i, j): term j at x_i.
  // Fields whose every element is written below are only sized (resize
  // keeps the storage and fills nothing when the length is unchanged).
  grow(ws.basis, rows * elements(k), ws.meter);
  for (int j = 0; j < k; ++j) {
    family.column(ws.rates[j], grid, rows, ws.basis.data() + rows * j);
    ws.meter.add(rows);
  }

  double a = 0.0;
  if (pb.layout.shape_index < 0) {
    fill(ws.shape, rows, 1.0, ws.meter);
    fill(ws.shape_pow, rows, 1.0, ws.meter);
  } else {
    grow(ws.shape, rows, ws.meter);
    grow(ws.shape_pow, rows, ws.meter);
    // The shape logit is not clamped; it is computed even without points, since
    // the Jacobian phase needs a.  u = x / ((x (a - 1)) + 1), the rational
    // term at rate a.
    a = 1.0 / (std::exp(-theta[pb.layout.shape_index]) + 1.0);
    rational_terms().column(a, grid, rows, ws.shape.data());
    for (std::size_t i = 0; i < rows; ++i) {
      ws.shape_pow[i] = power_by_products(ws.shape[i], power, &ws.meter);
    }
    ws.meter.add(rows);
  }
  ws.shape_parameter = a;

  // D(i, j) = (A(i, j) w_i) shape_pow_i; the shape factor multiplies the
  // terms' columns only, never the constant column.
  grow(ws.design, rows * elements(p), ws.meter);
  for (int j = 0; j < k; ++j) {
    const double* acol = ws.basis.data() + rows * j;
    double* dcol = ws.design.data() + rows * j;
    if (pb.layout.shape_index >= 0) {
      for (std::size_t i = 0; i < rows; ++i) {
        dcol[i] = (acol[i] * weight[i]) * ws.shape_pow[i];
      }
    } else {
      for (std::size_t i = 0; i < rows; ++i) dcol[i] = acol[i] * weight[i];
    }
    ws.meter.add(rows);
  }
  if (pb.add_constant) {
    double* dcol = ws.design.data() + rows * k;
    for (std::size_t i = 0; i < rows; ++i) dcol[i] = weight[i];
  }

  // Column norms.  A norm that is not > 0 (zero or NaN) is replaced by 1;
  // an infinite norm is kept.  The division is done even by 1, so that the
  // scaled column is exactly what a division gives (NaN stays NaN).
  ws.col_scale.assign(elements(p), 1.0);
  grow(ws.design_scaled, rows * elements(p), ws.meter);
  if (n == 0) return;
  for (int j = 0; j < p; ++j) {
    const double* dcol = ws.design.data() + rows * j;
    double sum = 0.0;
    for (std::size_t i = 0; i < rows; ++i) sum = sum + dcol[i] * dcol[i];
    const double norm = std::sqrt(sum);
    if (norm > 0.0) ws.col_scale[j] = norm;
    const double scale = ws.col_scale[j];
    double* scol = ws.design_scaled.data() + rows * j;
    for (std::size_t i = 0; i < rows; ++i) scol[i] = dcol[i] / scale;
    ws.meter.add(2 * rows);
  }
}

ColumnRange design_derivative(const Problem& pb, int l, const FitWorkspace& ws,
                              double* d_design) {
  const double* weight = pb.weight;
  const int k = pb.layout.k;
  const double a = ws.shape_parameter;
  const std::size_t rows = elements(pb.n);
  const int shape_index = pb.layout.shape_index;
  const double* A = ws.basis.data();
  const double* U = ws.shape.data();
  const double* P = ws.shape_pow.data();
  if (l == shape_index) {
    // d shape_pow / d theta[0] = -power a (1 - a) u shape_pow.
    const double g = (static_cast<double>(pb.power) * a) * (1.0 - a);
    for (int j = 0; j < k; ++j) {
      const double* acol = A + rows * j;
      double* dcol = d_design + rows * j;
      for (std::size_t i = 0; i < rows; ++i) {
        dcol[i] = ((((-P[i]) * U[i]) * g) * acol[i]) * weight[i];
      }
    }
    return ColumnRange{0, k};
  }
  // ((d A / d theta[l]) P) w: the family's derivative of the term times
  // the column's factors, the powered shape factor only with one.
  const int j = l - pb.layout.first_rate;
  pb.family.derivative(ws.rates[j], pb.grid, A + rows * j,
                       shape_index >= 0 ? P : nullptr, weight, rows,
                       d_design + rows * j);
  return ColumnRange{j, j + 1};
}

}  // namespace talvo
