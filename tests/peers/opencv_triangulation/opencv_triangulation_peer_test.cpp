// Two-view triangulation beside OpenCV's triangulatePoints on noise-free,
// distortion-free projections of random points through random camera pairs.
#include <gtest/gtest.h>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include <cstdio>
#include <random>
#include <vector>

#include "bundle_adjustment/two_view_triangulation.h"
#include "point_scene.h"

namespace {

using namespace point_scene;

// The 3 x 4 projection matrix K [R | t].
cv::Mat projection_matrix(const BACameraModel& c) {
  // The vertical focal length is ar times f and there is no skew, so a point X lands at K (R X +
  // t) divided by its third component.
  cv::Mat K = (cv::Mat_<double>(3, 3) << c.f, 0, c.px, 0, c.ar * c.f, c.py, 0, 0, 1);
  cv::Mat Rt(3, 4, CV_64F);
  const double t[3] = {c.tx, c.ty, c.tz};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) Rt.at<double>(i, j) = c.rotation[i][j];
    Rt.at<double>(i, 3) = t[i];
  }
  return K * Rt;
}

TEST(OpenCvTriangulation, PointsEqualTriangulatePoints) {
  std::mt19937 rng(31);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  double worst = 0.0;
  int pairs = 0;
  // The centres have x within 8, y from -12 to -8 and z within 3. The targets lie in the cube of
  // side 2 around the origin, and the focal lengths run from 1000 to 2000.
  for (int trial = 0; trial < 200; ++trial) {
    // Two cameras at random places around the origin, looking at it.
    const Coordinate3D<double> ca(8.0 * u(rng), -10.0 + 2.0 * u(rng), 3.0 * u(rng));
    const Coordinate3D<double> cb(8.0 * u(rng), -10.0 + 2.0 * u(rng), 3.0 * u(rng));
    const BACameraModel a = look_at(ca, {u(rng), u(rng), u(rng)}, 0, 1500.0 + 500.0 * u(rng));
    const BACameraModel b = look_at(cb, {u(rng), u(rng), u(rng)}, 1, 1500.0 + 500.0 * u(rng));
    // With centres this close the two rays are almost parallel and small rounding errors move the
    // point far along them, so the 1e-8 bound could not be expected to hold.
    if (vesk::norm(ca - cb) < 1.0) continue;
    const std::vector<Coordinate3D<double>> points = box_points(rng, 20);
    cv::Mat xa(2, 20, CV_64F), xb(2, 20, CV_64F);
    for (int i = 0; i < 20; ++i) {
      const Coordinate2D<double> pa = project(a, points[i]), pb = project(b, points[i]);
      xa.at<double>(0, i) = pa.x;
      xa.at<double>(1, i) = pa.y;
      xb.at<double>(0, i) = pb.x;
      xb.at<double>(1, i) = pb.y;
    }
    cv::Mat X;
    // The answer has one homogeneous column per point, so the first three rows must be divided by
    // the fourth. It takes its element type from the inputs, which is why these are double.
    cv::triangulatePoints(projection_matrix(a), projection_matrix(b), xa, xb, X);
    for (int i = 0; i < 20; ++i) {
      const Coordinate3D<double> peer(X.at<double>(0, i) / X.at<double>(3, i), X.at<double>(1, i) / X.at<double>(3, i),
                                      X.at<double>(2, i) / X.at<double>(3, i));
      Coordinate3D<double> mine;
      ASSERT_TRUE(triangulate_pair(a, {xa.at<double>(0, i), xa.at<double>(1, i)}, b,
                                   {xb.at<double>(0, i), xb.at<double>(1, i)}, mine));
      worst = std::max(worst, vesk::norm(mine - peer));
      // Counts points, not camera pairs: each pair that is not skipped adds 20.
      ++pairs;
    }
  }
  std::printf("%d triangulated points: largest distance from triangulatePoints %.3g\n", pairs, worst);
  EXPECT_LT(worst, 1e-8);
}

TEST(OpenCvTriangulation, ParallelRaysAnswerFalse) {
  // OpenCV answers a point for any input; ours refuses rays that do not
  // determine one.
  const BACameraModel a = look_at({0.0, 0.0, 0.0}, {0.0, 0.0, 1.0}, 0);
  const BACameraModel b = look_at({2.0, 0.0, 0.0}, {2.0, 0.0, 1.0}, 1);
  Coordinate3D<double> mine;
  // Both cameras look along +z and the pixels have the same offset from their principal points, so
  // the rays run side by side, 2 apart, and never meet.
  EXPECT_FALSE(triangulate_pair(a, {a.px + 10.0, a.py}, b, {b.px + 10.0, b.py}, mine));
  // Here both rays are the same line, and every point on it fits equally well.
  EXPECT_FALSE(triangulate_pair(a, {a.px, a.py + 3.0}, a, {a.px, a.py + 3.0}, mine));
}

}  // namespace
