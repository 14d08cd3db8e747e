#include "matching/face_texture.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <fstream>
#include <iterator>
#include <string>

#include "matching/face_matching.h"
#include "matching_test_support.h"
#include "../../support/comma_locale.h"
#include "../../support/scratch_folder.h"

using vesk::Coordinate2D;
using namespace matching_test;

namespace {

// The valid pixels of the left grid as a picture, one text row per grid row.
std::string valid_map(const ImagePatch& patch) {
  std::string out;
  for (int y = 0; y < patch.pixels.height(); ++y) {
    for (int x = 0; x < patch.pixels.width(); ++x) out += patch.pixels[y][x].valid[0] ? '#' : '.';
    out += '\n';
  }
  return out;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

TEST(FaceTexture, GridHoldsExactlyTheIntegerPointsOfTheTriangle) {
  const vesk::RawImageBuffer photo = textured_photo(20, 20);
  ImagePatch patch;
  set_triangle(patch, 0, {0.5, 0.5}, {4.5, 0.5}, {0.5, 4.5});
  ASSERT_TRUE(fill_left_texture(photo, patch));
  EXPECT_EQ(patch.pixels.width(), 6);
  EXPECT_EQ(patch.pixels.height(), 6);
  // x >= 1, y >= 1, x + y <= 5, origin (0, 0).
  EXPECT_EQ(valid_map(patch),
            "......\n"
            ".####.\n"
            ".###..\n"
            ".##...\n"
            ".#....\n"
            "......\n");
  // Each record carries the pixel's colour and its triangle position.
  const ImagePatch::PixelInfo& p = patch.pixels[2][3];
  EXPECT_EQ(p.colour[0].x, photo[2][3].r);
  EXPECT_EQ(p.colour[0].z, photo[2][3].b);
  EXPECT_FLOAT_EQ(p.u, 2.5f / 4);
  EXPECT_FLOAT_EQ(p.v, 1.5f / 4);
  EXPECT_EQ(p.valid[1], 0);
}

TEST(FaceTexture, FlatTrianglesAndTheImageBorder) {
  const vesk::RawImageBuffer photo = textured_photo(20, 20);
  struct Case {
    Coordinate2D<double> a, b, c;
    const char* map;
  } cases[] = {
      // Three equal rows that are not whole: nothing.
      {{1, 2.5}, {6, 2.5}, {3, 2.5}, ".......\n.......\n"},
      // Whole rows: the span between vertex 0 and vertex 2 only.
      {{1, 2}, {6, 2}, {3, 2}, "###....\n.......\n"},
  };
  for (const Case& c : cases) {
    ImagePatch patch;
    set_triangle(patch, 0, c.a, c.b, c.c);
    ASSERT_TRUE(fill_left_texture(photo, patch));
    EXPECT_EQ(valid_map(patch), c.map) << c.a.y;
  }
  // A triangle running off the photo records only the pixels on it: the
  // integer points with x, y >= 0 and x + y <= 3.
  ImagePatch patch;
  set_triangle(patch, 0, {-3.0, -3.0}, {6.0, -3.0}, {-3.0, 6.0});
  ASSERT_TRUE(fill_left_texture(photo, patch));
  int recorded = 0;
  for (int y = 0; y < patch.pixels.height(); ++y)
    for (int x = 0; x < patch.pixels.width(); ++x) recorded += patch.pixels[y][x].valid[0];
  EXPECT_EQ(recorded, 10);
}

TEST(FaceTexture, UnusableCornersRefuseTheGrid) {
  const vesk::RawImageBuffer photo = textured_photo(8, 8);
  const double nan = std::nan("");
  const Coordinate2D<double> bad[][3] = {
      {{0, 0}, {70000, 0}, {0, 3}},  // wider than 16 bits
      {{0, 0}, {3, 0}, {0, 65540}},  // taller than 16 bits
      {{nan, 0}, {3, 0}, {0, 3}},
      {{0, 0}, {HUGE_VAL, 0}, {0, 3}},
      {{0, 0}, {3, 0}, {0, -1e300}},
  };
  for (const auto& t : bad) {
    ImagePatch patch;
    set_triangle(patch, 0, t[0], t[1], t[2]);
    EXPECT_FALSE(fill_left_texture(photo, patch));
  }
}

TEST(FaceTexture, AReusedPatchForgetsTheEarlierFace) {
  const vesk::RawImageBuffer photo = textured_photo(20, 20);
  ImagePatch patch;
  set_triangle(patch, 0, {0.5, 0.5}, {4.5, 0.5}, {0.5, 4.5});
  ASSERT_TRUE(fill_left_texture(photo, patch));
  // The mirrored triangle has the same box: only its own pixels stay valid.
  set_triangle(patch, 0, {4.5, 4.5}, {0.5, 4.5}, {4.5, 0.5});
  ASSERT_TRUE(fill_left_texture(photo, patch));
  EXPECT_EQ(valid_map(patch),
            "......\n"
            "....#.\n"
            "...##.\n"
            "..###.\n"
            ".####.\n"
            "......\n");
}

TEST(FaceTexture, TriangleCoordinates) {
  const Coordinate2D<double> A(1, 1), B(5, 2), C(2, 6);
  struct Case {
    Coordinate2D<double> p, a, b, c, uv;
  } cases[] = {
      {B, A, B, C, {1, 0}},
      {C, A, B, C, {0, 1}},
      {A, A, B, C, {0, 0}},
      {{3.5, 4}, A, B, C, {0.5, 0.5}},
      // Degenerate along e1: v = 0.
      {{3, 1}, {1, 1}, {5, 1}, {3, 1}, {0.5, 0}},
      // Degenerate with the longer edge e2.
      {{1, 3}, {1, 1}, {1, 2}, {1, 5}, {0, 0.5}},
      // All corners equal.
      {{4, 4}, {1, 1}, {1, 1}, {1, 1}, {0, 0}},
  };
  for (const Case& c : cases) {
    const Coordinate2D<double> uv = get_triangle_coordinate(c.p, c.a, c.b, c.c);
    EXPECT_NEAR(uv.x, c.uv.x, 1e-12);
    EXPECT_NEAR(uv.y, c.uv.y, 1e-12);
  }
}

TEST(FaceTexture, DumpsWriteBothTexturesOnlyUnderAPrefix) {
  ScratchFolder folder;
  ASSERT_FALSE(folder.path().empty());
  const vesk::RawImageBuffer photo = textured_photo(20, 20);
  ImagePatch patch;
  set_triangle(patch, 0, {0.5, 0.5}, {4.5, 0.5}, {0.5, 4.5});
  ASSERT_TRUE(fill_left_texture(photo, patch));
  set_triangle(patch, 1, {2.5, 2.5}, {6.5, 2.5}, {2.5, 6.5});

  // The default prefix is empty: no file, the number still advances.
  ASSERT_EQ(dump_path_prefix(), "");
  const uint32_t start = dump_counter();
  FaceMatching::dump_image_patch(patch, photo, 0.5, 12);
  EXPECT_EQ(dump_counter(), start + 1);
  EXPECT_TRUE(std::filesystem::is_empty(folder.path()));

  set_dump_path_prefix(folder / "i_");
  FaceMatching::dump_image_patch(patch, photo, 0.5, 12);
  const std::string name = folder / ("i_" + std::to_string(start + 1));
  const std::string left = read_file(name + "_left_0.5_12.ppm");
  const std::string right = read_file(name + "_right_0.5_12.ppm");
  const std::string header = "P6\n\n6 6\n255\n";
  ASSERT_EQ(left.size(), header.size() + 6 * 6 * 3);
  EXPECT_EQ(left.substr(0, header.size()), header);
  // Pixel (3, 2) is valid in both; pixel (0, 0) in neither.
  const std::size_t at = header.size() + (2 * 6 + 3) * 3;
  EXPECT_EQ((unsigned char)left[at], photo[2][3].r);
  EXPECT_EQ((unsigned char)right[at + 1], (unsigned char)std::trunc(patch.pixels[2][3].colour[1].y));
  EXPECT_EQ(left.substr(header.size(), 3), std::string(3, '\0'));

  // A host's decimal comma does not reach the names: 1500.25, never 1.500,25.
  {
    CommaGlobalLocale comma;
    FaceMatching::dump_image_patch(patch, photo, 0.5, 1500.25);
  }
  const std::string comma_name = folder / ("i_" + std::to_string(start + 2));
  EXPECT_TRUE(std::filesystem::exists(comma_name + "_left_0.5_1500.25.ppm"));
  EXPECT_TRUE(std::filesystem::exists(comma_name + "_right_0.5_1500.25.ppm"));

  // No right pixel: nothing is written, the number advances.
  set_triangle(patch, 1, {-1.0, 2.5}, {6.5, 2.5}, {2.5, 6.5});
  FaceMatching::dump_image_patch(patch, photo, 1, 2);
  EXPECT_EQ(dump_counter(), start + 4);
  EXPECT_FALSE(std::filesystem::exists(folder / ("i_" + std::to_string(start + 3) + "_left_1_2.ppm")));

  // An unwritable place is refused without a stray file.
  EXPECT_FALSE(write_dump_image(folder / "missing/x.ppm", photo));
  set_dump_path_prefix("");
}
