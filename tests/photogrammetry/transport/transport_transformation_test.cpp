#include "transport/transport_transformation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <utility>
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

// Moved by a scale other than 1, the axis pairs found within a pixel lie
// either far out, where near-parallel axes meet, or on short axes, where a
// pixel is a large share of the depth; rigid moves (scale 1) put some pairs
// on an eye, at depth 0 in that camera. The cameras alone fix every move.
TEST(TransportTransformation, WithoutPointsTheCamerasGiveTheirMove) {
  struct Case {
    int cameras;
    double arc;
    double scale;
    double angle;
  };
  const Case cases[] = {
      {4, 1.2, 2.0, 0.4},  {5, 1.2, 2.0, 0.4}, {6, 1.2, 2.0, 0.4}, {12, 1.2, 2.0, 0.4}, {4, 0.3, 2.0, 0.4},
      {8, 2.5, 2.0, 0.4},  {2, 2.5, 2.0, 0.4}, {5, 4.0, 2.0, 0.4}, {12, 4.0, 2.0, 0.4}, {8, 4.0, 2.0, -0.7},
      {6, 0.3, 2.0, 0.9},  {3, 0.6, 0.5, 0.4}, {12, 2.5, 1.0, 0.4}, {6, 4.0, 1.0, 0.4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.cameras << " cameras on " << c.arc << " rad, scale " << c.scale);
    const CameraSet set = circle_set(c.cameras, c.arc);
    const Similarity S(c.scale, c.angle, {3.0, -2.0, 5.0});
    const CameraSet other = moved(set, S);
    std::vector<Coordinate3D<double>> none;
    std::vector<double> result;
    EXPECT_TRUE(transport(set, other, none, {}, result));
    if (!result.empty()) {
      EXPECT_LT(largest_difference(result, S.coefficients()), 1e-9);
    }
  }
}

// A floor, a wall or an edge the user clicks on: four points or more that do
// not span space leave the point fit free across them.
TEST(TransportTransformation, PointsOnAPlaneOrALineGiveTheMoveOfTheSet) {
  std::mt19937 rng(9);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  const auto on = [&](int count, auto place) {
    std::vector<Coordinate3D<double>> points;
    for (int i = 0; i < count; ++i) {
      const double a = u(rng), b = u(rng);
      points.push_back(place(a, b));
    }
    return points;
  };
  struct Case {
    const char* name;
    std::vector<Coordinate3D<double>> points;
  };
  const Case cases[] = {
      {"the plane z = 0.2", on(10, [](double a, double b) { return Coordinate3D<double>(a, b, 0.2); })},
      {"the plane z = 0", on(10, [](double a, double b) { return Coordinate3D<double>(a, b, 0.0); })},
      {"a tilted plane",
       on(10, [](double a, double b) { return Coordinate3D<double>(a, b, 0.3 * a - 0.5 * b + 0.1); })},
      {"a line", on(8, [](double a, double) { return Coordinate3D<double>(0.5 * a, 0.2 + a, -0.3 * a); })},
      {"a slab a ten-thousandth thick",
       on(10, [&](double a, double b) { return Coordinate3D<double>(a, b, 1e-4 * u(rng)); })},
      {"four corners of a square", {{0, 0, 0}, {0.5, 0, 0}, {0.5, 0.5, 0}, {0, 0.5, 0}}},
  };
  const Similarity S(2.0, 0.4, {3.0, -2.0, 5.0});
  for (const auto& [cameras, arc] : {std::pair<int, double>{4, 1.2}, {3, 2.5}, {6, 2.5}}) {
    const CameraSet set = circle_set(cameras, arc);
    const CameraSet other = moved(set, S);
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << ", " << cameras << " cameras on " << arc << " rad");
      // Given in the first set, and given in the second only.
      std::vector<Coordinate3D<double>> points1 = c.points, none, moved_points;
      for (const Coordinate3D<double>& p : c.points) moved_points.push_back(S(p));
      std::vector<double> result;
      EXPECT_TRUE(transport(set, other, points1, {}, result));
      if (!result.empty()) {
        EXPECT_LT(largest_difference(result, S.coefficients()), 1e-7);
      }
      EXPECT_TRUE(transport(set, other, none, moved_points, result));
      if (!result.empty()) {
        EXPECT_LT(largest_difference(result, S.coefficients()), 1e-7);
      }
    }
  }
}

}  // namespace
