// What the engine decides once for every caller: which of several starts
// wins, how a fit's end is named and worded, and the model's values beyond
// the clamp.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "phases.h"
#include "same_bits_gtest.h"

namespace {

using talvo_support::same_bits;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

TEST(BestOf, LowestCostFirstOnTiesNaNNeverWins) {
  struct Case {
    std::vector<double> costs;
    int best;
  } cases[] = {
      {{3.0, 2.0, 2.0}, 1}, {{kNaN, 3.0, 2.0}, 2}, {{2.0, kNaN, 1.0}, 2},
      {{1.0, kNaN}, 0},     {{kNaN, kNaN}, 0},     {{kInf, kInf}, 0},
      {{kInf, 1e308}, 1},   {{-0.0, 0.0}, 0},      {{}, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(talvo::best_of(c.costs.data(), static_cast<int>(c.costs.size())),
              c.best);
  }
}

TEST(StopReasons, EachHasItsOwnCodeAndSentence) {
  std::set<std::string> codes, messages;
  for (int r = 0; r < talvo::kStopReasonCount; ++r) {
    const talvo::StopReason reason = static_cast<talvo::StopReason>(r);
    codes.insert(talvo::stop_code(reason));
    messages.insert(talvo::stop_message(reason));
    EXPECT_GT(std::strlen(talvo::stop_message(reason)), 10u);
  }
  EXPECT_EQ(codes.size(), static_cast<std::size_t>(talvo::kStopReasonCount));
  EXPECT_EQ(messages.size(), static_cast<std::size_t>(talvo::kStopReasonCount));
  EXPECT_STREQ(talvo::stop_code(talvo::skipped_fit().outcome.reason),
               "non_finite_data");
  // Only a tolerance test at a finite cost is a converged fit.
  EXPECT_TRUE(talvo::search_converged(talvo::StopReason::kFtol, 1.0));
  EXPECT_TRUE(talvo::search_converged(talvo::StopReason::kXtol, 0.0));
  EXPECT_FALSE(talvo::search_converged(talvo::StopReason::kFtol, kNaN));
  EXPECT_FALSE(talvo::search_converged(talvo::StopReason::kXtol, kInf));
  EXPECT_FALSE(talvo::search_converged(talvo::StopReason::kDamping, 1.0));
  EXPECT_FALSE(talvo::search_converged(talvo::StopReason::kMaxEvals, 1.0));
}

// Two terms and a constant with a ripple, on 60 points.
struct Curve {
  std::vector<double> grid, weight, target;
  talvo::Problem problem(int m, int power) const {
    return talvo::make_problem(grid.data(), weight.data(), target.data(),
                               static_cast<int>(grid.size()), m, power, true);
  }
};

Curve ripple() {
  Curve c;
  for (int i = 0; i < 60; ++i) {
    const double x = 0.02 + 1.18 * i / 59.0;
    c.grid.push_back(x);
    c.weight.push_back(1.0 + 0.1 * (i % 4));
    c.target.push_back(1.5 * x / (1 + x * (std::exp(-0.7) - 1)) +
                       0.6 * x / (1 + x * (std::exp(2.2) - 1)) + 0.1 +
                       0.02 * std::sin(40 * x));
  }
  return c;
}

TEST(FitStarts, KeepsTheBestStartAsItsOwnFitGivesIt) {
  const Curve c = ripple();
  const talvo::Problem pb = c.problem(3, 2);
  const talvo::FitControl control{1e-10, 1e-8, 60, 40};
  // Starts as rows of a 3 x m matrix in column-major order.
  const std::vector<std::vector<double>> rows = {
      {0.5, -0.3, 1.8}, {-2.0, 3.0, 3.5}, {1.0, -1.0, 0.5}};
  std::vector<double> values(9);
  for (int s = 0; s < 3; ++s) {
    for (int l = 0; l < 3; ++l) values[s + 3 * l] = rows[s][l];
  }
  const talvo::StartSet starts{values.data(), 3, 1, 3};
  std::vector<double> theta(3), coef(3), fitted(60), rates(2);
  double shape = 0.0;
  std::vector<talvo::FitResult> each(3);
  talvo::Workspace ws;
  const talvo::CurveFit fit = talvo::fit_starts(
      pb, starts, control, ws,
      {theta.data(), coef.data(), fitted.data(), rates.data(), &shape},
      each.data());

  std::vector<double> costs;
  for (const talvo::FitResult& r : each) costs.push_back(r.cost);
  EXPECT_EQ(fit.best_start, talvo::best_of(costs.data(), 3));
  for (int s = 0; s < 3; ++s) {
    std::vector<double> alone = rows[s];
    talvo::Workspace own;
    const talvo::FitResult r = talvo::fit_curve(pb, alone.data(), control, own);
    EXPECT_TRUE(same_bits({r.cost}, {each[s].cost})) << s;
    EXPECT_EQ(r.outcome.reason, each[s].outcome.reason) << s;
    EXPECT_EQ(r.outcome.evaluations, each[s].outcome.evaluations) << s;
    if (s != fit.best_start) continue;
    std::vector<double> own_fitted(60);
    own.fitted(own_fitted.data());
    EXPECT_TRUE(same_bits(theta, alone));
    EXPECT_TRUE(same_bits(coef, {own.coef(), own.coef() + 3}));
    EXPECT_TRUE(same_bits(fitted, own_fitted));
    EXPECT_TRUE(same_bits(rates, {own.rates(), own.rates() + 2}));
    EXPECT_EQ(shape, own.shape());
  }
}

TEST(ModelValues, RatesClampedAndNoDerivativeBeyondTheClamp) {
  const Curve c = ripple();
  const talvo::Problem pb = c.problem(3, 0);
  const std::vector<double> coef = {1.0, 0.5, 2.0, 0.1};
  for (double past : {-6.0, 61.0, -5.0, 60.0}) {
    SCOPED_TRACE(past);
    const std::vector<double> theta = {past, 0.3, 1.2};
    std::vector<double> rates(3), d_theta(60 * 3);
    talvo::model_values(
        pb, theta.data(), coef.data(),
        {nullptr, nullptr, nullptr, d_theta.data(), rates.data(), nullptr},
        nullptr);
    const double clamped = past < 0 ? -5.0 : 60.0;
    EXPECT_EQ(rates[0], std::exp(clamped));
    EXPECT_EQ(rates[1], std::exp(0.3));
    double first = 0.0, second = 0.0;
    for (int i = 0; i < 60; ++i) {
      first += std::fabs(d_theta[i]);
      second += std::fabs(d_theta[60 + i]);
    }
    EXPECT_GT(second, 0.0);
    // At the clamp the model still moves with the log-rate; past it, not.
    if (talvo::beyond_clamp(past)) {
      EXPECT_EQ(first, 0.0);
    } else {
      EXPECT_GT(first, 0.0);
    }
  }
}

}  // namespace
