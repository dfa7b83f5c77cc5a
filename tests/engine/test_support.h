// Small helpers shared by the engine tests.

#ifndef TALVO_TESTS_ENGINE_TEST_SUPPORT_H_
#define TALVO_TESTS_ENGINE_TEST_SUPPORT_H_

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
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
  return talvo::make_problem(nullptr, nullptr, target, n, p, 0, false);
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

// The same length and the same bit pattern in every element (so -0.0 and
// +0.0 differ, and a NaN equals only the identical NaN).
inline ::testing::AssertionResult same_bits(const std::vector<double>& got,
                                            const std::vector<double>& want) {
  if (got.size() != want.size()) {
    return ::testing::AssertionFailure()
           << "length " << got.size() << ", expected " << want.size();
  }
  for (std::size_t i = 0; i < got.size(); ++i) {
    if (std::memcmp(&got[i], &want[i], sizeof(double)) != 0) {
      return ::testing::AssertionFailure()
             << "element " << i << " is " << got[i] << ", expected " << want[i];
    }
  }
  return ::testing::AssertionSuccess();
}

}  // namespace talvo_test

#endif  // TALVO_TESTS_ENGINE_TEST_SUPPORT_H_
