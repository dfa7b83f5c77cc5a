// Small helpers shared by the engine tests.

#ifndef TALVO_TESTS_ENGINE_TEST_SUPPORT_H_
#define TALVO_TESTS_ENGINE_TEST_SUPPORT_H_

#include <cmath>
#include <cstddef>
#include <random>
#include <vector>

#include "phases.h"

namespace talvo_test {

// A workspace as an evaluation of m parameters leaves its LAPACK work
// array, every other field empty: for the phases run on their own.
inline talvo::FitWorkspace prepared(int m) {
  talvo::FitWorkspace ws;
  talvo::size_lapack_work(ws.lapack_work, m);
  return ws;
}

// A problem that only names p design columns of n rows and a target, for
// the phases that read nothing else (the coefficients, the residual).
inline talvo::Problem columns(const double* target, int n, int p) {
  return talvo::make_problem(nullptr, nullptr, target, n, p, 0, false,
                             talvo::rational_terms());
}

// n doubles drawn uniformly from [lo, hi), from 53 random bits each.
inline std::vector<double> uniform(std::mt19937_64& gen, int n, double lo,
                                   double hi) {
  std::vector<double> v(n);
  for (double& x : v) {
    x = lo + (hi - lo) * std::ldexp(static_cast<double>(gen() >> 11), -53);
  }
  return v;
}

// A poll that says yes on its `fire_at`-th question.
struct CountingPoll {
  long asked = 0;
  long fire_at = 0;
  static bool pending(void* self) {
    CountingPoll* p = static_cast<CountingPoll*>(self);
    return ++p->asked >= p->fire_at;
  }
};

}  // namespace talvo_test

#endif  // TALVO_TESTS_ENGINE_TEST_SUPPORT_H_
