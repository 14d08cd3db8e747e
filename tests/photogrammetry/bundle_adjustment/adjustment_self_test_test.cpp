#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ba_self_test.h"

namespace {

TEST(AdjustmentSelfTest, SceneIsSeenByEveryCameraAndDisturbedAsDescribed) {
  srand(1);
  ba_self_test::Scene s = ba_self_test::make_scene();
  ASSERT_EQ(s.tracks.size(), 500u);
  for (const BAObservation& t : s.tracks) {
    for (const ObservedProjection& o : t.projections) {
      EXPECT_TRUE(o.inlier);
      EXPECT_EQ(o.weight, 1.0f);
    }
  }
  for (BACameraModel& c : s.cameras) {
    EXPECT_EQ(c.mode, 20);
    EXPECT_EQ(c.group_id, 1);
    ba_self_test::disturb(c);
    EXPECT_GE(c.px, 110.0);
    EXPECT_LE(c.px, 113.0);
    EXPECT_GE(c.py, 210.0);
    EXPECT_LE(c.py, 213.0);
  }
}

TEST(AdjustmentSelfTestDeathTest, RunsEveryStageAndEndsWithStatusOne) {
  char path[] = "/tmp/korvu_self_test_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  EXPECT_EXIT(
      {
        if (std::freopen(path, "w", stdout) == nullptr) std::exit(2);
        srand(1);
        ba_self_test::test_bundle();
      },
      ::testing::ExitedWithCode(1), "");
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::remove(path);
  ASSERT_GT(lines.size(), 2000u);
  // The point driver's own output comes first, then the first point run.
  size_t truth = 0;
  while (truth < lines.size() && lines[truth] != "GROUND TRUTH") ++truth;
  ASSERT_GT(truth, 1u);
  ASSERT_LT(truth, lines.size());
  EXPECT_EQ(lines[truth - 1].rfind("Point Error -1: ", 0), 0u) << lines[truth - 1];
  EXPECT_NE(lines[0].rfind("Point Error", 0), 0u);
  EXPECT_EQ(lines.back(), "FINAL POINTS");
  // Every round prints its camera error. Once the cameras are as good as
  // the points let them be, a round ends above the error it started from
  // and answers -1; the last round that lowered its error reached the
  // noise level of the observations.
  int rounds = 0;
  double last_lowered = -1.0;
  for (const std::string& line : lines) {
    if (line.rfind("Camera Error ", 0) != 0) continue;
    ++rounds;
    const double e = std::stod(line.substr(line.find(": ") + 2));
    if (e != -1.0) last_lowered = e;
  }
  EXPECT_EQ(rounds, 1000);
  EXPECT_GT(last_lowered, 0.3);
  EXPECT_LT(last_lowered, 1.0);
}

}  // namespace
