/*
 * Exercises symmetric sample grids around 0 and the scale grids built on them, where a level is an
 * exponent of a base. With n samples on either side a grid has 2n + 1 samples, and its step is the
 * range divided by n. Coarsening works on the state left by the previous call, so the order of
 * calls within a test matters. Failed checks write to stderr and execution carries on, which lets
 * the last tests compare the reports and the values left behind.
 */
#include "transport/search_interval.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

// Snapshot of an interval after one coarsening. The values in the first test are sums of powers of
// two, exact in float, so they are compared without a tolerance.
struct Grid {
  float min, step;
  uint32_t count;
};

TEST(SearchInterval, TwiceTheStepUntilOneSampleRemains) {
  SearchInterval<float> s;
  s.set_interval(1.0f, 8);
  std::vector<Grid> seen = {{s.min, s.step(), s.count}};
  for (int i = 0; i < 4; ++i) {
    s.twice_step_new();
    seen.push_back({s.min, s.step(), s.count});
  }
  // While the range stays at 1 the count follows from the step, as in 2 / 0.25 + 1 = 9. The last
  // call cannot double the step within the range: it keeps step 1 and collapses to the sample 0.
  const Grid expected[] = {{-1.0f, 0.125f, 17}, {-1.0f, 0.25f, 9}, {-1.0f, 0.5f, 5}, {-1.0f, 1.0f, 3}, {0.0f, 1.0f, 1}};
  for (size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].min, expected[i].min) << i;
    EXPECT_EQ(seen[i].step, expected[i].step) << i;
    EXPECT_EQ(seen[i].count, expected[i].count) << i;
  }
  EXPECT_EQ(s.max, 0.0f);
  // The collapsed minimum is -0.0f, which compares equal to 0.0f, so only the sign bit shows it.
  EXPECT_TRUE(std::signbit(s.min));
}

TEST(SearchInterval, SetIntervalCases) {
  SearchInterval<float> s;
  s.set_interval(0.3f, 8);
  EXPECT_FLOAT_EQ(s.min, -0.3f);
  EXPECT_FLOAT_EQ(s.max, 0.3f);
  EXPECT_FLOAT_EQ(s.step_size(), 0.0375f);
  EXPECT_EQ(s.count, 17u);
  // No samples on either side: the single sample 0, the step kept.
  s.set_interval(5.0f, 0);
  EXPECT_EQ(s.count, 1u);
  EXPECT_EQ(s.max, 0.0f);
  EXPECT_FLOAT_EQ(s.step(), 0.0375f);
  // Five samples become three (half count truncate(1 + 0.5) = 1).
  s.set_interval(1.0f, 2);
  s.twice_step_new();
  EXPECT_EQ(s.count, 3u);
  EXPECT_FLOAT_EQ(s.step(), 1.0f);
  // A zero step changes nothing.
  SearchInterval<float> flat;
  flat.count = 9;
  flat.twice_step_new();
  EXPECT_EQ(flat.count, 9u);
  // Integer grids divide as integers.
  SearchInterval<int32_t> levels;
  // The step is 7 / 2 = 3, so five samples from -7 end at 5 and miss the upper bound 7.
  levels.set_interval(7, 2);
  EXPECT_EQ(levels.min, -7);
  EXPECT_EQ(levels.step(), 3);
  EXPECT_EQ(levels.count, 5u);
}

TEST(ScaleSearchInterval, LevelsAndBase) {
  ScaleSearchInterval<float> s;
  s.set_with_min_scale(0.3f, 8);
  // The base is 0.3^(-1/8), about 1.1624, so level -8 gives back the minimum scale 0.3.
  EXPECT_NEAR(s.scale_base, 1.1624, 1e-4);
  EXPECT_NEAR(std::pow(static_cast<double>(s.scale_base), -8.0), 0.3, 1e-5);
  EXPECT_EQ(s.level_min(), -8);
  EXPECT_EQ(s.level_max(), 8);
  EXPECT_EQ(s.level_step(), 1);
  EXPECT_EQ(s.levels.count, 17u);
  AlphaSearchInterval<float> one;
  one.set_with_min_scale(1.0f, 3);
  // A minimum scale of 1 makes the base 1, yet the 2 * 3 + 1 levels remain.
  EXPECT_EQ(one.scale_base, 1.0f);
  EXPECT_EQ(one.levels.count, 7u);
  one.set_with_min_scale(0.5f, 0);
  EXPECT_EQ(one.scale_base, 1.0f);
  EXPECT_EQ(one.levels.count, 1u);
  EXPECT_EQ(one.level_max(), 0);
}

TEST(ScaleSearchInterval, AMinimumScaleAboveOneIsReportedTwice) {
  ScaleSearchInterval<float> s;
  testing::internal::CaptureStderr();
  // The base becomes 2^(-1/4), about 0.84, which breaks the second check as well; the levels are
  // still set, 2 * 4 + 1 = 9.
  s.set_with_min_scale(2.0f, 4);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("ASSERT failed min_scale > 0 && min_scale <= 1"), std::string::npos) << err;
  EXPECT_NE(err.find("ASSERT failed scale_base() >= 1.0"), std::string::npos) << err;
  EXPECT_LT(s.scale_base, 1.0f);
  EXPECT_EQ(s.levels.count, 9u);
}

// Each check reports under the intervals' source name at its own line; the
// whole report of each call, in order.
TEST(SearchIntervalChecks, ReportTheirSourceAndLine) {
  // The number after this prefix is part of the expected text, so moving a check within its source
  // changes these reports. A negative range with 2 samples a side also gives the step -0.5 and
  // thus a second report; with 0 samples the step is not recomputed.
  const std::string at = "mesh/SearchInterval:";
  const struct {
    const char* trigger;
    void (*run)();
    std::string report;
  } cases[] = {
      {"a negative range without samples", [] { SearchInterval<float>().set_interval(-1.0f, 0); },
       at + "23  ASSERT failed delta >= 0\n"},
      {"a negative range", [] { SearchInterval<float>().set_interval(-1.0f, 2); },
       at + "23  ASSERT failed delta >= 0\n" + at + "15  ASSERT failed step_size() >= 0\n"},
      {"a minimum scale above 1", [] { ScaleSearchInterval<float>().set_with_min_scale(2.0f, 4); },
       at + "96  ASSERT failed min_scale > 0 && min_scale <= 1\n" + at + "104  ASSERT failed scale_base() >= 1.0\n"},
      {"no levels over a negative level step",
       [] {
         ScaleSearchInterval<float> s;
         // Zero levels keep the existing step, so the -1 survives to reach the step check, while
         // 0.5 passes the scale checks.
         s.levels.spacing = -1;
         s.set_with_min_scale(0.5f, 0);
       },
       at + "15  ASSERT failed step_size() >= 0\n"},
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStderr();
    c.run();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.report) << c.trigger;
  }
}

}  // namespace
