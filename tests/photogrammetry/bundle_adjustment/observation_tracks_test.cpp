/*
 * Checks how the track types answer for a camera id that may be negative, past the end, or present
 * but unseen. The tests build small tracks by hand, then query them through the visibility, inlier
 * and lookup calls. A rejected id is expected to give weight -1 and no inlier flag rather than an
 * error. Copying, assignment and the fallback for a missing point weight are covered as well.
 */
#include "bundle_adjustment/observation_tracks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "camera/camera_model.h"

namespace {

// The dependency of 3 differs from the -1 expected for an absent entry, so a test can tell a
// copied entry from a reset one.
ObservedProjection seen(float x, float y, float weight, bool inlier = true) {
  ObservedProjection o;
  o.x = x;
  o.y = y;
  o.weight = weight;
  o.inlier = inlier;
  o.dependency = 3;
  return o;
}

TEST(ObservationTracks, VisibilityFollowsTheWeightAndTheCameraId) {
  BAObservation track;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Negative zero compares equal to zero, so it passes a weight >= 0 test, while NaN fails every
  // ordered comparison. Rejecting on weight < 0 instead would let the NaN entry through.
  track.projections = {seen(1, 2, 1.0f), seen(3, 4, -0.0f), seen(5, 6, nan), seen(7, 8, -1.0f, true)};
  std::vector<BACameraModel> cameras(6);
  for (int i = 0; i < 6; ++i) cameras[i].camera_id = i;
  cameras[5].camera_id = -1;  // no id yet
  // Ids 0 and 1 see it (weight -0.0 is a base view); 2 (NaN), 3 (-1), 4
  // (past the list) and -1 do not.
  ReferenceVector<BACameraModel> list(cameras);
  EXPECT_EQ(track.visible_count(list), 2u);
  list.push_back(&cameras[0]);  // listed twice, counted twice
  EXPECT_EQ(track.visible_count(list), 3u);
  EXPECT_EQ(track.visible_count(ReferenceVector<BACameraModel>()), 0u);

  ObservedProjection out;
  EXPECT_FALSE(track.is_visible(3, out));
  EXPECT_EQ(out.x, 7.0f);  // an invisible entry is still copied whole
  EXPECT_EQ(out.dependency, 3);
  EXPECT_TRUE(out.inlier);
  EXPECT_FALSE(track.is_visible(4, out));
  // The same output object still held entry 3, so these values show that a missing id overwrites
  // it.
  EXPECT_EQ(out.weight, -1.0f);
  EXPECT_EQ(out.dependency, -1);
  EXPECT_FALSE(track.is_visible(-1, out));
  EXPECT_TRUE(track.is_visible(1, out));
}

TEST(ObservationTracks, MultiVertexUsesOnlyTheFirstCandidate) {
  MultiVertex track;
  Location2D first, second;
  first.weight = 1.0f;
  second.weight = 1.0f;
  second.inlier = true;
  track.views = {{first, second}, {}, {second}};
  track.set_inlier(0, true);
  EXPECT_TRUE(track.is_inlier(0));
  EXPECT_TRUE(track.views[0][1].inlier);
  // The second candidate began as an inlier, so only clearing the flag can reveal a write that
  // reaches past the first.
  track.set_inlier(0, false);
  EXPECT_FALSE(track.is_inlier(0));
  EXPECT_TRUE(track.views[0][1].inlier);  // the other candidate is untouched
  // An empty view, or an id past the views, is not visible and takes no flag.
  EXPECT_FALSE(track.is_visible(1));
  EXPECT_FALSE(track.is_inlier(1));
  track.set_inlier(1, true);
  track.set_inlier(7, true);
  track.set_inlier(-1, true);
  EXPECT_TRUE(track.views[1].empty());
  EXPECT_TRUE(track.is_visible(2));

  MultiVertex copy = track;
  EXPECT_EQ(copy.views[0].size(), 2u);
  EXPECT_TRUE(copy.views[0][1].inlier);
}

TEST(ObservationTracks, AssignmentCopiesAndShrinks) {
  BAObservation big, small;
  big.projections.assign(5, seen(1, 1, 1));
  big.id_set = {4, 9};
  small.projections.assign(2, seen(2, 2, 0));
  big = small;
  EXPECT_EQ(big.projections.size(), 2u);
  EXPECT_TRUE(big.id_set.empty());
  const BAObservation& alias = big;
  // Self-assignment through a reference: clearing the destination before reading the source would
  // leave 0 projections instead of 2.
  big = alias;
  EXPECT_EQ(big.projections.size(), 2u);
}

TEST(ObservationTracks, TupletRecordsReadAsObservations) {
  MatchingTupletObservation tuplet;
  tuplet.records.resize(3);
  tuplet.records[1].flags = 1;
  tuplet.records[1].x = 10.5f;
  tuplet.records[1].y = -2.0f;
  tuplet.records[2].flags = 2;  // bit 0 clear: not visible
  const ObservedProjection o = observation_of(tuplet, 1);
  EXPECT_EQ(o.x, 10.5f);
  EXPECT_EQ(o.y, -2.0f);
  EXPECT_EQ(o.weight, 1.0f);
  EXPECT_TRUE(o.inlier);
  EXPECT_EQ(o.dependency, 1);
  // Record 0 keeps its flags from resize, 2 has bit 0 clear, 3 is one past the three records, and
  // -1 is negative.
  for (int id : {0, 2, 3, -1}) {
    const ObservedProjection none = observation_of(tuplet, id);
    EXPECT_EQ(none.weight, -1.0f) << id;
    EXPECT_FALSE(none.inlier) << id;
    EXPECT_FALSE(tuplet.is_visible(id)) << id;
  }
}

TEST(ObservationTracks, WeightPastTheEndIsReportedAndNeutral) {
  BAPointHEx point;
  point.weights = {0.5, 2.0};
  EXPECT_EQ(point.get_weight(1), 2.0);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(point.get_weight(2), 1.0);
  const std::string err = ::testing::internal::GetCapturedStderr();
  // The whole captured text is compared, so the failed lookup must print this line exactly once,
  // newline included.
  EXPECT_EQ(err, "mesh/BundleAdjustBase:1358  ASSERT failed c < weights.size()\n");
}

}  // namespace
