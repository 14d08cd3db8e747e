#include "bundle_adjustment/adjustment_operations.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ba_scene.h"

namespace {

using ba_test::adjustment_settings;

TEST(AdjustmentOperations, EmptyListsAnswerMinusOneAndKeepTheFlag) {
  ba_test::Scene scene = ba_test::make_scene(40, 10, 0.0);
  ReferenceVector<BACameraModel> cameras(scene.cameras);
  ReferenceVector<BACameraModel> no_cameras;
  std::vector<BAObservation> none;
  ReferenceVector<BAObservation> no_tracks(none);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(bundle_adjust_points(cameras, no_tracks, adjustment_settings(), false), -1.0);
  ::testing::internal::GetCapturedStdout();
  bool failed = true;
  ReferenceVector<BAObservation> tracks(scene.tracks);
  EXPECT_EQ(bundle_adjust_cameras(no_cameras, tracks, adjustment_settings(), failed, nullptr), -1.0);
  EXPECT_TRUE(failed);
  EXPECT_EQ(bundle_adjust_full(no_cameras, tracks, adjustment_settings(), failed, nullptr), -1.0);
  EXPECT_TRUE(failed);
}

TEST(AdjustmentOperations, UncertaintyListHasOneMatrixPerTrack) {
  ba_test::Scene scene = ba_test::make_scene(41, 4, 0.5);
  std::vector<MatchingTupletObservation> tuplets(scene.tracks.size());
  for (size_t t = 0; t < tuplets.size(); ++t) {
    static_cast<BAPointH&>(tuplets[t].point) = scene.tracks[t].point;
    for (int c = 0; c < 3; ++c) {
      TupletCameraRecord r;
      r.flags = 1;
      r.x = scene.tracks[t].projections[c].x;
      r.y = scene.tracks[t].projections[c].y;
      tuplets[t].records.push_back(r);
    }
  }
  ReferenceVector<BACameraModel> cameras(scene.cameras);
  ReferenceVector<MatchingTupletObservation> tracks(tuplets);
  DummyRunnable task;
  for (size_t start : {10u, 0u}) {
    std::vector<vesk::FixedMatrix<double, 4, 4>> uncertainties(start);
    ::testing::internal::CaptureStdout();
    bundle_adjust_points(task, cameras, tracks, adjustment_settings(), uncertainties);
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(uncertainties.size(), 4u);
  }
}

TEST(AdjustmentOperations, FocalRadialFormIsTheAspectRatioAdjustment) {
  std::vector<double> results;
  std::vector<double> ratios;
  std::vector<std::string> outputs;
  for (int form = 0; form < 2; ++form) {
    ba_test::Scene scene = ba_test::make_scene(42, 20, 0.5);
    for (BACameraModel& c : scene.cameras) c.ar = 1.01;
    ReferenceVector<BACameraModel> cameras(scene.cameras);
    ReferenceVector<BAObservation> tracks(scene.tracks);
    bool failed = false;
    srand(8);
    const BAParameters p = adjustment_settings();
    ::testing::internal::CaptureStdout();
    results.push_back(form == 0 ? bundle_adjust_same_focal_radial_cameras(cameras, tracks, p, failed, nullptr)
                                : bundle_adjust_same_aspect_ratio_cameras(cameras, tracks, p, failed, nullptr));
    outputs.push_back(::testing::internal::GetCapturedStdout());
    ratios.push_back(scene.cameras[2].ar);
  }
  EXPECT_GE(results[0], 0.0);
  EXPECT_EQ(results[0], results[1]);
  EXPECT_EQ(ratios[0], ratios[1]);
  EXPECT_EQ(outputs[0], outputs[1]);
  EXPECT_NE(ratios[0], 1.01);
}

}  // namespace
