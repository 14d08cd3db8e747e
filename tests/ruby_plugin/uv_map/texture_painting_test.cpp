// Painting from the photograph and in material colours, and face
// classification.
#include <cmath>
#include <string>

#include "uv_map/korvu_uv_map.h"
#include "uv_map_test_support.h"

namespace {

using namespace uv_map_test;
using Corner = KorvuUVMap::DrawTextureCoord;
using Face = KorvuUVMap::Face;
using HomographyEx = KorvuUVMap::HomographyEx;

Corner corner(const Vector3& position, const Vector2& texture, const Vector2& image) {
  Corner c;
  c.position = position;
  c.texture_coord = texture;
  c.has_texture_coord = true;
  c.image_coord = image;
  return c;
}

// A photograph whose red value is the column and green value the row
// (counted from the top), so a painted texel tells where it was sampled.
void load_gradient_photo(KorvuUVMap& map, int side = 256) {
  map.draw_texture_image->create(vesk::Size<unsigned short>(side, side));
  auto& image = *map.draw_texture_image;
  for (int r = 0; r < side; ++r)
    for (int c = 0; c < side; ++c) {
      image.red()[r][c] = uint8_t(c);
      image.green()[r][c] = uint8_t(r);
      image.blue()[r][c] = 7;
      image.alpha()[r][c] = 200;
    }
}

int channel(const KorvuUVMap& map, int plane, int row, int column) { return map.texture->planes[plane][row][column]; }
int level(const KorvuUVMap& map, int row, int column) { return (*map.texture_mask)[row][column]; }

// The perspective map of the unit square onto the quad q0..q3 (corners of
// (0,0), (1,0), (1,1), (0,1)), by the closed form for square-to-quad maps.
struct SquareToQuad {
  double a, b, c, d, e, f, g, h;
  SquareToQuad(const Vector2 q[4]) {
    const double sx = q[0].x - q[1].x + q[2].x - q[3].x, sy = q[0].y - q[1].y + q[2].y - q[3].y;
    const double dx1 = q[1].x - q[2].x, dx2 = q[3].x - q[2].x, dy1 = q[1].y - q[2].y, dy2 = q[3].y - q[2].y;
    const double den = dx1 * dy2 - dx2 * dy1;
    g = (sx * dy2 - dx2 * sy) / den;
    h = (dx1 * sy - sx * dy1) / den;
    a = q[1].x - q[0].x + g * q[1].x;
    b = q[3].x - q[0].x + h * q[3].x;
    c = q[0].x;
    d = q[1].y - q[0].y + g * q[1].y;
    e = q[3].y - q[0].y + h * q[3].y;
    f = q[0].y;
  }
  Vector2 map(double u, double v) const {
    const double w = g * u + h * v + 1;
    return Vector2((a * u + b * v + c) / w, (d * u + e * v + f) / w);
  }
};

const Vector2 kTrapezoid[4] = {{0.1, 0.1}, {0.9, 0.1}, {0.7, 0.9}, {0.3, 0.9}};

// The square face whose texture is the whole square and whose photograph
// is the trapezoid.
Face trapezoid_face() {
  const Vector2 uv[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  Face face(1);
  for (int k = 0; k < 4; ++k) face[0].push_back(corner(Vector3(uv[k].x, uv[k].y, 0), uv[k], kTrapezoid[k]));
  return face;
}

Vector2 apply(const HomographyEx& t, const Vector2& uv) { return t.map(uv.x, uv.y); }

TEST(PaintingTransforms, HomographyReproducesTheTrapezoid) {
  const Face face = trapezoid_face();
  HomographyEx t;
  ASSERT_TRUE(KorvuUVMap::build_transform_ex_homogeneous(face, t));
  EXPECT_FALSE(t.is_affine);
  const SquareToQuad exact(kTrapezoid);
  for (const Vector2& uv : {Vector2(0, 0), Vector2(1, 1), Vector2(0.25, 0.75), Vector2(0.5, 0.5)})
    expect_near(apply(t, uv), exact.map(uv.x, uv.y), 1e-9);
  ASSERT_TRUE(KorvuUVMap::build_transform_homogeneous(face[0][0], face[0][1], face[0][2], face[0][3], t));
  expect_near(apply(t, Vector2(0.3, 0.6)), exact.map(0.3, 0.6), 1e-9);
}

TEST(PaintingTransforms, AffineMapsAndTheirFallbacks) {
  // Three corners: the exact affine map; four in an affine position: the
  // least-squares map reproduces all of them.
  const Corner c1 = corner({0, 0, 0}, {0, 0}, {0.2, 0.1}), c2 = corner({1, 0, 0}, {1, 0}, {0.6, 0.2}),
               c3 = corner({0, 1, 0}, {0, 1}, {0.1, 0.5});
  HomographyEx t;
  ASSERT_TRUE(KorvuUVMap::build_transform_linear(c1, c2, c3, t));
  EXPECT_TRUE(t.is_affine);
  for (const Corner* c : {&c1, &c2, &c3}) expect_near(apply(t, c->texture_coord), c->image_coord, 1e-12);
  const Corner c4 = corner({1, 1, 0}, {1, 1}, {0.5, 0.6});
  Face face = {{c1, c2, c4, c3}};
  ASSERT_TRUE(KorvuUVMap::build_transform_ex_linear(face, t));
  expect_near(apply(t, Vector2(1, 1)), Vector2(0.5, 0.6), 1e-12);
  // The homography of an affine quad is the same map.
  ASSERT_TRUE(KorvuUVMap::build_transform_ex(face, false, t));
  expect_near(apply(t, Vector2(0.5, 0.25)), Vector2(0.2 + 0.2 - 0.025, 0.1 + 0.05 + 0.1), 1e-9);
  // A fourth point repeating a corner leaves the homography ill determined.
  EXPECT_FALSE(KorvuUVMap::build_transform_homogeneous(c1, c2, c3, c3, t));
  ASSERT_TRUE(KorvuUVMap::build_transform(c1, c2, c3, c3, false, t));
  EXPECT_TRUE(t.is_affine);
  // A single triangle or fewer than three corners have no homography.
  Face triangle = {{c1, c2, c3}};
  EXPECT_FALSE(KorvuUVMap::build_transform_ex_homogeneous(triangle, t));
  EXPECT_FALSE(KorvuUVMap::build_transform_ex_homogeneous(Face{{c1, c2}}, t));
  EXPECT_FALSE(KorvuUVMap::build_transform_ex_homogeneous(Face{}, t));
}

TEST(PaintingTransforms, FourthPointMustLeaveEveryEdgeLine) {
  const Corner c1 = corner({}, {0, 0}, {}), c2 = corner({}, {1, 0}, {}), c3 = corner({}, {0, 1}, {});
  struct Case {
    Vector2 given;
    bool qualifies;
  };
  const Case cases[] = {
      {{0.3, 0.3}, true}, {{1, 1}, true}, {{0.5, 0}, false}, {{2, 0}, false},
      {{0.5, 0.5}, false}, {{0, 0}, false}, {{0, 3}, false}, {{-1, -1}, true},
  };
  for (const Case& c : cases) {
    Corner fourth = corner({}, c.given, {});
    EXPECT_EQ(KorvuUVMap::select_4th_point(Face{}, c1, c2, c3, true, fourth), c.qualifies)
        << c.given.x << ',' << c.given.y;
  }
  // Not given: the first corner of the face that qualifies is copied.
  const Face face = {{c1, c2, corner({5, 5, 5}, {0.5, 0}, {}), corner({7, 7, 7}, {0.8, 0.9}, {0.4, 0.4})}};
  Corner fourth = corner({}, {0.3, 0.3}, {});
  ASSERT_TRUE(KorvuUVMap::select_4th_point(face, c1, c2, c3, false, fourth));
  expect_near(fourth.position, Vector3(7, 7, 7), 0.0);
  expect_near(fourth.image_coord, Vector2(0.4, 0.4), 0.0);
  Corner none;
  EXPECT_FALSE(KorvuUVMap::select_4th_point(Face{{c1, c2, c3}}, c1, c2, c3, false, none));
}

TEST(PaintingTransforms, CentreTakesItsTextureCoordinateFromThePositions) {
  const Corner c1 = corner({0, 0, 5}, {0.1, 0.1}, {}), c2 = corner({2, 0, 5}, {0.5, 0.1}, {}),
               c3 = corner({0, 2, 5}, {0.1, 0.9}, {});
  Corner target = corner({0.5, 1, 5}, {}, {});
  KorvuUVMap::get_center_coordinate_target(c1, c2, c3, target);
  expect_near(target.texture_coord, Vector2(0.2, 0.5), 1e-12);
}

TEST(TexturePainting, SquareFacePaintsThroughThePerspectiveMap) {
  KorvuUVMap map;
  ASSERT_TRUE(map.create_texture(64, 64));
  load_gradient_photo(map);
  Face face = trapezoid_face();
  Corner centre = corner({0.5, 0.5, 0}, {}, {0.5, 0.5});
  ASSERT_TRUE(map.draw_texture_face(face, centre, 1.0));
  // The first triangle uses three corners; the fourth qualified.
  EXPECT_FALSE(centre.position == Vector3(0.5, 0.5, 0));
  const SquareToQuad exact(kTrapezoid);
  for (int r = 0; r < 64; r += 7)
    for (int c = 0; c < 64; c += 5) {
      const int y = 63 - r;
      const Vector2 st = exact.map((c + 0.5) / 64, (y + 0.5) / 64);
      const double column = 256 * st.x - 0.5, row = 256 - 256 * st.y - 1 + 0.5;
      EXPECT_NEAR(channel(map, 0, r, c), column, 1.0) << r << ',' << c;
      EXPECT_NEAR(channel(map, 1, r, c), row, 1.0) << r << ',' << c;
      EXPECT_NEAR(channel(map, 3, r, c), 200, 1);  // bilinear sums land just below and truncate
      EXPECT_EQ(level(map, r, c), 5);
    }
}

TEST(TexturePainting, TriangleCentreChoosesHomographyOrAffine) {
  // Photo coordinates from a perspective map: only a homography reproduces
  // the centre's sample.
  const SquareToQuad exact(kTrapezoid);
  auto build = [&](const Vector2& centre_uv) {
    Face face(1);
    for (const Vector2& uv : {Vector2(0.1, 0.1), Vector2(0.9, 0.1), Vector2(0.1, 0.9)})
      face[0].push_back(corner(Vector3(uv.x, uv.y, 0), uv, exact.map(uv.x, uv.y)));
    return std::make_pair(face, corner(Vector3(centre_uv.x, centre_uv.y, 0), {}, exact.map(centre_uv.x, centre_uv.y)));
  };
  struct Case {
    Vector2 centre;
    bool perspective;
  };
  const Case cases[] = {{{0.3, 0.3}, true}, {{0.5, 0.1}, false}, {{0.1, 0.1}, false}};
  for (const Case& c : cases) {
    KorvuUVMap map;
    ASSERT_TRUE(map.create_texture(64, 64));
    load_gradient_photo(map);
    auto [face, centre] = build(c.centre);
    ASSERT_TRUE(map.draw_texture_face(face, centre, 1.0));
    // A texel near the centre: the perspective map hits it within a level.
    const int col = int(c.centre.x * 64 + 0.5) + 2, y = int(c.centre.y * 64) + 2, row = 63 - y;
    const Vector2 st = exact.map((col + 0.5) / 64, (y + 0.5) / 64);
    const double expected = 256 * st.x - 0.5;
    if (c.perspective) {
      EXPECT_NEAR(channel(map, 0, row, col), expected, 1.0);
    }
    EXPECT_EQ(level(map, row, col), 5);
  }
}

TEST(TexturePainting, WeightScalesAlphaAndRepaintingIsStable) {
  KorvuUVMap map;
  ASSERT_TRUE(map.create_texture(32, 32));
  load_gradient_photo(map);
  Face face = trapezoid_face();
  Corner centre;
  ASSERT_TRUE(map.draw_texture_face(face, centre, 0.5));
  EXPECT_EQ(channel(map, 3, 10, 10), 100);
  const int red = channel(map, 0, 10, 10);
  ASSERT_TRUE(map.draw_texture_face(face, centre, 1.0));
  EXPECT_EQ(channel(map, 3, 10, 10), 200);
  EXPECT_EQ(channel(map, 0, 10, 10), red);
}

TEST(TexturePainting, HolesStayUnpaintedAndBoundariesStayOutside) {
  KorvuUVMap map;
  ASSERT_TRUE(map.create_texture(64, 64));
  load_gradient_photo(map);
  auto square = [](double lo, double hi) {
    std::vector<Corner> loop;
    for (const Vector2& uv : {Vector2(lo, lo), Vector2(hi, lo), Vector2(hi, hi), Vector2(lo, hi)})
      loop.push_back(corner(Vector3(uv.x, uv.y, 0), uv, uv));
    return loop;
  };
  Face face = {square(0.25, 0.75), square(0.4, 0.6)};
  Corner centre;
  ASSERT_TRUE(map.draw_texture_face(face, centre, 1.0));
  EXPECT_EQ(level(map, 31, 31), 0);  // inside the hole
  EXPECT_EQ(level(map, 63 - 20, 20), 5);
  EXPECT_EQ(level(map, 5, 5), 0);
  // The outline after the face paints only where the face did not.
  ASSERT_TRUE(map.draw_texture_boundary(face, centre, 1.0));
  EXPECT_EQ(level(map, 63 - 20, 20), 5);
  EXPECT_EQ(level(map, 63 - 15, 20), 2);  // just outside the outer loop
  EXPECT_EQ(level(map, 63 - 27, 32), 2);  // inside the hole, next to its rim
  EXPECT_EQ(level(map, 63 - 25, 32), 5);  // the face beside the rim stays
  EXPECT_EQ(level(map, 31, 31), 0);       // the rim's blocks do not reach the hole's middle
  EXPECT_GT(map.boundary_pixel_count, 0u);
  EXPECT_GT(map.boundary_color_sum[3], 0.0);
}

TEST(TexturePainting, RefusesWhatItCannotPaint) {
  KorvuUVMap map;
  Face face = trapezoid_face();
  Corner centre;
  EXPECT_FALSE(map.draw_texture_face(face, centre, 1.0));  // no texture, no photograph
  ASSERT_TRUE(map.create_texture(16, 16));
  EXPECT_FALSE(map.draw_texture_face(face, centre, 1.0));  // no photograph
  EXPECT_FALSE(map.draw_texture_boundary(face, centre, 1.0));
  load_gradient_photo(map, 8);
  const Face collinear = {{corner({}, {0, 0}, {}), corner({}, {0.5, 0.5}, {}), corner({}, {1, 1}, {})}};
  EXPECT_FALSE(map.draw_texture_boundary(collinear, centre, 1.0));
  EXPECT_FALSE(map.draw_texture_boundary(Face{}, centre, 1.0));
  EXPECT_FALSE(map.draw_texture_boundary(Face{{corner({}, {0, 0}, {}), corner({}, {1, 0}, {})}}, centre, 1.0));
  for (int r = 0; r < 16; ++r)
    for (int c = 0; c < 16; ++c) ASSERT_EQ(level(map, r, c), 0);
}

TEST(MaterialPainting, LevelsDecideWhatAColourCovers) {
  KorvuUVMap map;
  ASSERT_TRUE(map.create_texture(32, 32));
  const Face triangle = {{corner({}, {0.1, 0.1}, {}), corner({}, {0.9, 0.1}, {}), corner({}, {0.1, 0.9}, {})}};
  (*map.texture_mask)[31 - 8][8] = 5;
  (*map.texture_mask)[31 - 8][9] = 4;
  (*map.texture_mask)[31 - 8][10] = 2;
  ASSERT_TRUE(map.draw_material_face(triangle, vesk::RGBColor8bit(10, 20, 30, 40)));
  EXPECT_EQ(channel(map, 0, 31 - 8, 8), 0);
  EXPECT_EQ(channel(map, 0, 31 - 8, 9), 0);
  EXPECT_EQ(channel(map, 0, 31 - 8, 10), 10);
  EXPECT_EQ(channel(map, 3, 31 - 8, 11), 40);
  EXPECT_EQ(level(map, 31 - 8, 11), 3);
  EXPECT_EQ(level(map, 31 - 20, 20), 0);  // beyond the hypotenuse
  // The outline changes only texels outside the face.
  ASSERT_TRUE(map.draw_material_boundary(triangle, vesk::RGBColor8bit(99, 99, 99, 255)));
  EXPECT_EQ(channel(map, 0, 31 - 8, 11), 10);
  EXPECT_EQ(channel(map, 0, 31 - 2, 4), 99);
  EXPECT_EQ(level(map, 31 - 2, 4), 1);
}

TEST(MaterialPainting, BoundaryColourBecomesTheBackground) {
  KorvuUVMap map;
  ASSERT_TRUE(map.create_texture(64, 64));
  map.draw_material_line(Vector2(0.5, 0.5), Vector2(0.5, 0.5), vesk::RGBColor8bit(1, 1, 1, 1));
  EXPECT_EQ(map.boundary_pixel_count, 0u);  // a line of zero length
  map.draw_material_line(Vector2(0.25, 0.5), Vector2(0.3, 0.5), vesk::RGBColor8bit(10, 20, 30, 255));
  const uint32_t writes = map.boundary_pixel_count;
  EXPECT_EQ(writes, 4u * 25u);  // four line points, a 5 x 5 block each
  EXPECT_EQ(map.boundary_color_sum[0], 10.0 * writes);
  map.draw_background(false, false);
  EXPECT_EQ(channel(map, 0, 0, 0), 10);
  EXPECT_EQ(channel(map, 1, 0, 0), 20);
  EXPECT_EQ(channel(map, 2, 0, 0), 30);
  EXPECT_EQ(channel(map, 3, 0, 0), 255);
}

TEST(MaterialPainting, OutlinesOfEveryLoop) {
  KorvuUVMap map;
  ASSERT_TRUE(map.create_texture(64, 64));
  auto square = [](double lo, double hi) {
    std::vector<Corner> loop;
    for (const Vector2& uv : {Vector2(lo, lo), Vector2(hi, lo), Vector2(hi, hi), Vector2(lo, hi)})
      loop.push_back(corner({}, uv, {}));
    return loop;
  };
  const Face face = {square(0.1, 0.9), square(0.4, 0.6)};
  ASSERT_TRUE(map.draw_material_boundary(face, vesk::RGBColor8bit(5, 5, 5, 255)));
  EXPECT_EQ(level(map, 63 - int(0.4 * 64), 32), 1);  // the hole's edge
  EXPECT_EQ(level(map, 63 - int(0.1 * 64), 32), 1);
  EXPECT_EQ(level(map, 31, 31), 0);
  EXPECT_FALSE(map.draw_material_boundary(Face{}, vesk::RGBColor8bit(5, 5, 5, 255)));
  KorvuUVMap bare;
  EXPECT_FALSE(bare.draw_material_face(face, vesk::RGBColor8bit(5, 5, 5, 255)));
  EXPECT_FALSE(bare.draw_material_boundary(face, vesk::RGBColor8bit(5, 5, 5, 255)));
}

TEST(FaceClassification, AffineWithinTenTexels) {
  KorvuUVMap map;
  ASSERT_TRUE(map.create_texture(400, 400));
  // A square in the plane z = 2 whose texture coordinates are a rotated,
  // scaled copy.
  const double c = std::cos(0.4) * 0.3, s = std::sin(0.4) * 0.3;
  Face face(1);
  for (const Vector2& p : {Vector2(0, 0), Vector2(1, 0), Vector2(1, 1), Vector2(0, 1)})
    face[0].push_back(corner(Vector3(p.x, p.y, 2), Vector2(0.2 + c * p.x - s * p.y, 0.3 + s * p.x + c * p.y), {}));
  std::string out = output_of([&] { EXPECT_EQ(map.classify_face(face), KorvuUVMap::kAffineFace); });
  EXPECT_EQ(out.rfind("Linear error = ", 0), 0u);
  EXPECT_LT(std::stod(out.substr(15)), 1e-6);
  // 100 texels off at one corner: no affine map comes near.
  face[0][2].texture_coord.x += 100.0 / 400;
  out = output_of([&] { EXPECT_EQ(map.classify_face(face), KorvuUVMap::kNotAffine); });
  EXPECT_GT(std::stod(out.substr(15)), 20.0);
  EXPECT_LT(std::stod(out.substr(15)), 50.0);
  // Unturned and unscaled, a little over a quarter of the move stays.
  Face plain(1);
  for (const Vector2& p : {Vector2(0, 0), Vector2(1, 0), Vector2(1, 1), Vector2(0, 1)})
    plain[0].push_back(corner(Vector3(p.x, p.y, 2), p, {}));
  plain[0][2].texture_coord.x += 100.0 / 400;
  out = output_of([&] { EXPECT_EQ(map.classify_face(plain), KorvuUVMap::kNotAffine); });
  EXPECT_NEAR(std::stod(out.substr(15)), 27.7778, 1e-3) << out;
}

TEST(FaceClassification, FacesItCannotJudge) {
  KorvuUVMap map;
  Face triangle = {{corner({0, 0, 0}, {0, 0}, {}), corner({1, 0, 0}, {1, 0}, {}), corner({0, 1, 0}, {0, 5}, {})}};
  EXPECT_EQ(output_of([&] { EXPECT_EQ(map.classify_face(triangle), KorvuUVMap::kAffineFace); }), "");
  Face two = {{corner({0, 0, 0}, {0, 0}, {}), corner({1, 0, 0}, {1, 0}, {})}};
  EXPECT_EQ(map.classify_face(two), KorvuUVMap::kUnusable);
  Face none;
  EXPECT_EQ(map.classify_face(none), KorvuUVMap::kUnusable);
  Face square = {{corner({0, 0, 0}, {0, 0}, {}), corner({1, 0, 0}, {1, 0}, {}), corner({1, 1, 0}, {1, 1}, {}),
                  corner({0, 1, 0}, {0, 1}, {})}};
  EXPECT_EQ(map.classify_face(square), KorvuUVMap::kUnusable);  // no texture to count texels in
  Face coincident = {{corner({1, 1, 1}, {0, 0}, {}), corner({1, 1, 1}, {1, 0}, {}), corner({1, 1, 1}, {1, 1}, {}),
                      corner({1, 1, 1}, {0, 1}, {})}};
  ASSERT_TRUE(map.create_texture(8, 8));
  EXPECT_EQ(map.classify_face(coincident), KorvuUVMap::kUnusable);
}

}  // namespace
