// "The same to the bit", as every engine test, the fuzzer and the engine
// diff mean it: the same length and the same bit pattern in every element,
// zeros and infinities with their signs, except that every NaN counts as
// one pattern.  Where two NaNs meet in an operation, which of them comes
// out (and so its sign and payload) follows the operand order the compiler
// picks, and differs between -O2 and -O3 builds of the same source.
//
// Plain C++ for the fuzzer and the diff tool; the tests' form with a
// message is in same_bits_gtest.h.

#ifndef TALVO_TESTS_SUPPORT_SAME_BITS_H_
#define TALVO_TESTS_SUPPORT_SAME_BITS_H_

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace talvo_support {

// The 64-bit pattern of v, every NaN as 0x7ff8000000000000.  Recorded
// results (the frozen test's table and digests) are of these patterns.
inline std::uint64_t canonical_bits(double v) {
  if (std::isnan(v)) return 0x7ff8000000000000ULL;
  std::uint64_t u;
  std::memcpy(&u, &v, sizeof u);
  return u;
}

inline bool bits_equal(double a, double b) {
  return canonical_bits(a) == canonical_bits(b);
}

// The index of the first element whose bits differ; the shorter length when
// one vector is a prefix of the other; a.size() when they are the same.
inline std::size_t first_bit_difference(const std::vector<double>& a,
                                        const std::vector<double>& b) {
  const std::size_t n = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (!bits_equal(a[i], b[i])) return i;
  }
  return n;
}

inline bool bits_equal(const std::vector<double>& a,
                       const std::vector<double>& b) {
  return a.size() == b.size() && first_bit_difference(a, b) == a.size();
}

}  // namespace talvo_support

#endif  // TALVO_TESTS_SUPPORT_SAME_BITS_H_
