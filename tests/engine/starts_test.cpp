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

TEST(BestOf, PoleFreeFirstThenLowestCostFirstOnTiesNaNNeverWins) {
  struct Case {
    std::vector<double> costs;
    std::vector<bool> poles;
    int best;
  } cases[] = {
      {{3.0, 2.0, 2.0}, {}, 1},
      {{kNaN, 3.0, 2.0}, {}, 2},
      {{2.0, kNaN, 1.0}, {}, 2},
      {{1.0, kNaN}, {}, 0},
      {{kNaN, kNaN}, {}, 0},
      {{kInf, kInf}, {}, 0},
      {{kInf, 1e308}, {}, 1},
      {{-0.0, 0.0}, {}, 0},
      {{}, {}, 0},
      // A fit with a pole in range loses to one without, whatever the
      // costs; a NaN cost still loses to any number.
      {{1.0, 2.0}, {true, false}, 1},
      {{2.0, 1.0}, {false, true}, 0},
      {{1.0, 2.0, 0.5}, {true, true, true}, 2},
      {{kNaN, 5.0}, {false, true}, 1},
      {{3.0, 1.0, 2.0}, {true, false, false}, 1},
  };
  for (const Case& c : cases) {
    std::vector<talvo::StartRank> ranks;
    for (std::size_t s = 0; s < c.costs.size(); ++s) {
      ranks.push_back({c.costs[s], !c.poles.empty() && c.poles[s]});
    }
    EXPECT_EQ(talvo::best_of(ranks.data(), static_cast<int>(ranks.size())),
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
  const talvo::CurveFit skipped = talvo::not_fitted();
  EXPECT_EQ(skipped.best_start, -1);
  EXPECT_TRUE(std::isnan(skipped.best.cost));
  EXPECT_STREQ(talvo::stop_code(skipped.best.outcome.reason),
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
                               static_cast<int>(grid.size()), m, power, true,
                               talvo::rational_terms());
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

  const talvo::StartRank ranks[] = {talvo::rank_of(each[0]),
                                    talvo::rank_of(each[1]),
                                    talvo::rank_of(each[2])};
  EXPECT_EQ(fit.best_start, talvo::best_of(ranks, 3));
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
    if (past < -5.0 || past > 60.0) {
      EXPECT_EQ(first, 0.0);
    } else {
      EXPECT_GT(first, 0.0);
    }
  }
}

}  // namespace

// ---- What a finished fit says about itself. ----

namespace {

talvo::FitResult fit_from(const talvo::Problem& pb, std::vector<double> theta,
                          const talvo::FitControl& control) {
  talvo::Workspace ws;
  return talvo::fit_curve(pb, theta.data(), control, ws);
}

}  // namespace

TEST(Converged, AtAMinimumWhereNoStepHelpsAnyMore) {
  const Curve c = ripple();
  const talvo::Problem pb = c.problem(2, 0);
  const talvo::FitControl defaults{1e-10, 1e-8, 500, 200};
  // Without tolerance tests the search ends only when no step lowers the
  // cost any more: here at the minimum, so the fit converged.
  const talvo::FitControl no_tests{0.0, 0.0, 1000, 1000};
  std::vector<double> theta = {-0.3, 1.8};
  talvo::Workspace ws;
  const talvo::FitResult first =
      talvo::fit_curve(pb, theta.data(), no_tests, ws);
  EXPECT_EQ(first.outcome.reason, talvo::StopReason::kDamping);
  EXPECT_TRUE(first.converged);
  // Restarted at its optimum, the search finds no step at all.
  const talvo::FitResult again = fit_from(pb, theta, defaults);
  EXPECT_EQ(again.outcome.reason, talvo::StopReason::kDamping);
  EXPECT_EQ(again.outcome.iterations, 0);
  EXPECT_TRUE(again.converged);

  // Noise-free data from its exact parameters, and constant data with the
  // constant column: perfect fits, whose residual is rounding alone.
  Curve exact = c;
  talvo::Workspace model;
  const std::vector<double> truth = {-0.7, 2.2};
  const std::vector<double> coef = {1.5, 0.6, 0.1};
  talvo::model_values(
      pb, truth.data(), coef.data(),
      {exact.target.data(), nullptr, nullptr, nullptr, nullptr, nullptr},
      nullptr);
  const talvo::FitResult perfect =
      fit_from(exact.problem(2, 0), truth, defaults);
  EXPECT_TRUE(perfect.converged) << talvo::stop_code(perfect.outcome.reason);
  Curve flat = c;
  std::fill(flat.target.begin(), flat.target.end(), 0.25);
  for (std::size_t i = 0; i < flat.weight.size(); ++i) flat.weight[i] = 1.0;
  const talvo::FitResult constant =
      fit_from(flat.problem(2, 0), {0.5, 1.5}, defaults);
  EXPECT_TRUE(constant.converged) << talvo::stop_code(constant.outcome.reason);
}

TEST(Converged, TheRelativeOffsetTellsAMinimumFromAnyPoint) {
  const Curve c = ripple();
  const talvo::Problem pb = c.problem(2, 0);
  std::vector<double> theta = {-0.3, 1.8};
  talvo::Workspace ws;
  talvo::fit_curve(pb, theta.data(), {1e-12, 1e-10, 500, 200}, ws);
  for (const std::vector<double>& at :
       {theta, std::vector<double>{-0.3, 1.8}, std::vector<double>{0.5, 2.5}}) {
    talvo::FitWorkspace state;
    talvo::evaluate_fit(pb, at.data(), true, state);
    EXPECT_EQ(talvo::at_minimum(pb, state), at == theta);
  }
}

TEST(FitFlags, PolesAmongTheDataAndClampsInForce) {
  const Curve c = ripple();  // grid from 0.02 to 1.2
  // A rate of 0.3 puts its pole at 1 / 0.7 = 1.43, beyond the grid; 0.05 at
  // 1.05, inside it.  Each target is the model itself at theta, so every
  // term is active; the fit is held at the start (no step is taken) so the
  // flags speak of the given theta.
  const talvo::FitControl hold{0.0, 0.0, 1, 0};
  struct Case {
    std::vector<double> theta;
    int power;
    bool pole;
    bool clamped;
  } cases[] = {
      {{std::log(0.3), 1.0}, 0, false, false},
      {{std::log(0.05), 1.0}, 0, true, false},
      // Past the clamp at -5: the rate e^-5 has its pole at 1.007.
      {{-6.0, 1.0}, 0, true, true},
      {{-2.5, -0.3, 1.0}, 2, true, false},  // shape a = 0.076: pole at 1.08
      {{2.0, -0.3, 1.0}, 2, false, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.theta[0]);
    for (double sign : {1.0, -1.0}) {
      Curve data = c;
      const talvo::Problem pb =
          data.problem(static_cast<int>(k.theta.size()), k.power);
      const std::vector<double> coef = {1.0, 2.0, 0.0};
      talvo::model_values(
          pb, k.theta.data(), coef.data(),
          {data.target.data(), nullptr, nullptr, nullptr, nullptr, nullptr},
          nullptr);
      // Negated, the target switches every term off: an inactive term's
      // pole and log-rate say nothing about the model.
      for (double& y : data.target) y = sign * y;
      std::vector<double> theta = k.theta;
      talvo::Workspace ws;
      const talvo::FitResult r = talvo::fit_curve(pb, theta.data(), hold, ws);
      const bool active = ws.coef()[0] > 0.0 && ws.coef()[1] > 0.0;
      ASSERT_EQ(active, sign > 0.0);
      EXPECT_EQ(r.pole, active && k.pole);
      EXPECT_EQ(r.clamped, active && k.clamped);
    }
  }
}

TEST(FitFlags, TooFewPointsAndDataOutOfScale) {
  const Curve c = ripple();
  const talvo::FitControl defaults{1e-10, 1e-8, 500, 200};
  // Two log-rates and three coefficients on four points.
  Curve few = c;
  few.grid.resize(4);
  few.weight.resize(4);
  few.target.resize(4);
  const talvo::FitResult small =
      fit_from(few.problem(2, 0), {-0.3, 1.8}, defaults);
  EXPECT_TRUE(small.too_few_points);
  EXPECT_FALSE(small.converged);
  // Weights of zero take points out of the count.
  Curve zeroed = c;
  std::fill(zeroed.weight.begin() + 4, zeroed.weight.end(), 0.0);
  EXPECT_TRUE(
      fit_from(zeroed.problem(2, 0), {-0.3, 1.8}, defaults).too_few_points);
  EXPECT_FALSE(fit_from(c.problem(2, 0), {-0.3, 1.8}, defaults).too_few_points);

  // Weights near 1e160 overflow the columns' squares, weights and target
  // near 1e-160 underflow them: the column scaling cannot undo either.
  struct Scale {
    double weight;
    double target;
    bool bad;
  } scales[] = {{1.0, 1.0, false},
                {1e160, 1.0, true},
                {1e-160, 1e-160, true},
                {1e100, 1e100, false}};
  for (const Scale& k : scales) {
    SCOPED_TRACE(k.weight);
    Curve scaled = c;
    for (double& w : scaled.weight) w *= k.weight;
    for (double& y : scaled.target) y *= k.target;
    const talvo::FitResult r =
        fit_from(scaled.problem(2, 0), {-0.3, 1.8}, defaults);
    EXPECT_EQ(r.badly_scaled, k.bad);
    if (k.bad) {
      EXPECT_FALSE(r.converged);
    }
  }
}

// ---- Parameters held fixed, for profiles. ----

namespace {

// The ripple curve with unit weights: both terms and the constant active.
Curve unit_ripple() {
  Curve c = ripple();
  std::fill(c.weight.begin(), c.weight.end(), 1.0);
  return c;
}

}  // namespace

TEST(Fixing, AFixedEntryStaysAndTheOthersAreFitted) {
  const Curve c = unit_ripple();
  const talvo::Problem free = c.problem(2, 0);
  const talvo::FitControl control{1e-12, 1e-10, 500, 200};
  std::vector<double> best = {-0.5, 2.0};
  talvo::Workspace ws;
  const talvo::FitResult optimum =
      talvo::fit_curve(free, best.data(), control, ws);
  ASSERT_TRUE(optimum.converged);
  ASSERT_GT(ws.coef()[1], 0.0);
  for (double v : {best[0] - 0.2, best[0], best[0] + 0.3}) {
    std::vector<double> theta = {0.0, 1.0};
    talvo::Workspace one;
    const talvo::FitResult r =
        talvo::fit_held(free, 0, v, theta.data(), control, one);
    EXPECT_EQ(theta[0], v);
    EXPECT_GE(r.cost, optimum.cost * (1 - 1e-12));
    if (v == best[0]) {
      EXPECT_NEAR(theta[1], best[1], 1e-5);
      EXPECT_NEAR(r.cost, optimum.cost, 1e-10 * optimum.cost);
    } else {
      EXPECT_GT(r.cost, optimum.cost);
    }
  }
}

TEST(Fixing, AFixedCoefficientKeepsItsValueAndItsExactJacobian) {
  const Curve c = unit_ripple();
  const talvo::Problem free = c.problem(2, 0);
  const talvo::FitControl control{1e-12, 1e-10, 500, 200};
  std::vector<double> best = {-0.5, 2.0};
  talvo::Workspace ws;
  const talvo::FitResult optimum =
      talvo::fit_curve(free, best.data(), control, ws);
  const double c0 = ws.coef()[0];
  for (double v : {0.8 * c0, c0, 1.3 * c0, 0.0}) {
    SCOPED_TRACE(v);
    const talvo::Fixing fix{nullptr, 0, v};
    talvo::Problem held = free;
    held.fixing = &fix;
    std::vector<double> theta = best;
    talvo::Workspace one;
    const talvo::FitResult r =
        talvo::fit_held(free, 2, v, theta.data(), control, one);
    EXPECT_EQ(one.coef()[0], v);
    EXPECT_GE(r.cost, optimum.cost * (1 - 1e-12));
    if (v == c0) {
      EXPECT_NEAR(r.cost, optimum.cost, 1e-9 * optimum.cost);
    }

    // The Jacobian against central differences of the residual, the free
    // coefficients re-solved at each perturbed theta.
    talvo::FitWorkspace at;
    talvo::evaluate_fit(held, theta.data(), true, at);
    const std::size_t n = c.grid.size();
    for (int l = 0; l < 2; ++l) {
      std::vector<double> up = theta, down = theta;
      const double h = 1e-6;
      up[l] += h;
      down[l] -= h;
      talvo::FitWorkspace wu, wd;
      talvo::evaluate_fit(held, up.data(), false, wu);
      talvo::evaluate_fit(held, down.data(), false, wd);
      double scale = 0.0;
      for (std::size_t i = 0; i < n; ++i) {
        scale = std::fmax(scale, std::fabs(at.jacobian[i + n * l]));
      }
      for (std::size_t i = 0; i < n; ++i) {
        const double d = (wu.residual[i] - wd.residual[i]) / (2 * h);
        EXPECT_NEAR(at.jacobian[i + n * l], d, 1e-6 * (1.0 + scale))
            << "column " << l << ", row " << i;
      }
    }
  }
}

TEST(Fixing, AProfileKeepsWhatTheFitHolds) {
  // The fit holds the constant and the first log-rate; the profile of the
  // first term's coefficient holds them too.  The constant's column is the
  // weight alone, so the same problem is the curve without the constant,
  // its part taken off the target: the reference.
  const Curve c = unit_ripple();
  const talvo::Problem full = c.problem(2, 0);
  const double constant = 0.08;
  std::vector<unsigned char> flags = {1, 0};
  talvo::Fixing fit_fixing{flags.data(), 2, constant};
  talvo::Problem fit = full;
  fit.fixing = &fit_fixing;
  Curve shifted = c;
  for (std::size_t i = 0; i < c.grid.size(); ++i) {
    shifted.target[i] = c.target[i] - constant * c.weight[i];
  }
  const talvo::Problem bare = talvo::make_problem(
      shifted.grid.data(), shifted.weight.data(), shifted.target.data(),
      static_cast<int>(shifted.grid.size()), 2, 0, false,
      talvo::rational_terms());
  talvo::Fixing bare_fixing{flags.data(), -1, 0.0};
  talvo::Problem bare_held = bare;
  bare_held.fixing = &bare_fixing;
  const talvo::FitControl control{1e-12, 1e-10, 500, 200};
  for (const int which : {1, 2}) {  // a log-rate, then the coefficient
    SCOPED_TRACE(which);
    const double value = which == 1 ? 2.0 : 1.4;
    std::vector<double> theta = {-0.7, 1.5};
    std::vector<double> ref = theta;
    talvo::Workspace one, two;
    const talvo::FitResult r =
        talvo::fit_held(fit, which, value, theta.data(), control, one);
    const talvo::FitResult e =
        talvo::fit_held(bare_held, which, value, ref.data(), control, two);
    EXPECT_EQ(theta[0], -0.7);
    EXPECT_EQ(one.coef()[2], constant);
    if (which == 2) EXPECT_EQ(one.coef()[0], value);
    EXPECT_NEAR(r.cost, e.cost, 1e-9 * e.cost);
    EXPECT_NEAR(theta[1], ref[1], 1e-6);
  }
  // Holding again what the fit holds is refused.
  std::vector<double> theta = {-0.7, 1.5};
  talvo::Workspace ws;
  EXPECT_THROW(talvo::fit_held(fit, 0, 0.0, theta.data(), control, ws),
               std::invalid_argument);
  EXPECT_THROW(talvo::fit_held(fit, 4, 0.1, theta.data(), control, ws),
               std::invalid_argument);
}

// ---- The statistics beside a fit. ----

TEST(Covariance, TheInverseOfJtJOverTheEstimatedParameters) {
  const Curve c = unit_ripple();
  const talvo::Problem pb = c.problem(2, 0);
  std::vector<double> theta = {-0.5, 2.0};
  talvo::Workspace ws;
  talvo::fit_curve(pb, theta.data(), {1e-12, 1e-10, 500, 200}, ws);
  const std::vector<double> coef(ws.coef(), ws.coef() + 3);
  ASSERT_TRUE(coef[0] > 0 && coef[1] > 0 && coef[2] > 0);
  std::vector<double> out(25);
  unsigned char estimated[5];
  const talvo::Covariance cov = talvo::unscaled_covariance(
      pb, theta.data(), coef.data(), out.data(), estimated, nullptr);
  ASSERT_EQ(cov.estimated, 5);
  ASSERT_EQ(cov.rank, 5);
  // J'J from the model's derivatives, in long double, times the result.
  const std::size_t n = c.grid.size();
  std::vector<double> design(n * 3), d_theta(n * 2);
  talvo::model_values(
      pb, theta.data(), coef.data(),
      {nullptr, nullptr, design.data(), d_theta.data(), nullptr, nullptr},
      nullptr);
  auto column = [&](int i) {
    return i < 2 ? d_theta.data() + n * i : design.data() + n * (i - 2);
  };
  for (int a = 0; a < 5; ++a) {
    for (int b = 0; b < 5; ++b) {
      long double identity = 0.0L;
      for (int t = 0; t < 5; ++t) {
        long double jtj = 0.0L;
        for (std::size_t r = 0; r < n; ++r) {
          jtj += static_cast<long double>(column(a)[r]) * column(t)[r];
        }
        identity += jtj * out[t + 5 * b];
      }
      EXPECT_NEAR(static_cast<double>(identity), a == b ? 1.0 : 0.0, 1e-6);
    }
  }
}

TEST(Covariance, FixedAndDependentParametersHaveNone) {
  const Curve c = unit_ripple();
  const talvo::Problem pb = c.problem(2, 0);
  std::vector<double> out(25);
  unsigned char estimated[5];
  // The second term held at zero: neither it nor its log-rate is estimated.
  const std::vector<double> theta = {-0.7, 2.0};
  const std::vector<double> held = {1.5, 0.0, 0.1};
  const talvo::Covariance one = talvo::unscaled_covariance(
      pb, theta.data(), held.data(), out.data(), estimated, nullptr);
  EXPECT_EQ(one.estimated, 3);
  EXPECT_EQ(one.rank, 3);
  EXPECT_FALSE(estimated[1]);
  EXPECT_FALSE(estimated[3]);
  EXPECT_TRUE(std::isnan(out[1 + 5 * 1]));
  EXPECT_TRUE(std::isfinite(out[0]));
  // Two terms of one rate: their coefficients' columns are the same.
  const std::vector<double> same = {0.4, 0.4};
  const std::vector<double> both = {1.0, 1.0, 0.1};
  const talvo::Covariance two = talvo::unscaled_covariance(
      pb, same.data(), both.data(), out.data(), estimated, nullptr);
  EXPECT_EQ(two.estimated, 5);
  EXPECT_LT(two.rank, 5);
  EXPECT_GE(two.lost, 1);
  for (double v : out) EXPECT_TRUE(std::isnan(v));
}

TEST(Covariance, LeveragesAndOffsetFromTheSameFactorization) {
  Curve c = unit_ripple();
  // A point of weight zero carries no leverage.
  c.weight[3] = 0.0;
  const talvo::Problem pb = c.problem(2, 0);
  std::vector<double> theta = {-0.5, 2.0};
  talvo::Workspace ws;
  talvo::fit_curve(pb, theta.data(), {1e-12, 1e-10, 500, 200}, ws);
  const std::vector<double> coef(ws.coef(), ws.coef() + 3);
  const std::size_t n = c.grid.size();
  std::vector<double> out(25), h(n, -1.0);
  unsigned char estimated[5];
  double offset = -1.0;
  const talvo::Covariance cov =
      talvo::unscaled_covariance(pb, theta.data(), coef.data(), out.data(),
                                 estimated, nullptr, {h.data(), &offset});
  ASSERT_EQ(cov.rank, 5);
  // The hat matrix projects on the 5 tangent columns: its trace is 5.
  double trace = 0.0;
  for (double v : h) {
    EXPECT_GE(v, 0.0);
    EXPECT_LE(v, 1.0 + 1e-12);
    trace += v;
  }
  EXPECT_NEAR(trace, 5.0, 1e-10);
  EXPECT_EQ(h[3], 0.0);
  // At the minimum the residual is orthogonal to the tangent space.
  EXPECT_LT(offset, 1e-4);
  // Without a target there is no residual to measure.
  talvo::Problem no_target = pb;
  no_target.target = nullptr;
  talvo::unscaled_covariance(no_target, theta.data(), coef.data(), out.data(),
                             estimated, nullptr, {nullptr, &offset});
  EXPECT_TRUE(std::isnan(offset));
}
