// The Levenberg-Marquardt search, through what a caller sees: the theta it
// returns and the workspace it leaves.  Every search starts as the entry
// routine starts it, from an evaluation with the Jacobian at the start.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "same_bits_gtest.h"
#include "talvo.h"
#include "test_support.h"

namespace {

using talvo_support::same_bits;

using talvo::FitControl;
using talvo::FitWorkspace;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const std::int32_t kMinLimit = std::numeric_limits<std::int32_t>::min();

struct Problem {
  std::vector<double> grid, weight, target;
  int power;
  bool add_constant;
  int n() const { return static_cast<int>(grid.size()); }
};

talvo::Problem engine(const Problem& pb, const std::vector<double>& theta) {
  return talvo::make_problem(pb.grid.data(), pb.weight.data(), pb.target.data(),
                             pb.n(), static_cast<int>(theta.size()), pb.power,
                             pb.add_constant, talvo::rational_terms());
}

void evaluate(const Problem& pb, const std::vector<double>& theta,
              bool need_jacobian, FitWorkspace& ws) {
  talvo::evaluate_fit(engine(pb, theta), theta.data(), need_jacobian, ws);
}

// The workspace as the search receives it.
FitWorkspace started_at(const Problem& pb, const std::vector<double>& theta) {
  FitWorkspace ws;
  evaluate(pb, theta, true, ws);
  return ws;
}

void search(const Problem& pb, std::vector<double>& theta, FitWorkspace& ws,
            const FitControl& control) {
  talvo::lm_search(engine(pb, theta), theta.data(), ws, control);
}

// Noise-free data of the model at `truth` with coefficients `coef`.
Problem model_data(int power, bool add_constant,
                   const std::vector<double>& truth,
                   const std::vector<double>& coef) {
  Problem pb;
  const int n = 40;
  for (int i = 0; i < n; ++i) {
    const double x = 0.02 + 0.93 * i / (n - 1);
    pb.grid.push_back(x);
    pb.weight.push_back(1.0 + 0.5 * std::sin(7.0 * x));
  }
  pb.target.assign(n, 0.0);
  pb.power = power;
  pb.add_constant = add_constant;
  FitWorkspace ws = started_at(pb, truth);
  for (std::size_t j = 0; j < coef.size(); ++j) {
    for (int i = 0; i < n; ++i) pb.target[i] += ws.design[i + n * j] * coef[j];
  }
  return pb;
}

struct Recovery {
  const char* name;
  int power;
  bool add_constant;
  std::vector<double> truth, coef, start;
};

const Recovery kRecoveries[] = {
    // clang-format off
    {"two terms and constant", 0, true,
     {-0.7, 1.1}, {1.0, 2.0, 0.3}, {-0.4, 0.85}},
    {"shape power 2, two terms and constant", 2, true,
     {0.4, -0.5, 1.0}, {1.5, 1.0, 0.2}, {0.2, -0.3, 0.8}},
    {"three terms", 0, false,
     {-1.0, 0.3, 1.6}, {0.5, 1.0, 2.0}, {-0.8, 0.45, 1.4}},
    // clang-format on
};

TEST(LmSearch, RecoversTheParametersOfNoiseFreeData) {
  const FitControl control{1e-12, 1e-12, 500, 200};
  for (const Recovery& c : kRecoveries) {
    SCOPED_TRACE(c.name);
    const Problem pb = model_data(c.power, c.add_constant, c.truth, c.coef);
    std::vector<double> theta = c.start;
    FitWorkspace ws = started_at(pb, theta);
    const double start_cost = talvo::sum_of_squares(ws.residual);
    search(pb, theta, ws, control);

    evaluate(pb, theta, false, ws);
    EXPECT_LT(talvo::sum_of_squares(ws.residual), 1e-20 * start_cost);
    for (std::size_t l = 0; l < theta.size(); ++l) {
      EXPECT_NEAR(theta[l], c.truth[l], 1e-6) << "theta " << l;
    }
    for (std::size_t j = 0; j < c.coef.size(); ++j) {
      EXPECT_NEAR(ws.coef[j], c.coef[j], 1e-6) << "coefficient " << j;
    }
  }
}

// Tolerances that never end the search (NaN compares false, zero and
// negative ones are never reached by a positive decrease): the search still
// ends, on the damping bound, at the fit.
TEST(LmSearch, EndsWithoutToleranceTests) {
  const Recovery& c = kRecoveries[0];
  const Problem pb = model_data(c.power, c.add_constant, c.truth, c.coef);
  for (double tol : {kNaN, 0.0, -1.0}) {
    SCOPED_TRACE(tol);
    std::vector<double> theta = c.start;
    FitWorkspace ws = started_at(pb, theta);
    search(pb, theta, ws, {tol, tol, 100000, 100000});
    for (std::size_t l = 0; l < theta.size(); ++l) {
      EXPECT_NEAR(theta[l], c.truth[l], 1e-6) << "theta " << l;
    }
  }
}

// Limits and starts under which no step can be accepted: theta comes back
// bit for bit, and where no trial may be evaluated, the workspace too.
TEST(LmSearch, StartsThatLeaveThetaAlone) {
  const Recovery& c = kRecoveries[0];
  const Problem pb = model_data(c.power, c.add_constant, c.truth, c.coef);
  Problem nan_target = pb;
  nan_target.target[7] = kNaN;

  struct Case {
    const char* name;
    const Problem* pb;
    std::vector<double> start;
    FitControl control;
    bool no_trial;
  } cases[] = {
      {"max_iter 0", &pb, c.start, {1e-10, 1e-10, 100, 0}, true},
      {"max_iter -1", &pb, c.start, {1e-10, 1e-10, 100, -1}, true},
      {"max_iter lowest", &pb, c.start, {1e-10, 1e-10, 100, kMinLimit}, true},
      {"max_evals 0", &pb, c.start, {1e-10, 1e-10, 0, 100}, true},
      {"max_evals -3", &pb, c.start, {1e-10, 1e-10, -3, 100}, true},
      {"max_evals lowest", &pb, c.start, {1e-10, 1e-10, kMinLimit, 100}, true},
      {"both lowest", &pb, c.start, {kNaN, kNaN, kMinLimit, kMinLimit}, true},
      {"NaN target", &nan_target, c.start, {1e-10, 1e-10, 100, 100}, false},
      {"NaN log-rate",
       &pb,
       {c.start[0], kNaN},
       {1e-10, 1e-10, 100, 100},
       false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::vector<double> theta = k.start;
    FitWorkspace ws = started_at(*k.pb, theta);
    const FitWorkspace before = ws;
    search(*k.pb, theta, ws, k.control);
    EXPECT_TRUE(same_bits(theta, k.start));
    if (k.no_trial) {
      EXPECT_TRUE(same_bits(ws.residual, before.residual));
      EXPECT_TRUE(same_bits(ws.jacobian, before.jacobian));
      EXPECT_TRUE(same_bits(ws.coef, before.coef));
    }
  }

  // The same start with ordinary limits does move.
  std::vector<double> theta = c.start;
  FitWorkspace ws = started_at(pb, theta);
  search(pb, theta, ws, {1e-10, 1e-10, 100, 100});
  EXPECT_FALSE(same_bits(theta, c.start));
}

TEST(LmSearch, WithoutParametersReturnsAtOnce) {
  const Problem pb = model_data(0, true, {}, {0.8});
  std::vector<double> theta;
  FitWorkspace ws = started_at(pb, theta);
  const FitWorkspace before = ws;
  search(pb, theta, ws, {1e-10, 1e-10, 100, 100});
  EXPECT_TRUE(same_bits(ws.residual, before.residual));
  EXPECT_TRUE(same_bits(ws.coef, before.coef));
}

// ---- The first step, to the bit. ----

// theta + the solution of (J^T J + 0.001 diag) step = -J^T r, with the
// normal equations, the floored damping diagonal and the Cholesky solve as
// the search must form them.
std::vector<double> first_trial(const FitWorkspace& ws,
                                const std::vector<double>& theta, int n) {
  const int m = static_cast<int>(theta.size());
  const double* J = ws.jacobian.data();
  std::vector<double> normal(m * m), step(m);
  for (int j = 0; j < m; ++j) {
    for (int l = 0; l < m; ++l) {
      double sum = 0.0;
      for (int i = 0; i < n; ++i) sum = sum + J[i + n * j] * J[i + n * l];
      normal[j + m * l] = sum;
    }
    double g = 0.0;
    for (int i = 0; i < n; ++i) g = g + J[i + n * j] * ws.residual[i];
    step[j] = -g;
  }
  double maxdiag = 0.0;
  for (int d = 0; d < m; ++d) {
    if (normal[d + m * d] > maxdiag) maxdiag = normal[d + m * d];
  }
  const double floor = 1e-10 * (1e-300 > maxdiag ? 1e-300 : maxdiag);
  for (int d = 0; d < m; ++d) {
    const double diag = normal[d + m * d];
    const double damping = floor > diag ? floor : diag;
    normal[d + m * d] = damping * 0.001 + diag;
  }
  EXPECT_TRUE(talvo::cholesky_solve(m, normal.data(), step.data()));
  std::vector<double> trial(m);
  for (int d = 0; d < m; ++d) trial[d] = theta[d] + step[d];
  return trial;
}

TEST(LmSearch, OneStepIsTheDampedGaussNewtonStep) {
  struct Case {
    const char* name;
    Problem pb;
    std::vector<double> start;
    bool zero_column;  // an inactive term leaves a Jacobian column of zeros
  } cases[] = {
      {"two terms and constant",
       model_data(0, true, {-0.7, 1.1}, {1.0, 2.0, 0.3}),
       {-0.4, 0.85},
       false},
      {"shape power 2",
       model_data(2, true, {0.4, -0.5, 1.0}, {1.5, 1.0, 0.2}),
       {0.9, -0.3, 1.1},
       false},
      {"one term inactive",
       model_data(0, true, {-0.7, 0.2, 1.1}, {1.0, -0.5, 2.0, 0.3}),
       {-0.5, 0.3, 0.9},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int n = c.pb.n();
    FitWorkspace ws = started_at(c.pb, c.start);
    if (c.zero_column) {
      bool found = false;
      for (std::size_t l = 0; l < c.start.size(); ++l) {
        bool zero = true;
        for (int i = 0; i < n; ++i)
          zero = zero && ws.jacobian[i + n * l] == 0.0;
        found = found || zero;
      }
      ASSERT_TRUE(found);
    }
    const std::vector<double> trial = first_trial(ws, c.start, n);
    FitWorkspace at_trial = started_at(c.pb, trial);
    ASSERT_LT(talvo::sum_of_squares(at_trial.residual),
              talvo::sum_of_squares(ws.residual));

    // One accepted step, ended by the iteration limit or by the evaluation
    // limit; tolerances of 0 end nothing.
    for (FitControl control :
         {FitControl{0.0, 0.0, 1000, 1}, FitControl{0.0, 0.0, 1, 1000}}) {
      std::vector<double> theta = c.start;
      FitWorkspace search_ws = started_at(c.pb, theta);
      search(c.pb, theta, search_ws, control);
      EXPECT_TRUE(same_bits(theta, trial)) << "max_evals " << control.max_evals
                                           << ", max_iter " << control.max_iter;
    }
  }
}

}  // namespace
