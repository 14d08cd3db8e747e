#include "transport/transport_transformation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "transport_scene.h"

namespace {

using namespace transport_scene;

std::vector<double> identity12() { return {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}; }

double largest_difference(const std::vector<double>& a, const std::vector<double>& b) {
  EXPECT_EQ(a.size(), b.size());
  double worst = 0.0;
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) worst = std::max(worst, std::fabs(a[i] - b[i]));
  return worst;
}

TEST(TransportTransformation, IdenticalSetsGiveTheIdentity) {
  const CameraSet set = circle_set(3);
  std::mt19937 rng(1);
  for (int n : {1, 2, 3, 4, 12}) {
    SCOPED_TRACE(n);
    std::vector<Coordinate3D<double>> points = box_points(rng, n);
    std::vector<double> result;
    ASSERT_TRUE(transport(set, set, points, {}, result));
    EXPECT_LT(largest_difference(result, identity12()), 1e-7);
  }
}

TEST(TransportTransformation, AMovedSetGivesItsSimilarity) {
  const CameraSet set = circle_set(4);
  const Similarity S(1.7, 0.4, {3.0, -2.0, 5.0});
  const CameraSet other = moved(set, S);
  std::mt19937 rng(2);
  // Four or more points: the point fit; fewer: points with directions.
  for (int n : {1, 3, 4, 20}) {
    SCOPED_TRACE(n);
    std::vector<Coordinate3D<double>> points = box_points(rng, n);
    std::vector<double> result;
    ASSERT_TRUE(transport(set, other, points, {}, result));
    EXPECT_LT(largest_difference(result, S.coefficients()), 1e-4);
  }
}

TEST(TransportTransformation, PointsOfTheSecondSetServeWhenTheFirstGiveNothing) {
  const CameraSet set = circle_set(3);
  const Similarity S(0.5, -0.3, {1.0, 1.0, -1.0});
  const CameraSet other = moved(set, S);
  std::mt19937 rng(3);
  // Points far behind every camera cannot be reconstructed.
  std::vector<Coordinate3D<double>> points1 = {{0.0, -100.0, 0.0}, {1.0, -90.0, 0.0}};
  std::vector<Coordinate3D<double>> points2;
  for (const Coordinate3D<double>& p : box_points(rng, 5)) points2.push_back(S(p));
  std::vector<double> result;
  ASSERT_TRUE(transport(set, other, points1, points2, result));
  EXPECT_LT(largest_difference(result, S.coefficients()), 1e-4);
  ASSERT_EQ(points1.size(), 5u);  // replaced by the second set's points seen in the first
}

TEST(TransportTransformation, OneCameraWithoutPointsUsesTheCameraAlone) {
  CameraSet one, two;
  one.add({1.0, 2.0, 3.0}, {1.0, 12.0, 3.0}, {0.0, 0.0, 1.0}, 2.0);
  two.add({-4.0, 0.5, 2.0}, {-4.0, 0.5, 12.0}, {0.0, 1.0, 0.0}, 0.5);
  std::vector<Coordinate3D<double>> none;
  std::vector<double> result;
  ASSERT_TRUE(transport(one, two, none, {}, result));
  // The frame (d x u, u, d) goes onto (r d' x u', r u', d') with r = 2 / 0.5:
  // d = y, u = z, d x u = x; d' = z, u' = y, d' x u' = -x.
  const std::vector<double> M = {-4, 0, 0, 0, 0, 4, 0, 1, 0};
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(result[static_cast<size_t>(i)], M[static_cast<size_t>(i)], 1e-12) << i;
  // t = e' - M e.
  EXPECT_NEAR(result[9], -4.0 - (-4.0 * 1.0), 1e-12);
  EXPECT_NEAR(result[10], 0.5 - 4.0 * 3.0, 1e-12);
  EXPECT_NEAR(result[11], 2.0 - 2.0, 1e-12);
}

TEST(TransportTransformation, CameraListsOfOtherLengthsOrNoneAnswerFalse) {
  const CameraSet set = circle_set(3);
  std::vector<Coordinate3D<double>> points = {{0, 0, 0}};
  std::vector<double> result = {42.0};
  CameraSet short_ups = set;
  short_ups.ups.pop_back();
  EXPECT_FALSE(transport(set, short_ups, points, {}, result));
  CameraSet long_sizes = set;
  long_sizes.sizes.emplace_back(10.0f, 10.0f);
  EXPECT_FALSE(transport(long_sizes, set, points, {}, result));
  EXPECT_FALSE(transport(CameraSet(), CameraSet(), points, {}, result));
  EXPECT_TRUE(result.empty());
}

TEST(TransportTransformation, ANonFiniteFitAnswersFalse) {
  // A zero up vector makes every side vector zero: the camera-only fit meets
  // a zero column.
  CameraSet one, two;
  one.add({0, 0, 0}, {0, 10, 0}, {0, 0, 0});
  two.add({0, 0, 0}, {0, 10, 0}, {0, 0, 0});
  std::vector<Coordinate3D<double>> none;
  std::vector<double> result;
  EXPECT_FALSE(transport(one, two, none, {}, result));
  // An eye on its target: the view direction is not a number.
  CameraSet bad = circle_set(2);
  bad.targets[0] = bad.eyes[0];
  EXPECT_FALSE(transport(bad, bad, none, {}, result));
  EXPECT_TRUE(result.empty());
}

TEST(TransportTransformation, CamerasAloneGiveTheMoveOfARigidSet) {
  const CameraSet set = circle_set(3);
  const Similarity S(1.0, 0.7, {2.0, 0.0, 1.0});
  std::vector<double> result;
  ASSERT_TRUE(calculate_transport_transfomation_from_cameras(set.eyes, set.targets, set.ups, set.plane_distances,
                                                             moved(set, S).eyes, moved(set, S).targets,
                                                             moved(set, S).ups, set.plane_distances, result));
  EXPECT_LT(largest_difference(result, S.coefficients()), 1e-9);
}

}  // namespace
