#include "bundle_adjustment/outlier_detection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

namespace {

constexpr float kInvisible = -1.0f;

// Cameras that all look along +z from the origin with f = 100 and the
// principal point at 0, ids 0..count-1: a track at (0, 0, 10) projects to
// (0, 0) in each, so an observation at (r, 0) has residual length r.
std::vector<BACameraModel> axis_cameras(int count) {
  std::vector<BACameraModel> cameras(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    cameras[static_cast<size_t>(i)].f = 100.0;
    cameras[static_cast<size_t>(i)].camera_id = i;
  }
  return cameras;
}

// A track with residual r[i] in camera i; weight < 0 makes it invisible.
BAObservation track(const std::vector<float>& r, bool inlier = true, const std::vector<float>& weights = {}) {
  BAObservation t;
  t.point = BAPointH(0.0, 0.0, 10.0, 1.0);
  for (size_t i = 0; i < r.size(); ++i) {
    ObservedProjection o;
    o.x = r[i];
    o.weight = i < weights.size() ? weights[i] : 1.0f;
    o.inlier = inlier;
    t.projections.push_back(o);
  }
  return t;
}

std::string flags(const BAObservation& t) {
  std::string s;
  for (const ObservedProjection& o : t.projections) s += o.inlier ? '1' : '0';
  return s;
}

struct Lists {
  std::vector<BACameraModel> camera_store;
  std::vector<BAObservation> track_store;
  ReferenceVector<BACameraModel> cameras;
  ReferenceVector<BAObservation> tracks;
  Lists(int camera_count, std::vector<BAObservation> t)
      : camera_store(axis_cameras(camera_count)), track_store(std::move(t)), cameras(camera_store),
        tracks(track_store) {}
};

TEST(CountAndSetInliers, ClassifiesAgainstTheThresholdAndClearsShortTracks) {
  struct Case {
    std::vector<float> residuals;
    std::vector<float> weights;
    uint32_t min_views;
    double threshold;
    uint32_t expected;
    const char* flags;
    bool base_inlier;
  };
  const Case cases[] = {
      {{1, 2, 5}, {}, 2, 3.0, 2, "110", false},
      {{1, 3, 5}, {}, 2, 3.0, 0, "000", false},         // one under: cleared
      {{4, 4, 5}, {}, 2, 3.0, 0, "000", false},         // none: kept as classified
      {{1, 2, 2}, {}, 9, 3.0, 3, "111", false},         // n is the camera count
      {{1, 1, 9}, {0, 1, 1}, 2, 3.0, 2, "110", true},   // the base view is an inlier
      {{9, 1, 1}, {0, 1, 1}, 2, 3.0, 2, "011", false},  // the base view is not
      {{1, 1, 1}, {1, kInvisible, 1}, 2, 3.0, 2, "111", false},  // invisible flag kept
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    Lists l(3, {track(c.residuals, true, c.weights)});
    bool base = false;
    EXPECT_EQ(count_and_set_inliers(l.cameras, l.track_store[0], c.min_views, c.threshold, base, false), c.expected);
    EXPECT_EQ(flags(l.track_store[0]), c.flags);
    EXPECT_EQ(base, c.base_inlier);
  }
}

TEST(CountAndSetInliers, CameraThresholdsReplaceTheCommonOne) {
  Lists l(3, {track({1, 2, 3})});
  bool base = false;
  // At their default 0 nothing is an inlier.
  EXPECT_EQ(count_and_set_inliers(l.cameras, l.track_store[0], 2, 100.0, base, true), 0u);
  EXPECT_EQ(flags(l.track_store[0]), "000");
  l.camera_store[0].inlier_threshold = 1.5;
  l.camera_store[1].inlier_threshold = 1.5;
  l.camera_store[2].inlier_threshold = 3.5;
  EXPECT_EQ(count_and_set_inliers(l.cameras, l.track_store[0], 2, 0.0, base, true), 2u);
  EXPECT_EQ(flags(l.track_store[0]), "101");
}

TEST(DetectOutliersAbs, RepeatsUntilTheMeanSettles) {
  // The mean is per accepted track (the sum of its residuals). 1+1+1+10 =
  // 13 with factor 0.5 drops the 10; the next mean 3 keeps the rest and
  // then repeats.
  Lists l(4, {track({1, 1, 1, 10})});
  EXPECT_EQ(detect_outliers_abs_t(l.cameras, l.tracks, 0.5, 2), 1u);
  EXPECT_EQ(flags(l.track_store[0]), "1110");

  // Factor 0.25 on two tracks (mean 6, bound 1.5) leaves one inlier; the
  // next bound 0.25 removes it; the pass after accepts nothing (0 / 0) and
  // ends the detection.
  Lists m(3, {track({1, 2, 3}), track({2, 2, 2})});
  EXPECT_EQ(detect_outliers_abs_t(m.cameras, m.tracks, 0.25, 1), 0u);
  EXPECT_EQ(flags(m.track_store[0]), "000");
  EXPECT_EQ(flags(m.track_store[1]), "000");

  // Factor 1 on the same tracks: everything below the per-track mean stays.
  Lists n(3, {track({1, 2, 3}), track({2, 2, 2})});
  EXPECT_EQ(detect_outliers_abs_t(n.cameras, n.tracks, 1.0, 1), 2u);
  EXPECT_EQ(flags(n.track_store[0]), "111");
}

TEST(DetectOutliersAbs, NoMinimumAndNoFlagsMakesEveryObservationAnOutlier) {
  Lists l(3, {track({1, 2, 3}, false), track({0.5, 2, 3}, false)});
  EXPECT_EQ(detect_outliers_abs_t(l.cameras, l.tracks, 2.0, 0), 2u);
  EXPECT_EQ(flags(l.track_store[0]), "000");
  EXPECT_EQ(flags(l.track_store[1]), "000");
}

TEST(DetectOutliersAbs, AMeanThatIsNotANumberEndsWithNothingRemoved) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // A residual that is not a number poisons the mean: flags stay as given.
  Lists poisoned(3, {track({1, 2, nan}), track({1, 1, 30})});
  EXPECT_EQ(detect_outliers_abs_t(poisoned.cameras, poisoned.tracks, 2.0, 2), 0u);
  EXPECT_EQ(flags(poisoned.track_store[0]), "111");
  EXPECT_EQ(flags(poisoned.track_store[1]), "111");
  // Nothing flagged on entry, so nothing accepted: 0 / 0.
  Lists unflagged(3, {track({1, 2, 3}, false)});
  EXPECT_EQ(detect_outliers_abs_t(unflagged.cameras, unflagged.tracks, 2.0, 2), 0u);
  Lists empty(3, {});
  EXPECT_EQ(detect_outliers_abs_t(empty.cameras, empty.tracks, 2.0, 2), 0u);
}

TEST(DetectOutliersAbs, AnInfiniteResidualBecomesAnOutlier) {
  // The point lies at depth 0 in camera 1, off its axis: an infinite
  // projection.
  Lists l(3, {track({1, 1, 1})});
  l.camera_store[1].tz = -10.0;
  l.camera_store[1].tx = 1.0;
  l.camera_store[1].ty = 1.0;
  EXPECT_EQ(detect_outliers_abs_t(l.cameras, l.tracks, 2.0, 2), 1u);
  EXPECT_EQ(flags(l.track_store[0]), "101");
}

TEST(DetectOutliersRandom, AcceptanceFallsWithTheErrorAndRepeatsForOneSeed) {
  std::vector<BAObservation> tracks_in;
  for (int i = 0; i < 200; ++i) tracks_in.push_back(track({0.5f, 1.0f, 40.0f, 80.0f}, false));
  Lists a(4, tracks_in), b(4, tracks_in);
  srand(11);
  testing::internal::CaptureStdout();
  const uint32_t accepted = detect_outliers_random_t(a.cameras, a.tracks, 10.0, 2);
  const std::string line = testing::internal::GetCapturedStdout();
  srand(11);
  testing::internal::CaptureStdout();
  EXPECT_EQ(detect_outliers_random_t(b.cameras, b.tracks, 10.0, 2), accepted);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(line.rfind(" total_error / count= ", 0), 0u) << line;
  EXPECT_NE(line.find(" count= " + std::to_string(accepted) + "\n"), std::string::npos) << line;
  // exp(-0.05), exp(-0.1), exp(-4), exp(-8): the near views nearly always
  // pass, the far ones seldom; tracks short of two inliers are cleared.
  int kept[4] = {0, 0, 0, 0};
  for (size_t i = 0; i < a.track_store.size(); ++i) {
    EXPECT_EQ(flags(a.track_store[i]), flags(b.track_store[i]));
    for (int c = 0; c < 4; ++c) kept[c] += a.track_store[i].projections[static_cast<size_t>(c)].inlier;
  }
  EXPECT_GT(kept[0], 160);
  EXPECT_GT(kept[1], 150);
  EXPECT_LT(kept[2], 15);
  EXPECT_LT(kept[3], 5);
  EXPECT_GT(accepted, 150u);
}

TEST(DetectOutliersRandom, WeightZeroCountsAsOneAndANegativeScaleAcceptsAll) {
  // A weight of 0 scales like 1, a weight of 1000 makes acceptance hopeless.
  std::vector<BAObservation> tracks_in;
  for (int i = 0; i < 100; ++i) tracks_in.push_back(track({1.0f, 1.0f, 1.0f}, false, {0.0f, 1000.0f, 1.0f}));
  Lists l(3, tracks_in);
  srand(3);
  testing::internal::CaptureStdout();
  detect_outliers_random_t(l.cameras, l.tracks, 10.0, 1);
  int kept[3] = {0, 0, 0};
  for (const BAObservation& t : l.track_store) {
    for (int c = 0; c < 3; ++c) kept[c] += t.projections[static_cast<size_t>(c)].inlier;
  }
  EXPECT_GT(kept[0], 80);
  EXPECT_EQ(kept[1], 0);
  EXPECT_GT(kept[2], 80);

  Lists all(3, {track({50.0f, 80.0f, 300.0f}, false)});
  EXPECT_EQ(detect_outliers_random_t(all.cameras, all.tracks, -1.0, 3), 1u);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(flags(all.track_store[0]), "111");
}

TEST(DetectOutliersFixed, WindowPerCameraAndTrackStatistics) {
  Lists l(3, {
                 track({1.0f, 2.0f, 3.0f}),                      // 2.0 inside every window
                 track({1.0f, 9.0f, 9.0f}),                      // one inlier of two needed: cleared
                 track({0.1f, 2.0f, 2.0f}, true, {1, -1, 1}),    // below min_error in camera 0
                 track({9.0f, 9.0f, 9.0f}),                      // no inlier
             });
  for (BACameraModel& c : l.camera_store) c.inlier_threshold = 3.0;  // 3.0 exactly is inside
  l.camera_store[1].camera_weight = 2.0;
  double mean = 0.0;
  EXPECT_EQ(detect_outliers_fixed_t(l.cameras, l.tracks, 0.5, 123.0, 2, mean), 1u);
  EXPECT_DOUBLE_EQ(mean, (1.0 + 2.0 * 2.0 + 3.0) / 3.0);
  EXPECT_EQ(flags(l.track_store[0]), "111");
  EXPECT_EQ(flags(l.track_store[1]), "000");
  EXPECT_EQ(flags(l.track_store[2]), "000");  // invisible view became an outlier; one inlier cleared
  EXPECT_EQ(flags(l.track_store[3]), "000");
  // Track 0 counts for every camera that sees it, with an inlier. Tracks 1
  // and 2 have one inlier each (min_views 2 = 1 + 1): they count for the
  // cameras whose own view was the missing one.
  EXPECT_EQ(l.camera_store[0].visible_tracks, 4);
  EXPECT_EQ(l.camera_store[0].inlier_tracks, 1);
  EXPECT_EQ(l.camera_store[0].counted_tracks, 2);
  EXPECT_EQ(l.camera_store[1].visible_tracks, 3);
  EXPECT_EQ(l.camera_store[1].counted_tracks, 2);
  EXPECT_EQ(l.camera_store[2].counted_tracks, 2);
  EXPECT_EQ(l.camera_store[2].inlier_tracks, 1);

  Lists none(3, {track({9.0f, 9.0f, 9.0f})});
  EXPECT_EQ(detect_outliers_fixed_t(none.cameras, none.tracks, 0.0, 0.0, 2, mean), 0u);
  EXPECT_EQ(mean, -1.0);
}

TEST(ComputeRadialMax, SignedLargestEffectOfTheCorrection) {
  Lists plain(2, {track({10.0f, 20.0f})});
  EXPECT_EQ(compute_radial_max_t(plain.cameras, plain.tracks), 0.0);
  // k0 = 0.1: an observation 10 pixels out reads as 11, 20 as 22; the
  // point's projection is at 0, so the uncorrected residual is shorter.
  Lists bent(2, {track({10.0f, 20.0f})});
  for (BACameraModel& c : bent.camera_store) c.k0 = 0.1;
  EXPECT_NEAR(compute_radial_max_t(bent.cameras, bent.tracks), -2.0, 1e-12);
  // Outliers and invisible observations do not count.
  bent.track_store[0].projections[1].inlier = false;
  EXPECT_NEAR(compute_radial_max_t(bent.cameras, bent.tracks), -1.0, 1e-12);
}

TEST(OutlierDetection, MultiVertexReadsTheFirstCandidateOnly) {
  std::vector<BACameraModel> camera_store = axis_cameras(3);
  ReferenceVector<BACameraModel> cameras(camera_store);
  MultiVertex m;
  m.point = BAPointH(0.0, 0.0, 10.0, 1.0);
  for (float r : {1.0f, 5.0f, 2.0f}) {
    Location2D first, second;
    first.x = r;
    first.weight = 1.0f;
    second.x = 0.0f;  // a perfect candidate that must be ignored
    second.weight = 1.0f;
    m.views.push_back({first, second});
  }
  bool base = false;
  EXPECT_EQ(count_and_set_inliers(cameras, m, 2, 3.0, base, false), 2u);
  EXPECT_TRUE(m.views[0][0].inlier);
  EXPECT_FALSE(m.views[1][0].inlier);
  EXPECT_TRUE(m.views[2][0].inlier);
  EXPECT_FALSE(m.views[0][1].inlier);
  std::vector<MultiVertex> store{m};
  ReferenceVector<MultiVertex> tracks(store);
  double mean = 0.0;
  for (BACameraModel& c : camera_store) c.inlier_threshold = 3.0;
  EXPECT_EQ(detect_outliers_fixed_t(cameras, tracks, 0.0, 0.0, 2, mean), 1u);
  EXPECT_DOUBLE_EQ(mean, 1.5);
}

}  // namespace
