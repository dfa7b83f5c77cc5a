// Coverage-guided fuzzing of the engine: arbitrary sizes, data, controls
// and term families for evaluate_fit and lm_search, built with AddressSanitizer and
// UndefinedBehaviorSanitizer.
//
// Besides memory and UB errors, each input checks what must hold whatever
// the data: the shapes of the results, nonnegative coefficients, and that
// a workspace used before (other sizes, stale LAPACK work) gives exactly
// the bits a fresh workspace gives.  A violated property aborts, which
// libFuzzer records as a crash with its input.
//
// Sizes stay small so that every input runs in milliseconds: the engine's
// cost grows with n m, m^2, n p and with `power`.  Huge values still reach
// every argument where they finish fast (powers whose product chain settles,
// 32-bit limits, any double).

#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <vector>

#include "phases.h"
#include "same_bits.h"

namespace {

using talvo_support::bits_equal;

// Larger bounds (-DTALVO_FUZZ_MAX_POINTS=400 -DTALVO_FUZZ_MAX_PARAMS=40)
// give larger factorisations and longer searches, at a lower rate of inputs
// per second.
#ifndef TALVO_FUZZ_MAX_POINTS
#define TALVO_FUZZ_MAX_POINTS 48
#endif
#ifndef TALVO_FUZZ_MAX_PARAMS
#define TALVO_FUZZ_MAX_PARAMS 8
#endif
constexpr int kMaxPoints = TALVO_FUZZ_MAX_POINTS;
constexpr int kMaxParams = TALVO_FUZZ_MAX_PARAMS;
constexpr std::int32_t kIntMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kIntMax = std::numeric_limits<std::int32_t>::max();

const double kSpecial[] = {0.5,
                           0.0,
                           -0.0,
                           1.0,
                           -1.0,
                           2.0,
                           0.1,
                           0.9,
                           1e-300,
                           std::numeric_limits<double>::denorm_min(),
                           std::numeric_limits<double>::min(),
                           std::numeric_limits<double>::max(),
                           -std::numeric_limits<double>::max(),
                           1e308,
                           -1e308,
                           std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity(),
                           std::numeric_limits<double>::quiet_NaN(),
                           -std::numeric_limits<double>::quiet_NaN(),
                           60.0,
                           61.0,
                           -5.0,
                           -6.0,
                           700.0,
                           -745.0,
                           1e-16,
                           1.0 - 0x1p-53,
                           1.0 + 0x1p-52,
                           36.7,
                           -36.7};

const std::int32_t kLimits[] = {kIntMin, -1, 0, 1, 2, 3, 7, 30, kIntMax};

const std::int32_t kPowers[] = {kIntMin, kIntMin + 1, -1000,  -1, 0,  1,
                                2,       3,           4,      7,  64, 1000,
                                65536,   kIntMax - 1, kIntMax};

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "engine_fuzz: %s\n", what);
  std::abort();
}

// Any double: a listed special value, raw bits, or a value in [lo, hi]
// (the last keeps enough inputs in the range where fits have active
// coefficients and accepted steps).
double pick_double(FuzzedDataProvider& in, double lo, double hi) {
  switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0:
      return kSpecial[in.ConsumeIntegralInRange<std::size_t>(
          0, sizeof kSpecial / sizeof kSpecial[0] - 1)];
    case 1: {
      const std::uint64_t bits = in.ConsumeIntegral<std::uint64_t>();
      double d;
      std::memcpy(&d, &bits, sizeof d);
      return d;
    }
    default:
      return lo + (hi - lo) * (in.ConsumeIntegral<std::uint16_t>() / 65535.0);
  }
}

std::int32_t pick_power(FuzzedDataProvider& in) {
  if (in.ConsumeBool()) return in.ConsumeIntegralInRange<std::int32_t>(-3, 12);
  return kPowers[in.ConsumeIntegralInRange<std::size_t>(
      0, sizeof kPowers / sizeof kPowers[0] - 1)];
}

// Mirrors the engine's product chain for u^power, with its shortcut, and
// tells whether it ends within `budget` products.  A u just off 1 can need
// billions, which is the engine's documented cost, not a fault.
bool chain_settles(double u, std::int32_t power, std::int64_t budget) {
  double current = u;
  double before = 0.0;
  std::int64_t done = 1;
  while (done < power) {
    if (done > budget) return false;
    const double next = current * u;
    ++done;
    if (done >= 3 && std::memcmp(&next, &before, sizeof next) == 0) return true;
    before = current;
    current = next;
  }
  return true;
}

// A power whose chain ends quickly at every point for this theta[0]; a
// slow one is cut down to a small power of the same sign.
std::int32_t affordable_power(std::int32_t power, const double* grid, int n,
                              double theta0) {
  if (power <= 64) return power;
  const double a = 1.0 / (std::exp(-theta0) + 1.0);
  const double e = a - 1.0;
  for (int i = 0; i < n; ++i) {
    const double u = grid[i] / ((grid[i] * e) + 1.0);
    if (!chain_settles(u, power, 1 << 14)) return 1 + power % 64;
  }
  return power;
}

struct Data {
  double grid[kMaxPoints];
  double weight[kMaxPoints];
  double target[kMaxPoints];
  double theta[kMaxParams];
};

// One evaluation's arguments, the term family among them.
struct Shape {
  int n;
  int m;
  std::int32_t power;
  bool add_constant;
  bool need_jacobian;
  std::size_t work;  // length of lapack_work
  int family;        // its index in the engine's registry
  talvo::Problem problem(const Data& d) const {
    return talvo::make_problem(d.grid, d.weight, d.target, n, m, power,
                               add_constant, talvo::family_at(family));
  }
};

int pick_family(FuzzedDataProvider& in) {
  return in.ConsumeIntegralInRange<int>(0, talvo::family_count() - 1);
}

// An evaluation with a LAPACK work array of s.work elements.  evaluate_fit
// gives it the length its m needs; any other length (too short for some
// call, or one LAPACK would block differently for) is reached by running
// the phases on their own, so that every QR call's failure path is fuzzed.
void evaluate(const Data& d, const Shape& s, talvo::FitWorkspace& ws) {
  const talvo::Problem pb = s.problem(d);
  if (s.work == static_cast<std::size_t>(talvo::lapack_work_length(s.m))) {
    talvo::evaluate_fit(pb, d.theta, s.need_jacobian, ws);
    return;
  }
  ws.lapack_work.resize(s.work);  // what an earlier call left stays in it
  talvo::build_design(pb, d.theta, ws);
  talvo::nnls_solve(pb, ws);
  talvo::form_residual(pb, ws);
  if (s.need_jacobian) talvo::projected_jacobian(pb, ws);
}

// What every evaluation leaves, whatever the data.
void check_evaluation(const talvo::FitWorkspace& ws, const Shape& s) {
  const std::size_t n = static_cast<std::size_t>(s.n);
  const int k = (s.power >= 1) ? s.m - 1 : s.m;
  const std::size_t p = static_cast<std::size_t>(s.add_constant ? k + 1 : k);
  if (ws.rates.size() != static_cast<std::size_t>(k) ||
      ws.basis.size() != n * static_cast<std::size_t>(k) ||
      ws.shape.size() != n || ws.shape_pow.size() != n ||
      ws.design.size() != n * p || ws.design_scaled.size() != n * p ||
      ws.col_scale.size() != p || ws.coef.size() != p ||
      ws.residual.size() != n) {
    fail("a field has the wrong length after an evaluation");
  }
  if (s.need_jacobian &&
      ws.jacobian.size() != n * static_cast<std::size_t>(s.m)) {
    fail("the Jacobian is not n x m");
  }
  for (double c : ws.coef) {
    if (c < 0.0) fail("a negative coefficient");
  }
}

// Evaluates on `ws`, which earlier inputs of other sizes have used, and on
// a fresh workspace: the two must agree to the bit.  m = 0 with a positive
// power has no layout (it would ask for -1 terms): the problem is refused
// before any evaluation, and `ws` must stay usable.
void evaluate_both(const Data& d, const Shape& s, talvo::FitWorkspace& ws) {
  const bool must_throw = (s.m == 0 && s.power >= 1);
  talvo::FitWorkspace fresh;
  fresh.lapack_work.assign(s.work, 0.0);

  bool threw_reused = false;
  bool threw_fresh = false;
  try {
    evaluate(d, s, ws);
  } catch (const std::invalid_argument&) {
    threw_reused = true;
  }
  try {
    evaluate(d, s, fresh);
  } catch (const std::invalid_argument&) {
    threw_fresh = true;
  }
  if (threw_reused != must_throw || threw_fresh != must_throw) {
    fail("the layout was refused where it exists, or made where it does not");
  }
  if (must_throw) return;

  check_evaluation(fresh, s);
  if (!s.need_jacobian && !(fresh.jacobian.empty() && fresh.qr_factor.empty() &&
                            fresh.qr_tau.empty())) {
    fail("an evaluation without the Jacobian wrote a Jacobian field");
  }
  if (!bits_equal(ws.coef, fresh.coef) ||
      !bits_equal(ws.residual, fresh.residual) ||
      !bits_equal(ws.design, fresh.design)) {
    fail("a reused workspace gave other coefficients or residuals");
  }
  if (s.need_jacobian && !bits_equal(ws.jacobian, fresh.jacobian)) {
    fail("a reused workspace gave another Jacobian");
  }
}

void fill(FuzzedDataProvider& in, Data& d) {
  for (int i = 0; i < kMaxPoints; ++i) {
    d.grid[i] = pick_double(in, 0.0, 1.0);
    d.weight[i] = pick_double(in, 0.0, 2.0);
    d.target[i] = pick_double(in, -0.5, 3.0);
  }
  for (int j = 0; j < kMaxParams; ++j) d.theta[j] = pick_double(in, -6.0, 6.0);
}

std::size_t pick_work(FuzzedDataProvider& in, int m) {
  if (in.ConsumeIntegralInRange<int>(0, 7) == 0) {
    return in.ConsumeIntegralInRange<std::size_t>(0, 300);
  }
  return static_cast<std::size_t>(talvo::lapack_work_length(m));
}

// Up to six evaluations of varied sizes through one workspace.  Sizes and
// switches are read before the data, so that they come from the input even
// when the data runs it dry.
void fuzz_evaluations(FuzzedDataProvider& in) {
  Shape shapes[6];
  const int count = in.ConsumeIntegralInRange<int>(1, 6);
  for (int e = 0; e < count; ++e) {
    Shape& s = shapes[e];
    s.n = in.ConsumeIntegralInRange<int>(0, kMaxPoints);
    s.m = in.ConsumeIntegralInRange<int>(0, kMaxParams);
    s.power = pick_power(in);
    s.add_constant = in.ConsumeBool();
    s.need_jacobian = in.ConsumeBool();
    s.work = pick_work(in, s.m);
    s.family = pick_family(in);
  }
  Data d;
  fill(in, d);
  talvo::FitWorkspace ws;
  for (int e = 0; e < count; ++e) {
    Shape& s = shapes[e];
    s.power = affordable_power(s.power, d.grid, s.n, d.theta[0]);
    evaluate_both(d, s, ws);
  }
}

// The entry routine's fit.  Its outcome must be one the limits allow: no
// more accepted steps than max_iter, no more trial evaluations than
// max_evals.
talvo::FitOutcome fit(const Data& d, const Shape& s,
                      const talvo::FitControl& control, talvo::Workspace& ws,
                      std::vector<double>& theta) {
  theta.assign(d.theta, d.theta + s.m);
  const talvo::FitResult result =
      talvo::fit_curve(s.problem(d), theta.data(), control, ws);
  const talvo::FitOutcome& o = result.outcome;
  // A tolerance test at a finite cost is convergence; the damping limit may
  // be too (at a minimum); nothing else is, and nothing is with too few
  // points or data out of double precision's scale.
  const bool sound = !result.too_few_points && !result.badly_scaled;
  const bool by_tests = sound && talvo::search_converged(o.reason, result.cost);
  const bool may_be =
      by_tests || (sound && o.reason == talvo::StopReason::kDamping &&
                   std::isfinite(result.cost));
  if ((by_tests && !result.converged) || (result.converged && !may_be)) {
    fail("the fit's converged flag disagrees with how it ended");
  }
  const std::int64_t trials = o.evaluations - 1;
  if (o.iterations < 0 || o.iterations > trials ||
      (control.max_iter >= 0 && o.iterations > control.max_iter) ||
      trials > (control.max_evals > 0 ? control.max_evals : 0)) {
    fail("the outcome of the search breaks its limits");
  }
  return o;
}

// A whole fit on a fresh workspace and on one an evaluation of other sizes
// has used.  The search may only take steps that lower the cost.
void fuzz_search(FuzzedDataProvider& in) {
  Shape s;
  s.n = in.ConsumeIntegralInRange<int>(0, kMaxPoints);
  s.m = in.ConsumeIntegralInRange<int>(0, kMaxParams);
  s.power = pick_power(in);
  // The search moves theta[0], so the chain length cannot be vetted ahead.
  if (s.power > 64) s.power = 1 + s.power % 64;
  if (s.m == 0 && s.power >= 1) s.power = 0;  // the entry routine rejects it
  s.add_constant = in.ConsumeBool();
  s.need_jacobian = false;
  s.work = static_cast<std::size_t>(talvo::lapack_work_length(s.m));
  s.family = pick_family(in);

  talvo::FitControl control;
  control.ftol = pick_double(in, 0.0, 1e-6);
  control.xtol = pick_double(in, 0.0, 1e-6);
  const std::size_t nlimits = sizeof kLimits / sizeof kLimits[0];
  control.max_evals =
      kLimits[in.ConsumeIntegralInRange<std::size_t>(0, nlimits - 1)];
  control.max_iter =
      kLimits[in.ConsumeIntegralInRange<std::size_t>(0, nlimits - 1)];
  // One unbounded limit is fine (the other ends the search); two are not.
  if (control.max_evals > 30 && control.max_iter > 30) control.max_evals = 30;

  Shape other;
  other.n = in.ConsumeIntegralInRange<int>(0, kMaxPoints);
  other.m = in.ConsumeIntegralInRange<int>(1, kMaxParams);
  other.power = in.ConsumeIntegralInRange<std::int32_t>(-1, 8);
  other.add_constant = in.ConsumeBool();
  other.need_jacobian = true;
  other.work = static_cast<std::size_t>(talvo::lapack_work_length(other.m));
  other.family = pick_family(in);

  Data d;
  fill(in, d);
  talvo::Workspace used;
  talvo::evaluate_fit(other.problem(d), d.theta, true, talvo::fit_state(used));

  talvo::Workspace fresh;
  std::vector<double> theta_used;
  std::vector<double> theta_fresh;
  fit(d, s, control, used, theta_used);
  const talvo::FitOutcome outcome = fit(d, s, control, fresh, theta_fresh);

  check_evaluation(talvo::fit_state(fresh), s);
  if (!bits_equal(theta_used, theta_fresh) ||
      !bits_equal(talvo::fit_state(used).coef, talvo::fit_state(fresh).coef) ||
      !bits_equal(talvo::fit_state(used).residual, talvo::fit_state(fresh).residual)) {
    fail("a fit on a reused workspace differs from one on a fresh workspace");
  }

  // Unless theta came back unchanged, the search accepted a step, which
  // needs a finite cost strictly below the starting one.
  const std::vector<double> start(d.theta, d.theta + s.m);
  if ((outcome.iterations > 0) == bits_equal(theta_fresh, start)) {
    fail("accepted steps and a moved theta disagree");
  }
  if (!bits_equal(theta_fresh, start)) {
    talvo::FitWorkspace first;
    talvo::evaluate_fit(s.problem(d), d.theta, false, first);
    const double before = talvo::sum_of_squares(first.residual);
    const double after = talvo::sum_of_squares(talvo::fit_state(fresh).residual);
    if (!(std::isfinite(after) && after < before)) {
      fail("the search moved theta without lowering the cost");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes,
                                      std::size_t size) {
  FuzzedDataProvider in(bytes, size);
  if (in.ConsumeBool()) {
    fuzz_search(in);
  } else {
    fuzz_evaluations(in);
  }
  return 0;
}
