// The engine tests' form of "the same to the bit" (same_bits.h): an
// assertion result that names the first differing element, with both
// values in hexadecimal and their bit patterns.

#ifndef TALVO_TESTS_SUPPORT_SAME_BITS_GTEST_H_
#define TALVO_TESTS_SUPPORT_SAME_BITS_GTEST_H_

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "same_bits.h"

namespace talvo_support {

namespace detail {

// The value in hexadecimal and its bit pattern as it is, NaN payload and
// sign included.
inline std::string describe_bits(double v) {
  std::uint64_t u;
  std::memcpy(&u, &v, sizeof u);
  char text[64];
  std::snprintf(text, sizeof text, "%a (0x%016" PRIx64 ")", v, u);
  return text;
}

}  // namespace detail

inline ::testing::AssertionResult same_bits(const std::vector<double>& got,
                                            const std::vector<double>& want) {
  if (got.size() != want.size()) {
    return ::testing::AssertionFailure()
           << "length " << got.size() << ", expected " << want.size();
  }
  const std::size_t i = first_bit_difference(got, want);
  if (i == got.size()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "element " << i << " is " << detail::describe_bits(got[i])
         << ", expected " << detail::describe_bits(want[i]);
}

}  // namespace talvo_support

#endif  // TALVO_TESTS_SUPPORT_SAME_BITS_GTEST_H_
