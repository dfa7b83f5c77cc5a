// The term families: the registry, the exponential family's column and
// derivative to the bit, its clamp and its lack of a pole, the model's
// derivatives in theta against differences, and a fit of decays.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "same_bits_gtest.h"
#include "talvo.h"
#include "test_support.h"

namespace {

using talvo_support::same_bits;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

const talvo::TermFamily& exponential() {
  const talvo::TermFamily* family = talvo::find_term_family("exponential");
  EXPECT_NE(family, nullptr);
  return *family;
}

TEST(FamilyRegistry, FindsEachFamilyByItsOwnName) {
  EXPECT_EQ(talvo::find_term_family("rational"), &talvo::rational_terms());
  EXPECT_EQ(talvo::find_term_family("exponential"), &exponential());
  EXPECT_EQ(talvo::find_term_family("Rational"), nullptr);
  EXPECT_EQ(talvo::find_term_family(""), nullptr);
  std::set<std::string> names;
  for (int i = 0; i < talvo::family_count(); ++i) {
    const talvo::TermFamily& f = talvo::family_at(i);
    EXPECT_EQ(talvo::find_term_family(f.name()), &f);
    names.insert(f.name());
  }
  EXPECT_EQ(names.size(), static_cast<std::size_t>(talvo::family_count()));
  EXPECT_TRUE(talvo::rational_terms().has_pole());
  EXPECT_FALSE(exponential().has_pole());
}

// exp(-(b x)) with b = exp(v clamped to [-40, 40]); no pole at any rate.
TEST(ExponentialFamily, ColumnAndClampToTheBit) {
  const talvo::TermFamily& f = exponential();
  EXPECT_EQ(f.lower(), -40.0);
  EXPECT_EQ(f.upper(), 40.0);
  const double v[] = {kNaN, kInf, -kInf, 41.0, -41.0, 40.0, -40.0, 0.0, 2.3};
  const double clamped[] = {kNaN, 40.0,  -40.0, 40.0, -40.0,
                            40.0, -40.0, 0.0,   2.3};
  const std::vector<double> x = {0.0, -0.0, 0.5, 3.0, -2.0, 1e-300, 800.0};
  for (int c = 0; c < 9; ++c) {
    const double b = f.rate(v[c]);
    EXPECT_TRUE(talvo_support::bits_equal(b, std::exp(clamped[c])));
    EXPECT_TRUE(std::isnan(f.pole(b)));
    std::vector<double> out(x.size()), want;
    f.column(b, x.data(), x.size(), out.data());
    for (double xi : x) want.push_back(std::exp(-(b * xi)));
    EXPECT_TRUE(same_bits(out, want));
  }
  EXPECT_TRUE(f.beyond_clamp(40.5));
  EXPECT_FALSE(f.beyond_clamp(-40.0));
}

// d exp(-b x) / d log b = ((-b) x) exp(-b x), times the factor, then the
// weight; 0 where the term has underflowed, even where b x is infinite.
TEST(ExponentialFamily, DerivativeReadsTheGridAsWellAsTheColumn) {
  const talvo::TermFamily& f = exponential();
  const double b = std::exp(1.7);
  const std::vector<double> x = {0.0, 0.3, 1.1, -0.4, 2e3, 1e308};
  const std::vector<double> factor = {1.0, 0.5, 2.0, 0.25, 3.0, 1.0};
  const std::vector<double> weight = {2.0, 1.0, 0.5, 1.5, 1.0, 1.0};
  std::vector<double> e(x.size());
  f.column(b, x.data(), x.size(), e.data());
  ASSERT_EQ(e[4], 0.0);
  ASSERT_EQ(e[5], 0.0);
  std::vector<double> with(x.size()), without(x.size());
  f.derivative(b, x.data(), e.data(), factor.data(), weight.data(), x.size(),
               with.data());
  f.derivative(b, x.data(), e.data(), nullptr, weight.data(), x.size(),
               without.data());
  std::vector<double> want_with, want_without;
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double d = e[i] == 0.0 ? 0.0 : (-b * x[i]) * e[i];
    want_with.push_back((d * factor[i]) * weight[i]);
    want_without.push_back(d * weight[i]);
  }
  EXPECT_TRUE(same_bits(with, want_with));
  EXPECT_TRUE(same_bits(without, want_without));
  for (double d : with) EXPECT_TRUE(std::isfinite(d));
}

// The model's derivatives in theta (shape logit and log-rates) at fixed
// coefficients, against central differences of its values, for decays
// with a shape factor and a constant.
TEST(ExponentialFamily, ModelDerivativesMatchDifferences) {
  std::mt19937_64 gen(8);
  const int n = 25;
  const std::vector<double> grid = talvo_test::uniform(gen, n, 0.0, 2.0);
  const std::vector<double> weight = talvo_test::uniform(gen, n, 0.5, 2.0);
  const std::vector<double> theta = {0.4, -0.3, 1.2};
  const std::vector<double> coef = {1.5, 0.7, 0.2};
  const talvo::Problem pb = talvo::make_problem(
      grid.data(), weight.data(), nullptr, n, 3, 2, true, exponential());
  std::vector<double> d_theta(n * 3), fitted(n);
  talvo::ModelOutputs out{};
  out.d_theta = d_theta.data();
  talvo::model_values(pb, theta.data(), coef.data(), out, nullptr);
  const double h = 1e-6;
  for (int l = 0; l < 3; ++l) {
    std::vector<double> up = theta, down = theta, f_up(n), f_down(n);
    up[l] += h;
    down[l] -= h;
    talvo::ModelOutputs at{};
    at.fitted = f_up.data();
    talvo::model_values(pb, up.data(), coef.data(), at, nullptr);
    at.fitted = f_down.data();
    talvo::model_values(pb, down.data(), coef.data(), at, nullptr);
    for (int i = 0; i < n; ++i) {
      EXPECT_NEAR(d_theta[i + n * l], (f_up[i] - f_down[i]) / (2 * h), 1e-7)
          << "theta " << l << ", point " << i;
    }
  }
}

// A sum of two decays and a constant, without noise: the fit finds the
// rates, reports no pole, and its cost is the exponential model's.
TEST(ExponentialFamily, FitsASumOfDecays) {
  const int n = 60;
  std::vector<double> grid, weight(n, 1.0), target;
  for (int i = 0; i < n; ++i) {
    const double x = 5.0 * i / (n - 1);
    grid.push_back(x);
    target.push_back(2.0 * std::exp(-0.4 * x) + 1.0 * std::exp(-3.0 * x) + 0.1);
  }
  const talvo::Problem pb = talvo::make_problem(
      grid.data(), weight.data(), target.data(), n, 2, 0, true, exponential());
  std::vector<double> theta = {0.0, 0.5};
  talvo::Workspace ws;
  const talvo::FitResult fit =
      talvo::fit_curve(pb, theta.data(), {1e-14, 1e-12, 500, 200}, ws);
  EXPECT_TRUE(fit.converged);
  EXPECT_FALSE(fit.pole);
  EXPECT_LT(fit.cost, 1e-16);
  const double lo = std::fmin(theta[0], theta[1]);
  const double hi = std::fmax(theta[0], theta[1]);
  EXPECT_NEAR(lo, std::log(0.4), 1e-6);
  EXPECT_NEAR(hi, std::log(3.0), 1e-6);
  EXPECT_NEAR(ws.coef()[2], 0.1, 1e-6);
}

}  // namespace
