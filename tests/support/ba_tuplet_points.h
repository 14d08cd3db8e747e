// The check every camera adjustment makes of a tuplet's own two points,
// which robust weights read: one of them not a number refuses the run
// (exactly the error text `refusal` on the standard error, -1, the flag
// set, nothing moved); without robust weights they are not read and the
// run ends below `sound_below`.
#pragma once

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "ba_bits.h"
#include "ba_scene.h"
#include "ba_track_kinds.h"
#include "bundle_adjustment/runnable.h"

namespace ba_test {

template <typename Driver>
void expect_tuplet_points_checked(const Scene& scene, Driver driver, const std::string& refusal, double sound_below) {
  for (bool robust : {true, false}) {
    SCOPED_TRACE(robust);
    std::vector<BACameraModel> cameras = scene.cameras;
    std::vector<MatchingTupletObservation> tuplets = tracks_of<MatchingTupletObservation>(scene);
    tuplets[2].second_point.y = std::numeric_limits<double>::quiet_NaN();
    const std::vector<MatchingTupletObservation> before = tuplets;
    ReferenceVector<BACameraModel> camera_list(cameras);
    ReferenceVector<MatchingTupletObservation> tracks(tuplets);
    BAParameters settings = adjustment_settings();
    settings.robust_weights = robust;
    DummyRunnable task;
    bool failed = false;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const double e = driver(task, camera_list, tracks, settings, failed, nullptr);
    const std::string err = ::testing::internal::GetCapturedStderr();
    ::testing::internal::GetCapturedStdout();
    if (robust) {
      EXPECT_EQ(e, -1.0);
      EXPECT_TRUE(failed);
      EXPECT_EQ(err, refusal);
      for (size_t c = 0; c < cameras.size(); ++c) EXPECT_TRUE(same_bits(cameras[c], scene.cameras[c]));
      for (size_t t = 0; t < tuplets.size(); ++t) EXPECT_TRUE(same_bits(tuplets[t].point, before[t].point));
    } else {
      EXPECT_FALSE(failed);
      EXPECT_GT(e, 0.0);
      EXPECT_LT(e, sound_below);
    }
  }
}

}  // namespace ba_test
