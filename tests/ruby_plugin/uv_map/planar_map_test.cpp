// Planar maps: given and fitted planes, frame points, the bounds rule.
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "uv_map/korvu_uv_map.h"
#include "uv_map_test_support.h"

namespace {

using namespace uv_map_test;

// Four by two and centred on the world origin, so the centroid is the origin and a map's origin
// can be checked against zero.
const PointList kRectangle = points_of({{-2, -1, 0}, {2, -1, 0}, {2, 1, 0}, {-2, 1, 0}});

// Maps the points and sorts one coordinate, v if the flag is set, otherwise u. A caller then reads
// the smallest value at the front and the largest at the back, whichever way the map's axes point,
// but loses which point gave which value.
std::vector<double> sorted_coordinates(const KorvuUVMap& map, const PointList& points, bool v) {
  std::vector<double> values;
  for (const Vector3& p : points) values.push_back(v ? map.get_uv_coord(p).y : map.get_uv_coord(p).x);
  std::sort(values.begin(), values.end());
  return values;
}

TEST(PlanarMap, FitsTheRectangleToAWideTexture) {
  KorvuUVMap map;
  ASSERT_TRUE(map.build_planar(kRectangle, {}, {}, 512, 256, Vector3(0, 0, 1), kRectangle));
  EXPECT_EQ(map.map_kind, KorvuUVMap::kPlanar);
  // The rectangle is 4 by 2. A margin of 0.1 at each end of v gives 2.2, and the 512 to 256
  // texture needs twice that along u, so 4.4 rather than 4.2.
  EXPECT_NEAR(map.u_scale, 4.4, 1e-12);
  EXPECT_NEAR(map.v_scale, 2.2, 1e-12);
  const std::vector<double> u = sorted_coordinates(map, kRectangle, false);
  const std::vector<double> v = sorted_coordinates(map, kRectangle, true);
  // The low end of u keeps the margin of 0.1, 0.1 / 4.4 = 0.0227. The points then cover 4 / 4.4 =
  // 0.9091 and end at 0.9318, so the extra width lies at the high end and u is not centred.
  EXPECT_NEAR(u.front(), 0.0227, 1e-4);
  EXPECT_NEAR(u.back(), 0.9318, 1e-4);
  EXPECT_NEAR(v.front(), 0.0455, 1e-4);
  EXPECT_NEAR(v.back(), 0.9545, 1e-4);
  // Each corner keeps its own place: the two coordinates come from one corner.
  for (const Vector3& p : kRectangle) {
    const Vector2 uv = map.get_uv_coord(p);
    // 0.4773 is the middle of the u values and 0.4545 is 2 / 4.4, half the rectangle's width. The
    // absolute value accepts either direction of the axis.
    EXPECT_NEAR(std::fabs(uv.x - 0.4773), 0.4545, 1e-4);
    EXPECT_NEAR(std::fabs(uv.y - 0.5), 0.4545, 1e-4);
  }
  expect_near(map.origin, Vector3(0, 0, 0), 1e-12);
}

TEST(PlanarMap, BoundsRuleKeepsTexelsSquare) {
  struct Case {
    uint32_t width, height;
    double u_scale, v_scale;
  };
  // With margins the rectangle needs at least 4.2 by 2.2, and one side grows until the ratio
  // matches the texture. For 256 by 512, u stays 4.2 and v becomes 8.4; for 100 by 1, v stays 2.2
  // and u becomes 220.
  const Case cases[] = {{512, 256, 4.4, 2.2}, {256, 512, 4.2, 8.4}, {300, 300, 4.2, 4.2}, {100, 1, 220, 2.2}};
  for (const Case& c : cases) {
    KorvuUVMap map;
    ASSERT_TRUE(map.build_planar(kRectangle, {}, {}, c.width, c.height, Vector3(0, 0, 1), kRectangle));
    EXPECT_NEAR(map.u_scale, c.u_scale, 1e-12) << c.width << 'x' << c.height;
    EXPECT_NEAR(map.v_scale, c.v_scale, 1e-12) << c.width << 'x' << c.height;
    // Equal ratios mean that a texel covers the same length both ways, for example 4.4 / 512 = 2.2
    // / 256.
    EXPECT_NEAR(map.u_scale / map.v_scale, double(c.width) / c.height, 1e-12);
  }
}

TEST(PlanarMap, TallTextureCanLeaveURangeBeyondOne) {
  // Raw ranges 1 along u and 2 along v; the frame points, spread about the
  // points' centroid, put x along the short side.
  const PointList points = points_of({{0, 0, 0}, {1, 0, 0}, {1, 2, 0}, {0, 2, 0}});
  const PointList frame = points_of({{-4.5, 1, 0}, {5.5, 1, 0}, {0.5, 1.1, 0}, {0.5, 0.9, 0}});
  KorvuUVMap map;
  ASSERT_TRUE(map.build_planar(points, {}, {}, 100, 300, Vector3(0, 0, 1), frame));
  // Here v governs: 2 plus 0.05 at each end is 2.1, and u gets 2.1 * 100 / 300 = 0.7, less than
  // the points' own range of 1.
  EXPECT_NEAR(map.u_scale, 0.7, 1e-12);
  EXPECT_NEAR(map.v_scale, 2.1, 1e-12);
  // The far points sit at (1 + 0.05) / 0.7 = 1.5, so callers may not assume that u ends at 1.
  EXPECT_NEAR(sorted_coordinates(map, points, false).back(), 1.5, 1e-12);
}

TEST(PlanarMap, FramePointsChooseTheAxesAndPointsTheOrigin) {
  const double c = std::cos(M_PI / 6), s = std::sin(M_PI / 6);
  // A line through the points' centroid, off their plane.
  PointList frame;
  for (double t : {-1.5, -0.5, 0.5, 1.5}) frame.push_back(Vector3(11 + t * c, 10.5 + t * s, 3));
  const PointList points = points_of({{10, 10, 0}, {12, 10, 0}, {12, 11, 0}, {10, 11, 0}});
  KorvuUVMap map;
  ASSERT_TRUE(map.build_planar(points, {}, {}, 64, 64, Vector3(0, 0, 1), frame));
  // The product of two vectors is their dot product, so 1 in absolute value means parallel, with
  // either sign accepted.
  EXPECT_NEAR(std::fabs(map.x_axis * Vector3(c, s, 0)), 1.0, 1e-12);
  EXPECT_NEAR(std::fabs(map.z_axis.z), 1.0, 1e-12);
  // The frame points share the centroid in x and y but lie at z = 3. An origin at z = 0 shows that
  // they turn the axes without moving the origin.
  expect_near(map.origin, Vector3(11, 10.5, 0), 1e-12);
  for (const Vector3& p : points) {
    const Vector2 uv = map.get_uv_coord(p);
    EXPECT_GE(uv.x, 0.0);
    EXPECT_LE(uv.x, 1.0);
    EXPECT_GE(uv.y, 0.0);
    EXPECT_LE(uv.y, 1.0);
  }
}

// A normal of length 7 must give the same coordinates as one of length 1; left unscaled, it would
// carry its length into whatever is computed from it.
TEST(PlanarMap, TheGivenNormalIsMadeUnit) {
  KorvuUVMap unit, scaled;
  ASSERT_TRUE(unit.build_planar(kRectangle, {}, {}, 512, 256, Vector3(0, 0, 1), kRectangle));
  ASSERT_TRUE(scaled.build_planar(kRectangle, {}, {}, 512, 256, Vector3(0, 0, 7), kRectangle));
  EXPECT_NEAR(vesk::norm(scaled.plane_normal), 1.0, 1e-15);
  for (const Vector3& p : kRectangle) expect_near(scaled.get_uv_coord(p), unit.get_uv_coord(p), 1e-12);
}

TEST(PlanarMap, FittedPlaneMapsATiltedGroup) {
  // The rectangle turned about the x axis and moved.
  const double c = std::cos(0.7), s = std::sin(0.7);
  PointList points;
  for (const Vector3& p : kRectangle) points.push_back(Vector3(p.x + 5, p.y * c - 3, p.y * s + 8));
  KorvuUVMap map;
  ASSERT_TRUE(map.build_planar_map(points, {}, {}, 512, 256));
  // Turning (0, 0, 1) by the same angle about x gives (0, -s, c). The fit receives no normal, so
  // its sign is free.
  EXPECT_NEAR(std::fabs(map.z_axis * Vector3(0, -s, c)), 1.0, 1e-12);
  // A turn and a shift keep lengths, so the scales equal those of the untilted rectangle.
  EXPECT_NEAR(map.u_scale, 4.4, 1e-9);
  EXPECT_NEAR(map.v_scale, 2.2, 1e-9);
}

TEST(PlanarMap, RefusesWhatGivesNoMap) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    PointList points;
    Vector3 normal;
    uint32_t width, height;
    // True where the points themselves are at fault, so the fitted build must refuse them too. It
    // stays false for bad normals, which the fitted build never receives.
    bool points_refused;
  };
  const Case cases[] = {
      {"two points", points_of({{0, 0, 0}, {1, 0, 0}}), {0, 0, 1}, 64, 64, true},
      {"coincident points", points_of({{1, 1, 1}, {1, 1, 1}, {1, 1, 1}}), {0, 0, 1}, 64, 64, true},
      {"zero normal", kRectangle, {0, 0, 0}, 64, 64, false},
      {"NaN normal", kRectangle, {0, nan, 1}, 64, 64, false},
      {"NaN point", points_of({{0, 0, 0}, {1, 0, 0}, {0, nan, 0}}), {0, 0, 1}, 64, 64, true},
      {"zero width", kRectangle, {0, 0, 1}, 0, 64, false},
      {"zero height", kRectangle, {0, 0, 1}, 64, 0, false},
      {"points along the normal", points_of({{0, 0, 0}, {0, 0, 1}, {0, 0, 2}}), {0, 0, 1}, 64, 64, false},
  };
  for (const Case& c : cases) {
    KorvuUVMap map;
    EXPECT_FALSE(map.build_planar(c.points, {}, {}, c.width, c.height, c.normal, c.points)) << c.what;
    // The kind reads planar even after a refusal, so the return value, not the kind, tells whether
    // there is a map.
    EXPECT_EQ(map.map_kind, KorvuUVMap::kPlanar) << c.what;
    KorvuUVMap fitted;
    if (c.points_refused || !c.width || !c.height) {
      EXPECT_FALSE(fitted.build_planar_map(c.points, {}, {}, c.width, c.height)) << c.what;
    }
  }
  // Too few frame points frame nothing.
  KorvuUVMap map;
  // The rectangle, size and normal are all usable here, which leaves the two frame points as the
  // cause of the refusal.
  EXPECT_FALSE(map.build_planar(kRectangle, {}, {}, 64, 64, Vector3(0, 0, 1), points_of({{0, 0, 0}, {1, 0, 0}})));
}

}  // namespace
