// The bounded search, through fit_curve as every caller runs it: bounds that
// never bind give the unbounded minimum; a bound that binds holds its entry
// at the bound, at the minimum of the fit with that entry held there; no
// trial ever leaves the box; and the ends, interrupts and fixed entries as
// in the other searches.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "global.h"
#include "model_problem.h"
#include "objective.h"
#include "phases.h"
#include "same_bits_gtest.h"
#include "talvo.h"
#include "test_support.h"

namespace {

using talvo::FitControl;
using talvo::FitResult;
using talvo::StopReason;
using talvo_support::model_problem;
using talvo_support::ModelProblem;

constexpr double kInf = std::numeric_limits<double>::infinity();

FitControl control_of(double ftol = 1e-10, double xtol = 1e-8,
                      std::int32_t max_evals = 500,
                      std::int32_t max_iter = 200) {
  return FitControl{ftol, xtol, max_evals, max_iter};
}

talvo::Problem engine(const ModelProblem& pb) {
  return talvo::make_problem(pb.grid.data(), pb.weight.data(), pb.target.data(),
                             pb.n(), pb.m(), pb.power, pb.add_constant,
                             talvo::rational_terms());
}

// A box over every entry, with its Fixing.
struct Bounds {
  std::vector<double> lower, upper;
  talvo::Fixing fixing{nullptr, -1, 0.0};
  explicit Bounds(int m) : lower(m, -kInf), upper(m, kInf) {
    fixing.lower = lower.data();
    fixing.upper = upper.data();
  }
  Bounds(const Bounds&) = delete;
};

FitResult fit_in(const ModelProblem& pb, const Bounds& box,
                 std::vector<double>& theta,
                 const FitControl& control = control_of(),
                 talvo::Workspace* ws = nullptr) {
  talvo::Problem problem = engine(pb);
  problem.fixing = &box.fixing;
  talvo::Workspace own;
  return talvo::fit_curve(problem, theta.data(), control,
                          ws != nullptr ? *ws : own);
}

FitResult fit_free(const ModelProblem& pb, std::vector<double>& theta) {
  talvo::Workspace ws;
  return talvo::fit_curve(engine(pb), theta.data(), control_of(), ws);
}

struct Case {
  int n, k, power;
  bool add_constant;
};
// Problems whose minimum has every term active, far inside the clamp.
const Case kCases[] = {
    {100, 1, 0, false},
    {100, 2, 0, true},
    {100, 2, 1, false},
    {200, 2, 2, false},
};

TEST(BoundedSearch, InactiveBoundsReachTheUnboundedMinimum) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "n " << c.n << " k " << c.k << " power "
                                    << c.power << " const " << c.add_constant);
    const ModelProblem pb =
        model_problem(c.n, c.k, c.power, c.add_constant, 0.02, 3u + c.n + c.k);
    std::vector<double> free = pb.theta0, bounded = pb.theta0;
    const FitResult a = fit_free(pb, free);
    ASSERT_TRUE(a.converged);
    Bounds box(pb.m());
    for (int l = 0; l < pb.m(); ++l) {
      box.lower[l] = free[l] - 2.0;
      box.upper[l] = free[l] + 2.0;
    }
    const FitResult b = fit_in(pb, box, bounded);
    EXPECT_TRUE(b.converged) << talvo::stop_code(b.outcome.reason);
    EXPECT_NEAR(b.cost, a.cost, 1e-9 * a.cost);
    for (int l = 0; l < pb.m(); ++l) EXPECT_NEAR(bounded[l], free[l], 1e-5);
  }
}

// A bound set 0.3 short of the unbounded estimate, on each side of each
// entry in turn: the entry ends exactly at the bound, and the others where
// the fit with the entry held at the bound puts them.  One term, so that no
// exchange of terms reaches the unbounded minimum within the bound.
TEST(BoundedSearch, ABindingBoundHoldsItsEntryAtTheHeldMinimum) {
  for (int power : {1, 3}) {
    const ModelProblem pb = model_problem(100, 1, power, true, 0.02, 41);
    std::vector<double> free = pb.theta0;
    const FitResult unbounded = fit_free(pb, free);
    ASSERT_TRUE(unbounded.converged);
    for (int l = 0; l < pb.m(); ++l) {
      for (int side : {-1, 1}) {
        SCOPED_TRACE(testing::Message() << "power " << power << " entry " << l
                                        << " side " << side);
        Bounds box(pb.m());
        const double bound = free[l] + side * 0.3;
        (side < 0 ? box.upper : box.lower)[l] = bound;
        std::vector<double> theta = pb.theta0;
        const FitResult r = fit_in(pb, box, theta);
        EXPECT_TRUE(r.converged) << talvo::stop_code(r.outcome.reason);
        EXPECT_TRUE(talvo_support::bits_equal(theta[l], bound));
        EXPECT_GT(r.cost, unbounded.cost);

        // The estimate at the bound is no estimate; the others are.
        std::vector<talvo::ParamStatus> status(pb.m() + 2);
        talvo::Workspace coefs;
        talvo::Problem problem = engine(pb);
        problem.fixing = &box.fixing;
        std::vector<double> again = pb.theta0;
        talvo::fit_curve(problem, again.data(), control_of(), coefs);
        talvo::parameter_status(problem.layout, again.data(), coefs.coef(),
                                &box.fixing, status.data());
        for (int j = 0; j < pb.m(); ++j) {
          EXPECT_EQ(status[j], j == l ? talvo::ParamStatus::kAtBound
                                      : talvo::ParamStatus::kEstimated);
        }

        std::vector<double> held = pb.theta0;
        talvo::Workspace ws;
        const FitResult h = talvo::fit_held(engine(pb), l, bound, held.data(),
                                            control_of(), ws);
        ASSERT_TRUE(h.converged);
        EXPECT_NEAR(r.cost, h.cost, 1e-8 * h.cost);
        for (int j = 0; j < pb.m(); ++j) EXPECT_NEAR(theta[j], held[j], 1e-4);
      }
    }
  }
}

// Records every trial the search evaluates.
class Spy : public talvo::Objective {
 public:
  explicit Spy(talvo::Objective& f) : f_(f) {}
  int parameters() const override { return f_.parameters(); }
  double current_cost() const override { return f_.current_cost(); }
  double evaluate_trial(const double* theta) override {
    trials.emplace_back(theta, theta + f_.parameters());
    return f_.evaluate_trial(theta);
  }
  void accept_trial() override { f_.accept_trial(); }
  void normal_equations(double* normal, double* gradient) override {
    f_.normal_equations(normal, gradient);
  }
  bool jacobian_factor(double* r, double* qtr) override {
    return f_.jacobian_factor(r, qtr);
  }
  bool holds_current() const override { return f_.holds_current(); }
  talvo::WorkMeter& meter() override { return f_.meter(); }
  std::vector<std::vector<double>> trials;

 private:
  talvo::Objective& f_;
};

// The start lies far outside a box that cuts through the minimum on every
// entry: fit_curve moves it in, and no trial leaves the box.
TEST(BoundedSearch, NoTrialLeavesTheBox) {
  const ModelProblem pb = model_problem(200, 2, 2, false, 0.02, 205);
  std::vector<double> free = pb.theta0;
  fit_free(pb, free);
  Bounds box(pb.m());
  for (int l = 0; l < pb.m(); ++l) {
    box.lower[l] = free[l] + (l % 2 ? 0.1 : -1.0);
    box.upper[l] = free[l] + (l % 2 ? 1.0 : -0.1);
  }
  talvo::Problem problem = engine(pb);
  problem.fixing = &box.fixing;
  std::vector<double> theta = pb.theta0;
  for (double& t : theta) t += 5.0;
  talvo::move_into_box(talvo::box_of(box.fixing), pb.m(), theta.data());
  talvo::FitWorkspace ws;
  talvo::evaluate_fit(problem, theta.data(), true, ws);
  talvo::CurveObjective curve(problem, ws, false);
  Spy spy(curve);
  talvo::SearchScratch scratch;
  const talvo::FitOutcome outcome = talvo::bounded_search(
      spy, theta.data(), talvo::Box{box.lower.data(), box.upper.data()},
      control_of(), scratch);
  EXPECT_TRUE(outcome.reason == StopReason::kFtol ||
              outcome.reason == StopReason::kXtol)
      << talvo::stop_code(outcome.reason);
  ASSERT_GT(spy.trials.size(), 3u);
  spy.trials.push_back(theta);
  for (const std::vector<double>& t : spy.trials) {
    for (int l = 0; l < pb.m(); ++l) {
      EXPECT_GE(t[l], box.lower[l]);
      EXPECT_LE(t[l], box.upper[l]);
    }
  }
  // Some entry binds.
  int at_bound = 0;
  for (int l = 0; l < pb.m(); ++l) {
    at_bound += theta[l] == box.lower[l] || theta[l] == box.upper[l];
  }
  EXPECT_GT(at_bound, 0);
}

TEST(BoundedSearch, EndsForEveryReason) {
  const ModelProblem pb = model_problem(100, 2, 0, true, 0.02, 105);
  const ModelProblem no_params = model_problem(50, 0, 0, true, 0.02, 3);
  std::vector<double> free = pb.theta0;
  fit_free(pb, free);
  // The second log-rate held 0.3 below its estimate.
  Bounds box(pb.m());
  box.upper[1] = free[1] - 0.3;
  Bounds none(0);
  struct Stop {
    const char* name;
    const ModelProblem* pb;
    const Bounds* box;
    FitControl control;
    StopReason reason;
    bool converged;
  } stops[] = {
      {"ftol", &pb, &box, control_of(), StopReason::kFtol, true},
      // With no tolerance the search runs on until no step lowers the cost;
      // at the bound that is a minimum, which the held column must not hide.
      {"damping at a bound", &pb, &box, control_of(0.0, 0.0, 100000, 100000),
       StopReason::kDamping, true},
      {"max_evals", &pb, &box, control_of(1e-10, 1e-8, 2),
       StopReason::kMaxEvals, false},
      {"max_iter", &pb, &box, control_of(1e-10, 1e-8, 500, 1),
       StopReason::kMaxIter, false},
      {"max_iter 0", &pb, &box, control_of(1e-10, 1e-8, 500, 0),
       StopReason::kNothingToSearch, false},
      {"max_evals 0", &pb, &box, control_of(1e-10, 1e-8, 0),
       StopReason::kNothingToSearch, false},
      {"no parameters", &no_params, &none, control_of(),
       StopReason::kNothingToSearch, false},
  };
  for (const Stop& s : stops) {
    SCOPED_TRACE(s.name);
    std::vector<double> theta = s.pb->theta0;
    const FitResult r = fit_in(*s.pb, *s.box, theta, s.control);
    EXPECT_EQ(r.outcome.reason, s.reason) << talvo::stop_code(r.outcome.reason);
    EXPECT_EQ(r.converged, s.converged);
    EXPECT_LE(r.outcome.iterations,
              s.control.max_iter > 0 ? s.control.max_iter : 0);
    EXPECT_LE(r.outcome.evaluations,
              s.control.max_evals > 0 ? s.control.max_evals + 1 : 1);
    for (int l = 0; l < s.pb->m(); ++l) EXPECT_LE(theta[l], s.box->upper[l]);
  }
}

TEST(BoundedSearch, AnInterruptEndsTheFitInsideTheBox) {
  const ModelProblem pb = model_problem(500, 2, 1, false, 0.02, 9);
  std::vector<double> free = pb.theta0;
  fit_free(pb, free);
  Bounds box(pb.m());
  for (int l = 0; l < pb.m(); ++l) box.upper[l] = free[l] - 0.2;
  using talvo_test::CountingPoll;
  CountingPoll counter;
  counter.fire_at = std::numeric_limits<long>::max();
  const talvo::InterruptPoll never{&CountingPoll::pending, &counter};
  talvo::Workspace ws(&never);
  std::vector<double> full = pb.theta0;
  fit_in(pb, box, full, control_of(), &ws);
  ASSERT_GT(counter.asked, 10);
  for (long at = 1; at <= counter.asked; at += 7) {
    CountingPoll p;
    p.fire_at = at;
    const talvo::InterruptPoll poll{&CountingPoll::pending, &p};
    talvo::fit_state(ws).meter.poll = &poll;
    std::vector<double> theta = pb.theta0;
    EXPECT_THROW(fit_in(pb, box, theta, control_of(), &ws), talvo::Interrupted)
        << "question " << at;
    for (int l = 0; l < pb.m(); ++l) EXPECT_LE(theta[l], box.upper[l]);
    talvo::fit_state(ws).meter.poll = nullptr;
    std::vector<double> again = pb.theta0;
    fit_in(pb, box, again, control_of(), &ws);
    EXPECT_TRUE(talvo_support::same_bits(again, full)) << "question " << at;
  }
}

// A fixed entry keeps its bits under bounds on the others, and a bound on
// the shape logit binds as one on a log-rate does.
TEST(BoundedSearch, AFixedEntryAndABoundedShapeTogether) {
  const ModelProblem pb = model_problem(200, 2, 2, false, 0.02, 205);
  std::vector<double> free = pb.theta0;
  fit_free(pb, free);
  Bounds box(pb.m());
  box.lower[0] = free[0] + 0.4;
  std::vector<unsigned char> flags(pb.m(), 0);
  flags[1] = 1;
  box.fixing.theta = flags.data();
  std::vector<double> theta = pb.theta0;
  theta[1] = free[1] + 0.05;
  const double held = theta[1];
  const FitResult r = fit_in(pb, box, theta);
  EXPECT_TRUE(r.converged) << talvo::stop_code(r.outcome.reason);
  EXPECT_TRUE(talvo_support::bits_equal(theta[1], held));
  EXPECT_TRUE(talvo_support::bits_equal(theta[0], box.lower[0]));
}

// ---- Curves that share theta. ----

// Three curves of one model, each with its own draws, laid out one after
// another.
struct Stack {
  std::vector<ModelProblem> curves;
  std::vector<double> grid, weight, target;
  std::vector<std::int64_t> start{0};
  explicit Stack(int power) {
    for (std::uint64_t seed : {51u, 52u, 53u}) {
      curves.push_back(model_problem(80, 1, power, true, 0.02, seed));
      const ModelProblem& pb = curves.back();
      grid.insert(grid.end(), pb.grid.begin(), pb.grid.end());
      weight.insert(weight.end(), pb.weight.begin(), pb.weight.end());
      target.insert(target.end(), pb.target.begin(), pb.target.end());
      start.push_back(static_cast<std::int64_t>(target.size()));
    }
  }
  talvo::GlobalCurves global(const talvo::Fixing* fixing) const {
    const ModelProblem& pb = curves.front();
    talvo::GlobalCurves c{3,        start.data(), target.data(),
                          grid.data(), weight.data(), false,
                          false,    nullptr,      pb.power,
                          true,     talvo::theta_layout(pb.m(), pb.power, true),
                          talvo::rational_terms()};
    c.fixing = fixing;
    return c;
  }
};

FitResult fit_stack(const Stack& s, const talvo::Fixing* fixing,
                    std::vector<double>& theta,
                    const FitControl& control = control_of()) {
  std::vector<double> coef(3 * 2), cost(3);
  return talvo::fit_global(s.global(fixing), theta.data(), control,
                           {coef.data(), cost.data(), nullptr, nullptr,
                            nullptr},
                           nullptr);
}

// Inactive bounds reach the unbounded global minimum; a bound 0.3 short of
// an estimate holds it exactly, at a minimum judged so also when the search
// runs on to its damping limit.
TEST(BoundedGlobalFit, BoundsBindOrNotAsForOneCurve) {
  const Stack s(1);
  std::vector<double> free = s.curves.front().theta0;
  const FitResult unbounded = fit_stack(s, nullptr, free);
  ASSERT_TRUE(unbounded.converged);
  const int m = static_cast<int>(free.size());

  Bounds wide(m);
  for (int l = 0; l < m; ++l) {
    wide.lower[l] = free[l] - 2.0;
    wide.upper[l] = free[l] + 2.0;
  }
  std::vector<double> theta = s.curves.front().theta0;
  const FitResult inactive = fit_stack(s, &wide.fixing, theta);
  EXPECT_TRUE(inactive.converged);
  EXPECT_NEAR(inactive.cost, unbounded.cost, 1e-9 * unbounded.cost);

  for (int l = 0; l < m; ++l) {
    SCOPED_TRACE(testing::Message() << "entry " << l);
    Bounds box(m);
    box.upper[l] = free[l] - 0.3;
    for (const FitControl& control :
         {control_of(), control_of(0.0, 0.0, 100000, 100000)}) {
      std::vector<double> t = s.curves.front().theta0;
      const FitResult r = fit_stack(s, &box.fixing, t, control);
      EXPECT_TRUE(r.converged) << talvo::stop_code(r.outcome.reason);
      EXPECT_TRUE(talvo_support::bits_equal(t[l], box.upper[l]));
      EXPECT_GT(r.cost, unbounded.cost);
    }
  }
}

}  // namespace
