// Plane fit and in-plane frames.
#include "geometry/plane_frame.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace {

using uv_map::PointList;
using uv_map::Vector3;

PointList points_of(std::initializer_list<Vector3> list) {
  PointList points;
  for (const Vector3& p : list) points.push_back(p);
  return points;
}

void expect_near(const Vector3& actual, const Vector3& expected, double tolerance) {
  EXPECT_NEAR(actual.x, expected.x, tolerance);
  EXPECT_NEAR(actual.y, expected.y, tolerance);
  EXPECT_NEAR(actual.z, expected.z, tolerance);
}

// Equal up to sign: the decomposition fixes no signs.
void expect_parallel(const Vector3& actual, const Vector3& expected, double tolerance) {
  EXPECT_NEAR(std::fabs(actual * expected), vesk::norm(expected), tolerance)
      << actual.x << ' ' << actual.y << ' ' << actual.z;
}

// Sets each field that expect_untouched compares to 7. The two must stay in step: a field marked
// in only one of them is either unchecked or fails.
PlaneFrame marked_frame() {
  PlaneFrame f;
  const Vector3 mark(7, 7, 7);
  f.normal = f.centroid = f.x_axis = f.y_axis = f.z_axis = f.origin = mark;
  f.offset = 7;
  return f;
}

void expect_untouched(const PlaneFrame& f) {
  const Vector3 mark(7, 7, 7);
  EXPECT_EQ(f.normal, mark);
  EXPECT_EQ(f.centroid, mark);
  EXPECT_EQ(f.offset, 7);
  EXPECT_EQ(f.x_axis, mark);
  EXPECT_EQ(f.y_axis, mark);
  EXPECT_EQ(f.z_axis, mark);
  EXPECT_EQ(f.origin, mark);
}

TEST(PlaneFrame, FitsTiltedPlanesThroughTheirPoints) {
  struct Case {
    Vector3 normal;
    double offset;
  };
  // The normals must have length 1. Only then does base below lie on the plane: normal * (-offset
  // * normal) + offset = 0.
  const Case cases[] = {{{0, 0, 1}, -5}, {{1, 0, 0}, 2}, {{0.6, 0, 0.8}, 1.5}, {{1 / std::sqrt(3.0), 1 / std::sqrt(3.0), -1 / std::sqrt(3.0)}, -100}};
  for (const Case& c : cases) {
    // Points on the plane from two in-plane directions.
    const Vector3 a = uv_map::normalized(vesk::cross(c.normal, Vector3(0.3, 0.5, 0.7)));
    const Vector3 b = vesk::cross(c.normal, a);
    const Vector3 base = -c.offset * c.normal;
    PointList points;
    // A grid of 4 by 3 points: i % 4 steps from -1.5 to 1.5 along a, and the integer division i /
    // 4 gives rows at 0, 0.5 and 1 along b.
    for (int i = 0; i < 12; ++i) points.push_back(base + (i % 4 - 1.5) * a + 0.5 * (i / 4) * b);
    PlaneFrame f;
    ASSERT_TRUE(f.fit(points));
    EXPECT_NEAR(vesk::norm(f.normal), 1.0, 1e-12);
    expect_parallel(f.normal, c.normal, 1e-12);
    expect_near(f.centroid, uv_map::mean_point(points), 1e-12);
    // Flipping the normal flips the offset with it, so this holds for either sign and ties the two
    // together.
    for (const Vector3& p : points) EXPECT_NEAR(f.normal * p + f.offset, 0.0, 1e-9);
  }
}

TEST(PlaneFrame, RefusesTooFewOrNonFinitePointsAndKeepsItsFrame) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const PointList refused[] = {
      points_of({}),
      points_of({{0, 0, 0}, {1, 0, 0}}),
      points_of({{0, 0, 0}, {1, 0, 0}, {0, nan, 0}}),
      points_of({{0, 0, 0}, {1, 0, 0}, {0, 1, inf}}),
  };
  for (const PointList& points : refused) {
    PlaneFrame f = marked_frame();
    EXPECT_FALSE(f.fit(points));
    EXPECT_FALSE(f.set_axes(points, Vector3(1, 0, 0), false));
    // With a direction given, refusal is checked only for the short lists; the non-finite ones are
    // not tried that way.
    if (points.size() < 3) {
      EXPECT_FALSE(f.set_axes(points, Vector3(1, 0, 0), true));
    }
    expect_untouched(f);
  }
  // Three points not on one line are the smallest set accepted here.
  PlaneFrame three;
  EXPECT_TRUE(three.fit(points_of({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}})));
  expect_parallel(three.normal, Vector3(0, 0, 1), 1e-12);
}

TEST(PlaneFrame, PrincipalAxesFollowTheWidestSpread) {
  // Twice as wide along x as along y, on the plane z = 5, away from the origin.
  PointList points;
  // Squared deviations from the mean sum to 16 along x and 6 along y, so the first principal axis
  // is x.
  for (const Vector3& p : {Vector3(-2, -1, 5), Vector3(2, -1, 5), Vector3(2, 1, 5), Vector3(-2, 1, 5),
                           Vector3(0, -1, 5), Vector3(0, 1, 5)})
    points.push_back(p + Vector3(10, 20, 0));
  PlaneFrame f;
  ASSERT_TRUE(f.fit(points));
  ASSERT_TRUE(f.set_axes(points, Vector3(), false));
  expect_parallel(f.x_axis, Vector3(1, 0, 0), 1e-9);
  expect_parallel(f.y_axis, Vector3(0, 1, 0), 1e-9);
  // The signs of x and y are free, but z must complete a right-handed frame with whatever signs
  // they got.
  expect_near(f.z_axis, vesk::cross(f.x_axis, f.y_axis), 1e-12);
  expect_near(f.origin, uv_map::mean_point(points), 1e-12);
}

TEST(PlaneFrame, OriginIsTheMeanDroppedIntoThePlane) {
  // The plane is fitted to other points than the ones framed: the mean of
  // these lies 3 above it, yet the axes stay in the plane.
  PlaneFrame f;
  ASSERT_TRUE(f.fit(points_of({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}})));
  // The mean is (0, 4/3, 3), which drops to (0, 4/3, 0) on the plane z = 0. The spread is wider
  // along y (32/3 against 2), so x_axis follows y.
  const PointList framed = points_of({{-1, 0, 3}, {1, 0, 3}, {0, 4, 3}});
  ASSERT_TRUE(f.set_axes(framed, Vector3(), false));
  expect_near(f.origin, Vector3(0, 4.0 / 3.0, 0), 1e-12);
  expect_parallel(f.x_axis, Vector3(0, 1, 0), 1e-9);
  expect_parallel(f.y_axis, Vector3(1, 0, 0), 1e-9);
}

TEST(PlaneFrame, GivenDirectionSetsTheAxesAndKeepsTheOrigin) {
  const PointList points = points_of({{0, 0, 0}, {4, 0, 0}, {4, 1, 0}, {0, 1, 0}});
  PlaneFrame f;
  // No fit is run: the plane is set by hand, and the origin is put off it, so any recomputation
  // would show.
  f.normal = Vector3(0, 0, 1);
  f.offset = 0;
  f.origin = Vector3(9, 9, 9);
  ASSERT_TRUE(f.set_axes(points, Vector3(1, 1, 0), true));
  const double h = std::sqrt(0.5);
  expect_near(f.x_axis, Vector3(h, h, 0), 1e-12);
  // This is z cross x: (0,0,1) x (h,h,0) = (-h,h,0).
  expect_near(f.y_axis, Vector3(-h, h, 0), 1e-12);
  expect_near(f.z_axis, Vector3(0, 0, 1), 1e-12);
  EXPECT_EQ(f.origin, Vector3(9, 9, 9));

  // A direction out of the plane keeps only its in-plane part.
  ASSERT_TRUE(f.set_axes(points, Vector3(0, 2, 5), true));
  // Removing the part along the normal leaves (0,2,0), which has length 2 and scales to (0,1,0).
  expect_near(f.x_axis, Vector3(0, 1, 0), 1e-12);
}

// Three times the normal has no in-plane part to normalise, so the axes come from the points. The
// origin then moves to their mean, (2, 0.5, 0), which a usable direction would have left alone.
TEST(PlaneFrame, DirectionAlongTheNormalFallsBackToPrincipalAxes) {
  const PointList points = points_of({{0, 0, 0}, {4, 0, 0}, {4, 1, 0}, {0, 1, 0}});
  PlaneFrame f;
  ASSERT_TRUE(f.fit(points));
  ASSERT_TRUE(f.set_axes(points, 3.0 * f.normal, true));
  expect_parallel(f.x_axis, Vector3(1, 0, 0), 1e-9);
  expect_near(f.origin, Vector3(2, 0.5, 0), 1e-12);
}

// Fitting coincident points succeeds, but they have no spread to give a direction, so set_axes
// fails.
TEST(PlaneFrame, CoincidentPointsGiveNoAxes) {
  const PointList points = points_of({{1, 2, 3}, {1, 2, 3}, {1, 2, 3}});
  PlaneFrame f;
  ASSERT_TRUE(f.fit(points));
  // Copied after the fit, so the comparisons below isolate what the failed set_axes call changed.
  const PlaneFrame fitted = f;
  EXPECT_FALSE(f.set_axes(points, Vector3(), false));
  EXPECT_EQ(f.x_axis, fitted.x_axis);
  EXPECT_EQ(f.origin, fitted.origin);
}

}  // namespace
