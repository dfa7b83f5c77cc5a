// The engine against an earlier version of itself, on random problems.
//
// bench/diff_engine.sh builds the engine of a git revision with its
// namespace renamed to talvo_ref, links it with the working engine, and runs
// this program: random evaluations (with and without the Jacobian, several
// in a row on one workspace) and short fits, with NaN, infinities, signed
// zeros, huge and tiny values mixed into the inputs at random.  What a
// caller can observe must match bit for bit (every NaN counts as one
// pattern: which NaN comes out where two meet is up to the compiler): after
// an evaluation, every result field (the Jacobian included); after a fit,
// theta, the outcome and the fields the fit's results come from.  The
// factorisation scratch (active_design, qr_factor, qr_tau, q_matrix) and,
// after a fit, the Jacobian are left out: they are internal, and a saving
// may legitimately change them (the Jacobian a fit leaves is now that of
// the last accepted point, not of the last trial).  Exits 1 on any
// difference.  The reference must have fit_curve (9e62934 or later).
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "talvo.h"

// The reference engine, compiled with -Dtalvo=talvo_ref.
namespace talvo_ref {
struct FitWorkspace {
  std::vector<double> basis, shape, shape_pow, rates, design, coef, residual,
      jacobian, col_scale, design_scaled, lapack_work, active_design, qr_factor,
      qr_tau, q_matrix;
  const void* interrupt = nullptr;
};
struct FitControl {
  double ftol, xtol;
  std::int32_t max_evals, max_iter;
};
void evaluate_fit(const double*, const double*, const double*, int,
                  const double*, int, int, bool, bool, FitWorkspace&);
struct FitOutcome {
  std::int64_t iterations, evaluations;
  int reason;
};
FitOutcome fit_curve(const double*, const double*, const double*, int,
                     double*, int, int, bool, const FitControl&,
                     FitWorkspace&);
}  // namespace talvo_ref

static uint64_t bits(double v) {
  if (std::isnan(v)) return 1;
  uint64_t u;
  std::memcpy(&u, &v, 8);
  return u;
}
static bool same(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (bits(a[i]) != bits(b[i])) return false;
  return true;
}

const char* const kFieldNames[] = {
    "basis",     "shape",         "shape_pow", "rates",   "design", "coef",
    "residual",  "col_scale",     "design_scaled", "jacobian"};

// The result fields of either workspace, in one order, the Jacobian last.
template <typename Workspace>
std::vector<const std::vector<double>*> fields(const Workspace& ws) {
  return {&ws.basis,    &ws.shape,     &ws.shape_pow,     &ws.rates,
          &ws.design,   &ws.coef,      &ws.residual,      &ws.col_scale,
          &ws.design_scaled, &ws.jacobian};
}

// Counts the fields that differ, printing the first few differences.  With
// with_jacobian false the Jacobian is not compared.
long compare(const talvo::FitWorkspace& a, const talvo_ref::FitWorkspace& b,
             long iteration, long reported, bool with_jacobian = true) {
  const auto fa = fields(a);
  const auto fb = fields(b);
  const std::size_t count = with_jacobian ? fa.size() : fa.size() - 1;
  long bad = 0;
  for (std::size_t f = 0; f < count; ++f) {
    if (same(*fa[f], *fb[f])) continue;
    ++bad;
    if (reported + bad < 10) {
      std::printf("iteration %ld: field %s differs\n", iteration,
                  kFieldNames[f]);
    }
  }
  return bad;
}

int main(int argc, char** argv) {
  long iters = argc > 1 ? atol(argv[1]) : 20000;
  std::mt19937_64 g(12345);
  std::uniform_real_distribution<double> U(0, 1);
  const double special[] = {0.0,
                            -0.0,
                            std::numeric_limits<double>::infinity(),
                            -std::numeric_limits<double>::infinity(),
                            std::nan(""),
                            1e300,
                            -1e300,
                            1e-310,
                            2.0,
                            1.0};
  auto val = [&](double lo, double hi, double ps) {
    if (U(g) < ps) return special[g() % 10];
    return lo + (hi - lo) * U(g);
  };
  long bad = 0;
  for (long it = 0; it < iters; ++it) {
    int n = g() % 4 == 0 ? g() % 4 : g() % 40;
    int power = (int)(g() % 4) - 1;
    if (g() % 20 == 0) power = 1000;
    int k = g() % 6;
    bool cst = g() % 2;
    int m = k + (power >= 1 ? 1 : 0);
    if (m == 0 && power >= 1) continue;
    double ps =
        (g() % 3 == 0) ? 0.05 : (g() % 3 == 0 ? 0.01 : (g() % 2 ? 0.002 : 0.0));
    std::vector<double> x(n), w(n), y(n), th(m);
    for (int i = 0; i < n; ++i) {
      x[i] = val(0, 1.5, ps);
      w[i] = g() % 10 == 0 ? 0.0 : val(0.2, 1.5, ps);
      y[i] = val(-0.5, 3, ps);
    }
    for (int j = 0; j < m; ++j) th[j] = val(-2, 2.5, ps);
    talvo::FitWorkspace a;
    talvo_ref::FitWorkspace b;
    a.lapack_work.assign(talvo::lapack_work_length(m), 0.0);
    b.lapack_work.assign(a.lapack_work.size(), 0.0);
    bool fit = g() % 4 == 0;
    if (!fit) {
      for (int rep = 0; rep < 3; ++rep) {
        bool nj = g() % 3 != 0;
        if (rep > 0)
          for (int j = 0; j < m; ++j) th[j] = val(-2, 2.5, ps);
        talvo::evaluate_fit(x.data(), w.data(), y.data(), n, th.data(), m,
                            power, cst, nj, a);
        talvo_ref::evaluate_fit(x.data(), w.data(), y.data(), n, th.data(), m,
                                power, cst, nj, b);
        bad += compare(a, b, it, bad);
      }
    } else {
      std::vector<double> ta(th), tb(th);
      talvo::FitControl c{1e-10, 1e-10, 60, 30};
      talvo_ref::FitControl cr{1e-10, 1e-10, 60, 30};
      const talvo::FitOutcome oa = talvo::fit_curve(
          x.data(), w.data(), y.data(), n, ta.data(), m, power, cst, c, a);
      const talvo_ref::FitOutcome ob = talvo_ref::fit_curve(
          x.data(), w.data(), y.data(), n, tb.data(), m, power, cst, cr, b);
      if (!same(ta, tb) || oa.iterations != ob.iterations ||
          oa.evaluations != ob.evaluations ||
          static_cast<int>(oa.reason) != ob.reason) {
        ++bad;
        if (bad < 10) printf("it %ld fit theta or outcome differs\n", it);
      }
      bad += compare(a, b, it, bad, false);
    }
  }
  printf("%ld iterations, %ld differences\n", iters, bad);
  return bad != 0;
}
