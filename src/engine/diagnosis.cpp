// What a finished fit says about itself, from the evaluation at its theta:
// whether it sits at a minimum although the search ended on its damping
// limit, whether an active term has a pole among the data, whether an
// active log-rate is past the clamp, whether there are enough points, and
// whether the data's scale is within what double precision can square.  None of
// it changes a result; it changes what the fit is reported to be.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "phases.h"

namespace talvo {

namespace {

// nls's default tolerance of the relative offset.
constexpr double kOffsetTolerance = 1e-5;
// A residual whose norm is within this share of the target's is a perfect
// fit: rounding alone is left, and it has no direction to be orthogonal in.
constexpr double kPerfectFit = 1e-8;

}  // namespace

OffsetParts offset_parts(const double* rotated, std::size_t rows,
                         std::size_t q) {
  OffsetParts parts{0.0, 0.0};
  for (std::size_t i = 0; i < rows; ++i) {
    const double v = rotated[i] * rotated[i];
    if (i < q) {
      parts.along = parts.along + v;
    } else {
      parts.across = parts.across + v;
    }
  }
  return parts;
}

bool at_minimum(const Problem& pb, FitWorkspace& ws) {
  const std::size_t rows = elements(pb.n);
  const int m = pb.layout.m;
  // Only the columns the model moves along: an inactive term's column is
  // zero, and a zero column's reflector would count a coordinate of the
  // residual as if it were a direction of the model.
  FitWorkspace::Scratch& scratch = ws.scratch;
  double* qr = scratch_buffer(scratch.offset_qr, rows * elements(m), ws.meter);
  int q = 0;
  for (int l = 0; l < m; ++l) {
    const double* col = ws.jacobian.data() + rows * l;
    bool moves = false;
    for (std::size_t i = 0; i < rows && !moves; ++i) moves = col[i] != 0.0;
    if (!moves) continue;
    std::copy(col, col + rows, qr + rows * q);
    ++q;
  }
  double* rotated = scratch_buffer(scratch.offset_rhs, rows, ws.meter);
  std::copy(ws.residual.begin(), ws.residual.end(), rotated);
  double* tau = scratch_buffer(scratch.offset_tau, elements(q > 0 ? q : 1));
  if (q > 0) {
    if (q > pb.n || !qr_factorize(pb.n, q, qr, tau, ws.lapack_work) ||
        !qr_apply_transpose(pb.n, q, qr, tau, rotated, ws.lapack_work)) {
      return false;
    }
  }
  // The residual's component in the model's tangent space, and the rest.
  const OffsetParts parts =
      offset_parts(rotated, rows, static_cast<std::size_t>(q));
  const double along = parts.along;
  const double across = parts.across;
  double scale = 0.0;
  for (std::size_t i = 0; i < rows; ++i) {
    scale = scale + pb.target[i] * pb.target[i];
  }
  const double floor = (kPerfectFit * kPerfectFit) * scale;
  const double rest = across > floor ? across : floor;
  return std::isfinite(along) &&
         along <= (kOffsetTolerance * kOffsetTolerance) * rest;
}

PoleRange pole_range(const Problem& pb) {
  PoleRange range{std::numeric_limits<double>::infinity(),
                  -std::numeric_limits<double>::infinity()};
  for (int i = 0; i < pb.n; ++i) {
    if (pb.weight[i] == 0.0 || !std::isfinite(pb.grid[i])) continue;
    if (pb.grid[i] < range.lo) range.lo = pb.grid[i];
    if (pb.grid[i] > range.hi) range.hi = pb.grid[i];
  }
  return range;
}

// Where a term of this family (the shape factor: a rational term) has no
// pole, its position is NaN, which no comparison lets in.
double pole_at(const TermFamily& family, double rate) {
  return family.pole(rate);
}

bool pole_inside(const TermFamily& family, double rate,
                 const PoleRange& range) {
  const double x = pole_at(family, rate);
  return range.lo <= x && x <= range.hi;
}

bool pole_in_range(const Problem& pb, const FitWorkspace& ws) {
  const PoleRange range = pole_range(pb);
  bool active = false;
  for (int j = 0; j < pb.layout.k; ++j) {
    if (!(ws.coef[j] > 0.0)) continue;
    active = true;
    if (pole_inside(pb.family, ws.rates[j], range)) return true;
  }
  return active && pb.layout.shape_index >= 0 &&
         pole_inside(rational_terms(), ws.shape_parameter, range);
}

bool clamp_in_force(const Problem& pb, const double* theta,
                    const FitWorkspace& ws) {
  for (int j = 0; j < pb.layout.k; ++j) {
    if (ws.coef[j] > 0.0 &&
        pb.family.beyond_clamp(theta[pb.layout.first_rate + j])) {
      return true;
    }
  }
  return false;
}

bool too_few_points(const Problem& pb) {
  std::int64_t carrying = 0;
  for (int i = 0; i < pb.n; ++i) {
    if (pb.weight[i] != 0.0) ++carrying;
  }
  std::int64_t held = 0;
  if (pb.fixing != nullptr) {
    for (int l = 0; l < pb.layout.m; ++l) held += theta_fixed(pb.fixing, l);
    held += coefs_fixed(pb.fixing);
  }
  return carrying < static_cast<std::int64_t>(pb.layout.m) + pb.layout.p - held;
}

namespace {

// Whether the sum of squares of a vector with a finite nonzero entry and
// nothing infinite or NaN leaves the normal range of doubles: overflows to
// infinity, or underflows below the smallest normal double (where the
// norm loses its digits or becomes zero).
bool squares_out_of_range(const double* v, std::size_t count) {
  double largest = 0.0;
  double sum = 0.0;
  for (std::size_t i = 0; i < count; ++i) {
    if (!std::isfinite(v[i])) return false;
    if (std::fabs(v[i]) > largest) largest = std::fabs(v[i]);
    sum = sum + v[i] * v[i];
  }
  return largest > 0.0 && !(sum >= std::numeric_limits<double>::min() &&
                            sum <= std::numeric_limits<double>::max());
}

}  // namespace

bool badly_scaled(const Problem& pb, const FitWorkspace& ws) {
  const std::size_t rows = elements(pb.n);
  if (squares_out_of_range(pb.target, rows)) return true;
  for (int j = 0; j < pb.layout.p; ++j) {
    if (squares_out_of_range(ws.design.data() + rows * j, rows)) return true;
  }
  return false;
}

}  // namespace talvo
