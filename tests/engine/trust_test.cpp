// The trust-region search, through fit_curve as every caller runs it: the
// minimum it reaches against the routine's search, each way it can end, the
// control settings, interrupts and fixed parameters; and the warm-started
// NNLS it evaluates trials with, against the cold one.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "model_problem.h"
#include "same_bits_gtest.h"
#include "talvo.h"
#include "test_support.h"

namespace {

using talvo::FitControl;
using talvo::FitResult;
using talvo::SearchKind;
using talvo::StopReason;
using talvo_support::model_problem;
using talvo_support::ModelProblem;

FitControl control_of(SearchKind search, double ftol = 1e-10,
                      double xtol = 1e-8, std::int32_t max_evals = 500,
                      std::int32_t max_iter = 200) {
  FitControl c{ftol, xtol, max_evals, max_iter};
  c.search = search;
  return c;
}

talvo::Problem engine(const ModelProblem& pb) {
  return talvo::make_problem(pb.grid.data(), pb.weight.data(), pb.target.data(),
                             pb.n(), pb.m(), pb.power, pb.add_constant,
                             talvo::rational_terms());
}

FitResult fit(const ModelProblem& pb, std::vector<double>& theta,
              const FitControl& control, talvo::Workspace& ws) {
  return talvo::fit_curve(engine(pb), theta.data(), control, ws);
}

FitResult fit(const ModelProblem& pb, std::vector<double>& theta,
              const FitControl& control) {
  talvo::Workspace ws;
  return fit(pb, theta, control, ws);
}

double half_sum_of_squares(const std::vector<double>& v) {
  double s = 0.0;
  for (double x : v) s += x * x;
  return 0.5 * s;
}

struct Case {
  int n, k, power;
  bool add_constant;
};

// Classes of the benchmark on which both searches, from the usual start,
// reach the same minimum.
const Case kCases[] = {
    {100, 1, 0, false}, {100, 1, 2, true},  {100, 2, 0, true},
    {100, 2, 1, false}, {100, 3, 0, false}, {300, 2, 2, false},
    {300, 2, 1, true},  {1000, 1, 1, true}, {1000, 2, 0, false},
};

TEST(TrustSearch, ReachesTheRoutinesMinimumOnNoisyData) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "n " << c.n << " k " << c.k << " power "
                                    << c.power << " const " << c.add_constant);
    const ModelProblem pb =
        model_problem(c.n, c.k, c.power, c.add_constant, 0.02, 7u + c.n + c.k);
    std::vector<double> a = pb.theta0, b = pb.theta0;
    const FitResult routine = fit(pb, a, control_of(SearchKind::kMarquardt));
    const FitResult trust = fit(pb, b, control_of(SearchKind::kTrust));
    ASSERT_TRUE(routine.converged);
    EXPECT_TRUE(trust.converged) << talvo::stop_code(trust.outcome.reason);
    EXPECT_LE(trust.cost, routine.cost * (1.0 + 1e-9));
    EXPECT_GE(trust.cost, routine.cost * (1.0 - 1e-6));
  }
}

// Noise-free data: the fit is exact to rounding, and theta is the truth.
TEST(TrustSearch, FitsNoiseFreeDataToRounding) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "n " << c.n << " k " << c.k << " power "
                                    << c.power << " const " << c.add_constant);
    const ModelProblem pb =
        model_problem(c.n, c.k, c.power, c.add_constant, 0.0, 7u + c.n + c.k);
    std::vector<double> theta = pb.theta0;
    const FitResult r = fit(pb, theta, control_of(SearchKind::kTrust));
    EXPECT_TRUE(r.converged);
    EXPECT_LT(r.cost, 1e-20 * half_sum_of_squares(pb.target));
  }
}

// A term whose rate starts where the NNLS gives it no weight has a zero
// Jacobian column, so no step ever moves its rate: the routine's search
// ends at the fit of the other term alone.  The trust search tries the
// still rate elsewhere where it would end, and reaches the exact fit.
TEST(TrustSearch, BringsBackATermThatStartsInactive) {
  const ModelProblem pb = model_problem(200, 2, 0, false, 0.0, 17);
  const double starts[][2] = {{0.5, -3.0}, {1.25, -2.0}, {-0.25, -3.0}};
  for (const auto& start : starts) {
    SCOPED_TRACE(testing::Message() << start[0] << " " << start[1]);
    std::vector<double> a(start, start + 2), b(start, start + 2);
    const FitResult routine = fit(pb, a, control_of(SearchKind::kMarquardt));
    const FitResult trust = fit(pb, b, control_of(SearchKind::kTrust));
    // The fixture shows the fault: the routine's search stops far above 0.
    ASSERT_GT(routine.cost, 1e-4 * half_sum_of_squares(pb.target));
    EXPECT_TRUE(trust.converged) << talvo::stop_code(trust.outcome.reason);
    EXPECT_LT(trust.cost, 1e-20 * half_sum_of_squares(pb.target));
  }
}

// A fixed entry whose column is zero is never tried elsewhere, even where
// moving it would lower the cost: the start above with its inactive rate
// held stays at the other term's fit.
TEST(TrustSearch, NeverMovesAFixedStillEntry) {
  const ModelProblem pb = model_problem(200, 2, 0, false, 0.0, 17);
  const unsigned char flags[] = {0, 1};
  const talvo::Fixing fixing{flags, -1, 0.0};
  talvo::Problem problem = engine(pb);
  problem.fixing = &fixing;
  std::vector<double> theta = {0.5, -3.0};
  talvo::Workspace ws;
  const FitResult r = talvo::fit_curve(problem, theta.data(),
                                       control_of(SearchKind::kTrust), ws);
  EXPECT_TRUE(talvo_support::bits_equal(theta[1], -3.0));
  EXPECT_GT(r.cost, 1e-4 * half_sum_of_squares(pb.target));
}

TEST(TrustSearch, EndsForEveryReason) {
  const ModelProblem noisy = model_problem(200, 2, 1, true, 0.02, 11);
  const ModelProblem exact = model_problem(200, 2, 1, true, 0.0, 11);
  const ModelProblem no_params = model_problem(50, 0, 0, true, 0.02, 3);
  struct Stop {
    const char* name;
    const ModelProblem* pb;
    FitControl control;
    StopReason reason;
    bool converged;
  } stops[] = {
      {"ftol", &noisy, control_of(SearchKind::kTrust), StopReason::kFtol, true},
      {"xtol", &exact, control_of(SearchKind::kTrust, 0.0), StopReason::kXtol,
       true},
      {"no tolerance: the region shrinks to rounding", &noisy,
       control_of(SearchKind::kTrust, 0.0, 0.0, 100000, 100000),
       StopReason::kDamping, true},
      {"max_evals", &noisy, control_of(SearchKind::kTrust, 1e-10, 1e-8, 2),
       StopReason::kMaxEvals, false},
      {"max_iter", &noisy, control_of(SearchKind::kTrust, 1e-10, 1e-8, 500, 1),
       StopReason::kMaxIter, false},
      {"max_iter 0", &noisy,
       control_of(SearchKind::kTrust, 1e-10, 1e-8, 500, 0),
       StopReason::kNothingToSearch, false},
      {"max_evals 0", &noisy, control_of(SearchKind::kTrust, 1e-10, 1e-8, 0),
       StopReason::kNothingToSearch, false},
      {"no parameters", &no_params, control_of(SearchKind::kTrust),
       StopReason::kNothingToSearch, false},
  };
  for (const Stop& s : stops) {
    SCOPED_TRACE(s.name);
    std::vector<double> theta = s.pb->theta0;
    const FitResult r = fit(*s.pb, theta, s.control);
    EXPECT_EQ(r.outcome.reason, s.reason) << talvo::stop_code(r.outcome.reason);
    EXPECT_EQ(r.converged, s.converged);
    // The limits hold: a trial is made only while evaluations <= max_evals.
    EXPECT_LE(r.outcome.iterations,
              s.control.max_iter > 0 ? s.control.max_iter : 0);
    EXPECT_LE(r.outcome.evaluations,
              s.control.max_evals > 0 ? s.control.max_evals + 1 : 1);
  }
}

// A larger tolerance ends the search sooner, never later, and never at a
// lower cost than a smaller one reaches.
TEST(TrustSearch, TolerancesOrderTheWork) {
  const ModelProblem pb = model_problem(300, 3, 2, false, 0.02, 5);
  std::vector<double> loose = pb.theta0, tight = pb.theta0;
  const FitResult a =
      fit(pb, loose, control_of(SearchKind::kTrust, 1e-3, 1e-3));
  const FitResult b =
      fit(pb, tight, control_of(SearchKind::kTrust, 1e-14, 1e-12));
  EXPECT_LE(a.outcome.evaluations, b.outcome.evaluations);
  EXPECT_GE(a.cost, b.cost);
}

using talvo_test::CountingPoll;

TEST(TrustSearch, AnInterruptEndsTheFitAndTheWorkspaceStaysUsable) {
  const ModelProblem pb = model_problem(500, 3, 1, true, 0.02, 9);
  const FitControl control = control_of(SearchKind::kTrust);
  CountingPoll counter;
  counter.fire_at = std::numeric_limits<long>::max();
  const talvo::InterruptPoll never{&CountingPoll::pending, &counter};
  talvo::Workspace ws(&never);
  std::vector<double> full = pb.theta0;
  fit(pb, full, control, ws);
  ASSERT_GT(counter.asked, 10);
  for (long at = 1; at <= counter.asked; at += 5) {
    CountingPoll p;
    p.fire_at = at;
    const talvo::InterruptPoll poll{&CountingPoll::pending, &p};
    talvo::fit_state(ws).meter.poll = &poll;
    std::vector<double> theta = pb.theta0;
    EXPECT_THROW(fit(pb, theta, control, ws), talvo::Interrupted)
        << "question " << at;
    for (double t : theta) EXPECT_TRUE(std::isfinite(t));
    talvo::fit_state(ws).meter.poll = nullptr;
    std::vector<double> again = pb.theta0;
    fit(pb, again, control, ws);
    EXPECT_TRUE(talvo_support::same_bits(again, full)) << "question " << at;
  }
}

TEST(TrustSearch, AFixedEntryKeepsItsBits) {
  const ModelProblem pb = model_problem(200, 3, 1, false, 0.02, 4);
  for (int fixed = 0; fixed < pb.m(); ++fixed) {
    std::vector<unsigned char> flags(pb.m(), 0);
    flags[fixed] = 1;
    const talvo::Fixing fixing{flags.data(), -1, 0.0};
    talvo::Problem problem = engine(pb);
    problem.fixing = &fixing;
    std::vector<double> theta = pb.theta0;
    theta[fixed] += 0.1;
    const double held = theta[fixed];
    talvo::Workspace ws;
    const FitResult r = talvo::fit_curve(problem, theta.data(),
                                         control_of(SearchKind::kTrust), ws);
    EXPECT_TRUE(talvo_support::bits_equal(theta[fixed], held));
    EXPECT_TRUE(std::isfinite(r.cost));
    EXPECT_GT(r.outcome.iterations, 0);
  }
}

TEST(TrustSearch, MemoryEstimateHoldsItsBuffers) {
  // The QR of the Jacobian and Q^T r: m + 1 columns of n.
  const double n = 1e5, m = 6, p = 6;
  EXPECT_GE(talvo::fit_peak_bytes(n, m, p, SearchKind::kTrust) -
                talvo::fit_peak_bytes(n, m, p),
            8.0 * n * (m + 1));
  EXPECT_EQ(talvo::fit_peak_bytes(n, m, p),
            talvo::fit_peak_bytes(n, m, p, SearchKind::kMarquardt));
}

// ---- The warm-started NNLS. ----

// The warm start reaches the cold solve's minimum from any passive set:
// the right one, the empty one, all columns, and sets with wrong members.
TEST(WarmNnls, ReachesTheColdMinimumFromAnyPassiveSet) {
  std::mt19937_64 gen(42);
  for (int trial = 0; trial < 40; ++trial) {
    const int n = 30 + trial, p = 2 + trial % 6;
    std::vector<double> design = talvo_test::uniform(gen, n * p, 0.0, 1.0);
    std::vector<double> target = talvo_test::uniform(gen, n, -0.5, 1.0);
    const talvo::Problem pb = talvo_test::columns(target.data(), n, p);
    talvo::FitWorkspace cold = talvo_test::prepared(p);
    cold.design_scaled = design;
    cold.col_scale.assign(p, 1.0);
    talvo::nnls_solve(pb, cold);
    std::vector<unsigned char> right(p), none(p, 0), all(p, 1), random(p);
    for (int j = 0; j < p; ++j) {
      right[j] = cold.coef[j] > 0.0;
      random[j] = gen() & 1;
    }
    for (const auto* set : {&right, &none, &all, &random}) {
      talvo::FitWorkspace warm = talvo_test::prepared(p);
      warm.design_scaled = design;
      warm.col_scale.assign(p, 1.0);
      talvo::nnls_solve_warm(pb, warm, set->data());
      for (int j = 0; j < p; ++j) {
        EXPECT_NEAR(warm.coef[j], cold.coef[j], 1e-10) << "trial " << trial;
        EXPECT_GE(warm.coef[j], 0.0);
      }
    }
  }
}

}  // namespace
