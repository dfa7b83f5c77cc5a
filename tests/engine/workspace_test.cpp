// The evaluation workspace: which fields an evaluation writes, at which
// lengths, and what it leaves from earlier evaluations.  The driver and the
// entry routine reuse one workspace for a whole fit, so a stale element or
// a wrong length here would silently leak one trial into the next.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <vector>

#include "same_bits_gtest.h"
#include "talvo.h"
#include "test_support.h"

namespace {

using talvo_support::same_bits;
using talvo_test::prepared;

using talvo::FitWorkspace;

TEST(LapackWorkLength, GrowsWithParameters) {
  EXPECT_EQ(talvo::lapack_work_length(0), 256);
  EXPECT_EQ(talvo::lapack_work_length(3), 256);
  EXPECT_EQ(talvo::lapack_work_length(4), 320);
  EXPECT_EQ(talvo::lapack_work_length(10), 704);
  EXPECT_EQ(talvo::lapack_work_length(33554430), 2147483584);
  EXPECT_EQ(talvo::lapack_work_length(33554431), -1);
}

using Field = std::vector<double> FitWorkspace::*;
struct NamedField {
  const char* name;
  Field field;
};

// Written by every evaluation.
const NamedField kAlwaysWritten[] = {
    {"basis", &FitWorkspace::basis},
    {"shape", &FitWorkspace::shape},
    {"shape_pow", &FitWorkspace::shape_pow},
    {"rates", &FitWorkspace::rates},
    {"design", &FitWorkspace::design},
    {"coef", &FitWorkspace::coef},
    {"residual", &FitWorkspace::residual},
    {"col_scale", &FitWorkspace::col_scale},
    {"design_scaled", &FitWorkspace::design_scaled},
};

// The factorisation of the active columns; written only on the way to the
// Jacobian, and only when some coefficient is positive.
const NamedField kFactorFields[] = {
    {"qr_factor", &FitWorkspace::qr_factor},
    {"qr_tau", &FitWorkspace::qr_tau},
};

int positive_count(const std::vector<double>& v) {
  int r = 0;
  for (double c : v) r += (c > 0.0) ? 1 : 0;
  return r;
}

// Points on (0, 1] with uneven weights, so no column is a multiple of
// another by accident.
struct Data {
  std::vector<double> grid, weight, target;
  int n() const { return static_cast<int>(grid.size()); }
};

Data make_data(int n) {
  Data d;
  for (int i = 0; i < n; ++i) {
    const double x = (i + 1.0) / n;
    d.grid.push_back(x);
    d.weight.push_back(1.0 + 0.25 * (i % 3));
    d.target.push_back(0.5 + x * (2.0 - x));
  }
  return d;
}

struct Call {
  std::vector<double> theta;
  int power;
  bool add_constant;
};

void evaluate(const Data& d, const Call& c, bool need_jacobian,
              FitWorkspace& ws) {
  talvo::evaluate_fit(
      talvo::make_problem(d.grid.data(), d.weight.data(), d.target.data(),
                          d.n(), static_cast<int>(c.theta.size()), c.power,
                          c.add_constant, talvo::rational_terms()),
      c.theta.data(), need_jacobian, ws);
}

// Target = design(theta) coef: a problem the given columns fit exactly.
std::vector<double> fitted_by(const Data& d, const Call& c,
                              const std::vector<double>& coef) {
  FitWorkspace ws = prepared(static_cast<int>(c.theta.size()));
  evaluate(d, c, false, ws);
  const std::size_t n = d.grid.size();
  std::vector<double> y(n, 0.0);
  for (std::size_t j = 0; j < coef.size(); ++j) {
    for (std::size_t i = 0; i < n; ++i) y[i] += ws.design[i + n * j] * coef[j];
  }
  return y;
}

TEST(EvaluationWorkspace, FieldLengthsFollowTheSizes) {
  struct Case {
    int n, m, power;
    bool add_constant;
  } cases[] = {
      {7, 3, 0, false},
      {7, 3, 2, true},
      {7, 2, -4, true},
      {7, 1, 1, true},
      {7, 1, 1, false},
      {7, 0, 0, true},
      {7, 0, 0, false},
      {1, 2, 0, true},
      {0, 2, 1, true},
      {0, 0, 0, false},
      {9, 4, std::numeric_limits<int>::min(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "n=" << c.n << " m=" << c.m << " power=" << c.power
                 << " add_constant=" << c.add_constant);
    const Data d = make_data(c.n);
    Call call{std::vector<double>(c.m, 0.0), c.power, c.add_constant};
    for (int l = 0; l < c.m; ++l) call.theta[l] = 0.3 * l - 0.4;
    const std::size_t n = c.n;
    const std::size_t m = c.m;
    const std::size_t k = c.power >= 1 ? m - 1 : m;
    const std::size_t p = c.add_constant ? k + 1 : k;

    FitWorkspace ws = prepared(c.m);
    const std::size_t work = ws.lapack_work.size();
    evaluate(d, call, true, ws);
    EXPECT_EQ(ws.basis.size(), n * k);
    EXPECT_EQ(ws.shape.size(), n);
    EXPECT_EQ(ws.shape_pow.size(), n);
    EXPECT_EQ(ws.rates.size(), k);
    EXPECT_EQ(ws.design.size(), n * p);
    EXPECT_EQ(ws.coef.size(), p);
    EXPECT_EQ(ws.residual.size(), n);
    EXPECT_EQ(ws.jacobian.size(), n * m);
    EXPECT_EQ(ws.col_scale.size(), p);
    EXPECT_EQ(ws.design_scaled.size(), n * p);
    EXPECT_EQ(ws.lapack_work.size(), work);

    const std::size_t positive = positive_count(ws.coef);
    EXPECT_LE(positive, n);
    // Without parameters the factorisation would serve no Jacobian column
    // and is not made.
    const std::size_t r = m == 0 ? 0 : positive;
    EXPECT_EQ(ws.qr_factor.size(), n * r);
    EXPECT_EQ(ws.qr_tau.size(), r);

    // qr_factor ends as Q of the design columns with a positive
    // coefficient, in ascending order: orthonormal columns, and Q R
    // (R from the scratch triangle) gives those columns back.
    std::vector<std::size_t> active;
    for (std::size_t j = 0; j < p; ++j) {
      if (ws.coef[j] > 0.0) active.push_back(j);
    }
    const double* Q = ws.qr_factor.data();
    const double* R = ws.scratch.r_factor.data();
    for (std::size_t a = 0; a < r; ++a) {
      for (std::size_t b = 0; b < r; ++b) {
        double dot = 0.0;
        for (std::size_t i = 0; i < n; ++i) dot += Q[i + n * a] * Q[i + n * b];
        EXPECT_NEAR(dot, a == b ? 1.0 : 0.0, 1e-12);
      }
      for (std::size_t i = 0; i < n; ++i) {
        double qr = 0.0;
        for (std::size_t t = 0; t <= a; ++t) qr += Q[i + n * t] * R[t + r * a];
        const double column = ws.design[i + n * active[a]];
        EXPECT_NEAR(qr, column, 1e-12 * (1.0 + std::fabs(column)));
      }
    }

    if (n == 0) {
      EXPECT_TRUE(same_bits(ws.col_scale, std::vector<double>(p, 1.0)));
      EXPECT_TRUE(same_bits(ws.coef, std::vector<double>(p, 0.0)));
    }
  }
}

TEST(EvaluationWorkspace, FirstEvaluationWithoutJacobianLeavesItsFieldsEmpty) {
  const Data d = make_data(6);
  FitWorkspace ws = prepared(3);
  evaluate(d, {{0.5, -0.2, 1.0}, 2, true}, false, ws);
  EXPECT_EQ(ws.residual.size(), 6u);
  EXPECT_GT(positive_count(ws.coef), 0);
  EXPECT_TRUE(ws.jacobian.empty());
  for (const NamedField& f : kFactorFields) {
    EXPECT_TRUE((ws.*f.field).empty()) << f.name;
  }
}

// The final evaluation of a fit is made without the Jacobian, possibly after
// a rejected trial: it must refresh the results and touch nothing else.
TEST(EvaluationWorkspace, EvaluationWithoutJacobianKeepsTheEarlierJacobian) {
  const Data d = make_data(8);
  const Call trial{{0.4, -0.3, 1.2}, 1, true};
  const Call accepted{{-0.1, 0.5, 0.9}, 1, true};

  FitWorkspace ws = prepared(3);
  evaluate(d, trial, true, ws);
  ASSERT_GT(positive_count(ws.coef), 0);
  const FitWorkspace after_trial = ws;
  evaluate(d, accepted, false, ws);

  EXPECT_TRUE(same_bits(ws.jacobian, after_trial.jacobian));
  for (const NamedField& f : kFactorFields) {
    EXPECT_TRUE(same_bits(ws.*f.field, after_trial.*f.field)) << f.name;
  }
  FitWorkspace fresh = prepared(3);
  evaluate(d, accepted, false, fresh);
  for (const NamedField& f : kAlwaysWritten) {
    EXPECT_TRUE(same_bits(ws.*f.field, fresh.*f.field)) << f.name;
  }
}

// A workspace reused across evaluations of different shapes gives, field by
// field, what a new workspace gives: nothing of a longer or differently
// filled earlier field survives.
TEST(EvaluationWorkspace, ReusedWorkspaceMatchesAFreshOne) {
  const Data big = make_data(12);
  const Data small = make_data(5);
  struct Step {
    const Data* data;
    Call call;
  } steps[] = {
      {&big, {{0.2, -0.5, 0.8, 1.5}, 0, true}},
      {&small, {{0.7, 0.1}, 3, false}},
      {&big, {{-1.0, 0.4, 1.1}, 2, true}},
      {&small, {{2.0, -0.4, 0.3}, 0, false}},
      {&big, {{0.0}, 1, true}},
  };
  const int max_m = 4;
  FitWorkspace reused = prepared(max_m);
  int index = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(::testing::Message() << "evaluation " << index++);
    evaluate(*s.data, s.call, true, reused);
    ASSERT_GT(positive_count(reused.coef), 0);
    FitWorkspace fresh = prepared(max_m);
    evaluate(*s.data, s.call, true, fresh);
    for (const NamedField& f : kAlwaysWritten) {
      EXPECT_TRUE(same_bits(reused.*f.field, fresh.*f.field)) << f.name;
    }
    EXPECT_TRUE(same_bits(reused.jacobian, fresh.jacobian));
    for (const NamedField& f : kFactorFields) {
      EXPECT_TRUE(same_bits(reused.*f.field, fresh.*f.field)) << f.name;
    }
  }
}

TEST(EvaluationWorkspace, ShrinkingActiveSetShrinksTheFactorFields) {
  const Data d = make_data(10);
  Call call{{std::log(0.2), std::log(2.0), std::log(20.0)}, 0, false};
  Data all_three = d;
  all_three.target = fitted_by(d, call, {1.0, 1.0, 1.0});
  Data middle_only = d;
  middle_only.target = fitted_by(d, call, {0.0, 1.0, 0.0});

  FitWorkspace ws = prepared(3);
  evaluate(all_three, call, true, ws);
  ASSERT_EQ(positive_count(ws.coef), 3);
  evaluate(middle_only, call, true, ws);
  ASSERT_EQ(positive_count(ws.coef), 1);
  ASSERT_GT(ws.coef[1], 0.0);

  const std::vector<double> column(ws.design.begin() + 10,
                                   ws.design.begin() + 20);
  EXPECT_EQ(ws.qr_factor.size(), 10u);
  EXPECT_EQ(ws.qr_tau.size(), 1u);
  // One column: Q, formed in qr_factor, is that column over its norm, up
  // to sign.
  double norm = 0.0;
  for (double v : column) norm += v * v;
  norm = std::sqrt(norm);
  const double sign = ws.qr_factor[0] * column[0] > 0.0 ? 1.0 : -1.0;
  for (int i = 0; i < 10; ++i) {
    EXPECT_NEAR(ws.qr_factor[i], sign * column[i] / norm, 1e-15) << i;
  }
}

TEST(EvaluationWorkspace, NoPositiveCoefficientZeroesJacobianKeepsFactors) {
  const Data d = make_data(8);
  const Call call{{0.3, -0.2, 0.9}, 2, true};
  FitWorkspace ws = prepared(3);
  evaluate(d, call, true, ws);
  ASSERT_GT(positive_count(ws.coef), 0);
  const FitWorkspace before = ws;

  // Every column is positive, so a negative target has no positive fit.
  Data negative = d;
  for (double& y : negative.target) y = -y;
  evaluate(negative, call, true, ws);
  EXPECT_TRUE(same_bits(ws.coef, std::vector<double>(3, 0.0)));
  EXPECT_TRUE(same_bits(ws.jacobian, std::vector<double>(8 * 3, 0.0)));
  for (const NamedField& f : kFactorFields) {
    EXPECT_TRUE(same_bits(ws.*f.field, before.*f.field)) << f.name;
  }
}

TEST(EvaluationWorkspace, WithoutLinearColumnsResidualIsNegatedTarget) {
  Data d = make_data(5);
  d.target = {0.0, -0.0, 2.5, -1.0, std::numeric_limits<double>::infinity()};
  std::vector<double> negated;
  for (double y : d.target) negated.push_back(0.0 - y);  // +0.0 for +-0.0

  const Call cases[] = {{{1.7}, 1, false}, {{}, 0, false}};
  for (const Call& c : cases) {
    SCOPED_TRACE(::testing::Message() << "m=" << c.theta.size());
    FitWorkspace ws = prepared(static_cast<int>(c.theta.size()));
    evaluate(d, c, true, ws);
    EXPECT_TRUE(ws.design.empty());
    EXPECT_TRUE(ws.col_scale.empty());
    EXPECT_TRUE(ws.design_scaled.empty());
    EXPECT_TRUE(ws.coef.empty());
    EXPECT_TRUE(same_bits(ws.residual, negated));
    EXPECT_TRUE(
        same_bits(ws.jacobian, std::vector<double>(5 * c.theta.size(), 0.0)));
  }
}

TEST(EvaluationWorkspace, ConstantColumnAloneWithoutParameters) {
  const Data d = make_data(6);
  FitWorkspace ws = prepared(0);
  evaluate(d, {{}, 0, true}, true, ws);
  EXPECT_TRUE(same_bits(ws.design, d.weight));
  ASSERT_EQ(ws.coef.size(), 1u);
  EXPECT_GT(ws.coef[0], 0.0);
  EXPECT_TRUE(ws.jacobian.empty());
  // No Jacobian column to form, so no factorisation is made for it.
  EXPECT_TRUE(ws.qr_factor.empty());
  EXPECT_TRUE(ws.qr_tau.empty());
}

TEST(EvaluationWorkspace, ShapeParameterAloneDoesNotMoveTheConstantColumn) {
  const Data d = make_data(6);
  FitWorkspace first = prepared(1);
  evaluate(d, {{0.0}, 3, true}, true, first);
  EXPECT_TRUE(same_bits(first.design, d.weight));
  for (double theta0 : {-2.0, 5.0, std::numeric_limits<double>::quiet_NaN()}) {
    SCOPED_TRACE(theta0);
    FitWorkspace ws = prepared(1);
    evaluate(d, {{theta0}, 3, true}, true, ws);
    EXPECT_TRUE(same_bits(ws.design, d.weight));
    EXPECT_TRUE(same_bits(ws.coef, first.coef));
    EXPECT_TRUE(same_bits(ws.residual, first.residual));
    EXPECT_TRUE(same_bits(ws.jacobian, std::vector<double>(6, 0.0)));
  }
}

// An evaluation sizes the LAPACK work array for its own m, so a workspace
// made and never prepared, or prepared for another m, gives the bits of one
// prepared for this m (the coefficients would otherwise all be 0, or follow
// a blocking LAPACK chose from another LWORK).
TEST(EvaluationWorkspace, NeedsNoPreparation) {
  const Data d = make_data(40);
  const Call call{{0.5, -0.2, 1.0}, 2, true};
  FitWorkspace prepared_ws = prepared(3);
  evaluate(d, call, true, prepared_ws);
  ASSERT_GT(positive_count(prepared_ws.coef), 0);
  FitWorkspace fresh;
  FitWorkspace other = prepared(40);
  for (FitWorkspace* ws : {&fresh, &other}) {
    evaluate(d, call, true, *ws);
    EXPECT_EQ(ws->lapack_work.size(), prepared_ws.lapack_work.size());
    EXPECT_TRUE(same_bits(ws->coef, prepared_ws.coef));
    EXPECT_TRUE(same_bits(ws->jacobian, prepared_ws.jacobian));
  }
}

// A layout exists only where every count is >= 0 and the work arrays can
// be had: there is no problem, hence no evaluation, without one.
TEST(ThetaLayout, OnlyLayoutsWithoutNegativeCountsExist) {
  struct Case {
    std::int64_t m;
    int power;
    bool exists;
  } cases[] = {
      {0, 0, true},
      {0, -3, true},
      {1, 1, true},
      {talvo::kMaxThetaLength, 2, true},
      {0, 1, false},
      {0, 2, false},
      {0, std::numeric_limits<int>::max(), false},
      {-1, 0, false},
      {std::int64_t{talvo::kMaxThetaLength} + 1, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "m=" << c.m << " power=" << c.power);
    EXPECT_EQ(talvo::layout_exists(c.m, c.power), c.exists);
    for (bool add_constant : {false, true}) {
      const int m = static_cast<int>(c.m);
      if (!c.exists) {
        EXPECT_THROW(talvo::theta_layout(m, c.power, add_constant),
                     std::invalid_argument);
        continue;
      }
      const talvo::ThetaLayout t = talvo::theta_layout(m, c.power, add_constant);
      EXPECT_GE(t.k, 0);
      EXPECT_EQ(t.p, t.k + (add_constant ? 1 : 0));
      EXPECT_EQ(t.first_rate + t.k, t.m);
    }
  }
}

}  // namespace
