#include "vesk/assert.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct TrimCase {
  std::string text, set, expected;
  friend void PrintTo(const TrimCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }
};

class Trim : public ::testing::TestWithParam<TrimCase> {};

TEST_P(Trim, Cases) {
  const auto& c = GetParam();
  EXPECT_EQ(vesk::trim(c.text, c.set), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Table, Trim,
                         ::testing::Values(TrimCase{"  abc  ", " ", "abc"}, TrimCase{"", " ", ""},
                                           TrimCase{"    ", " ", ""}, TrimCase{" a b ", "", " a b "},
                                           TrimCase{"xxaxbxx", "x", "axb"},
                                           TrimCase{"\t Canon \r\n", " \t\n\r", "Canon"}));

TEST(Assert, FailureIsReportedAndExecutionContinues) {
  testing::internal::CaptureStderr();
  int after = 0;
  const int one = 1;
  ASSERT(one == 2);
  after = 1;
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(after, 1);
  EXPECT_NE(err.find("tests/vesk/assert_test.cpp:"), std::string::npos) << err;
  EXPECT_NE(err.find("  ASSERT failed one == 2\n"), std::string::npos) << err;
  EXPECT_EQ(err.find("/work/"), std::string::npos) << "path is relative to the tree: " << err;
}

TEST(Assert, OnceReportsOnlyTheFirstFailureAtItsPlace) {
  testing::internal::CaptureStderr();
  for (int row = 0; row < 1000; ++row) ASSERT_ONCE(row < 0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
  EXPECT_NE(err.find("  ASSERT_ONCE failed row < 0"), std::string::npos);
}

TEST(Assert, ErrorAndWarningLineStarters) {
  testing::internal::CaptureStderr();
  vesk::VKerror(123) << "unsupported file format" << std::endl;
  vesk::VKwarning(7) << "w" << std::endl;
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ERROR:: 123 unsupported file format\nWARNING:: 7 w\n");
}

TEST(AssertStop, FalseReturnsTrueExitsWithOne) {
  vesk::assert_stop(false);
  EXPECT_EXIT(vesk::assert_stop(true), ::testing::ExitedWithCode(1), "");
}

}  // namespace
