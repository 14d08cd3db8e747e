/*
 * Checks how the bundle adjuster forms and stores residuals, averages them into an error and turns
 * them into robust weights. Fixtures own the cameras and tracks, and the adjuster reaches them by
 * reference, so a test can change a camera or point afterwards and evaluate again. The shared
 * state is the table core.errors, with one record per camera row and track. set_error and
 * compute_error write it, while the weighting functions and compute_weighted_error read it, so
 * tests of the latter can fill records by hand without evaluating first.
 */
#include "bundle_adjustment/adjuster_core.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "bundle_adjustment/parameter_blocks.h"

namespace {

using SingleCamera = BundleAdjustBase<BAExternalOnly, BAPointH, BAObservation, BundleAdjustSingleCameraParams<6>>;
using SingleCameraTuplets =
    BundleAdjustBase<BAExternalOnly, BAPointH, MatchingTupletObservation, BundleAdjustSingleCameraParams<6>>;
using GroupTracks = BundleAdjustBase<BAExternalOnly, BAPointH, BAObservation,
                                     BundleAdjustSameParamOnlyParams<BAExternalOnly, 6>>;
using GroupTuplets = BundleAdjustBase<BAExternalOnly, BAPointH, MatchingTupletObservation,
                                      BundleAdjustSameParamOnlyParams<BAExternalOnly, 6>>;

// The camera of the worked examples: R the identity, f = 100, ar = 1,
// principal point and translation 0; it looks along +z.
BAExternalOnly plain_camera(int32_t id = 0) {
  // With these values a point projects to x = 100 * X / Z, so (1, 0, 10) lands at 10 pixels.
  BAExternalOnly c;
  c.f = 100.0;
  c.camera_id = id;
  return c;
}

// Builds one observation; its place in a track's projections list is the camera id it belongs to.
ObservedProjection seen(float x, float y, float weight = 1.0f, bool inlier = true) {
  ObservedProjection o;
  o.x = x;
  o.y = y;
  o.weight = weight;
  o.inlier = inlier;
  return o;
}

// A track at (0, 0, z) seen at (x, y) by camera id 0.
BAObservation track_at(float x, float y, double z = 10.0, double w = 1.0, bool inlier = true) {
  // A point on the optical axis projects to the principal point at 0, so the residual is simply
  // the observed (x, y), plus a tiny offset of 1e-12 on each axis.
  BAObservation t;
  t.point = BAPointH(0.0, 0.0, z, w);
  t.projections = {seen(x, y, 1.0f, inlier)};
  return t;
}

// Length of a stored residual, which may differ from what set_error returned when it was scaled or
// negated on storing.
double length(const ObservationError& e) { return std::sqrt(e.rx * e.rx + e.ry * e.ry); }

// A single-camera adjuster over its own camera and tracks.
struct SingleFixture {
  // Members are initialised in the order of their declaration, so each store must stand before the
  // reference list built over it. The lists point into the stores: the fixture has to outlive its
  // adjusters, and the stores must not grow.
  std::vector<BAExternalOnly> camera_store{plain_camera()};
  std::vector<BAObservation> track_store;
  ReferenceVector<BAExternalOnly> cameras{camera_store};
  ReferenceVector<BAObservation> tracks;

  explicit SingleFixture(std::vector<BAObservation> t) : track_store(std::move(t)), tracks(track_store) {}
  SingleCamera adjuster(const BAParameters& p = BAParameters()) { return SingleCamera(cameras, tracks, p); }
};

// The residual is observed minus projected plus 1e-12 on each axis, so a perfect fit still has
// length sqrt(2) * 1e-12 and is not mistaken for an empty, all-zero record.
TEST(Residual, ExactFitLeavesTheOffsetAndDistortionStretchesTheObservation) {
  SingleFixture f({track_at(0.0f, 0.0f)});
  SingleCamera core = f.adjuster();
  const double m = core.set_error(0, 0, f.track_store[0].projections[0], false, false);
  EXPECT_DOUBLE_EQ(core.errors[0].rx, 1e-12);
  EXPECT_DOUBLE_EQ(core.errors[0].ry, 1e-12);
  EXPECT_DOUBLE_EQ(m, std::sqrt(2e-24));

  // k0 = 0.01: 100 pixels right of the principal point compares as 101.
  f.camera_store[0].k0 = 0.01;
  // The observation lies at normalised radius 1, so the distortion factor is 1 + 0.01 * 1 and 100
  // becomes 101. A point at X = 10.1 projects to 101 and leaves nothing; at X = 10 it projects to
  // 100 and leaves 1 pixel.
  f.track_store[0].point = BAPointH(10.1, 0.0, 10.0, 1.0);
  const double d = core.set_error(0, 0, seen(100.0f, 0.0f), false, false);
  EXPECT_NEAR(d, 0.0, 2e-12);
  f.track_store[0].point = BAPointH(10.0, 0.0, 10.0, 1.0);
  EXPECT_NEAR(core.set_error(0, 0, seen(100.0f, 0.0f), false, false), 1.0, 2e-12);
}

// One observation with its weight and the scaling flag. A stored_length of -1 means the residual
// is expected to be stored as it is.
struct ScaleCase {
  float x, y, weight;
  bool scale;
  double stored_length;
};

// The scaled cases agree with a stored length of 0.1 / sqrt(weight): weight 4 gives 0.05 and
// weight 0.25 gives 0.2, while a weight of 0 or -0 acts like 1. A residual of 0.05 pixels is short
// enough to stay as it is.
TEST(Residual, LongResidualsAreStoredScaledByTheirWeight) {
  const ScaleCase cases[] = {
      {0.3f, 0.4f, 0.0f, true, 0.1},   {0.3f, 0.4f, 4.0f, true, 0.05}, {0.3f, 0.4f, 1.0f, true, 0.1},
      {0.3f, 0.4f, -0.0f, true, 0.1},  {0.3f, 0.4f, 1.0f, false, -1},  {0.03f, 0.04f, 0.0f, true, -1},
      {30.0f, 40.0f, 0.25f, true, 0.2},
  };
  for (const ScaleCase& c : cases) {
    SingleFixture f({track_at(c.x, c.y)});
    SingleCamera core = f.adjuster();
    const double m = core.set_error(0, 0, seen(c.x, c.y, c.weight), false, c.scale);
    const double unscaled = std::hypot(double(c.x) + 1e-12, double(c.y) + 1e-12);
    // The returned length is the one before scaling, so the caller's error does not depend on the
    // scale flag or the weight.
    EXPECT_DOUBLE_EQ(m, unscaled) << c.x << " " << c.weight;
    const double expected = c.stored_length < 0 ? unscaled : c.stored_length;
    EXPECT_NEAR(length(core.errors[0]), expected, 1e-15) << c.x << " " << c.weight;
    // The direction is kept.
    EXPECT_NEAR(core.errors[0].rx / core.errors[0].ry, double(c.x) / double(c.y), 1e-9);
  }
}

// An observation of a point at depth -10, the two flags passed to set_error, and the residual
// expected in the table.
struct BehindCase {
  float x, y;
  bool tolerate, scale;
  double rx, ry;  // stored
};

// The call returns -1 for such a point, but the stored residual varies. It is negated when kept,
// and zeroed when it is longer than 5000 pixels or when negative depth is tolerated. With scaling,
// (6, 8) of length 10 is first shortened to 0.1 and becomes (-0.06, -0.08).
TEST(Residual, PointsBehindTheCameraAnswerMinusOne) {
  const BehindCase cases[] = {
      {6.0f, 8.0f, false, false, -(6.0 + 1e-12), -(8.0 + 1e-12)},
      // 5000 pixels plus the offsets: just above the limit.
      {3000.0f, 4000.0f, false, false, 0.0, 0.0},
      {2999.0f, 4000.0f, false, false, -(2999.0 + 1e-12), -(4000.0 + 1e-12)},
      {3600.0f, 4800.0f, false, false, 0.0, 0.0},
      {6.0f, 8.0f, true, false, 0.0, 0.0},
      {3.0f, 4.0f, true, true, 0.0, 0.0},
      {6.0f, 8.0f, false, true, -0.06, -0.08},
  };
  for (const BehindCase& c : cases) {
    SingleFixture f({track_at(c.x, c.y, -10.0)});
    SingleCamera core = f.adjuster();
    // Set beforehand to show that set_error leaves the depth state alone; compute_error is what
    // updates it.
    core.errors[0].depth_state = 1;
    EXPECT_EQ(core.set_error(0, 0, seen(c.x, c.y), c.tolerate, c.scale), -1.0) << c.x;
    EXPECT_NEAR(core.errors[0].rx, c.rx, 1e-14) << c.x;
    EXPECT_NEAR(core.errors[0].ry, c.ry, 1e-14) << c.x;
    EXPECT_EQ(core.errors[0].depth_state, 1);
  }
  // The sign of W does not matter, only depth / W.
  SingleFixture both_negative({track_at(1.0f, 1.0f, -10.0, -1.0)});
  // Depth -10 over W = -1 is +10, in front of the camera; the next case, 10 over -1, is behind it.
  EXPECT_GE(both_negative.adjuster().set_error(0, 0, seen(1.0f, 1.0f), false, false), 0.0);
  SingleFixture w_negative({track_at(1.0f, 1.0f, 10.0, -1.0)});
  EXPECT_EQ(w_negative.adjuster().set_error(0, 0, seen(1.0f, 1.0f), false, false), -1.0);
}

// Residuals of 1, 2 and 3 pixels average to 2. The last argument is the smallest number of samples
// accepted, so asking for 4 of 3 gives -1. The tolerance of 1e-11 leaves room for the built-in
// offsets.
TEST(ErrorEvaluation, MeanOverInliersAndDepthStates) {
  SingleFixture f({track_at(1.0f, 0.0f), track_at(2.0f, 0.0f), track_at(3.0f, 0.0f)});
  SingleCamera core = f.adjuster();
  EXPECT_NEAR(core.compute_error(false, false, false, 2), 2.0, 1e-11);
  for (const ObservationError& e : core.errors) EXPECT_EQ(e.depth_state, 1);
  EXPECT_EQ(core.compute_error(false, false, false, 4), -1.0);
}

TEST(ErrorEvaluation, NegativeDepthSamples) {
  SingleFixture f({track_at(3.0f, 0.0f), track_at(6.0f, 8.0f, -10.0)});
  {
    SingleCamera core = f.adjuster();
    // The point behind the camera adds nothing to the sum but still counts as a sample: (3 + 0) /
    // 2 = 1.5, and the minimum of 2 is met.
    EXPECT_NEAR(core.compute_error(false, false, false, 2), 1.5, 1e-11);
    EXPECT_EQ(core.errors[1].depth_state, -1);
    EXPECT_NEAR(core.errors[1].rx, -6.0, 1e-11);
    // Seen behind first, in front later: counted normally, state kept.
    f.track_store[1].point.Z = 10.0;
    EXPECT_NEAR(core.compute_error(false, false, false, 2), (3.0 + 10.0) / 2, 1e-11);
    EXPECT_EQ(core.errors[1].depth_state, -1);
  }
  f.track_store[1].point.Z = -10.0;
  {
    // A new adjuster starts with fresh depth states, so the -1 recorded above does not carry over.
    SingleCamera core = f.adjuster();
    // Tolerating negative depth removes the sample from the count as well, which leaves one sample
    // where two are required. Its depth state stays 0.
    EXPECT_EQ(core.compute_error(false, false, true, 2), -1.0);
    EXPECT_EQ(core.errors[1].rx, 0.0);
    EXPECT_EQ(core.errors[1].depth_state, 0);
  }
}

// A sample that was in front and is now behind stops the whole evaluation, unlike one that was
// never seen in front. Records after it keep their old contents, and those before it have already
// been updated.
TEST(ErrorEvaluation, FlippedSampleEndsTheEvaluationWithOneLine) {
  SingleFixture f({track_at(1.0f, 0.0f), track_at(6.0f, 8.0f, -10.0), track_at(2.0f, 0.0f)});
  SingleCamera core = f.adjuster();
  core.errors[1].depth_state = 1;
  core.errors[2].rx = 77.0;  // not reached
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(core.compute_error(false, true, false, 1), -1.0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "ERROR:: 0 NEGATIVE DEPTH SAMPLE DETECTED\n");
  EXPECT_EQ(core.errors[2].rx, 77.0);
  EXPECT_NEAR(core.errors[0].rx, 1.0, 1e-11);

  // Tolerated: zeroed and left out, no message.
  ::testing::internal::CaptureStderr();
  // The two remaining samples give (1 + 2) / 2 = 1.5, and this time the evaluation gets as far as
  // the third record.
  EXPECT_NEAR(core.compute_error(false, false, true, 1), 1.5, 1e-11);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(core.errors[1].rx, 0.0);
}

// The second flag of compute_error permits a further pass over outliers, which runs only if the
// inliers fall short of the minimum.
TEST(ErrorEvaluation, OutliersCountOnlyWhenInliersAreTooFew) {
  SingleFixture f({track_at(2.0f, 0.0f), track_at(4.0f, 0.0f, 10.0, 1.0, false), track_at(1.0f, 0.0f)});
  // A weight that is not a number marks the observation as not visible, so neither the inlier nor
  // the outlier pass counts it.
  f.track_store[2].projections[0].weight = std::numeric_limits<float>::quiet_NaN();
  SingleCamera core = f.adjuster();
  // An old value in the table, to show that evaluation clears records it does not use.
  core.errors[2].rx = 5.0;
  EXPECT_EQ(core.compute_error(false, false, false, 2), -1.0);
  EXPECT_EQ(core.errors[1].rx, 0.0);
  EXPECT_EQ(core.errors[2].rx, 0.0);  // invisible: zeroed
  // One inlier of 2 pixels is too few, so the outlier of 4 joins it: (2 + 4) / 2 = 3. Its residual
  // is stored, but its depth state is not touched.
  EXPECT_NEAR(core.compute_error(false, true, false, 2), 3.0, 1e-11);
  EXPECT_NEAR(core.errors[1].rx, 4.0, 1e-11);
  EXPECT_EQ(core.errors[1].depth_state, 0);
  // Enough inliers: the outlier pass does not run.
  EXPECT_NEAR(core.compute_error(false, true, false, 1), 2.0, 1e-11);
  EXPECT_EQ(core.errors[1].rx, 0.0);
}

TEST(ErrorEvaluation, EmptyAndZeroMinimum) {
  SingleFixture none({});
  EXPECT_EQ(none.adjuster().compute_error(false, true, false, 1), -1.0);
  SingleFixture hidden({track_at(1.0f, 0.0f, 10.0, 1.0, false)});
  // With a minimum of 0 the check for too few samples lets an empty sum through, and 0 / 0 is not
  // a number.
  EXPECT_TRUE(std::isnan(hidden.adjuster().compute_error(false, false, false, 0)));
  SingleFixture one({track_at(3.0f, 4.0f)});
  EXPECT_NEAR(one.adjuster().compute_error(false, false, false, 0), 5.0, 1e-11);
}

// Two camera rows, two tracks: pairs run track by track.
TEST(ErrorEvaluation, CameraGridVisitsTrackByTrack) {
  std::vector<BAExternalOnly> camera_store{plain_camera(0), plain_camera(1)};
  // Camera row 1 sees track 0 at depth 10 - 20 = -10 and track 1 at 30 - 20 = 10, so only the pair
  // (row 1, track 0) is behind.
  camera_store[1].tz = -20.0;  // track 0 at z = 10 lies behind camera row 1
  std::vector<BAObservation> track_store{track_at(1.0f, 0.0f), track_at(2.0f, 0.0f, 30.0)};
  // A second entry makes each track visible to camera id 1 as well.
  for (BAObservation& t : track_store) t.projections.push_back(t.projections[0]);
  ReferenceVector<BAExternalOnly> cameras(camera_store);
  ReferenceVector<BAObservation> tracks(track_store);
  GroupTracks core(cameras, tracks, BAParameters());
  ASSERT_EQ(core.errors.size(), 4u);
  core.errors[1 * 2 + 0].depth_state = 1;  // (row 1, track 0) was in front
  core.errors[0 * 2 + 1].rx = 55.0;        // (row 0, track 1)
  core.errors[1 * 2 + 1].rx = 66.0;        // (row 1, track 1)
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(core.compute_error(false, false, false, 1), -1.0);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("NEGATIVE DEPTH"), std::string::npos);
  EXPECT_NEAR(core.errors[0].rx, 1.0, 1e-11);  // (row 0, track 0) ran first
  // The old 55 shows the order: going camera by camera would have overwritten (row 0, track 1)
  // before reaching the pair that stops the evaluation.
  EXPECT_EQ(core.errors[1].rx, 55.0);
  EXPECT_EQ(core.errors[3].rx, 66.0);
}

TEST(ErrorEvaluation, SinglePointVisitsEveryCameraWithItsOneTrack) {
  using SinglePoint =
      BundleAdjustBase<BAFixedCamera<2>, BAPointH, BAObservation, BundleAdjustSinglePointParams<4, 1>>;
  std::vector<BAFixedCamera<2>> camera_store(3);
  for (int i = 0; i < 3; ++i) {
    camera_store[i].f = 100.0;
    // The id, not the row, selects the observation: row 0 has id 2 and reads the entry at x = 6.
    // The mean is (6 + 2 + 1) / 3 = 3.
    camera_store[i].camera_id = 2 - i;  // any order of ids
  }
  std::vector<BAObservation> track_store{track_at(1.0f, 0.0f)};
  track_store[0].projections = {seen(1.0f, 0.0f), seen(2.0f, 0.0f), seen(6.0f, 0.0f)};
  ReferenceVector<BAFixedCamera<2>> cameras(camera_store);
  ReferenceVector<BAObservation> tracks(track_store);
  SinglePoint core(cameras, tracks, BAParameters());
  ASSERT_EQ(core.errors.size(), 3u);
  EXPECT_NEAR(core.compute_error(false, false, false, 3), 3.0, 1e-11);
  EXPECT_NEAR(core.errors[0].rx, 6.0, 1e-11);  // row 0 is camera id 2
  EXPECT_NEAR(core.errors[2].rx, 1.0, 1e-11);
}

// The record of camera row 2 and track 1 in a 3 x 4 table is record 9.
TEST(ObservationWeights, RecordsAreCameraMajor) {
  std::vector<BAExternalOnly> camera_store{plain_camera(0), plain_camera(1), plain_camera(2)};
  std::vector<BAObservation> track_store(4);
  ReferenceVector<BAExternalOnly> cameras(camera_store);
  ReferenceVector<BAObservation> tracks(track_store);
  GroupTracks core(cameras, tracks, BAParameters());
  ASSERT_EQ(core.errors.size(), 12u);
  // Row 2 times 4 tracks plus track 1 is 9. The residual is 100 pixels long, and exp(-100 / 100)
  // is 0.3679. Row 1 and track 2 address record 6, which is still zero.
  core.errors[9] = {60.0, 80.0, 0};
  EXPECT_DOUBLE_EQ(core.get_observation_weight(2, 1), 0.36787944117144233);
  EXPECT_EQ(core.get_observation_weight(1, 2), 0.0);
}

// An id past the end of a track's list, or a negative one, makes the observation invisible; it is
// not an index to be read.
TEST(ErrorEvaluation, CameraIdsOutsideATrackAreNotVisible) {
  SingleFixture f({track_at(1.0f, 0.0f), track_at(2.0f, 0.0f)});
  f.camera_store[0].camera_id = 1;  // the tracks have one entry each
  SingleCamera core = f.adjuster();
  core.errors[0].rx = 9.0;
  EXPECT_EQ(core.compute_error(false, true, false, 1), -1.0);
  EXPECT_EQ(core.errors[0].rx, 0.0);
  f.camera_store[0].camera_id = -1;
  EXPECT_EQ(core.compute_error(false, true, false, 1), -1.0);
  EXPECT_EQ(core.compute_weighted_error(1), -1.0);
}

TEST(ErrorEvaluation, OversizedResidualTableIsRefused) {
  BAExternalOnly camera = plain_camera();
  BAObservation track = track_at(1.0f, 0.0f);
  ReferenceVector<BAExternalOnly> cameras;
  ReferenceVector<BAObservation> tracks;
  // 2^14 cameras times 2^14 tracks would need 2^28 records. Repeating one pointer keeps the input
  // small, since the adjuster is expected to refuse the table before filling it.
  cameras.assign(1u << 14, &camera);
  tracks.assign(1u << 14, &track);
  GroupTracks core(cameras, tracks, BAParameters());
  EXPECT_FALSE(core.residual_table_ready());
  EXPECT_TRUE(core.errors.empty());
  EXPECT_EQ(core.compute_error(false, true, false, 1), -1.0);
  EXPECT_EQ(core.compute_weighted_error(1), -1.0);
  // Without a table there is no record to write, so set_error also returns -1 and leaves errors
  // empty.
  EXPECT_EQ(core.set_error(5, 5, seen(1, 1), false, false), -1.0);
}

// A stored residual and the robust weight expected for it.
struct WeightCase {
  double rx, ry, weight;
};

// The weight is exp(-min(r, 200) / 100): 5 pixels give exp(-0.05) = 0.951, and from 200 pixels on
// it stays at exp(-2) = 0.135. Not-a-number and a square that overflows take that floor too. A
// length of zero gives 0, as does 1e-170, whose square underflows to zero.
TEST(ObservationWeights, RobustWeightOfOneResidual) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const WeightCase cases[] = {
      {0, 0, 0.0},
      {3, 4, 0.951229424500714},
      {60, 80, 0.36787944117144233},
      {120, 160, 0.1353352832366127},
      {1200, 1600, 0.1353352832366127},
      {nan, 1, 0.1353352832366127},
      {1e200, 0, 0.1353352832366127},
      {1e-170, 0, 0.0},
  };
  SingleFixture f({track_at(0, 0)});
  SingleCamera core = f.adjuster();
  for (const WeightCase& c : cases) {
    core.errors[0].rx = c.rx;
    core.errors[0].ry = c.ry;
    EXPECT_DOUBLE_EQ(core.get_observation_weight(0, 0), c.weight) << c.rx << " " << c.ry;
  }
  EXPECT_EQ(core.get_observation_weight(0, 1), 0.0);  // no such record
}

// Tuplet tracks seen by camera id 0, with one weight per camera row.
struct TupletFixture {
  // As in SingleFixture, the stores stand before the lists that point into them.
  std::vector<BAExternalOnly> camera_store{plain_camera()};
  std::vector<MatchingTupletObservation> track_store;
  ReferenceVector<BAExternalOnly> cameras{camera_store};
  ReferenceVector<MatchingTupletObservation> tracks;

  // Each track starts visible, with flags 1, and with its two points equal, so their projections
  // have zero spread until a test moves second_point.
  explicit TupletFixture(int count, double earlier_weight = 1.0) : track_store(count), tracks(track_store) {
    for (MatchingTupletObservation& t : track_store) {
      t.records.resize(1);
      t.records[0].flags = 1;
      t.point.weights = {earlier_weight};
      t.first_point = t.second_point = vesk::Coordinate3D<double>(0, 0, 10);
    }
  }
  SingleCameraTuplets adjuster(bool robust = true) {
    BAParameters p;
    p.robust_weights = robust;
    return SingleCameraTuplets(cameras, tracks, p);
  }
  double weight(int i) const { return track_store[i].point.weights[0]; }
};

// Residuals of 1 and 2 pixels average below 2, so each robust weight is divided by 1 + spread.
// Track 0 gets exp(-0.01) / 11 = 0.0900 and track 1 gets exp(-0.02) = 0.9802. Multiplying both by
// 2 / 1.0702 brings their mean to 1, giving 0.168 and 1.832.
TEST(RobustReweighting, SpreadRegimeWorkedExample) {
  TupletFixture f(2);
  f.track_store[0].second_point = vesk::Coordinate3D<double>(1, 0, 10);  // spread 10 pixels
  SingleCameraTuplets core = f.adjuster();
  core.errors[0] = {1.0, 0.0, 0};
  core.errors[1] = {0.0, 2.0, 0};
  core.set_observation_weight(0);
  EXPECT_DOUBLE_EQ(f.weight(0), 0.16820082398196856);
  EXPECT_DOUBLE_EQ(f.weight(1), 1.8317991760180312);
}

// Once the mean residual reaches 2 pixels, tuplet_weight multiplies the robust weight and the
// spread is ignored. For 5 and 10 pixels that gives 0.9512 * 1 and 0.9048 * 2; scaled to a mean of
// 1 they become 0.689 and 1.311.
TEST(RobustReweighting, BaseWeightRegimeWorkedExamples) {
  {
    TupletFixture f(2);
    f.track_store[1].tuplet_weight = 2.0;
    SingleCameraTuplets core = f.adjuster();
    core.errors[0] = {3.0, 4.0, 0};
    core.errors[1] = {6.0, 8.0, 0};
    core.set_observation_weight(0);
    EXPECT_DOUBLE_EQ(f.weight(0), 0.6890709236715232);
    EXPECT_DOUBLE_EQ(f.weight(1), 1.3109290763284769);
  }
  {
    // A mean of exactly 2 pixels takes the base weights.
    TupletFixture f(2);
    f.track_store[0].tuplet_weight = 3.0;
    // A spread of 90 pixels would change the result if it were used, but the weights come out 3 :
    // 1 as the base weights alone demand.
    f.track_store[0].second_point = vesk::Coordinate3D<double>(9, 0, 10);
    SingleCameraTuplets core = f.adjuster();
    core.errors[0] = {2.0, 0.0, 0};
    core.errors[1] = {0.0, 2.0, 0};
    core.set_observation_weight(0);
    EXPECT_DOUBLE_EQ(f.weight(0), 1.5);
    EXPECT_DOUBLE_EQ(f.weight(1), 0.5);
  }
}

// The scale factor comes only from the tracks with a residual: 2 / (0.0900 + 0.9900) = 1.8518. The
// track without one keeps its earlier 0.5 but is multiplied by the same factor, giving 0.926, so
// the three weights do not add up to 3.
TEST(RobustReweighting, ZeroResidualKeepsAndRescalesItsEarlierWeight) {
  TupletFixture f(3, 0.5);
  f.track_store[0].second_point = vesk::Coordinate3D<double>(1, 0, 10);
  SingleCameraTuplets core = f.adjuster();
  core.errors[0] = {1.0, 0.0, 0};
  core.errors[1] = {0.0, 0.0, 0};
  core.errors[2] = {0.0, 1.0, 0};
  core.set_observation_weight(0);
  EXPECT_DOUBLE_EQ(f.weight(0), 0.16666666666666669);
  EXPECT_DOUBLE_EQ(f.weight(1), 0.925879319827154);
  EXPECT_DOUBLE_EQ(f.weight(2), 1.8333333333333333);
}

// A position for the second point and the divisor its spread should lead to.
struct SpreadCase {
  double second_x;  // pixels of spread = 10 * second_x
  double divisor;   // F
};

// The divisor is 1 + min(spread, 500): 49.9 gives 499 pixels and 500, while 50 gives 500 pixels
// and 501, and larger spreads stay there. Equal residuals give both tracks the same robust weight,
// so it cancels in the ratio.
TEST(RobustReweighting, SpreadDivisorIsCappedAt501) {
  const SpreadCase cases[] = {{0.0, 1.0}, {49.9, 500.0}, {50.0, 501.0}, {60.0, 501.0}, {1e9, 501.0}};
  for (const SpreadCase& c : cases) {
    // Track 1 is the reference with F = 1; the ratio of the two weights is F.
    TupletFixture f(2);
    f.track_store[0].second_point = vesk::Coordinate3D<double>(c.second_x, 0, 10);
    SingleCameraTuplets core = f.adjuster();
    core.errors[0] = {1.0, 0.0, 0};
    core.errors[1] = {1.0, 0.0, 0};
    core.set_observation_weight(0);
    EXPECT_NEAR(f.weight(1) / f.weight(0), c.divisor, 1e-9 * c.divisor) << c.second_x;
  }
}

// Weights that cannot be scaled, because their sum is zero or not a number, are replaced by 1 on
// the visible tracks.
TEST(RobustReweighting, FallsBackToOneAndLeavesOthersAlone) {
  {
    TupletFixture f(2, 0.3);
    f.track_store[1].records[0].flags = 0;  // not visible: untouched
    SingleCameraTuplets core = f.adjuster();
    core.set_observation_weight(0);  // no residual at all
    EXPECT_EQ(f.weight(0), 1.0);
    EXPECT_EQ(f.weight(1), 0.3);
  }
  {
    TupletFixture f(2, 0.3);
    f.track_store[0].second_point = vesk::Coordinate3D<double>(std::nan(""), 0, 10);
    SingleCameraTuplets core = f.adjuster();
    core.errors[0] = {1.0, 0.0, 0};
    core.errors[1] = {1.0, 0.0, 0};
    core.set_observation_weight(0);  // spread not a number: W too
    EXPECT_EQ(f.weight(0), 1.0);
    EXPECT_EQ(f.weight(1), 1.0);
  }
  {
    TupletFixture f(2, 0.3);
    // With robust weights turned off, both setting and resetting leave the earlier weights in
    // place.
    SingleCameraTuplets core = f.adjuster(false);
    core.errors[0] = {1.0, 0.0, 0};
    core.set_observation_weight(0);
    core.reset_observation_weight(0);
    EXPECT_EQ(f.weight(0), 0.3);
  }
  {
    TupletFixture f(1, 0.3);
    SingleCameraTuplets core = f.adjuster();
    core.errors[0] = {4.0, 0.0, 0};
    core.set_observation_weight(0);
    // A lone track is scaled by its own weight, so it ends at 1 whatever its residual.
    EXPECT_DOUBLE_EQ(f.weight(0), 1.0);
  }
}

// The tracks are still visible but have no weights, so each access through the adjuster misses.
// The expected text fixes the number and order of accesses, so a change to the loops in
// set_observation_weight shows up here.
TEST(RobustReweighting, ShortWeightListsAreReportedNeverOverrun) {
  TupletFixture f(2);
  for (MatchingTupletObservation& t : f.track_store) t.point.weights.clear();
  SingleCameraTuplets core = f.adjuster();
  core.errors[0] = {3.0, 4.0, 0};
  core.errors[1] = {6.0, 8.0, 0};
  // Writes are checked as line 1359, reads as line 1358: the robust weights
  // write each of the two tracks, then the rescaling reads and writes each.
  const std::string write = "mesh/BundleAdjustBase:1359  ASSERT failed c < weights.size()\n";
  const std::string read = "mesh/BundleAdjustBase:1358  ASSERT failed c < weights.size()\n";
  ::testing::internal::CaptureStderr();
  core.set_observation_weight(0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), write + write + read + write + read + write);
  ::testing::internal::CaptureStderr();
  core.reset_observation_weight(0);
  // Equals sqrt((25 + 100) / 2), the plain root mean square, so two unreadable weights count as
  // equal ones.
  EXPECT_EQ(core.compute_weighted_error(1), 7.905694150420948);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find(write), std::string::npos) << err;
  EXPECT_NE(err.find(read), std::string::npos) << err;
  for (const MatchingTupletObservation& t : f.track_store) EXPECT_TRUE(t.point.weights.empty());
}

TEST(RobustReweighting, ResetGivesVisibleTracksWeightOne) {
  TupletFixture f(2, 0.3);
  f.track_store[1].records[0].flags = 0;
  SingleCameraTuplets core = f.adjuster();
  core.reset_observation_weight(0);
  EXPECT_EQ(f.weight(0), 1.0);
  EXPECT_EQ(f.weight(1), 0.3);
}

// The zero record is left out of both the sum and the count: sqrt((25 + 100) / 2) = 7.906 from two
// samples, and a minimum of three gives -1.
TEST(WeightedError, RootMeanSquareOfNonZeroResiduals) {
  SingleFixture f({track_at(0, 0), track_at(0, 0), track_at(0, 0), track_at(0, 0, 10, 1, false)});
  SingleCamera core = f.adjuster();
  core.errors[0] = {3.0, 4.0, 0};
  core.errors[1] = {0.0, 0.0, 0};
  core.errors[2] = {6.0, 8.0, 0};
  core.errors[3] = {100.0, 0.0, 0};  // outlier: skipped
  EXPECT_DOUBLE_EQ(core.compute_weighted_error(2), 7.905694150420948);
  EXPECT_EQ(core.compute_weighted_error(3), -1.0);
  // Repeats the first call to show that the one that failed has not altered the table.
  EXPECT_DOUBLE_EQ(core.compute_weighted_error(2), 7.905694150420948);
  // A residual that is not a number is not counted either, which leaves one usable sample of 5
  // pixels.
  core.errors[2] = {std::nan(""), 1.0, 0};
  EXPECT_EQ(core.compute_weighted_error(2), -1.0);
  EXPECT_EQ(core.compute_weighted_error(1), 5.0);
}

// The squares are weighted by the entry for their camera row and divided by the sum of the
// weights: (1 * 1 + 3 * 4) / 4 = 3.25, whose root is 1.803.
TEST(WeightedError, TupletRowsCarryTheirWeights) {
  std::vector<BAExternalOnly> camera_store{plain_camera(0), plain_camera(1)};
  std::vector<MatchingTupletObservation> track_store(1);
  track_store[0].records.resize(2);
  track_store[0].records[0].flags = track_store[0].records[1].flags = 1;
  track_store[0].point.weights = {1.0, 3.0};
  ReferenceVector<BAExternalOnly> cameras(camera_store);
  ReferenceVector<MatchingTupletObservation> tracks(track_store);
  GroupTuplets core(cameras, tracks, BAParameters());
  core.errors[0] = {1.0, 0.0, 0};
  core.errors[1] = {0.0, 2.0, 0};
  EXPECT_DOUBLE_EQ(core.compute_weighted_error(2), 1.8027756377319946);
  track_store[0].point.weights = {0.0, 0.0};
  // Weights that add up to 0 would leave nothing to divide by, so the answer is -1.
  EXPECT_EQ(core.compute_weighted_error(2), -1.0);
}

}  // namespace
