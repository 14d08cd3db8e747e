// The circle through three points: exact centre and radius on tilted circles,
// the degenerate triples it refuses, and placing points onto the circle.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <vector>

#include "surface/circle_fit.h"

namespace {

using P = CircleFit::Point;

// Reference circles with a known centre, radius and plane supply points for the fit, and the
// fitted values are compared with what the circle was built from. A fit has to succeed before its
// fields or place_on_circle are used, so those tests assert its result first. The fit keeps its
// centre relative to the centroid of the three points, so the two are added to get a position in
// space. Triples that define no usable circle form a separate parameterised suite that checks only
// the refusal.
struct Circle {
  P center, u, v;  // u, v orthonormal
  double radius;
  P at(double angle) const {
    return center + (radius * std::cos(angle)) * u + (radius * std::sin(angle)) * v;
  }
};

// The argument must not be zero, since it is divided by its own length.
P unit(const P& p) { return p / vesk::norm(p); }

// A circle in a plane tilted against every axis.
Circle tilted_circle(const P& center, double radius) {
  const P u = unit(P(1, 2, 2));
  // The cross product is perpendicular to u but only about 0.745 long, so it needs scaling to unit
  // length; otherwise at() would trace an ellipse.
  const P v = unit(vesk::cross(P(0, 0, 1), u));
  return {center, u, v, radius};
}

TEST(CircleFit, QuarterCircleGivesTheExactCircle) {
  const double kPi = std::acos(-1.0);
  const std::vector<Circle> circles = {tilted_circle(P(1, -2, 3), 2.0), tilted_circle(P(0, 0, 0), 1.0),
                                       tilted_circle(P(-50, 20, 7), 0.25)};
  for (const Circle& c : circles) {
    CircleFit fit;
    ASSERT_TRUE(fit.fit(c.at(0), c.at(kPi / 4), c.at(kPi / 2)));
    const P center = fit.centroid + fit.center;
    EXPECT_NEAR(center.x, c.center.x, 1e-12);
    EXPECT_NEAR(center.y, c.center.y, 1e-12);
    EXPECT_NEAR(center.z, c.center.z, 1e-12);
    // The product of two vectors is their dot product, so an absolute value of 1 means the normals
    // are parallel.
    EXPECT_NEAR(fit.radius, c.radius, 1e-12);
    // The normal is the plane's, up to sign.
    EXPECT_NEAR(std::fabs(fit.normal * vesk::cross(c.u, c.v)), 1.0, 1e-12);
  }
}

TEST(CircleFit, FrameAndStoredPointsDescribeTheFit) {
  const P p0(3, 1, 0), p1(0, 4, 1), p2(-2, -1, 2);
  CircleFit fit;
  ASSERT_TRUE(fit.fit(p0, p1, p2));
  EXPECT_NEAR(vesk::norm(fit.axis_u), 1.0, 1e-15);
  EXPECT_NEAR(vesk::norm(fit.axis_v), 1.0, 1e-15);
  EXPECT_NEAR(vesk::norm(fit.normal), 1.0, 1e-15);
  EXPECT_NEAR(fit.axis_u * fit.axis_v, 0.0, 1e-15);
  EXPECT_NEAR(fit.axis_u * fit.normal, 0.0, 1e-15);
  // u runs from p0 towards p1.
  EXPECT_NEAR(fit.axis_u * unit(p1 - p0), 1.0, 1e-15);
  // Exact equality holds only while the fit sums the points in this same order; another order
  // could round differently.
  EXPECT_EQ(fit.centroid, (p0 + p1 + p2) / 3.0);
  const P points[3] = {p0, p1, p2};
  for (int k = 0; k < 3; ++k) {
    // The relative points keep the argument order. Here the centroid is (1/3, 4/3, 1), so the
    // first is about (2.667, -0.333, -1).
    EXPECT_EQ(fit.relative[k], points[k] - fit.centroid);
    EXPECT_NEAR(vesk::norm(fit.relative[k] - fit.center), fit.radius, 1e-12);
  }
  // cx and cy are the centre's coordinates along the two axes. No normal part is left over, so the
  // centre lies in the plane through the centroid.
  EXPECT_NEAR(vesk::norm(fit.center - (fit.cx * fit.axis_u + fit.cy * fit.axis_v)), 0.0, 1e-15);
}

struct Degenerate {
  const char* name;
  P p0, p1, p2;
  // Lets the test framework print the case by name instead of dumping its bytes.
  friend void PrintTo(const Degenerate& c, std::ostream* os) { *os << c.name; }
};

class CircleFitRefuses : public ::testing::TestWithParam<Degenerate> {};

TEST_P(CircleFitRefuses, Triple) {
  const Degenerate& c = GetParam();
  CircleFit fit;
  EXPECT_FALSE(fit.fit(c.p0, c.p1, c.p2));
}

// Comparisons with NaN are false, so a check that only looks for values below a limit would let
// this triple through.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// The names become part of the test names, so they must be unique and use only letters, digits and
// underscores. Each pair of points coincides in one case, because a different side of the triangle
// vanishes each time.
INSTANTIATE_TEST_SUITE_P(
    Triples, CircleFitRefuses,
    ::testing::Values(Degenerate{"collinear", {0, 0, 0}, {1, 0, 0}, {2, 0, 0}},
                      Degenerate{"collinear_reversed", {2, 2, 2}, {1, 1, 1}, {5, 5, 5}},
                      Degenerate{"first_two_coincide", {1, 2, 3}, {1, 2, 3}, {0, 0, 0}},
                      Degenerate{"first_and_last_coincide", {1, 2, 3}, {0, 0, 0}, {1, 2, 3}},
                      Degenerate{"last_two_coincide", {0, 0, 0}, {1, 2, 3}, {1, 2, 3}},
                      Degenerate{"all_coincide", {4, 4, 4}, {4, 4, 4}, {4, 4, 4}},
                      Degenerate{"not_a_number", {0, 0, 0}, {1, 0, 0}, {0, kNaN, 0}},
                      Degenerate{"infinite", {0, 0, 0}, {kInf, 0, 0}, {0, 1, 0}},
                      // So small that the centre equations have no usable pivot.
                      Degenerate{"tiny", {0, 0, 0}, {1e-11, 0, 0}, {0, 1e-11, 0}}),
    [](const ::testing::TestParamInfo<Degenerate>& info) { return std::string(info.param.name); });

TEST(CircleFit, PlacesPointsOnTheCircleWithinItsPlane) {
  const Circle c = tilted_circle(P(2, 0, -1), 3.0);
  CircleFit fit;
  ASSERT_TRUE(fit.fit(c.at(0.3), c.at(1.1), c.at(2.0)));
  const P normal = vesk::cross(c.u, c.v);
  // The last query is already on the circle but outside the fitted arc from 0.3 to 2.0, so
  // placement must cover the whole circle.
  const std::vector<P> queries = {P(0, 0, 0), P(10, -3, 4), c.center + 0.5 * c.u + 7.0 * normal,
                                  c.at(5.0)};
  for (const P& q : queries) {
    const P placed = fit.place_on_circle(q);
    EXPECT_NEAR(vesk::norm(placed - c.center), 3.0, 1e-12);
    EXPECT_NEAR((placed - c.center) * normal, 0.0, 1e-12);
  }
  // Straight out from the centre, off the plane: lands where the ray meets
  // the circle.
  const P placed = fit.place_on_circle(c.center + 0.5 * c.u + 7.0 * normal);
  // The 7 along the normal is dropped and the remaining 0.5 along u is scaled by 3 / 0.5 = 6,
  // which gives 3 along u.
  EXPECT_NEAR(vesk::norm(placed - (c.center + 3.0 * c.u)), 0.0, 1e-12);
}

TEST(CircleFit, PointAtTheCentreStaysWhereItIs) {
  CircleFit fit;
  ASSERT_TRUE(fit.fit(P(-1, 0, 0), P(1, 0, 0), P(0, 1, 0)));
  // The fitted circle is centred on the origin, so this point has no direction within the plane to
  // move along. It comes back unchanged, and its height of 5 is not flattened onto the plane
  // either.
  const P on_axis(0, 0, 5);  // the centre in plane coordinates
  EXPECT_EQ(fit.place_on_circle(on_axis), on_axis);
}

}  // namespace
