// The unscaled covariance (J'J)^-1 of a fit's estimates, J the Jacobian of
// the model values with respect to the estimated parameters on the fit's
// own points: the statistics beside the fit that standard errors,
// intervals and tests are made of, the same for one fit and for every
// curve of a batch.
//
// Estimated are the shape logit when some term is active, the log-rate of
// each active term and each active coefficient; a coefficient the
// nonnegativity constraint holds at zero is fixed, not estimated, and so is
// its term's log-rate.  J is judged as R's qr() judges a matrix: a column
// whose part orthogonal to the columns before it is at most 1e-7 of its
// norm makes J rank deficient, and then no covariance is meaningful.

#include <cmath>
#include <limits>
#include <vector>

#include "phases.h"

namespace talvo {

namespace {

constexpr double kRankTolerance = 1e-7;

}  // namespace

Covariance unscaled_covariance(const Problem& pb, const double* theta,
                               const double* coef, double* out,
                               unsigned char* estimated,
                               const InterruptPoll* interrupt) {
  const ThetaLayout& layout = pb.layout;
  const int total = layout.m + layout.p;
  const std::size_t all = elements(total);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (std::size_t i = 0; i < all * all; ++i) out[i] = nan;

  bool any_term = false;
  for (int j = 0; j < layout.k; ++j) any_term = any_term || coef[j] > 0.0;
  for (int l = 0; l < layout.m; ++l) {
    estimated[l] =
        l == layout.shape_index ? any_term : coef[l - layout.first_rate] > 0.0;
  }
  for (int j = 0; j < layout.p; ++j) estimated[layout.m + j] = coef[j] > 0.0;
  std::vector<int> columns;
  for (int i = 0; i < total; ++i) {
    if (estimated[i]) columns.push_back(i);
  }
  Covariance result{static_cast<int>(columns.size()), 0, true, -1};
  const int q = result.estimated;
  if (q == 0) return result;

  // The points that carry weight: the others add nothing to J and may sit
  // where the model is not finite.
  std::vector<double> grid, weight;
  for (int i = 0; i < pb.n; ++i) {
    if (pb.weight[i] == 0.0) continue;
    grid.push_back(pb.grid[i]);
    weight.push_back(pb.weight[i]);
  }
  const int rows = static_cast<int>(grid.size());
  const std::size_t n = grid.size();
  Problem used = pb;
  used.grid = grid.data();
  used.weight = weight.data();
  used.target = nullptr;
  used.n = rows;
  std::vector<double> design(n * layout.p), d_theta(n * layout.m);
  model_values(
      used, theta, coef,
      {nullptr, nullptr, design.data(), d_theta.data(), nullptr, nullptr},
      interrupt);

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
  if (!result.finite) return result;
  if (q > rows) {
    result.rank = rows;
    result.lost = columns[rows];
    return result;
  }

  std::vector<double> tau(elements(q)), work;
  size_lapack_work(work, q);
  if (!qr_factorize(rows, q, jac.data(), tau.data(), work)) {
    result.finite = false;
    return result;
  }
  for (int c = 0; c < q; ++c) {
    if (!(std::fabs(jac[c + n * c]) > kRankTolerance * norms[c])) {
      result.rank = c;
      result.lost = columns[c];
      return result;
    }
  }
  result.rank = q;

  // R^-1 by back substitution, column by column, then R^-1 R^-T.
  const std::size_t qq = elements(q);
  std::vector<double> inverse(qq * qq, 0.0);
  for (int c = 0; c < q; ++c) {
    double* x = inverse.data() + qq * c;
    for (int r = c; r >= 0; --r) {
      double v = r == c ? 1.0 : 0.0;
      for (int t = r + 1; t <= c; ++t) v = v - jac[r + n * t] * x[t];
      x[r] = v / jac[r + n * r];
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
