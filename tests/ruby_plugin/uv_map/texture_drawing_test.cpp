// The texture, its paint levels and the raster machinery.
#include <cmath>
#include <cstdlib>
#include <set>
#include <utility>

#include "uv_map/korvu_uv_map.h"
#include "uv_map/texture_raster.h"
#include "uv_map_test_support.h"

namespace {

using namespace uv_map_test;
using uv_map::TriUtil::get_tricoordinate;
using Texel = std::pair<int, int>;  // row, column

// Holds the channels as int so that they print as numbers and compare directly with plain
// literals.
struct Rgba {
  int r, g, b, a;
  bool operator==(const Rgba& o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }
};

// Takes the row first, as the planes are indexed, while create_texture takes the width first.
Rgba texel(const KorvuUVMap& map, int row, int column) {
  const auto& t = *map.texture;
  return {t.red()[row][column], t.green()[row][column], t.blue()[row][column], t.alpha()[row][column]};
}

int mask(const KorvuUVMap& map, int row, int column) { return (*map.texture_mask)[row][column]; }

// Records the raster points a rasteriser hands over.
struct RecordingOp {
  // A set ignores the order of visits and merges repeats, so it shows which points were reached,
  // not how often.
  std::set<Texel> points;  // (y, x)
  void process_pixel(int y, int x) { points.insert({y, x}); }
};

TEST(Texture, CreateClearsToOpaqueBlackAndResizes) {
  KorvuUVMap map;
  ASSERT_TRUE(map.create_texture(100, 50));
  EXPECT_EQ(map.texture->width(), 100);
  EXPECT_EQ(map.texture->height(), 50);
  // A width of 100 is padded to 112, the next multiple of 16. Rows therefore lie further apart
  // than the width, and row starts must come from the stride.
  EXPECT_EQ(map.texture->red().get_stride(), 112u);
  EXPECT_EQ(map.texture_mask->get_stride(), 112u);
  EXPECT_TRUE(map.texture->has_alpha);
  for (int r = 0; r < 50; ++r)
    for (int c = 0; c < 100; ++c) {
      ASSERT_EQ(texel(map, r, c), (Rgba{0, 0, 0, 255}));
      ASSERT_EQ(mask(map, r, c), 0);
    }
  // Leaves white squares and a nonzero count behind, so the next create_texture has something to
  // reset. Texel (0, 3) was white under this pattern.
  map.draw_checkerboard(3);
  map.boundary_pixel_count = 5;
  ASSERT_TRUE(map.create_texture(64, 64));
  EXPECT_EQ(map.texture->width(), 64);
  EXPECT_EQ(texel(map, 63, 63), (Rgba{0, 0, 0, 255}));
  EXPECT_EQ(texel(map, 0, 3), (Rgba{0, 0, 0, 255}));
  EXPECT_EQ(map.boundary_pixel_count, 0u);
}

TEST(Texture, RefusesSidesItCannotAddress) {
  // The limit is 32767, the largest signed 16-bit value. 65536 + 10 would shrink to a
  // harmless-looking 10 if cut to 16 bits before the check, and 4294967295 would turn into -1 as a
  // signed int.
  const uint32_t sizes[][2] = {{0, 10}, {10, 0}, {32768, 1}, {1, 32768}, {65536 + 10, 10}, {4294967295u, 1}};
  for (const auto& s : sizes) {
    KorvuUVMap map;
    EXPECT_FALSE(map.create_texture(s[0], s[1])) << s[0] << 'x' << s[1];
  }
  KorvuUVMap map;
  ASSERT_TRUE(map.create_texture(32767, 1));
  EXPECT_EQ(map.texture->width(), 32767);
}

// Drawing and clearing must return early while there is no texture, both before the first create
// and after a release, and must not create one themselves.
TEST(Texture, DrawingWithoutATextureDoesNothing) {
  KorvuUVMap map;
  map.draw_checkerboard(2);
  map.draw_orientation_markers(vesk::RGBColor8bit(1, 2, 3, 4), true, false);
  map.draw_background(true, true);
  map.draw_line_map(Vector2(0, 0), Vector2(1, 1));
  map.clear_texture();
  EXPECT_TRUE(map.texture.null());
  ASSERT_TRUE(map.create_texture(4, 4));
  map.release_texture();
  EXPECT_TRUE(map.texture.null());
  EXPECT_TRUE(map.texture_mask.null());
  map.draw_checkerboard(2);
  EXPECT_TRUE(map.texture.null());
}

TEST(Texture, CheckerboardStartsBlackAtTheTopLeft) {
  KorvuUVMap map;
  ASSERT_TRUE(map.create_texture(2, 2));
  map.draw_checkerboard(1);
  EXPECT_EQ(texel(map, 0, 0), (Rgba{0, 0, 0, 255}));
  EXPECT_EQ(texel(map, 1, 1), (Rgba{0, 0, 0, 255}));
  EXPECT_EQ(texel(map, 0, 1), (Rgba{255, 255, 255, 255}));
  EXPECT_EQ(texel(map, 1, 0), (Rgba{255, 255, 255, 255}));

  ASSERT_TRUE(map.create_texture(7, 5));
  map.draw_checkerboard(3);
  // Squares of 3 do not divide 7 by 5, so the last ones are cut off. Texel (4, 5) gives 1 + 1,
  // even and black; (0, 4) gives 0 + 1, odd and white.
  for (int r = 0; r < 5; ++r)
    for (int c = 0; c < 7; ++c) EXPECT_EQ(texel(map, r, c).r, ((r / 3 + c / 3) % 2) * 255) << r << ',' << c;
  // Size 0 draws nothing.
  map.clear_texture();
  // The clear above matters: (0, 3) was white in the previous pattern and would otherwise still
  // be.
  map.draw_checkerboard(0);
  EXPECT_EQ(texel(map, 0, 3), (Rgba{0, 0, 0, 255}));
}

TEST(Texture, OrientationMarkersRowsAndColumns) {
  KorvuUVMap map;
  ASSERT_TRUE(map.create_texture(100, 100));
  map.draw_orientation_markers(vesk::RGBColor8bit(9, 8, 7, 6), true, false);
  std::set<Texel> marked;
  for (int r = 0; r < 100; ++r)
    for (int c = 0; c < 100; ++c) {
      const Rgba t = texel(map, r, c);
      // Red 9 occurs only in markers, as the new texture is black. The marker colour's alpha of 6
      // must not reach the texture.
      if (t.r == 9) {
        EXPECT_EQ(t, (Rgba{9, 8, 7, 255})) << "alpha stays";
        marked.insert({r, c});
      }
    }
  std::set<Texel> expected;
  // Marker rows are the multiples of 7 from 7 to 98. Arrows start every 17 columns: a shaft of 16
  // texels and a gap of 1.
  for (int d = 7; d < 100; d += 7)
    for (int s : {0, 17, 34, 51, 68, 85}) {
      for (int k = 0; k < 16; ++k)
        if (s + k < 100) expected.insert({d, s + k});
      // The head runs back from the tip, up and to the left: for the first arrow from (7, 15) to
      // (2, 10). The last arrow starts at 85, so its tip would fall on column 100 and is cut off.
      for (int k = 0; k < 6; ++k)
        if (s + 15 - k < 100) expected.insert({d - k, s + 15 - k});
    }
  EXPECT_EQ(marked, expected);
  EXPECT_EQ(marked.count({7, 99}), 1u);
  EXPECT_EQ(marked.count({98, 0}), 1u);

  // The first marker row is 7, so textures with at most 7 rows get no markers at all.
  for (int height : {1, 7}) {
    ASSERT_TRUE(map.create_texture(50, height));
    map.draw_orientation_markers(vesk::RGBColor8bit(9, 8, 7, 6), true, false);
    for (int r = 0; r < height; ++r)
      for (int c = 0; c < 50; ++c) ASSERT_EQ(texel(map, r, c).r, 0) << height;
  }
}

TEST(Texture, MarkersRespectPaintedTexels) {
  // One texel of each level on a marker row; which ones each flag pair paints.
  struct Case {
    bool all, unpainted_only;
    std::set<int> painted_levels;
  };
  // The first flag paints over all levels and the second only over level 0. With neither set,
  // levels 2 and 5 are spared and the rest are covered.
  const Case cases[] = {{true, false, {0, 1, 2, 3, 4, 5}}, {false, true, {0}}, {false, false, {0, 1, 3, 4}}};
  for (const Case& c : cases) {
    KorvuUVMap map;
    ASSERT_TRUE(map.create_texture(100, 100));
    // Columns 0 to 5 of row 7 lie on the first arrow's shaft, so the mask alone decides which of
    // them change.
    for (int level = 0; level <= 5; ++level) (*map.texture_mask)[7][level] = uint8_t(level);
    map.draw_orientation_markers(vesk::RGBColor8bit(50, 50, 50, 50), c.all, c.unpainted_only);
    for (int level = 0; level <= 5; ++level)
      EXPECT_EQ(texel(map, 7, level).r == 50, c.painted_levels.count(level) == 1) << level;
  }
}

TEST(Texture, BackgroundTakesTheMeanBoundaryColour) {
  KorvuUVMap map;
  ASSERT_TRUE(map.create_texture(4, 4));
  (*map.texture_mask)[1][1] = uv_map::kMaterialFace;
  map.texture->red()[1][1] = 77;
  map.texture->red()[2][2] = 77;  // unpainted: covered
  // No boundary texel has been counted yet, so there is no mean to divide out and the fill is
  // opaque black. It replaces the 77 at the unpainted texel and leaves the material texel alone.
  map.draw_background(false, false);
  EXPECT_EQ(texel(map, 2, 2), (Rgba{0, 0, 0, 255}));
  EXPECT_EQ(texel(map, 1, 1).r, 77);

  // Two boundary texels summing to 300, 30, 0 and 510 give a mean of 150, 15, 0 and 255.
  map.boundary_color_sum[0] = 300;
  map.boundary_color_sum[1] = 30;
  map.boundary_color_sum[2] = 0;
  map.boundary_color_sum[3] = 510;
  map.boundary_pixel_count = 2;
  map.draw_background(false, false);
  EXPECT_EQ(texel(map, 0, 0), (Rgba{150, 15, 0, 255}));
  EXPECT_EQ(texel(map, 1, 1).r, 77);
  // The background does not mark its texels as painted, so it can be drawn again and later
  // painting still covers it.
  EXPECT_EQ(mask(map, 0, 0), 0);
}

TEST(Texture, BackgroundMarkersInTheInverseColour) {
  KorvuUVMap map;
  ASSERT_TRUE(map.create_texture(40, 40));
  (*map.texture_mask)[7][1] = uv_map::kMaterialFace;
  (*map.texture_mask)[7][2] = uv_map::kTextureFace;
  // The mean is 10 in each colour, so markers take 255 - 10 = 245, while alpha stays 255.
  map.boundary_color_sum[0] = map.boundary_color_sum[1] = map.boundary_color_sum[2] = 10;
  map.boundary_color_sum[3] = 255;
  map.boundary_pixel_count = 1;
  map.draw_background(true, true);
  EXPECT_EQ(texel(map, 7, 0), (Rgba{245, 245, 245, 255}));
  EXPECT_EQ(texel(map, 7, 1).r, 245);  // over materials
  EXPECT_EQ(texel(map, 7, 2).r, 0);    // never over textured faces
  map.draw_background(false, true);
  // The first call left 245 here. Zeroing it reveals whether the next call paints the material
  // texel again now that its first flag is false.
  map.texture->red()[7][1] = 0;
  map.draw_background(false, true);
  EXPECT_EQ(texel(map, 7, 1).r, 0);  // unpainted texels only
}

// A level may cover itself and the levels below it, so repainting at the same level is allowed.
// The one exception is that level 2 also covers a texel holding 4, although level 3 does not.
TEST(PaintLevels, WriteTable) {
  // Rows: the level a texel holds; columns: the level of the operation.
  const bool allowed[6][6] = {
      {true, true, true, true, true, true},    {false, true, true, true, true, true},
      {false, false, true, true, true, true},  {false, false, false, true, true, true},
      {false, false, true, false, true, true}, {false, false, false, false, false, true},
  };
  for (int mask_level = 0; mask_level < 6; ++mask_level)
    for (int level = 0; level < 6; ++level)
      EXPECT_EQ(uv_map::level_allows(uint8_t(mask_level), uint8_t(level)), allowed[mask_level][level])
          << "mask " << mask_level << " operation " << level;
}

// Rows run down while v runs up: v = 4.5 / 8 lands 8 - 4.5 = 3.5 rows from the top, the centre of
// row 3. The ends in u are the centres of columns 0 and 7.
TEST(LineMap, DrawsOneTexelWideAtLevelFour) {
  KorvuUVMap map;
  ASSERT_TRUE(map.create_texture(8, 8));
  (*map.texture_mask)[3][6] = uv_map::kTextureFace;
  // Along the row whose centres have v = 3.5 / 8.
  map.draw_line_map(Vector2(0.5 / 8, 4.5 / 8), Vector2(7.5 / 8, 4.5 / 8));
  for (int c = 0; c < 8; ++c) {
    // This texel belongs to a textured face, which the line's level may not cover, so the line
    // leaves a gap there.
    if (c == 6) {
      EXPECT_EQ(texel(map, 3, c), (Rgba{0, 0, 0, 255}));
      continue;
    }
    EXPECT_EQ(texel(map, 3, c), (Rgba{255, 255, 255, 255})) << c;
    EXPECT_EQ(mask(map, 3, c), 4);
    // Untouched mask rows above and below show that the line is one texel wide.
    EXPECT_EQ(mask(map, 2, c), 0);
    EXPECT_EQ(mask(map, 4, c), 0);
  }
}

TEST(LineRaster, StepsAlongTheLongerAxisWithinTheImage) {
  struct Case {
    // Ends are given as x, y, that is column then row, while the visits are recorded as row then
    // column.
    float x0, y0, x1, y1;
    std::set<Texel> expected;  // (row, column) visits
  };
  // A line of zero length visits nothing, and one reaching past the image keeps only the part
  // inside: from (0, -3) to (3, 0) just the last point remains. Ends that are NaN or as large as
  // 1e30 draw nothing, although the latter line crosses the image; converting such values to int
  // would be undefined.
  const Case cases[] = {
      {0, 0, 0, 0, {}},
      {-10, 5, 10, 5, {{5, 0}, {5, 1}, {5, 2}, {5, 3}, {5, 4}, {5, 5}, {5, 6}, {5, 7}}},
      {1, 1, 4, 2.5f, {{1, 1}, {2, 2}, {2, 3}, {3, 4}}},  // k = 0.5: rows round half away from zero
      {2, 7, 2, 5, {{5, 2}, {6, 2}, {7, 2}}},
      {0, -3, 3, 0, {{0, 3}}},
      {NAN, 0, 3, 3, {}},
      {1e30f, 0, -1e30f, 3, {}},
  };
  for (const Case& c : cases) {
    std::set<Texel> visits;
    uv_map::draw_line_t(8, 8, {c.x0, c.y0}, {c.x1, c.y1}, [&](int row, int column) { visits.insert({row, column}); });
    EXPECT_EQ(visits, c.expected) << c.x0 << ',' << c.y0 << " -> " << c.x1 << ',' << c.y1;
  }
}

TEST(TriangleRaster, FillsTheLatticePointsInside) {
  std::srand(5);
  // Coordinates run from -5 to 35 on a raster of 32, so triangles also hang over the edges.
  auto draw = [] { return std::rand() / double(RAND_MAX) * 40.0 - 5.0; };
  for (int trial = 0; trial < 200; ++trial) {
    const Vector2 p[3] = {{draw(), draw()}, {draw(), draw()}, {draw(), draw()}};
    RecordingOp op;
    uv_map::TriUtil::fill_triangle(op, 32, 32, p);
    // Twice the signed area; its sign gives the winding, which is random here.
    const double area = (p[1].x - p[0].x) * (p[2].y - p[0].y) - (p[1].y - p[0].y) * (p[2].x - p[0].x);
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 32; ++x) {
        // Signed distances from the three edges, positive inside.
        double nearest = HUGE_VAL;
        for (int k = 0; k < 3; ++k) {
          const Vector2& a = p[k];
          const Vector2& b = p[(k + 1) % 3];
          // Dividing the cross product by the edge length gives the distance from the edge: for a
          // = (0, 0), b = (4, 0) and point (1, 2) it is 8 / 4 = 2. Flipping the sign for negative
          // area makes inside positive under both windings.
          const double cross = (b.x - a.x) * (y - a.y) - (b.y - a.y) * (x - a.x);
          nearest = std::fmin(nearest, (area > 0 ? cross : -cross) / vesk::norm(b - a));
        }
        const bool visited = op.points.count({y, x}) == 1;
        // Points within 1e-3 of an edge are not judged, because rounding may put them on either
        // side.
        if (nearest > 1e-3) {
          EXPECT_TRUE(visited) << "inside point " << x << ',' << y << " trial " << trial;
        }
        if (nearest < -1e-3) {
          EXPECT_FALSE(visited) << "outside point " << x << ',' << y << " trial " << trial;
        }
      }
    // The loop above looks only at points of the raster, so a visit outside it would go unnoticed
    // without this check.
    for (const Texel& t : op.points) {
      EXPECT_GE(t.first, 0);
      EXPECT_LT(t.first, 32);
      EXPECT_GE(t.second, 0);
      EXPECT_LT(t.second, 32);
    }
  }
}

TEST(TriangleRaster, FlatTriangles) {
  RecordingOp off_row, on_row, far_off;
  // All three vertices lie at y = 2.5, between two rows, so no lattice point is touched.
  const Vector2 off[3] = {{1, 2.5}, {6, 2.5}, {3, 2.5}};
  uv_map::TriUtil::fill_triangle(off_row, 10, 10, off);
  EXPECT_TRUE(off_row.points.empty());
  // Row 3 between the first and last vertex.
  const Vector2 on[3] = {{1.5, 3}, {8, 3}, {5.2, 3}};
  uv_map::TriUtil::fill_triangle(on_row, 10, 10, on);
  // The span ends at the last vertex's 5.2, not at the middle vertex's 8, so columns 2 to 5 are
  // filled.
  EXPECT_EQ(on_row.points, (std::set<Texel>{{3, 2}, {3, 3}, {3, 4}, {3, 5}}));
  const Vector2 far[3] = {{-1e300, 0}, {1e300, 1}, {NAN, 1e300}};
  uv_map::TriUtil::fill_triangle(far_off, 10, 10, far);
  // Huge and NaN vertices have no defined fill; the only demand is that no visit leaves the
  // raster.
  for (const Texel& t : far_off.points) EXPECT_TRUE(t.first >= 0 && t.first < 10 && t.second >= 0 && t.second < 10);
}

TEST(Sampling, WrapsAroundTheImage) {
  vesk::AlignedMultiPlaneRGBImage image;
  image.create(vesk::Size<unsigned short>(4, 2));
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 4; ++c) {
      // The value encodes its own place, column in the tens and row in the hundreds. Position
      // (1.25, 0.5) therefore gives 12.5 from the columns plus 50 from the rows, 62.5.
      image.red()[r][c] = uint8_t(10 * c + 100 * r);
      image.green()[r][c] = 1;
      image.blue()[r][c] = 2;
      image.alpha()[r][c] = 200;
    }
  struct Case {
    Vector2 position;
    double red;
  };
  const Case cases[] = {
      {{-0.5, 0}, 15},          // columns 3 and 0, equally
      {{1, 0}, 10},             // a sample centre
      {{1.25, 0.5}, 62.5},      // bilinear
      {{5, 1}, 110},            // wraps a whole turn
      {{-4 * 1e6 + 2, 2}, 20},  // far away, whole turns
      {{NAN, 0}, 0},
  };
  for (const Case& c : cases) {
    double rgb[3], alpha;
    // The call returns true even for a NaN position, where red comes out as 0, so its result does
    // not reveal a bad position.
    EXPECT_TRUE(uv_map::bilinear_interpolate_wrapped(image, c.position, rgb, alpha));
    EXPECT_NEAR(rgb[0], c.red, 1e-9) << c.position.x << ',' << c.position.y;
    if (std::isfinite(c.position.x)) {
      EXPECT_NEAR(rgb[1], 1, 1e-12);
      EXPECT_NEAR(alpha, 200, 1e-9);
    }
  }
}

TEST(TriangleCoordinates, BarycentricAndDegenerate) {
  struct Case {
    Vector2 p, a, b, c, expected;
  };
  // The result (x, y) satisfies p = a + x (b - a) + y (c - a) and may exceed 1: in the third case
  // p - a = (2, 4) gives 4 / 2 = 2 and 2 / 3. For collinear corners only the longer edge counts
  // and the other coordinate is 0; for coincident corners both are 0.
  const Case cases[] = {
      {{1, 1}, {0, 0}, {2, 0}, {0, 2}, {0.5, 0.5}},
      {{1, 0}, {0, 0}, {2, 0}, {1, 0}, {0.5, 0}},  // collinear: along the longer edge
      {{3, 5}, {1, 1}, {1, 3}, {4, 1}, {2, 2.0 / 3.0}},
      {{0, 3}, {0, 0}, {0, 1}, {0, 4}, {0, 0.75}},  // collinear, the second edge longer
      {{5, 5}, {1, 1}, {1, 1}, {1, 1}, {0, 0}},
  };
  for (const Case& c : cases) expect_near(get_tricoordinate(c.p, c.a, c.b, c.c), c.expected, 1e-12);
}

}  // namespace
