/*
 * Checks lapack_work_length on its test inputs: 256 for up to three parameters, 64 more per
 * parameter from four, and -1 once the length would pass 2147483647.
 */
#include <gtest/gtest.h>

#include "talvo.h"

namespace {

TEST(LapackWorkLength, GrowsWithParameters) {
  EXPECT_EQ(talvo::lapack_work_length(0), 256);
  EXPECT_EQ(talvo::lapack_work_length(3), 256);
  EXPECT_EQ(talvo::lapack_work_length(4), 320);
  EXPECT_EQ(talvo::lapack_work_length(10), 704);
  EXPECT_EQ(talvo::lapack_work_length(33554430), 2147483584);
  EXPECT_EQ(talvo::lapack_work_length(33554431), -1);
}

}  // namespace
