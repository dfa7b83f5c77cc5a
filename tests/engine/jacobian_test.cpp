// The residual and the variable-projection Jacobian.  The Jacobian is
// checked against central differences of the projected residual, in which
// the coefficients on the active columns are re-solved at every perturbed
// theta; a Jacobian that held the coefficients fixed, or dropped the second
// Golub-Pereyra term, fails those comparisons because the fixtures leave a
// sizeable residual.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "same_bits_gtest.h"
#include "talvo.h"
#include "test_support.h"

namespace {

using talvo_support::same_bits;
using talvo_test::prepared;
using talvo_test::uniform;

using talvo::FitWorkspace;

TEST(Residual, DesignTimesCoefficientsMinusTargetInColumnOrder) {
  std::mt19937_64 gen(99);
  const int n = 50;
  const int p = 5;
  FitWorkspace ws;
  ws.design = uniform(gen, n * p, -3.0, 3.0);
  ws.coef = {0.7, 0.0, 1e3, 2.5e-3, 41.0};
  ws.residual.assign(3, 9.0);  // stale content of another length
  const std::vector<double> target = uniform(gen, n, -5.0, 5.0);
  talvo::form_residual(talvo_test::columns(target.data(), n, p), ws);

  std::vector<double> expected(n);
  bool order_matters = false;
  for (int i = 0; i < n; ++i) {
    double acc = 0.0;
    double reversed = 0.0;
    for (int j = 0; j < p; ++j) acc = acc + ws.design[i + n * j] * ws.coef[j];
    for (int j = p - 1; j >= 0; --j) {
      reversed = reversed + ws.design[i + n * j] * ws.coef[j];
    }
    expected[i] = acc - target[i];
    order_matters = order_matters || (reversed - target[i] != expected[i]);
  }
  EXPECT_TRUE(same_bits(ws.residual, expected));
  ASSERT_TRUE(order_matters) << "fixture does not tell the orders apart";

  // Without columns: 0.0 - target, so a zero target gives +0.0.
  const std::vector<double> small_target = {0.0, -0.0, 1.5};
  talvo::form_residual(talvo_test::columns(small_target.data(), 3, 0), ws);
  EXPECT_TRUE(same_bits(ws.residual, {0.0, 0.0, -1.5}));
}

// ---- The Jacobian against differences of the projected residual. ----

struct Problem {
  std::vector<double> grid, weight, target, theta;
  int power;
  bool add_constant;
  const talvo::TermFamily* family;
  int n() const { return static_cast<int>(grid.size()); }
  int m() const { return static_cast<int>(theta.size()); }
  talvo::Problem engine() const {
    return talvo::make_problem(grid.data(), weight.data(), target.data(), n(),
                               m(), power, add_constant, *family);
  }
};

void evaluate(const Problem& pb, const std::vector<double>& theta,
              bool need_jacobian, FitWorkspace& ws) {
  talvo::evaluate_fit(pb.engine(), theta.data(), need_jacobian, ws);
}

// The target: the model at `truth` with coefficients `coef`, plus noise, so
// that the fit leaves a residual.
Problem make_problem(
    int power, bool add_constant, const std::vector<double>& truth,
    const std::vector<double>& coef, const std::vector<double>& theta,
    std::uint64_t seed,
    const talvo::TermFamily& family = talvo::rational_terms()) {
  std::mt19937_64 gen(seed);
  Problem pb;
  pb.family = &family;
  const int n = 30;
  pb.grid = uniform(gen, n, 0.02, 0.9);
  pb.weight = uniform(gen, n, 0.5, 2.0);
  pb.target.assign(n, 0.0);
  pb.theta = truth;
  pb.power = power;
  pb.add_constant = add_constant;
  FitWorkspace ws = prepared(pb.m());
  evaluate(pb, truth, false, ws);
  const std::vector<double> noise = uniform(gen, n, -0.05, 0.05);
  for (int i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < coef.size(); ++j) {
      pb.target[i] += ws.design[i + n * j] * coef[j];
    }
    pb.target[i] += noise[i];
  }
  pb.theta = theta;
  return pb;
}

// Least squares on the given design columns, by the normal equations in
// long double (the columns are few and well apart).
std::vector<double> projected_residual(const Problem& pb,
                                       const std::vector<double>& theta,
                                       const std::vector<int>& active) {
  FitWorkspace ws = prepared(pb.m());
  evaluate(pb, theta, false, ws);
  const int n = pb.n();
  const std::size_t r = active.size();
  std::vector<long double> g(r * r, 0.0L), x(r, 0.0L);
  for (std::size_t s = 0; s < r; ++s) {
    for (int i = 0; i < n; ++i) {
      const long double ds = ws.design[i + n * active[s]];
      x[s] += ds * pb.target[i];
      for (std::size_t t = 0; t < r; ++t) {
        g[s + r * t] += ds * ws.design[i + n * active[t]];
      }
    }
  }
  for (std::size_t c = 0; c < r; ++c) {
    for (std::size_t row = 0; row < r; ++row) {
      if (row == c) continue;
      const long double f = g[row + r * c] / g[c + r * c];
      for (std::size_t t = 0; t < r; ++t) g[row + r * t] -= f * g[c + r * t];
      x[row] -= f * x[c];
    }
  }
  std::vector<double> rho(n);
  for (int i = 0; i < n; ++i) {
    long double fit = 0.0L;
    for (std::size_t s = 0; s < r; ++s) {
      fit += ws.design[i + n * active[s]] * (x[s] / g[s + r * s]);
    }
    rho[i] = static_cast<double>(fit - pb.target[i]);
  }
  return rho;
}

// Compares every Jacobian column with a central difference; returns the
// active set for the caller's own checks.
std::vector<int> expect_jacobian_matches_differences(const Problem& pb) {
  FitWorkspace ws = prepared(pb.m());
  evaluate(pb, pb.theta, true, ws);
  const int n = pb.n();
  std::vector<int> active;
  for (std::size_t j = 0; j < ws.coef.size(); ++j) {
    if (ws.coef[j] > 0.0) active.push_back(static_cast<int>(j));
  }
  EXPECT_FALSE(active.empty());
  // A residual this size makes the second Golub-Pereyra term matter.
  EXPECT_GT(talvo::sum_of_squares(ws.residual), 1e-3);

  const double h = 1e-5;
  for (int l = 0; l < pb.m(); ++l) {
    std::vector<double> up = pb.theta, down = pb.theta;
    up[l] += h;
    down[l] -= h;
    const std::vector<double> rho_up = projected_residual(pb, up, active);
    const std::vector<double> rho_down = projected_residual(pb, down, active);
    double scale = 1.0;
    for (int i = 0; i < n; ++i) {
      scale = std::fmax(scale, std::fabs(ws.jacobian[i + n * l]));
    }
    for (int i = 0; i < n; ++i) {
      const double difference = (rho_up[i] - rho_down[i]) / (2.0 * h);
      EXPECT_NEAR(ws.jacobian[i + n * l], difference, 1e-7 * scale)
          << "column " << l << ", row " << i;
    }
  }
  return active;
}

// A problem of make_problem, named.
struct ProblemCase {
  const char* name;
  const char* family;
  int power;
  bool add_constant;
  std::vector<double> truth, coef, theta;
};

TEST(ProjectedJacobian, MatchesDifferencesOfTheProjectedResidual) {
  const ProblemCase cases[] = {
      // clang-format off
      {"two terms", "rational", 0, false,
       {-0.5, 1.2}, {1.0, 2.0}, {-0.3, 0.9}},
      {"two terms and constant", "rational", 0, true,
       {-0.5, 1.2}, {1.0, 2.0, 0.4}, {-0.7, 1.4}},
      {"shape power 1", "rational", 1, false,
       {0.5, -0.5, 1.2}, {1.0, 2.0}, {0.2, -0.3, 1.0}},
      {"shape power 3 and constant", "rational", 3, true,
       {-0.4, -0.5, 1.2}, {1.0, 2.0, 0.8}, {-0.6, -0.4, 1.3}},
      // Decays: the derivative reads the grid as well as the column.
      {"two decays", "exponential", 0, false,
       {0.3, 2.4}, {1.0, 2.0}, {0.5, 2.1}},
      {"two decays and constant", "exponential", 0, true,
       {0.3, 2.4}, {1.0, 2.0, 0.4}, {0.1, 2.6}},
      {"decays, shape power 2 and constant", "exponential", 2, true,
       {-0.4, 0.3, 2.4}, {1.0, 2.0, 0.8}, {-0.6, 0.5, 2.2}},
      // clang-format on
  };
  for (const ProblemCase& c : cases) {
    SCOPED_TRACE(c.name);
    const talvo::TermFamily* family = talvo::find_term_family(c.family);
    ASSERT_NE(family, nullptr);
    const Problem pb = make_problem(c.power, c.add_constant, c.truth, c.coef,
                                    c.theta, 17, *family);
    const std::vector<int> active = expect_jacobian_matches_differences(pb);
    EXPECT_EQ(active.size(), c.coef.size());
  }
}

// A column whose coefficient is held at zero takes no part in the
// projection: differences re-solved on the other columns still match.
TEST(ProjectedJacobian, InactiveColumnBesideActiveOnes) {
  for (int power : {0, 2}) {
    SCOPED_TRACE(power);
    const int s = power >= 1 ? 1 : 0;
    std::vector<double> truth = {-0.6, 0.4, 1.6};
    std::vector<double> theta = {-0.5, 0.5, 1.5};
    if (s == 1) {
      truth.insert(truth.begin(), 0.3);
      theta.insert(theta.begin(), 0.1);
    }
    // The middle term pulls the wrong way and ends at zero.
    const Problem pb =
        make_problem(power, true, truth, {1.0, -1.5, 2.0, 0.5}, theta, 23);
    const std::vector<int> active = expect_jacobian_matches_differences(pb);
    ASSERT_LT(active.size(), 4u);
    bool middle_inactive = true;
    for (int j : active) middle_inactive = middle_inactive && j != 1;
    EXPECT_TRUE(middle_inactive);
  }
}

TEST(ProjectedJacobian, ZeroWhereNoColumnMovesWithTheta) {
  std::mt19937_64 gen(4);
  const int n = 12;
  const std::vector<double> grid = uniform(gen, n, 0.05, 0.9);
  const std::vector<double> weight = uniform(gen, n, 0.5, 2.0);
  std::vector<double> negative = uniform(gen, n, -2.0, -1.0);
  // The constant column fits 2 w; the rational column would need a
  // negative coefficient.
  std::vector<double> constant_only(n);
  for (int i = 0; i < n; ++i) {
    constant_only[i] = 2.0 * weight[i] - 0.8 * grid[i] * weight[i];
  }
  struct Case {
    const char* name;
    const std::vector<double>* target;
    std::vector<double> theta;
    int power;
    bool add_constant;
    std::vector<double> coef_positive;  // which coefficients must be > 0
  } cases[] = {
      {"no positive coefficient", &negative, {0.3, -0.2}, 1, true, {0.0, 0.0}},
      {"only the constant column", &constant_only, {0.0}, 0, true, {0.0, 1.0}},
      {"shape and constant only", &constant_only, {0.7}, 2, true, {1.0}},
      {"no linear column", &negative, {0.7}, 2, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int m = static_cast<int>(c.theta.size());
    FitWorkspace ws = prepared(m);
    talvo::evaluate_fit(
        talvo::make_problem(grid.data(), weight.data(), c.target->data(), n, m,
                            c.power, c.add_constant, talvo::rational_terms()),
        c.theta.data(), true, ws);
    ASSERT_EQ(ws.coef.size(), c.coef_positive.size());
    for (std::size_t j = 0; j < ws.coef.size(); ++j) {
      ASSERT_EQ(ws.coef[j] > 0.0, c.coef_positive[j] > 0.0) << j;
    }
    ASSERT_EQ(ws.jacobian.size(), static_cast<std::size_t>(n * m));
    for (double v : ws.jacobian) EXPECT_EQ(v, 0.0);
  }
}

// The clamp is not differentiated: beyond it the model no longer moves, yet
// the column is the one at the clamped rate.
TEST(ProjectedJacobian, ClampedLogRateGivesTheColumnAtTheClamp) {
  const Problem pb =
      make_problem(0, true, {-5.0, 0.8}, {1.5, 1.0, 0.2}, {-5.0, 0.6}, 31);
  FitWorkspace at_clamp = prepared(2);
  evaluate(pb, {-5.0, 0.6}, true, at_clamp);
  FitWorkspace beyond = prepared(2);
  evaluate(pb, {-6.5, 0.6}, true, beyond);
  ASSERT_GT(at_clamp.coef[0], 0.0);
  EXPECT_TRUE(same_bits(beyond.jacobian, at_clamp.jacobian));
  EXPECT_TRUE(same_bits(beyond.residual, at_clamp.residual));
  double column_norm = 0.0;
  for (int i = 0; i < pb.n(); ++i) {
    column_norm += std::fabs(beyond.jacobian[i]);
  }
  EXPECT_GT(column_norm, 0.0);
}

// Two active columns of which the second is exactly zero: R has a zero on
// its diagonal, and the guard must keep the division by it out of the
// Jacobian.
TEST(ProjectedJacobian, ZeroPivotStaysFinite) {
  std::mt19937_64 gen(12);
  const int n = 6;
  const int m = 2;
  FitWorkspace ws = prepared(m);
  const std::vector<double> weight = uniform(gen, n, 0.5, 2.0);
  ws.basis = uniform(gen, n * 2, 0.1, 1.0);
  ws.rates = {1.5, 0.7};
  ws.shape.assign(n, 1.0);
  ws.shape_pow.assign(n, 1.0);
  ws.design.assign(n * 2, 0.0);
  for (int i = 0; i < n; ++i) ws.design[i] = ws.basis[i] * weight[i];
  ws.coef = {0.7, 0.3};
  const std::vector<double> target = uniform(gen, n, -1.0, 1.0);
  const talvo::Problem pb =
      talvo::make_problem(nullptr, weight.data(), target.data(), n, m, 0, false,
                          talvo::rational_terms());
  talvo::form_residual(pb, ws);
  ws.shape_parameter = 0.0;
  talvo::projected_jacobian(pb, ws);

  ASSERT_EQ(ws.qr_factor.size(), static_cast<std::size_t>(2 * n));
  ASSERT_EQ(ws.scratch.r_factor[1 + 2 * 1], 0.0);  // R(1, 1) of the 2 x 2 R
  ASSERT_EQ(ws.jacobian.size(), static_cast<std::size_t>(n * m));
  for (double v : ws.jacobian) EXPECT_TRUE(std::isfinite(v)) << v;
}

// A NaN coefficient is not active, but it still enters the residual and
// D' coef over every column, zero derivative columns included (0 NaN is
// NaN), so every residual and Jacobian entry is NaN.
TEST(ProjectedJacobian, NaNCoefficientReachesEveryEntry) {
  const Problem pb = make_problem(2, true, {0.3, -0.5, 1.2}, {1.0, 2.0, 0.4},
                                  {0.1, -0.4, 1.0}, 41);
  for (int nan_at : {0, 2}) {  // a rational column, the constant column
    SCOPED_TRACE(nan_at);
    FitWorkspace ws = prepared(pb.m());
    evaluate(pb, pb.theta, false, ws);
    ws.coef[nan_at] = std::numeric_limits<double>::quiet_NaN();
    std::size_t r = 0;
    for (double c : ws.coef) r += c > 0.0 ? 1 : 0;
    ASSERT_GE(r, 1u);
    const double a = 1.0 / (std::exp(-pb.theta[0]) + 1.0);
    talvo::form_residual(pb.engine(), ws);
    ws.shape_parameter = a;
    talvo::projected_jacobian(pb.engine(), ws);
    ASSERT_EQ(ws.qr_tau.size(), r);  // the factorisation ran
    for (double v : ws.residual) EXPECT_TRUE(std::isnan(v));
    ASSERT_EQ(ws.jacobian.size(), static_cast<std::size_t>(pb.n() * pb.m()));
    for (double v : ws.jacobian) EXPECT_TRUE(std::isnan(v));
  }
}

// ---- The Jacobian's own operation order. ----

// Column l as the phase must compute it, from the factorisation the
// evaluation left in the workspace (Q and R are LAPACK's, not the test's).
std::vector<double> jacobian_by_the_steps(const FitWorkspace& ws,
                                          const std::vector<double>& weight,
                                          int n, int m, int power, double a) {
  const int k = static_cast<int>(ws.rates.size());
  const int p = static_cast<int>(ws.coef.size());
  std::vector<int> act;
  for (int j = 0; j < p; ++j) {
    if (ws.coef[j] > 0.0) act.push_back(j);
  }
  const int r = static_cast<int>(act.size());
  // Q is formed in place of the factor; R was copied out before, into the
  // r x r scratch triangle.
  const double* Q = ws.qr_factor.data();
  const double* R = ws.scratch.r_factor.data();
  std::vector<double> jac(static_cast<std::size_t>(n) * m, 0.0);
  for (int l = 0; l < m; ++l) {
    std::vector<double> dd(static_cast<std::size_t>(n) * p, 0.0);
    if (power >= 1 && l == 0) {
      const double g = (static_cast<double>(power) * a) * (1.0 - a);
      for (int j = 0; j < k; ++j) {
        for (int i = 0; i < n; ++i) {
          dd[i + n * j] =
              ((((-ws.shape_pow[i]) * ws.shape[i]) * g) * ws.basis[i + n * j]) *
              weight[i];
        }
      }
    } else {
      const int j = power >= 1 ? l - 1 : l;
      for (int i = 0; i < n; ++i) {
        const double s = power >= 1 ? ws.shape_pow[i] : 1.0;
        dd[i + n * j] =
            ((((-ws.rates[j]) * ws.basis[i + n * j]) * ws.basis[i + n * j]) *
             s) *
            weight[i];
      }
    }
    std::vector<double> u(n), t(r), w(r);
    for (int i = 0; i < n; ++i) {
      double acc = 0.0;
      for (int j = 0; j < p; ++j) acc = acc + dd[i + n * j] * ws.coef[j];
      u[i] = acc;
    }
    for (int q = 0; q < r; ++q) {
      double tq = 0.0;
      double sq = 0.0;
      for (int i = 0; i < n; ++i) {
        tq = tq + Q[i + n * q] * u[i];
        sq = sq - ws.residual[i] * dd[i + n * act[q]];
      }
      t[q] = tq;
      for (int v = 0; v < q; ++v) sq = sq - R[v + r * q] * w[v];
      const double diag = R[q + r * q];
      w[q] = std::fabs(diag) > 0.0 ? sq / diag : 0.0;
    }
    for (int i = 0; i < n; ++i) {
      double first = u[i];
      double second = 0.0;
      for (int q = 0; q < r; ++q) {
        first = first - t[q] * Q[i + n * q];
        second = second + Q[i + n * q] * w[q];
      }
      jac[i + n * l] = first + second;
    }
  }
  return jac;
}

TEST(ProjectedJacobian, FollowsTheOperationOrder) {
  struct Case {
    int power;
    std::vector<double> truth, coef, theta;
  } cases[] = {
      {0, {-0.5, 0.3, 1.2}, {1.0, 0.7, 2.0, 0.4}, {-0.7, 0.2, 1.4}},
      {3, {-0.4, -0.5, 1.2}, {1.0, 2.0, 0.3}, {-0.1, -0.2, 1.5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.power);
    const Problem pb = make_problem(c.power, true, c.truth, c.coef, c.theta, 5);
    FitWorkspace ws = prepared(pb.m());
    evaluate(pb, pb.theta, true, ws);
    const double a = c.power >= 1 ? 1.0 / (std::exp(-pb.theta[0]) + 1.0) : 0.0;
    EXPECT_TRUE(same_bits(
        ws.jacobian,
        jacobian_by_the_steps(ws, pb.weight, pb.n(), pb.m(), c.power, a)));
  }
}

// The search forms a trial's Jacobian only once the trial is accepted, from
// what its evaluation without the Jacobian left.  That must be the very
// Jacobian an evaluation with it gives, on a workspace whose scratch an
// evaluation of other sizes has used, and with NaN and infinite values.
TEST(ProjectedJacobian, FormedAfterTheEvaluationIsTheSame) {
  const double kInf = std::numeric_limits<double>::infinity();
  const double kNaN = std::numeric_limits<double>::quiet_NaN();
  const ProblemCase cases[] = {
      // clang-format off
      {"power 0, constant", "rational", 0, true,
       {-0.5, 0.3, 1.2}, {1.0, 0.7, 2.0, 0.4}, {-0.7, 0.2, 1.4}},
      {"power 3", "rational", 3, false,
       {-0.4, -0.5, 1.2}, {1.0, 2.0}, {-0.1, -0.2, 1.5}},
      {"huge power", "rational", 1000000, true,
       {0.2, 0.5}, {1.0, 0.3}, {0.1, 0.4}},
      {"NaN log-rate", "rational", 2, true,
       {0.3, -0.5, 1.2}, {1.0, 2.0, 0.4}, {0.1, kNaN, 1.0}},
      {"infinite log-rate", "rational", 0, true,
       {-0.5, 1.2}, {1.0, 2.0, 0.4}, {kInf, 1.0}},
      {"no parameters", "rational", 0, true, {}, {0.5}, {}},
      {"decays, power 2", "exponential", 2, true,
       {0.3, 0.5, 2.2}, {1.0, 2.0, 0.4}, {0.1, 0.7, 2.0}},
      // clang-format on
  };
  const Problem other =
      make_problem(2, true, {0.3, -0.5, 1.0, 1.9}, {1.0, 0.5, 2.0, 0.1},
                   {0.0, 0.0, 1.0, 2.0}, 9);
  for (const ProblemCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Problem pb =
        make_problem(c.power, c.add_constant, c.truth, c.coef, c.theta, 17,
                     *talvo::find_term_family(c.family));
    FitWorkspace fresh = prepared(pb.m());
    evaluate(pb, pb.theta, true, fresh);

    FitWorkspace reused = prepared(other.m());
    evaluate(other, other.theta, true, reused);
    evaluate(pb, pb.theta, false, reused);
    talvo::projected_jacobian(pb.engine(), reused);
    EXPECT_TRUE(same_bits(reused.jacobian, fresh.jacobian));
    EXPECT_TRUE(same_bits(reused.residual, fresh.residual));
  }
}

}  // namespace
