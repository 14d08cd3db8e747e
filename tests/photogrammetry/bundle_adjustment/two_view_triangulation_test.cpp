#include "bundle_adjustment/two_view_triangulation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "point_scene.h"

namespace {

using namespace point_scene;

TEST(TriangulatePair, ProjectedPositionsGiveThePointBack) {
  std::mt19937 rng(17);
  const std::vector<BACameraModel> cameras = arc_cameras(4);
  for (const Coordinate3D<double>& X : box_points(rng, 50)) {
    for (int a = 0; a < 4; ++a) {
      for (int b = a + 1; b < 4; ++b) {
        Coordinate3D<double> Y;
        ASSERT_TRUE(triangulate_pair(cameras[a], project(cameras[a], X), cameras[b], project(cameras[b], X), Y));
        EXPECT_LT(vesk::norm(Y - X), 1e-10);
      }
    }
  }
}

TEST(TriangulatePair, ObservedPositionsAreCorrectedForRadialDistortion) {
  // With k0 = 0.1, an observation 10 pixels from the principal point is the
  // ideal position 11 pixels from it.
  std::vector<BACameraModel> cameras = arc_cameras(2);
  const Coordinate3D<double> X(0.2, -0.1, 0.3);
  const Coordinate2D<double> ideal = project(cameras[0], X);
  cameras[0].k0 = 0.1;
  const Coordinate2D<double> c(cameras[0].px, cameras[0].py);
  const Coordinate2D<double> observed(c.x + (ideal.x - c.x) / 1.1, c.y + (ideal.y - c.y) / 1.1);
  Coordinate3D<double> Y;
  ASSERT_TRUE(triangulate_pair(cameras[0], observed, cameras[1], project(cameras[1], X), Y));
  EXPECT_LT(vesk::norm(Y - X), 1e-9);
}

TEST(TriangulatePair, SkewRaysMeetAtTheMidpointOfTheirCommonPerpendicular) {
  // Camera 0 at the origin looking along +z sees (0, 0, 5) on its axis;
  // camera 1 at (5, 1, 5) looking along -x sees the ray y = 1, z = 5. The
  // common perpendicular runs from (0, 0, 5) to (0, 1, 5).
  const BACameraModel a = look_at({0.0, 0.0, 0.0}, {0.0, 0.0, 1.0}, 0);
  const BACameraModel b = look_at({5.0, 1.0, 5.0}, {0.0, 1.0, 5.0}, 1);
  Coordinate3D<double> Y;
  ASSERT_TRUE(triangulate_pair(a, project(a, {0.0, 0.0, 5.0}), b, project(b, {0.0, 1.0, 5.0}), Y));
  EXPECT_NEAR(Y.x, 0.0, 1e-9);
  EXPECT_NEAR(Y.y, 0.5, 1e-9);
  EXPECT_NEAR(Y.z, 5.0, 1e-9);
}

TEST(TriangulatePair, APointBehindBothCamerasIsReturnedAsComputed) {
  const std::vector<BACameraModel> cameras = arc_cameras(2);
  // (0, -25, 5) lies behind both cameras of the arc: its projections are
  // positions whose rays meet there only when extended backwards.
  const Coordinate3D<double> X(0.0, -25.0, 5.0);
  Coordinate2D<double> x[2];
  for (int i = 0; i < 2; ++i) {
    double depth;
    cameras[static_cast<size_t>(i)].project(X, x[i], depth);
    EXPECT_LT(depth, 0.0);
  }
  Coordinate3D<double> Y;
  ASSERT_TRUE(triangulate_pair(cameras[0], x[0], cameras[1], x[1], Y));
  EXPECT_LT(vesk::norm(Y - X), 1e-9);
}

TEST(TriangulatePair, ParallelRaysAnswerFalseAndLeaveTheResult) {
  const std::vector<BACameraModel> cameras = arc_cameras(2);
  const Coordinate2D<double> x = project(cameras[0], {0.1, 0.2, 0.3});
  const Coordinate3D<double> untouched(7.0, 8.0, 9.0);
  Coordinate3D<double> Y = untouched;
  // The same camera and position twice.
  EXPECT_FALSE(triangulate_pair(cameras[0], x, cameras[0], x, Y));
  // Two cameras side by side looking the same way, at a point at infinity.
  const BACameraModel a = look_at({0.0, 0.0, 0.0}, {0.0, 0.0, 1.0}, 0);
  const BACameraModel b = look_at({1.0, 0.0, 0.0}, {1.0, 0.0, 1.0}, 1);
  EXPECT_FALSE(triangulate_pair(a, {a.px, a.py}, b, {b.px, b.py}, Y));
  EXPECT_EQ(Y, untouched);
}

TEST(TriangulatePair, ValuesThatAreNotNumbersAnswerFalse) {
  const std::vector<BACameraModel> cameras = arc_cameras(2);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const Coordinate2D<double> good = project(cameras[1], {0.0, 0.0, 0.0});
  Coordinate3D<double> Y(1.0, 2.0, 3.0);
  EXPECT_FALSE(triangulate_pair(cameras[0], {nan, 700.0}, cameras[1], good, Y));
  EXPECT_FALSE(triangulate_pair(cameras[0], {1000.0, inf}, cameras[1], good, Y));
  BACameraModel zero_focal = cameras[0];
  zero_focal.f = 0.0;
  EXPECT_FALSE(triangulate_pair(zero_focal, {1000.0, 750.0}, cameras[1], good, Y));
  EXPECT_EQ(Y, Coordinate3D<double>(1.0, 2.0, 3.0));
}

}  // namespace
