// The map object: its defaults, texture coordinates of each kind and the
// homography equations.
#include "uv_map/korvu_uv_map.h"

#include <cmath>

#include "uv_map_test_support.h"

namespace {

using namespace uv_map_test;

TEST(KorvuUVMap, NewMapHasNoMapAndOwnsNoImage) {
  KorvuUVMap map;
  EXPECT_EQ(map.map_kind, KorvuUVMap::kNoMap);
  EXPECT_EQ(map.texture_side, 1u);
  EXPECT_FALSE(map.has_viewing_camera);
  EXPECT_TRUE(map.is_first_map);
  EXPECT_FALSE(map.is_first_map_reverse());
  EXPECT_TRUE(map.texture.null());
  EXPECT_TRUE(map.texture_mask.null());
  EXPECT_TRUE(map.draw_texture_image.null());
  // Without a map any point yields (0, 0), so a caller cannot tell a missing map from a real
  // origin by the coordinates alone.
  const Vector2 uv = map.get_uv_coord(Vector3(3, 4, 5));
  EXPECT_EQ(uv.x, 0.0);
  EXPECT_EQ(uv.y, 0.0);
  map.map_kind = 7;  // any kind it does not know
  EXPECT_EQ(map.get_uv_coord(Vector3(3, 4, 5)).x, 0.0);
}

TEST(KorvuUVMap, PlanarCoordinatesMeasureAlongTheAxesFromTheBounds) {
  KorvuUVMap map;
  map.map_kind = KorvuUVMap::kPlanar;
  map.origin = Vector3(1, 1, 1);
  map.x_axis = Vector3(0, 1, 0);
  map.y_axis = Vector3(0, 0, 1);
  map.u_min = -1;
  map.v_min = 2;
  map.u_scale = 4;
  map.v_scale = 0.5;
  // d = (4, 3, 5): raw (3, 5).
  expect_near(map.get_uv_coord(Vector3(5, 4, 6)), Vector2((3 + 1) / 4.0, (5 - 2) / 0.5), 1e-15);
}

TEST(KorvuUVMap, SphericalCoordinatesAreAzimuthalEquidistant) {
  KorvuUVMap map;
  map.map_kind = KorvuUVMap::kSpherical;
  map.origin = Vector3(1, 2, 3);
  set_unit_frame(map);
  // Unit scales let the raw angles through unchanged, so the table can state them directly.
  map.u_scale = map.v_scale = 1;
  const double half_pi = M_PI / 2;
  struct Case {
    Vector3 offset;
    Vector2 raw;
  };
  // The distance from (0, 0) is the angle from the z axis and the direction is the azimuth. In the
  // last case the offset has length 2 and height 1.414, so the angle is 45 degrees, split evenly
  // over u and v at about 0.555 each. The centre has no direction at all but must still give
  // finite numbers.
  const Case cases[] = {
      {{0, 0, 5}, {0, 0}},              // on the pole
      {{2, 0, 0}, {half_pi, 0}},        // level with the centre along x
      {{0, 3, 0}, {0, half_pi}},        // along y
      {{0, 0, -1}, {M_PI, 0}},          // opposite the pole: atan2(0, 0) is 0
      {{0, 0, 0}, {half_pi, 0}},        // the centre itself
      {{1, 1, std::sqrt(2.0)}, {M_PI / 4 * std::sqrt(0.5), M_PI / 4 * std::sqrt(0.5)}},
  };
  for (const Case& c : cases) expect_near(map.get_uv_coord(map.origin + c.offset), c.raw, 1e-12);
}

TEST(KorvuUVMap, AffineCoordinatesIgnoreTheThirdCoordinate) {
  KorvuUVMap map;
  map.map_kind = KorvuUVMap::kAffine;
  // The first four elements are the linear part, row by row, and the last two are the offsets. The
  // point (1, 2) gives u = 2 + 6 + 0.5 = 8.5 and v = -1 + 8 - 0.25 = 6.75.
  const double t[6] = {2, 3, -1, 4, 0.5, -0.25};
  for (int i = 0; i < 6; ++i) map.flatten_transform[i] = t[i];
  const Vector2 low = map.get_uv_coord(Vector3(1, 2, -100));
  expect_near(low, Vector2(2 + 6 + 0.5, -1 + 8 - 0.25), 1e-15);
  expect_near(map.get_uv_coord(Vector3(1, 2, 100)), low, 0.0);
}

TEST(KorvuUVMap, HomographyEquationsRecoverTheHomography) {
  // A perspective map of the unit square; its normal equations, mirrored,
  // have the homography as their null vector.
  const double h[9] = {0.8, 0.1, 0.05, -0.2, 0.9, 0.1, 0.3, 0.2, 1.0};
  // The divisor w stays between 1 and 1.5 on the unit square, so the division is well defined. For
  // (0.5, 0.25) w is 1.2 and the result is about (0.396, 0.188).
  auto apply = [&h](const Vector2& p) {
    const double w = h[6] * p.x + h[7] * p.y + h[8];
    return Vector2((h[0] * p.x + h[1] * p.y + h[2]) / w, (h[3] * p.x + h[4] * p.y + h[5]) / w);
  };
  vesk::FixedMatrix<double, 9, 9> normal;
  // Four points in general position already fix a homography; the fifth must agree with them. The
  // mapped point is passed before the source point, and swapping them would yield the inverse map.
  for (const Vector2& source : {Vector2(0, 0), Vector2(1, 0), Vector2(1, 1), Vector2(0, 1), Vector2(0.5, 0.25)})
    KorvuUVMap::add_homography_equations(normal, apply(source), source);
  for (int i = 0; i < 9; ++i)
    for (int k = 0; k < i; ++k) {
      EXPECT_EQ(normal(i, k), 0.0) << "only the upper triangle is written";
      // The decomposition needs the full symmetric matrix. Copying downwards only reads entries
      // above the diagonal, which this loop never changes.
      normal(i, k) = normal(k, i);
    }
  vesk::FixedMatrix<double, 9, 9> u, s, v;
  ASSERT_TRUE(vesk::svd(normal, u, s, v));
  // A smallest singular value near zero shows that an exact solution exists. Its vector is the
  // last column of v, known only up to a factor, so dividing by the last element matches h, whose
  // last element is 1.
  EXPECT_LT(s(8, 8), 1e-10 * s(0, 0));
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(v(i, 8) / v(8, 8), h[i], 1e-8);
}

}  // namespace
