// The nonnegative least-squares phase, called directly on a design of the
// test's choosing (design_scaled and col_scale set by hand).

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
using talvo_test::uniform;

using talvo::FitWorkspace;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// A column-major n x p matrix built column by column.
struct Matrix {
  int n = 0;
  int p = 0;
  std::vector<double> values;
  Matrix& add(const std::vector<double>& column) {
    n = static_cast<int>(column.size());
    values.insert(values.end(), column.begin(), column.end());
    ++p;
    return *this;
  }
};

// Solves with the workspace as an evaluation leaves it: LAPACK work sized
// for the parameter count, and stale coefficients that must not matter.
std::vector<double> solve(const Matrix& a, const std::vector<double>& target,
                          std::vector<double> scale = {}) {
  FitWorkspace ws = talvo_test::prepared(a.p);
  ws.design_scaled = a.values;
  ws.col_scale = scale.empty() ? std::vector<double>(a.p, 1.0) : scale;
  ws.coef.assign(7, kNaN);
  talvo::nnls_solve(talvo_test::columns(target.data(), a.n, a.p), ws);
  return ws.coef;
}

// y = a x, plainly.
std::vector<double> times(const Matrix& a, const std::vector<double>& x) {
  std::vector<double> y(a.n, 0.0);
  for (int j = 0; j < a.p; ++j) {
    for (int i = 0; i < a.n; ++i) y[i] += a.values[i + a.n * j] * x[j];
  }
  return y;
}

// Two positive columns, a target near 1 c0 + 2 c1, and its fit, both
// coefficients positive.
struct PairProblem {
  std::vector<double> c0, c1, target, fit;
};

PairProblem pair_problem(std::mt19937_64& gen, int n, double noise) {
  PairProblem pb;
  pb.c0 = uniform(gen, n, 0.1, 1.0);
  pb.c1 = uniform(gen, n, 0.1, 1.0);
  Matrix pair;
  pair.add(pb.c0).add(pb.c1);
  pb.target = times(pair, {1.0, 2.0});
  const std::vector<double> e = uniform(gen, n, -noise, noise);
  for (int i = 0; i < n; ++i) pb.target[i] += e[i];
  pb.fit = solve(pair, pb.target);
  EXPECT_GT(pb.fit[0], 0.0);
  EXPECT_GT(pb.fit[1], 0.0);
  return pb;
}

TEST(NnlsSolve, SingleColumnIsOneHouseholderSolve) {
  std::mt19937_64 gen(11);
  const int n = 9;
  const std::vector<double> column = uniform(gen, n, 0.1, 2.0);
  const std::vector<double> target = uniform(gen, n, -0.5, 3.0);
  const double scale = 2.5;

  // The one subproblem, with the calls and the LWORK the solver makes.
  std::vector<double> qr = column;
  std::vector<double> rhs = target;
  std::vector<double> work;
  talvo::size_lapack_work(work, 1);
  double tau = 0.0;
  ASSERT_TRUE(talvo::qr_factorize(n, 1, qr.data(), &tau, work));
  ASSERT_TRUE(
      talvo::qr_apply_transpose(n, 1, qr.data(), &tau, rhs.data(), work));
  const double expected = (rhs[0] / qr[0]) / scale;

  const std::vector<double> coef = solve(Matrix().add(column), target, {scale});
  ASSERT_EQ(coef.size(), 1u);
  EXPECT_EQ(coef[0], expected);
  double ab = 0.0, aa = 0.0;
  for (int i = 0; i < n; ++i) {
    ab += column[i] * target[i];
    aa += column[i] * column[i];
  }
  ASSERT_GT(ab, 0.0);
  EXPECT_NEAR(coef[0], ab / aa / scale, 1e-14 * coef[0]);

  std::vector<double> negated = target;
  for (double& y : negated) y = -y;
  EXPECT_TRUE(same_bits(solve(Matrix().add(column), negated, {scale}), {0.0}));
}

TEST(NnlsSolve, NothingEntersGivesZeros) {
  std::mt19937_64 gen(3);
  const int n = 8;
  Matrix positive;
  for (int j = 0; j < 3; ++j) positive.add(uniform(gen, n, 0.1, 1.0));
  std::vector<double> negative_target = uniform(gen, n, -2.0, -0.5);
  Matrix zero_design;
  for (int j = 0; j < 3; ++j) zero_design.add(std::vector<double>(n, 0.0));
  Matrix infinite = positive;
  infinite.values[n + 2] = kInf;  // an infinite gradient entry
  Matrix minus_infinite = positive;
  minus_infinite.values[2] = -kInf;
  Matrix no_rows;
  no_rows.n = 0;
  no_rows.p = 3;

  const std::vector<double> positive_target(n, 1.0);
  struct Case {
    const char* name;
    const Matrix* a;
    std::vector<double> target;
  } cases[] = {
      {"zero target", &positive, std::vector<double>(n, 0.0)},
      {"target against every column", &positive, negative_target},
      {"zero design", &zero_design, positive_target},
      {"infinite gradient", &infinite, positive_target},
      {"minus infinite gradient", &minus_infinite, positive_target},
      {"no rows", &no_rows, {}},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(same_bits(solve(*c.a, c.target), {0.0, 0.0, 0.0})) << c.name;
  }

  // Without columns nothing is solved, with or without rows.
  Matrix none;
  none.n = n;
  EXPECT_TRUE(solve(none, positive_target).empty());
  none.n = 0;
  EXPECT_TRUE(solve(none, {}).empty());
}

// A zero column never enters, so the others come out exactly as if it were
// not there.
TEST(NnlsSolve, ZeroAndNaNColumnsNeverEnter) {
  std::mt19937_64 gen(8);
  const int n = 12;
  const PairProblem pb = pair_problem(gen, n, 0.01);
  const std::vector<double>& c0 = pb.c0;
  const std::vector<double>& c1 = pb.c1;
  const std::vector<double>& target = pb.target;
  const std::vector<double>& expected = pb.fit;
  Matrix full;
  full.add(c0).add(std::vector<double>(n, 0.0)).add(c1);
  EXPECT_TRUE(same_bits(solve(full, target), {expected[0], 0.0, expected[1]}));

  // A column holding a NaN never enters either, but the refreshed residual
  // sums over every column, and NaN times its zero coefficient is NaN: from
  // the second pass on no gradient qualifies, and the first entering column
  // keeps its one-column fit.
  std::vector<double> with_nan = uniform(gen, n, 0.1, 1.0);
  with_nan[5] = kNaN;
  Matrix poisoned;
  poisoned.add(c0).add(c1).add(with_nan);
  double g0 = 0.0, g1 = 0.0;
  for (int i = 0; i < n; ++i) {
    g0 = g0 + c0[i] * target[i];
    g1 = g1 + c1[i] * target[i];
  }
  const std::vector<double> first =
      solve(Matrix().add(g0 >= g1 ? c0 : c1), target);
  const std::vector<double> coef = solve(poisoned, target);
  EXPECT_TRUE(same_bits(coef, g0 >= g1
                                  ? std::vector<double>{first[0], 0.0, 0.0}
                                  : std::vector<double>{0.0, first[0], 0.0}));
}

// The column scaling is undone by one division per coefficient.
TEST(NnlsSolve, ResultIsDividedByTheColumnScale) {
  std::mt19937_64 gen(21);
  const int n = 10;
  Matrix a;
  for (int j = 0; j < 4; ++j) a.add(uniform(gen, n, 0.0, 1.0));
  const std::vector<double> target = times(a, {0.5, 0.0, 1.5, 0.25});
  const std::vector<double> scale = {3.0, 0.7, 1e-3, 4e5};
  const std::vector<double> unit = solve(a, target);
  std::vector<double> expected;
  for (int j = 0; j < 4; ++j) expected.push_back(unit[j] / scale[j]);
  EXPECT_TRUE(same_bits(solve(a, target, scale), expected));
}

TEST(NnlsSolve, LowerIndexWinsATieOfLargestGradients) {
  std::mt19937_64 gen(5);
  const PairProblem pb = pair_problem(gen, 10, 0.0);
  const std::vector<double>& c = pb.c0;
  const std::vector<double>& d = pb.c1;
  const std::vector<double>& target = pb.target;
  const std::vector<double>& expected = pb.fit;

  // d twice: whichever copy enters first takes the whole coefficient.
  Matrix twice_after;
  twice_after.add(c).add(d).add(d);
  std::vector<double> coef = solve(twice_after, target);
  EXPECT_NEAR(coef[0], expected[0], 1e-12);
  EXPECT_NEAR(coef[1], expected[1], 1e-12);
  EXPECT_EQ(coef[2], 0.0);

  Matrix twice_around;
  twice_around.add(d).add(c).add(d);
  coef = solve(twice_around, target);
  EXPECT_NEAR(coef[0], expected[1], 1e-12);
  EXPECT_NEAR(coef[1], expected[0], 1e-12);
  EXPECT_EQ(coef[2], 0.0);
}

TEST(NnlsSolve, ExactlyDependentColumnGetsZero) {
  // Small multiples of 1/8, so that c0 + c1 is exact.
  const std::vector<double> c0 = {1.0, 0.5, 0.25, 2.0, 0.125, 1.5, 0.75};
  const std::vector<double> c1 = {0.25, 1.0, 2.0, 0.5, 1.5, 0.125, 1.0};
  std::vector<double> sum(7);
  for (int i = 0; i < 7; ++i) sum[i] = c0[i] + c1[i];
  Matrix a;
  a.add(c0).add(c1).add(sum);
  const std::vector<double> target = times(a, {1.0, 2.0, 0.0});

  const std::vector<double> coef = solve(a, target);
  int zeros = 0;
  for (double c : coef) {
    EXPECT_GE(c, 0.0);
    zeros += (c == 0.0) ? 1 : 0;
  }
  EXPECT_GE(zeros, 1);
  const std::vector<double> fit = times(a, coef);
  for (int i = 0; i < 7; ++i) EXPECT_NEAR(fit[i], target[i], 1e-12) << i;
}

// One point and several columns: once one column fits the point, no other
// qualifies, and a second passive column would be more columns than rows.
TEST(NnlsSolve, OnePointKeepsAtMostOneCoefficient) {
  struct Case {
    const char* name;
    std::vector<double> row;
    double target;
  } cases[] = {
      {"distinct columns", {0.5, 2.0, 1.0}, 3.0},
      {"equal columns", {2.0, 2.0}, 1.0},
      {"negative and positive", {-1.0, 0.5, 4.0, -3.0}, 2.0},
      {"tiny columns", {1e-15, 1e-16, 1e-17}, 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Matrix a;
    for (double v : c.row) a.add({v});
    const std::vector<double> coef = solve(a, {c.target});
    ASSERT_EQ(coef.size(), c.row.size());
    int nonzero = 0;
    for (std::size_t j = 0; j < coef.size(); ++j) {
      EXPECT_GE(coef[j], 0.0);
      if (coef[j] != 0.0) {
        ++nonzero;
        EXPECT_NEAR(coef[j] * c.row[j], c.target, 1e-15);
      }
    }
    EXPECT_LE(nonzero, 1);
  }
}

// Two points and three columns.  The first column is fitted; the others
// are so close to it (pivots within 1e-14 of the largest) that each is cut
// to zero on entering, while their gradients stay above the entering
// tolerance.  The third to enter makes three passive columns on two rows:
// that step must fail quietly and keep the coefficients it had.
TEST(NnlsSolve, MorePassiveColumnsThanPointsFailsTheStep) {
  Matrix a;
  a.add({1e3, 0.0}).add({1.0, 9e-12}).add({0.0, 1e-11});
  const std::vector<double> coef = solve(a, {1.0, 1.0});
  ASSERT_EQ(coef.size(), 3u);
  EXPECT_NEAR(coef[0], 1e-3, 1e-18);
  EXPECT_EQ(coef[1], 0.0);
  EXPECT_EQ(coef[2], 0.0);
}

// ---- Comparison with a brute-force reference. ----

// Unconstrained least squares on the columns in `subset`, by the normal
// equations in long double; false when a solution value is negative.
bool subset_fit(const Matrix& a, const std::vector<double>& b,
                const std::vector<int>& subset, std::vector<double>& x,
                long double& rss) {
  const std::size_t q = subset.size();
  std::vector<long double> g(q * q, 0.0L), rhs(q, 0.0L);
  for (std::size_t s = 0; s < q; ++s) {
    for (int i = 0; i < a.n; ++i) {
      const long double as = a.values[i + a.n * subset[s]];
      rhs[s] += as * b[i];
      for (std::size_t t = 0; t < q; ++t) {
        g[s + q * t] += as * a.values[i + a.n * subset[t]];
      }
    }
  }
  for (std::size_t c = 0; c < q; ++c) {  // Gauss-Jordan, SPD: no pivoting
    for (std::size_t r = 0; r < q; ++r) {
      if (r == c) continue;
      const long double f = g[r + q * c] / g[c + q * c];
      for (std::size_t t = 0; t < q; ++t) g[r + q * t] -= f * g[c + q * t];
      rhs[r] -= f * rhs[c];
    }
  }
  x.assign(a.p, 0.0);
  for (std::size_t s = 0; s < q; ++s) {
    x[subset[s]] = static_cast<double>(rhs[s] / g[s + q * s]);
    if (x[subset[s]] < 0.0) return false;
  }
  rss = 0.0L;
  for (int i = 0; i < a.n; ++i) {
    long double r = -static_cast<long double>(b[i]);
    for (int j = 0; j < a.p; ++j)
      r += static_cast<long double>(a.values[i + a.n * j]) * x[j];
    rss += r * r;
  }
  return true;
}

// The nonnegative optimum is the best unconstrained fit among the column
// subsets whose fit is nonnegative.
std::vector<double> brute_force_nnls(const Matrix& a,
                                     const std::vector<double>& b) {
  std::vector<double> best(a.p, 0.0), x;
  long double best_rss = -1.0L, rss = 0.0L;
  for (unsigned mask = 0; mask < (1u << a.p); ++mask) {
    std::vector<int> subset;
    for (int j = 0; j < a.p; ++j) {
      if (mask & (1u << j)) subset.push_back(j);
    }
    if (subset_fit(a, b, subset, x, rss) &&
        (best_rss < 0.0L || rss < best_rss)) {
      best = x;
      best_rss = rss;
    }
  }
  return best;
}

TEST(NnlsSolve, AgreesWithBruteForceOnRandomProblems) {
  std::mt19937_64 gen(1234);
  for (int problem = 0; problem < 40; ++problem) {
    SCOPED_TRACE(problem);
    const int n = 6 + problem % 10;
    const int p = 2 + problem % 4;
    Matrix a;
    for (int j = 0; j < p; ++j) a.add(uniform(gen, n, -1.0, 1.0));
    // Some true coefficients negative, so that constraints bind.
    std::vector<double> target = times(a, uniform(gen, p, -1.0, 2.0));
    const std::vector<double> noise = uniform(gen, n, -0.1, 0.1);
    for (int i = 0; i < n; ++i) target[i] += noise[i];

    const std::vector<double> expected = brute_force_nnls(a, target);
    const std::vector<double> coef = solve(a, target);
    ASSERT_EQ(coef.size(), expected.size());
    for (int j = 0; j < p; ++j) {
      EXPECT_GE(coef[j], 0.0);
      EXPECT_NEAR(coef[j], expected[j], 1e-9) << "coefficient " << j;
    }
  }
}

}  // namespace
