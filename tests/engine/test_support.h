// Small helpers shared by the engine tests.

#ifndef TALVO_TESTS_ENGINE_TEST_SUPPORT_H_
#define TALVO_TESTS_ENGINE_TEST_SUPPORT_H_

#include <cmath>
#include <cstddef>
#include <random>
#include <vector>

#include "phases.h"

namespace talvo_test {

// A workspace as the entry routine prepares it for m parameters: every
// field empty but the LAPACK work array.
inline talvo::FitWorkspace prepared(int m) {
  talvo::FitWorkspace ws;
  ws.lapack_work.assign(static_cast<std::size_t>(talvo::lapack_work_length(m)),
                        0.0);
  return ws;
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

}  // namespace talvo_test

#endif  // TALVO_TESTS_ENGINE_TEST_SUPPORT_H_
