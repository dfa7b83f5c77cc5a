// The whole fit (fit_curve): the outcome it records, interrupts at any depth
// of the work, reuse of one workspace across fits, and the model's values
// at the fitted point.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "same_bits_gtest.h"
#include "talvo.h"
#include "test_support.h"

namespace {

using talvo::FitControl;
using talvo::FitOutcome;
using talvo::FitWorkspace;
using talvo::StopReason;
using talvo::Workspace;
using talvo_support::same_bits;

struct Curve {
  std::vector<double> grid, weight, target;
  int n() const { return static_cast<int>(grid.size()); }
};

// Two rational terms and a constant with a little deterministic ripple, so
// the search takes several steps and does not reach a zero cost.
Curve two_terms(int n) {
  Curve c;
  for (int i = 0; i < n; ++i) {
    const double x = 0.02 + 1.18 * i / (n - 1);
    c.grid.push_back(x);
    c.weight.push_back(1.0);
    const double b1 = std::exp(-0.7), b2 = std::exp(2.2);
    c.target.push_back(1.5 * x / (1 + x * (b1 - 1)) +
                       0.6 * x / (1 + x * (b2 - 1)) + 0.1 +
                       0.01 * std::sin(40 * x));
  }
  return c;
}

// The model with a shape factor to the third power, shape logit 0.4.
Curve shaped(int n) {
  Curve c;
  const double a = 1.0 / (1.0 + std::exp(-0.4));
  for (int i = 0; i < n; ++i) {
    const double x = 0.02 + 1.18 * i / (n - 1);
    const double u = x / (1 + x * (a - 1));
    const double b1 = std::exp(-0.5), b2 = std::exp(1.5);
    c.grid.push_back(x);
    c.weight.push_back(1.0);
    c.target.push_back(
        (2.0 * x / (1 + x * (b1 - 1)) + 0.7 * x / (1 + x * (b2 - 1))) * u * u *
            u +
        0.2);
  }
  return c;
}

talvo::Problem problem(const Curve& c, int m, int power) {
  return talvo::make_problem(c.grid.data(), c.weight.data(), c.target.data(),
                             c.n(), m, power, true,
                             talvo::rational_terms());
}

FitOutcome fit(const Curve& c, std::vector<double>& theta, int power,
               const FitControl& control, Workspace& ws) {
  return talvo::fit_curve(problem(c, static_cast<int>(theta.size()), power),
                          theta.data(), control, ws)
      .outcome;
}

TEST(FitCurve, RecordsWhyEachSearchEnded) {
  const Curve c = two_terms(80);
  const std::int32_t big = 1000000;
  struct Case {
    FitControl control;
    StopReason reason;
  };
  const Case cases[] = {
      {{1.0, 0.0, 100, 100}, StopReason::kFtol},
      {{0.0, 10.0, 100, 100}, StopReason::kXtol},
      {{0.0, 0.0, 3, 100}, StopReason::kMaxEvals},

      {{0.0, 0.0, 100, 2}, StopReason::kMaxIter},
      {{0.0, 0.0, big, big}, StopReason::kDamping},
      {{0.0, 0.0, 100, 0}, StopReason::kNothingToSearch},
      {{0.0, 0.0, 0, 100}, StopReason::kNothingToSearch},
  };
  for (const Case& k : cases) {
    std::vector<double> theta = {-0.3, 1.8};
    Workspace ws;
    const FitOutcome o = fit(c, theta, 0, k.control, ws);
    EXPECT_EQ(o.reason, k.reason) << talvo::stop_code(k.reason);
    EXPECT_GE(o.evaluations, 1);
    EXPECT_LE(o.iterations, o.evaluations - 1);
    // The final evaluation is skipped when the search ended at its last
    // one; either way the workspace holds theta's evaluation, to the bit.
    FitWorkspace again;
    talvo::evaluate_fit(problem(c, 2, 0), theta.data(), false, again);
    EXPECT_TRUE(same_bits(talvo::fit_state(ws).coef, again.coef))
        << talvo::stop_code(k.reason);
    EXPECT_TRUE(same_bits(talvo::fit_state(ws).residual, again.residual));
    EXPECT_TRUE(same_bits(talvo::fit_state(ws).design, again.design));
  }
  // Ends on a rejected trial (from this start the shaped curve rejects
  // trials early), whose values the workspace must not keep.
  const Curve s = shaped(60);
  for (std::int32_t max_evals : {2, 3, 4}) {
    std::vector<double> theta = {-0.6, 1.5, -0.5};
    Workspace ws;
    const FitOutcome o = fit(s, theta, 3, {0.0, 0.0, max_evals, 100}, ws);
    EXPECT_LT(o.iterations, o.evaluations - 1) << max_evals;
    FitWorkspace again;
    talvo::evaluate_fit(problem(s, 3, 3), theta.data(), false, again);
    EXPECT_TRUE(same_bits(talvo::fit_state(ws).coef, again.coef)) << max_evals;
    EXPECT_TRUE(same_bits(talvo::fit_state(ws).residual, again.residual)) << max_evals;
  }

  std::vector<double> theta = {-0.3, 1.8};
  Workspace ws;
  EXPECT_EQ(fit(c, theta, 0, {0.0, 0.0, 100, 2}, ws).iterations, 2);
  theta = {-0.3, 1.8};
  EXPECT_EQ(fit(c, theta, 0, {0.0, 0.0, 3, 100}, ws).evaluations, 4);
}

using talvo_test::CountingPoll;

TEST(FitCurve, AnInterruptEndsTheFitAtTheLastAcceptedPoint) {
  const Curve c = two_terms(60);
  const FitControl control{1e-12, 1e-10, 200, 100};
  // How many questions an uninterrupted fit asks.
  std::vector<double> full = {-0.3, 1.8};
  CountingPoll counter;
  counter.fire_at = std::numeric_limits<long>::max();
  const talvo::InterruptPoll never{&CountingPoll::pending, &counter};
  Workspace ws(&never);
  fit(c, full, 0, control, ws);
  ASSERT_GT(counter.asked, 10);

  // Interrupted at every depth in turn: theta is always a point the search
  // accepted on the way, and the same workspace then gives the full fit.
  for (long at = 1; at <= counter.asked; at += 3) {
    CountingPoll p;
    p.fire_at = at;
    const talvo::InterruptPoll poll{&CountingPoll::pending, &p};
    std::vector<double> theta = {-0.3, 1.8};
    talvo::fit_state(ws).meter.poll = &poll;
    EXPECT_THROW(fit(c, theta, 0, control, ws), talvo::Interrupted)
        << "question " << at;
    EXPECT_TRUE(std::isfinite(theta[0]) && std::isfinite(theta[1]));

    talvo::fit_state(ws).meter.poll = nullptr;
    std::vector<double> again = {-0.3, 1.8};
    fit(c, again, 0, control, ws);
    EXPECT_TRUE(same_bits(again, full)) << "question " << at;
  }
}

TEST(FitCurve, AHugePowerIsInterruptible) {
  // u = 20 / (20 (a - 1) + 1) with a = 1 / (1 + e^-20): the products of u
  // settle only after about 2^31 steps.
  const double one = 1.0;
  std::vector<double> theta = {20.0, 0.0};
  // The first question comes before any work; the second from inside the
  // power loop.
  CountingPoll p;
  p.fire_at = 2;
  const talvo::InterruptPoll poll{&CountingPoll::pending, &p};
  Workspace ws(&poll);
  EXPECT_THROW(talvo::fit_curve(
                   talvo::make_problem(&one, &one, &one, 1, 2, 2147483647,
                                       false, talvo::rational_terms()),
                   theta.data(), FitControl{0.0, 0.0, 1, 0}, ws),
               talvo::Interrupted);
  EXPECT_EQ(p.asked, 2);
}

TEST(FitCurve, FittedValuesAndModelValuesAreTheFitsOwnDoubles) {
  for (int power : {0, 3}) {
    const Curve c = power >= 1 ? shaped(50) : two_terms(50);
    std::vector<double> theta = {-0.3, 1.8};
    if (power >= 1) theta = {0.3, -0.4, 1.3};
    Workspace ws;
    fit(c, theta, power, {1e-10, 1e-8, 100, 100}, ws);
    const int n = c.n();
    std::vector<double> fitted(n), model(n);
    ws.fitted(fitted.data());
    // The residual was formed from these very values.
    for (int i = 0; i < n; ++i) {
      EXPECT_EQ(fitted[i] - c.target[i], talvo::fit_state(ws).residual[i]);
    }
    const int m = static_cast<int>(theta.size());
    const talvo::Problem pb = problem(c, m, power);
    const talvo::ThetaLayout& layout = pb.layout;
    std::vector<double> design(static_cast<std::size_t>(n) * layout.p);
    std::vector<double> d_theta(static_cast<std::size_t>(n) * m);
    std::vector<double> rates(layout.k);
    double shape = -1.0;
    talvo::model_values(pb, theta.data(), ws.coef(),
                        {model.data(), nullptr, design.data(), d_theta.data(),
                         rates.data(), &shape},
                        nullptr);
    EXPECT_TRUE(same_bits(model, fitted));
    EXPECT_TRUE(same_bits(design, talvo::fit_state(ws).design));
    EXPECT_TRUE(same_bits(rates, talvo::fit_state(ws).rates));
    EXPECT_EQ(shape, ws.shape());
    // Forward differences of the model agree with its derivatives.
    for (int l = 0; l < m; ++l) {
      std::vector<double> moved(theta);
      const double h = 1e-7;
      moved[l] += h;
      std::vector<double> shifted(n);
      talvo::model_values(
          pb, moved.data(), ws.coef(),
          {shifted.data(), nullptr, nullptr, nullptr, nullptr, nullptr},
          nullptr);
      for (int i = 0; i < n; ++i) {
        const double numeric = (shifted[i] - model[i]) / h;
        EXPECT_NEAR(d_theta[i + static_cast<std::size_t>(n) * l], numeric,
                    1e-5 * (1.0 + std::fabs(numeric)));
      }
    }
  }
}

}  // namespace

namespace {

// Polls asked while the model is evaluated (the answer is always no).
long polls_during_model(const talvo::Problem& pb,
                        const std::vector<double>& theta, bool derivatives) {
  CountingPoll counter;
  counter.fire_at = std::numeric_limits<long>::max();
  const talvo::InterruptPoll poll{&CountingPoll::pending, &counter};
  const std::size_t n = static_cast<std::size_t>(pb.n);
  std::vector<double> coef(pb.layout.p, 1.0), fitted(n);
  std::vector<double> d_theta(n * pb.layout.m);
  talvo::model_values(
      pb, theta.data(), coef.data(),
      {fitted.data(), nullptr, nullptr, derivatives ? d_theta.data() : nullptr,
       nullptr, nullptr},
      &poll);
  return counter.asked;
}

}  // namespace

// The poll is asked by the amount of work done, wherever it is done: in the
// products of a power spread over many points (each point's chain settles
// long before any per-point count would fire), and in a model evaluation
// without derivatives, which asks nothing per column.
TEST(Interrupts, AskedByTheWorkDone) {
  // u = x / (x (a - 1) + 1) with a = 1/2 gives u < 1 on (0, 0.5]; each
  // point's products settle (underflow to 0) after about a thousand.
  const int n = 4000;
  std::vector<double> grid(n), weight(n, 1.0), target(n, 1.0);
  for (int i = 0; i < n; ++i) grid[i] = 0.1 + 0.4 * i / n;
  const std::vector<double> theta = {0.0, 0.5};
  const long work = static_cast<long>(n) * 1000;
  const talvo::Problem shaped = talvo::make_problem(
      grid.data(), weight.data(), target.data(), n, 2, 1 << 30, false,
      talvo::rational_terms());
  EXPECT_GE(polls_during_model(shaped, theta, false),
            work / static_cast<long>(talvo::WorkMeter::kPollEvery));

  const int rows = 1 << 20;
  std::vector<double> x(rows), w(rows, 1.0), y(rows, 1.0);
  for (int i = 0; i < rows; ++i) x[i] = 0.01 + 1.19 * i / rows;
  const talvo::Problem wide =
      talvo::make_problem(x.data(), w.data(), y.data(), rows, 4, 0, true,
                          talvo::rational_terms());
  // The design phase alone writes four columns and their norms of a million
  // rows each: several polls' worth.
  EXPECT_GE(polls_during_model(wide, {-1.0, 0.0, 1.0, 2.0}, false), 4);
}
