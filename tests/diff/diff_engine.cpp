// The engine against an earlier version of itself, on random problems.
//
// tests/diff/diff_engine.sh builds the engine of a git revision with its
// namespace renamed to talvo_ref, links it with the working engine through
// one small adapter per side (diff_side.h), and runs this program: random
// evaluations (with and without the Jacobian, several in a row on one
// workspace) and short fits, with NaN, infinities, signed zeros, huge and
// tiny values mixed into the inputs at random.  What a caller can observe
// must match bit for bit (every NaN counts as one pattern: which NaN comes
// out where two meet is up to the compiler): after an evaluation, every
// result field (the Jacobian included); after a fit, theta, the outcome
// when both revisions record one, and the fields the fit's results come
// from.  The factorisation scratch and, after a fit, the Jacobian are left
// out: they are internal, and a saving may legitimately change them (the
// Jacobian a fit leaves is now that of the last accepted point, not of the
// last trial).  Exits 1 on any difference.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <vector>

#include "diff_side.h"
#include "same_bits.h"

using talvo_support::bits_equal;

namespace diff {
const char* const kFieldNames[kFieldCount] = {
    "basis", "shape",    "shape_pow", "rates",         "design",
    "coef",  "residual", "col_scale", "design_scaled", "jacobian"};
}  // namespace diff

// Counts the fields that differ, printing the first few differences.  With
// with_jacobian false the Jacobian (the last field) is not compared.
long compare(const diff::Fields& a, const diff::Fields& b, long iteration,
             long reported, bool with_jacobian = true) {
  const int count = with_jacobian ? diff::kFieldCount : diff::kFieldCount - 1;
  long bad = 0;
  for (int f = 0; f < count; ++f) {
    if (bits_equal(a[f], b[f])) continue;
    ++bad;
    if (reported + bad < 10) {
      std::printf("iteration %ld: field %s differs\n", iteration,
                  diff::kFieldNames[f]);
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
    void* a = new_side::new_workspace(m);
    void* b = ref_side::new_workspace(m);
    diff::Fields fa, fb;
    bool fit = g() % 4 == 0;
    if (!fit) {
      for (int rep = 0; rep < 3; ++rep) {
        bool nj = g() % 3 != 0;
        if (rep > 0)
          for (int j = 0; j < m; ++j) th[j] = val(-2, 2.5, ps);
        new_side::evaluate(a, x.data(), w.data(), y.data(), n, th.data(), m,
                           power, cst, nj, &fa);
        ref_side::evaluate(b, x.data(), w.data(), y.data(), n, th.data(), m,
                           power, cst, nj, &fb);
        bad += compare(fa, fb, it, bad);
      }
    } else {
      std::vector<double> ta(th), tb(th);
      const diff::Outcome oa =
          new_side::fit(a, x.data(), w.data(), y.data(), n, ta.data(), m, power,
                        cst, 1e-10, 1e-10, 60, 30, &fa);
      const diff::Outcome ob =
          ref_side::fit(b, x.data(), w.data(), y.data(), n, tb.data(), m, power,
                        cst, 1e-10, 1e-10, 60, 30, &fb);
      const bool outcome_differs =
          oa.known && ob.known &&
          (oa.iterations != ob.iterations || oa.evaluations != ob.evaluations ||
           oa.reason != ob.reason);
      if (!bits_equal(ta, tb) || outcome_differs) {
        ++bad;
        if (bad < 10) printf("it %ld fit theta or outcome differs\n", it);
      }
      bad += compare(fa, fb, it, bad, false);
    }
    new_side::delete_workspace(a);
    ref_side::delete_workspace(b);
  }
  printf("%ld iterations, %ld differences\n", iters, bad);
  return bad != 0;
}
