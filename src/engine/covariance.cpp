// The unscaled covariance (J'J)^-1 of a fit's estimates, J the Jacobian of
// the model values with respect to the estimated parameters on the fit's
// own points: the statistics beside the fit that standard errors,
// intervals and tests are made of, the same for one fit and for every
// curve of a batch.
//
// Estimated are the parameters parameter_status() says are: the shape
// logit when some term is active, the log-rate of each active term and
// each active coefficient, but none the problem's fixing holds.  J is judged as
// R's qr() judges a matrix: a column whose part orthogonal to the columns
// before it is at most 1e-7 of its norm makes J rank deficient, and then no
// covariance is meaningful.

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "phases.h"

namespace talvo {

namespace {

constexpr double kRankTolerance = 1e-7;

// x <- (I - beta v v') x, the Householder reflection of the entries of x
// from the reflector's own row on.
void reflect(const std::vector<double>& v, double beta, double* x) {
  double s = 0.0;
  for (std::size_t i = 0; i < v.size(); ++i) s = s + v[i] * x[i];
  s = s * beta;
  for (std::size_t i = 0; i < v.size(); ++i) x[i] = x[i] - s * v[i];
}

}  // namespace

void parameter_status(const ThetaLayout& layout, const double* theta,
                      const double* coef, const Fixing* fixing,
                      ParamStatus* out) {
  // A coefficient is estimated when positive, at its bound at zero, and
  // inactive when NaN; a term's log-rate goes with its coefficient.  What
  // the caller held is fixed whatever its value: it was never estimated.
  // An entry the model moves with that sits exactly at a bound (the bounded
  // search sets it to the bound's value) is at its bound: its estimate is
  // the bound, not a point of zero gradient, and has no variance.
  auto of_coef = [](double c) {
    return c > 0.0    ? ParamStatus::kEstimated
           : c == 0.0 ? ParamStatus::kAtBound
                      : ParamStatus::kInactive;
  };
  bool any_term = false;
  for (int j = 0; j < layout.k; ++j) any_term = any_term || coef[j] > 0.0;
  for (int l = 0; l < layout.m; ++l) {
    const bool moves =
        l == layout.shape_index ? any_term : coef[l - layout.first_rate] > 0.0;
    out[l] = theta_fixed(fixing, l)       ? ParamStatus::kFixed
             : !moves                     ? ParamStatus::kInactive
             : at_bound(fixing, theta, l) ? ParamStatus::kAtBound
                                          : ParamStatus::kEstimated;
  }
  for (int j = 0; j < layout.p; ++j) {
    out[layout.m + j] =
        coef_fixed(fixing, j) ? ParamStatus::kFixed : of_coef(coef[j]);
  }
}

Covariance unscaled_covariance(const Problem& pb, const double* theta,
                               const double* coef, double* out,
                               unsigned char* estimated,
                               const InterruptPoll* interrupt,
                               const TangentOutputs& tangent) {
  const ThetaLayout& layout = pb.layout;
  const int total = layout.m + layout.p;
  const std::size_t all = elements(total);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (std::size_t i = 0; i < all * all; ++i) out[i] = nan;

  std::vector<ParamStatus> status(all);
  parameter_status(layout, theta, coef, pb.fixing, status.data());
  std::vector<int> columns;
  for (int i = 0; i < total; ++i) {
    estimated[i] = status[i] == ParamStatus::kEstimated;
    if (estimated[i]) columns.push_back(i);
  }
  Covariance result{static_cast<int>(columns.size()), 0, true, 0};
  const int q = result.estimated;
  if (tangent.leverages != nullptr) {
    for (int i = 0; i < pb.n; ++i) tangent.leverages[i] = 0.0;
  }
  if (tangent.offset != nullptr) *tangent.offset = 0.0;
  if (q == 0) return result;
  // The points that carry weight: the others add nothing to J and may sit
  // where the model is not finite.
  std::vector<double> grid, weight, target;
  std::vector<int> carrying;
  const bool want_offset = tangent.offset != nullptr && pb.target != nullptr;
  for (int i = 0; i < pb.n; ++i) {
    if (pb.weight[i] == 0.0) continue;
    grid.push_back(pb.grid[i]);
    weight.push_back(pb.weight[i]);
    carrying.push_back(i);
    if (want_offset) target.push_back(pb.target[i]);
  }
  const int rows = static_cast<int>(grid.size());
  const std::size_t n = grid.size();
  Problem used = pb;
  used.grid = grid.data();
  used.weight = weight.data();
  used.target = nullptr;
  used.n = rows;
  std::vector<double> design(n * layout.p), d_theta(n * layout.m);
  std::vector<double> residual(want_offset ? n : 0);
  model_values(used, theta, coef,
               {want_offset ? residual.data() : nullptr, nullptr, design.data(),
                d_theta.data(), nullptr, nullptr},
               interrupt);
  bool residual_finite = true;
  for (std::size_t r = 0; r < residual.size(); ++r) {
    residual[r] = target[r] - residual[r];
    if (!std::isfinite(residual[r])) residual_finite = false;
  }
  auto not_available = [&](bool offset_too) {
    if (tangent.leverages != nullptr) {
      for (int i : carrying) tangent.leverages[i] = nan;
    }
    if (offset_too && tangent.offset != nullptr) *tangent.offset = nan;
  };

  std::vector<double> jac(n * elements(q)), norms(elements(q));
  for (int c = 0; c < q; ++c) {
    const int i = columns[c];
    const double* src = i < layout.m
                            ? d_theta.data() + n * elements(i)
                            : design.data() + n * elements(i - layout.m);
    double sum = 0.0;
    for (std::size_t r = 0; r < n; ++r) {
      jac[r + n * c] = src[r];
      if (!std::isfinite(src[r])) result.finite = false;
      sum = sum + src[r] * src[r];
    }
    norms[c] = std::sqrt(sum);
  }
  if (!result.finite) {
    not_available(true);
    return result;
  }

  // Householder QR with R's limited pivoting: a column whose part left
  // after the reflections of the columns accepted before it is at most
  // kRankTolerance of its norm is set aside as dependent, and the next
  // column takes its place.
  std::vector<std::vector<double>> reflectors;
  std::vector<double> betas;
  std::vector<int> accepted;
  const std::size_t qq = elements(q);
  std::vector<double> r_factor(qq * qq, 0.0);
  for (int c = 0; c < q; ++c) {
    double* col = jac.data() + n * c;
    const std::size_t k = accepted.size();
    for (std::size_t j = 0; j < k; ++j) {
      reflect(reflectors[j], betas[j], col + j);
    }
    double rest = 0.0;
    for (std::size_t i = k; i < n; ++i) rest = rest + col[i] * col[i];
    rest = std::sqrt(rest);
    if (!(rest > kRankTolerance * norms[c])) {
      estimated[columns[c]] = 2;
      ++result.lost;
      continue;
    }
    const double alpha = col[k] >= 0.0 ? -rest : rest;
    std::vector<double> v(col + k, col + n);
    v[0] = v[0] - alpha;
    double vv = 0.0;
    for (double x : v) vv = vv + x * x;
    const std::size_t at = k;  // the column's place among the accepted
    for (std::size_t i = 0; i < at; ++i) r_factor[i + qq * at] = col[i];
    r_factor[at + qq * at] = alpha;
    reflectors.push_back(v);
    betas.push_back(vv > 0.0 ? 2.0 / vv : 0.0);
    accepted.push_back(c);
  }
  result.rank = static_cast<int>(accepted.size());
  const std::size_t rank = accepted.size();
  // Q' r, the reflections applied in order, split along and across the
  // tangent space.
  if (tangent.offset != nullptr) {
    if (!want_offset || !residual_finite) {
      *tangent.offset = nan;
    } else {
      for (std::size_t j = 0; j < rank; ++j) {
        reflect(reflectors[j], betas[j], residual.data() + j);
      }
      const OffsetParts parts = offset_parts(residual.data(), n, rank);
      *tangent.offset = std::sqrt(parts.along / parts.across);
    }
  }
  if (result.rank < q) {
    not_available(false);
    return result;
  }
  // The leverages: the squared rows of Q's first q columns, each column
  // Q e_c with the reflections applied in reverse.
  if (tangent.leverages != nullptr) {
    std::vector<double> h(n, 0.0), column(n);
    for (std::size_t c = 0; c < rank; ++c) {
      std::fill(column.begin(), column.end(), 0.0);
      column[c] = 1.0;
      for (std::size_t j = rank; j-- > 0;) {
        reflect(reflectors[j], betas[j], column.data() + j);
      }
      for (std::size_t r = 0; r < n; ++r) h[r] = h[r] + column[r] * column[r];
    }
    for (std::size_t r = 0; r < n; ++r) tangent.leverages[carrying[r]] = h[r];
  }

  // R^-1 by back substitution, column by column, then R^-1 R^-T.
  std::vector<double> inverse(qq * qq, 0.0);
  for (int c = 0; c < q; ++c) {
    double* x = inverse.data() + qq * c;
    for (int r = c; r >= 0; --r) {
      double v = r == c ? 1.0 : 0.0;
      for (int t = r + 1; t <= c; ++t) v = v - r_factor[r + qq * t] * x[t];
      x[r] = v / r_factor[r + qq * r];
    }
  }
  for (int a = 0; a < q; ++a) {
    for (int b = 0; b < q; ++b) {
      double s = 0.0;
      for (int t = (a > b ? a : b); t < q; ++t) {
        s = s + inverse[a + qq * t] * inverse[b + qq * t];
      }
      out[columns[a] + all * columns[b]] = s;
    }
  }
  return result;
}

}  // namespace talvo
