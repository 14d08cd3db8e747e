#include "bundle_adjustment/adjustment_operations.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "ba_bits.h"
#include "ba_scene.h"
#include "ba_track_kinds.h"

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

// Runs one public camera adjustment on a disturbed 20-point scene in which
// camera 1's view of track 7 is given by edit. Answers the result, the
// flag, the cameras and the text printed.
struct AdjustedScene {
  double result = 0.0;
  bool failed = true;
  std::vector<BACameraModel> cameras;
  std::string output;
};

using CameraAdjustment = double (*)(BACameraList&, ReferenceVector<BAObservation>&, const BAParameters&, bool&,
                                    std::vector<uint32_t>*);

AdjustedScene adjust_with(CameraAdjustment adjust, void (*edit)(ObservedProjection&)) {
  ba_test::Scene scene = ba_test::make_scene(43, 20, 0.5, 0);
  srand(5);
  for (int c = 1; c < 3; ++c) ba_test::disturb(scene.cameras[c], 0.002, 0.01, 0.0, 0.0);
  for (BACameraModel& c : scene.cameras) c.f *= 1.01;
  edit(scene.tracks[7].projections[1]);
  ReferenceVector<BACameraModel> cameras(scene.cameras);
  ReferenceVector<BAObservation> tracks(scene.tracks);
  AdjustedScene out;
  srand(8);
  ::testing::internal::CaptureStdout();
  out.result = adjust(cameras, tracks, adjustment_settings(), out.failed, nullptr);
  out.output = ::testing::internal::GetCapturedStdout();
  out.cameras = scene.cameras;
  return out;
}

TEST(AdjustmentOperations, AnObservationThatIsNotANumberCountsAsNotSeen) {
  // One bad position among 60 observations must not stop the adjustment:
  // every camera adjustment runs exactly as when that camera does not see
  // the track at all.
  const struct {
    const char* name;
    CameraAdjustment adjust;
  } adjustments[] = {
      {"cameras", bundle_adjust_cameras},
      {"same focal length", bundle_adjust_same_focal_length_cameras},
      {"full", bundle_adjust_full},
  };
  const struct {
    const char* name;
    void (*edit)(ObservedProjection&);
  } bad_positions[] = {
      {"x NaN", [](ObservedProjection& o) { o.x = std::numeric_limits<float>::quiet_NaN(); }},
      {"y infinite", [](ObservedProjection& o) { o.y = std::numeric_limits<float>::infinity(); }},
      {"x -infinite", [](ObservedProjection& o) { o.x = -std::numeric_limits<float>::infinity(); }},
  };
  for (const auto& a : adjustments) {
    const AdjustedScene unseen = adjust_with(a.adjust, [](ObservedProjection& o) { o.weight = -1.0f; });
    ASSERT_FALSE(unseen.failed) << a.name;
    ASSERT_GT(unseen.result, 0.0) << a.name;
    for (const auto& b : bad_positions) {
      const AdjustedScene bad = adjust_with(a.adjust, b.edit);
      EXPECT_FALSE(bad.failed) << a.name << ", " << b.name;
      EXPECT_EQ(bad.result, unseen.result) << a.name << ", " << b.name;
      EXPECT_EQ(bad.output.find("BAD JACOBIAN"), std::string::npos) << a.name << ", " << b.name;
      for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(bad.cameras[c].f, unseen.cameras[c].f) << a.name << ", " << b.name;
        EXPECT_EQ(bad.cameras[c].tx, unseen.cameras[c].tx) << a.name << ", " << b.name;
        EXPECT_EQ(bad.cameras[c].emy, unseen.cameras[c].emy) << a.name << ", " << b.name;
      }
    }
  }
}

TEST(AdjustmentOperations, FixedWindowOutlierDetectionWithoutCamerasAcceptsNothing) {
  ba_test::Scene scene = ba_test::make_scene(44, 5, 0.0);
  ReferenceVector<BACameraModel> no_cameras;
  ReferenceVector<BAObservation> tracks(scene.tracks);
  double mean = 0.0;
  EXPECT_EQ(detect_outliers_fixed(no_cameras, tracks, 0.0, 0.0, 2, mean), 0u);
  EXPECT_EQ(mean, -1.0);
  for (const BAObservation& t : scene.tracks) {
    for (const ObservedProjection& o : t.projections) EXPECT_TRUE(o.inlier);
  }
}

TEST(AdjustmentOperations, TheTupletFormsHonourATaskStoppedBeforeTheCall) {
  // Every camera operation that takes a task answers -1 with the flag set
  // and moves nothing when the task is already stopped.
  using TaskAdjustment = double (*)(Runnable&, BACameraList&, ReferenceVector<MatchingTupletObservation>&,
                                    const BAParameters&, bool&, std::vector<uint32_t>*);
  const struct {
    const char* name;
    TaskAdjustment adjust;
  } adjustments[] = {
      {"cameras", bundle_adjust_cameras},
      {"same focal and radial", bundle_adjust_same_focal_radial_cameras},
      {"same aspect ratio", bundle_adjust_same_aspect_ratio_cameras},
      {"full", bundle_adjust_full},
  };
  for (const auto& a : adjustments) {
    ba_test::Scene scene = ba_test::make_scene(45, 20, 0.5, 0);
    for (BACameraModel& c : scene.cameras) c.ar = 1.01;
    const ba_test::Scene before = scene;
    std::vector<MatchingTupletObservation> tuplets = ba_test::tracks_of<MatchingTupletObservation>(scene);
    ReferenceVector<BACameraModel> cameras(scene.cameras);
    ReferenceVector<MatchingTupletObservation> tracks(tuplets);
    DummyRunnable task;
    task.stop();
    bool failed = false;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(a.adjust(task, cameras, tracks, adjustment_settings(), failed, nullptr), -1.0) << a.name;
    ::testing::internal::GetCapturedStderr();
    ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(failed) << a.name;
    for (int c = 0; c < 3; ++c) EXPECT_TRUE(ba_test::same_bits(scene.cameras[c], before.cameras[c])) << a.name;
    for (size_t t = 0; t < tuplets.size(); ++t) {
      EXPECT_TRUE(ba_test::same_bits(tuplets[t].point, before.tracks[t].point)) << a.name << ", track " << t;
    }
  }
}

}  // namespace
