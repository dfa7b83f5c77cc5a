// The design phase, value by value.  Results are reproduced to the bit, so
// every expected value here is computed with the same operations in the same
// order as the engine must use (this file is built without contraction
// too), and compared bit for bit; NaN matches any NaN.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "same_bits_gtest.h"
#include "talvo.h"
#include "test_support.h"

namespace {

using talvo_support::bits_equal;
using talvo_support::same_bits;
using talvo_test::uniform;

using talvo::FitWorkspace;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
const int kMaxInt = std::numeric_limits<int>::max();
const int kMinInt = std::numeric_limits<int>::min();

// The design phase on its own, with k and p from the layout, as an
// evaluation has them.
struct Built {
  FitWorkspace ws;
  double a;
};

Built build(const std::vector<double>& grid, const std::vector<double>& weight,
            const std::vector<double>& theta, int power, bool add_constant) {
  const talvo::Problem pb = talvo::make_problem(
      grid.data(), weight.data(), nullptr, static_cast<int>(grid.size()),
      static_cast<int>(theta.size()), power, add_constant,
      talvo::rational_terms());
  Built b;
  talvo::build_design(pb, theta.data(), b.ws);
  b.a = b.ws.shape_parameter;
  return b;
}

// x / ((x t) + 1), the operation order of both the basis and the shape.
double rational(double x, double t) { return x / ((x * t) + 1.0); }

// u^power as power - 1 products from the left.
double product_power(double u, std::int64_t power) {
  double v = u;
  for (std::int64_t i = 1; i < power; ++i) v = v * u;
  return v;
}

TEST(DesignRates, LogRatesAreClampedToMinusFiveAndSixty) {
  struct Case {
    double theta, clamped;
  } cases[] = {
      {kNaN, kNaN},           {kInf, 60.0},   {-kInf, -5.0},
      {1e300, 60.0},          {-1e300, -5.0}, {60.0, 60.0},
      {60.000001, 60.0},      {-5.0, -5.0},   {-5.000001, -5.0},
      {-4.999999, -4.999999}, {0.0, 0.0},     {3.7, 3.7},
  };
  std::vector<double> theta, want;
  for (const Case& c : cases) {
    theta.push_back(c.theta);
    want.push_back(std::exp(c.clamped));
  }
  const std::vector<double> grid = {0.5, 2.0};
  Built b = build(grid, {1.0, 1.0}, theta, 0, false);
  EXPECT_TRUE(same_bits(b.ws.rates, want));
  EXPECT_EQ(b.a, 0.0);

  // With a shape factor the rates come from theta[1] onwards; theta[0] is
  // no rate, whatever its value.
  theta.insert(theta.begin(), 100.0);
  b = build(grid, {1.0, 1.0}, theta, 2, false);
  EXPECT_TRUE(same_bits(b.ws.rates, want));
}

TEST(DesignBasis, FollowsTheOperationOrder) {
  const std::vector<double> theta = {0.0, std::log(2.0), std::log(0.5), -2.3,
                                     4.1, 60.0,          kNaN};
  const std::vector<double> grid = {0.0,  -0.0, 1.0,  -1.0,  2.0,
                                    0.37, 2.5,  1e-3, 123.0, kInf};
  const std::size_t n = grid.size();
  Built b = build(grid, std::vector<double>(n, 1.0), theta, 0, false);
  ASSERT_EQ(b.ws.rates[1], 2.0);
  ASSERT_EQ(b.ws.rates[2], 0.5);

  std::vector<double> want;
  for (double th : theta) {
    const double t = std::exp(th) - 1.0;
    for (double x : grid) want.push_back(rational(x, t));
  }
  EXPECT_TRUE(same_bits(b.ws.basis, want));

  // Spot values the formula must give: the identity at a log-rate of 0,
  // poles where 1 + x (b - 1) vanishes, NaN down a NaN column even at x = 0.
  for (std::size_t i = 0; i + 1 < n; ++i)
    EXPECT_TRUE(bits_equal(b.ws.basis[i], grid[i]));
  EXPECT_EQ(b.ws.basis[n + 3], -kInf);     // x = -1, b = 2
  EXPECT_EQ(b.ws.basis[2 * n + 4], kInf);  // x = 2, b = 0.5
  for (std::size_t i = 0; i < n; ++i)
    EXPECT_TRUE(std::isnan(b.ws.basis[6 * n + i]));
}

TEST(DesignShape, LogisticParameterAndShapeFactor) {
  const std::vector<double> grid = {0.0, 0.25, 1.0, 2.0, 0.8, -0.6};
  struct Case {
    double theta0;
    double a;  // NaN where only the formula fixes it
  } cases[] = {
      {0.0, 0.5},   {kInf, 1.0}, {-kInf, 0.0}, {-800.0, 0.0},
      {kNaN, kNaN}, {1.3, kNaN}, {-2.2, kNaN}, {40.0, 1.0},
  };
  for (int power : {1, 3}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message()
                   << "power=" << power << " theta0=" << c.theta0);
      Built b = build(grid, std::vector<double>(grid.size(), 1.0),
                      {c.theta0, 0.4}, power, false);
      const double a = 1.0 / (std::exp(-c.theta0) + 1.0);
      EXPECT_TRUE(bits_equal(b.a, a));
      if (!std::isnan(c.a) || std::isnan(c.theta0)) {
        EXPECT_TRUE(bits_equal(b.a, c.a));
      }

      std::vector<double> u, u_pow;
      for (double x : grid) {
        u.push_back(rational(x, a - 1.0));
        u_pow.push_back(product_power(u.back(), power));
      }
      EXPECT_TRUE(same_bits(b.ws.shape, u));
      EXPECT_TRUE(same_bits(b.ws.shape_pow, u_pow));
      if (c.theta0 == kInf) {
        EXPECT_TRUE(same_bits(b.ws.shape, grid));
      }
      if (c.a == 0.0) {
        EXPECT_EQ(b.ws.shape[2], kInf);  // x / (1 - x) at x = 1
      }
      if (std::isnan(c.theta0)) {
        for (double v : b.ws.design) EXPECT_TRUE(std::isnan(v));
      }
    }
  }
}

TEST(DesignShape, NoShapeFactorBelowPowerOne) {
  const std::vector<double> grid = {0.3, 1.0, 2.0};
  for (int power : {0, -1, kMinInt}) {
    SCOPED_TRACE(power);
    Built b = build(grid, {1.0, 2.0, 3.0}, {0.7, -0.2}, power, false);
    EXPECT_EQ(b.a, 0.0);
    EXPECT_TRUE(same_bits(b.ws.shape, {1.0, 1.0, 1.0}));
    EXPECT_TRUE(same_bits(b.ws.shape_pow, {1.0, 1.0, 1.0}));
    // theta[0] is an ordinary log-rate.
    EXPECT_TRUE(same_bits(b.ws.rates, {std::exp(0.7), std::exp(-0.2)}));
  }
}

// With theta[0] = +inf the shape factor equals the grid, which lets the
// grid choose the values u that are raised to the power.
std::vector<double> shape_pow_of(const std::vector<double>& u, int power) {
  return build(u, std::vector<double>(u.size(), 1.0), {kInf}, power, false)
      .ws.shape_pow;
}

TEST(DesignShape, PowerIsAProductFromTheLeft) {
  std::mt19937_64 gen(20240611);
  const std::vector<double> u = uniform(gen, 64, 0.5, 1.5);
  for (int power : {2, 7, 13}) {
    SCOPED_TRACE(power);
    std::vector<double> want;
    bool pow_differs = false;
    for (double x : u) {
      want.push_back(product_power(x, power));
      pow_differs = pow_differs || !bits_equal(want.back(), std::pow(x, power));
    }
    EXPECT_TRUE(same_bits(shape_pow_of(u, power), want));
    if (power > 2) {
      ASSERT_TRUE(pow_differs) << "fixture does not tell the product from pow";
    }
  }
}

TEST(DesignShape, LargePowersMatchTheFullProduct) {
  // Values that never settle within a million products, and values whose
  // powers settle on a fixed point or a two-cycle (zero, a subnormal that
  // the product rounds back to itself, infinities, signs that alternate).
  const double near = std::ldexp(1.0, -40);
  // clang-format off
  const std::vector<double> u = {
      1.0 - near, 1.0 + near, -(1.0 - std::ldexp(1.0, -30)),
      1.0 - std::ldexp(1.0, -53), 1.0 + std::ldexp(1.0, -52), 0.9999999,
      0.999, -0.999, 1.001, -0.5, 0.5, 2.0, -2.0, 1.0, -1.0, 0.0, -0.0,
      kNaN, 1e308, -1e308, 1e-300, -1e-300};
  // clang-format on
  for (int power : {1000000, 1000001}) {
    SCOPED_TRACE(power);
    std::vector<double> want;
    for (double x : u) want.push_back(product_power(x, power));
    EXPECT_TRUE(same_bits(shape_pow_of(u, power), want));
  }

  // Two billion products per point are out of reach here; for values that
  // have settled into their cycle within a million products, the largest
  // powers equal the full product at a power of the same parity.
  std::vector<double> settling;
  for (double x : u) {
    const double at = product_power(x, 1000000);
    if (bits_equal(at, product_power(x, 1000002)) &&
        bits_equal(product_power(x, 1000001), product_power(x, 1000003))) {
      settling.push_back(x);
    }
  }
  ASSERT_GE(settling.size(), 16u);
  for (int power : {kMaxInt, kMaxInt - 1}) {
    SCOPED_TRACE(power);
    const int same_parity = (power % 2 == 0) ? 1000000 : 1000001;
    std::vector<double> want;
    for (double x : settling) want.push_back(product_power(x, same_parity));
    EXPECT_TRUE(same_bits(shape_pow_of(settling, power), want));
  }
}

TEST(DesignMatrix, WeightedTermsTimesShapePowerAndConstantColumn) {
  std::mt19937_64 gen(77);
  const int n = 40;
  const std::vector<double> grid = uniform(gen, n, 0.05, 1.5);
  const std::vector<double> weight = uniform(gen, n, 0.1, 3.0);
  const std::vector<double> theta = {0.9, -0.7, 0.3, 1.6};

  for (int power : {0, 2}) {
    SCOPED_TRACE(power);
    Built b = build(grid, weight, theta, power, true);
    const std::size_t k = power >= 1 ? 3 : 4;
    const double a = 1.0 / (std::exp(-theta[0]) + 1.0);
    std::vector<double> want;
    bool order_matters = false;
    for (std::size_t j = 0; j < k; ++j) {
      const double t = std::exp(theta[j + (power >= 1 ? 1 : 0)]) - 1.0;
      for (int i = 0; i < n; ++i) {
        const double basis = rational(grid[i], t);
        if (power >= 1) {
          const double sp = product_power(rational(grid[i], a - 1.0), power);
          want.push_back((basis * weight[i]) * sp);
          order_matters = order_matters ||
                          !bits_equal(want.back(), basis * (weight[i] * sp));
        } else {
          want.push_back(basis * weight[i]);
        }
      }
    }
    want.insert(want.end(), weight.begin(), weight.end());
    EXPECT_TRUE(same_bits(b.ws.design, want));
    if (power >= 1) {
      ASSERT_TRUE(order_matters);
    }
  }
}

TEST(DesignMatrix, ConstantColumnIsTheWeightEvenWithANaNShape) {
  const std::vector<double> weight = {-0.0, kNaN, kInf, 3.5, -2.0};
  Built b = build({0.1, 0.2, 0.3, 0.4, 0.5}, weight, {kNaN, 0.2}, 3, true);
  const std::vector<double> last(b.ws.design.begin() + 5, b.ws.design.end());
  EXPECT_TRUE(same_bits(last, weight));
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(std::isnan(b.ws.design[i]));
}

// col_scale and design_scaled as the column norms must give them from the
// design the phase built.
void expect_scaling_of_design(const FitWorkspace& ws, std::size_t n) {
  const std::size_t p = ws.col_scale.size();
  std::vector<double> scale(p, 1.0), scaled;
  for (std::size_t j = 0; j < p; ++j) {
    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      sum = sum + ws.design[i + n * j] * ws.design[i + n * j];
    }
    const double norm = std::sqrt(sum);
    if (norm > 0.0) scale[j] = norm;
    for (std::size_t i = 0; i < n; ++i) {
      scaled.push_back(ws.design[i + n * j] / scale[j]);
    }
  }
  EXPECT_TRUE(same_bits(ws.col_scale, scale));
  EXPECT_TRUE(same_bits(ws.design_scaled, scaled));
}

TEST(DesignScaling, ColumnNormsInIndexOrder) {
  std::mt19937_64 gen(5);
  const int n = 200;
  const std::vector<double> grid = uniform(gen, n, 0.0, 2.0);
  const std::vector<double> weight = uniform(gen, n, 0.0, 1e3);
  Built b = build(grid, weight, {0.4, -1.2, 0.8, 2.5}, 1, true);
  expect_scaling_of_design(b.ws, n);
  for (double s : b.ws.col_scale) EXPECT_NE(s, 1.0);
}

TEST(DesignScaling, ZeroNaNAndInfiniteNorms) {
  const std::vector<double> grid = {0.5, 2.0, 0.25, 1.0};
  // Zero weights: every column, the constant one included, is zero.
  Built zero = build(grid, {0.0, -0.0, 0.0, 0.0}, {0.3, -0.4}, 0, true);
  expect_scaling_of_design(zero.ws, 4);
  EXPECT_TRUE(same_bits(zero.ws.col_scale, {1.0, 1.0, 1.0}));

  // A NaN log-rate: its column's norm is NaN and the scale stays 1.
  Built nan = build(grid, {1.0, 2.0, 1.0, 0.5}, {0.3, kNaN}, 0, true);
  expect_scaling_of_design(nan.ws, 4);
  EXPECT_EQ(nan.ws.col_scale[1], 1.0);
  EXPECT_NE(nan.ws.col_scale[0], 1.0);

  // A pole (x = 2, b = 0.5): the infinite norm is kept, so the finite
  // entries scale to zero and the infinite one to NaN.
  Built pole = build(grid, {1.0, -3.0, 1.0, 0.5}, {std::log(0.5)}, 0, false);
  ASSERT_EQ(pole.ws.design[1], -kInf);
  expect_scaling_of_design(pole.ws, 4);
  EXPECT_EQ(pole.ws.col_scale[0], kInf);
  EXPECT_TRUE(std::isnan(pole.ws.design_scaled[1]));
  EXPECT_TRUE(bits_equal(pole.ws.design_scaled[0], 0.0));
}

TEST(DesignScaling, NoPointsLeavesUnitScalesAndStillComputesA) {
  Built b = build({}, {}, {0.0, 0.5, -0.5}, 2, true);
  EXPECT_EQ(b.a, 0.5);
  EXPECT_TRUE(same_bits(b.ws.rates, {std::exp(0.5), std::exp(-0.5)}));
  EXPECT_TRUE(b.ws.basis.empty());
  EXPECT_TRUE(b.ws.shape.empty());
  EXPECT_TRUE(b.ws.shape_pow.empty());
  EXPECT_TRUE(b.ws.design.empty());
  EXPECT_TRUE(b.ws.design_scaled.empty());
  EXPECT_TRUE(same_bits(b.ws.col_scale, {1.0, 1.0, 1.0}));
}

}  // namespace
