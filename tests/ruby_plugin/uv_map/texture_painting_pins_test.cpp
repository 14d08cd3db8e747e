// The texels of every painting operation pinned: faces through perspective
// and affine maps, single triangles, faces with holes, outlines, material
// faces and outlines, on photographs of awkward sizes (one texel, narrower
// than a vector) and through maps that reach far outside the photograph, so
// that sampling wraps, and maps that are not numbers. The hashes were taken
// from the plain per-texel painter, so every faster evaluation must give the
// same bytes and the same boundary statistics.
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "uv_map/korvu_uv_map.h"
#include "uv_map_test_support.h"

namespace {

using namespace uv_map_test;
using Corner = KorvuUVMap::DrawTextureCoord;
using Face = KorvuUVMap::Face;

void load_noise_photo(KorvuUVMap& map, int w, int h, std::uint32_t seed) {
  map.draw_texture_image->create(vesk::Size<unsigned short>(w, h));
  for (auto& plane : map.draw_texture_image->planes)
    for (int r = 0; r < h; ++r)
      for (int c = 0; c < w; ++c) {
        seed = seed * 1664525u + 1013904223u;
        plane[r][c] = uint8_t(seed >> 24);
      }
}

struct Hasher {
  std::uint64_t h = 1469598103934665603ull;
  void mix(std::uint64_t value) {
    for (int k = 0; k < 8; ++k) {
      h ^= (value >> (8 * k)) & 0xFF;
      h *= 1099511628211ull;
    }
  }
  void mix(double value) {
    std::uint64_t bits;
    std::memcpy(&bits, &value, 8);
    mix(bits);
  }
};

// Texture planes, mask and the boundary statistics.
std::uint64_t texture_hash(const KorvuUVMap& map) {
  Hasher hasher;
  const auto& texture = *map.texture;
  for (int p = 0; p < 4; ++p)
    for (int r = 0; r < texture.height(); ++r)
      for (int c = 0; c < texture.width(); ++c) hasher.mix(std::uint64_t(texture.planes[p][r][c]));
  for (int r = 0; r < texture.height(); ++r)
    for (int c = 0; c < texture.width(); ++c) hasher.mix(std::uint64_t((*map.texture_mask)[r][c]));
  for (double sum : map.boundary_color_sum) hasher.mix(sum);
  hasher.mix(std::uint64_t(map.boundary_pixel_count));
  return hasher.h;
}

Corner corner(const Vector2& texture, const Vector2& image) {
  Corner c;
  c.position = Vector3(texture.x, texture.y, 0);
  c.texture_coord = texture;
  c.has_texture_coord = true;
  c.image_coord = image;
  return c;
}

std::vector<Corner> loop_of(const std::vector<Vector2>& uv, const std::vector<Vector2>& st) {
  std::vector<Corner> loop;
  for (size_t k = 0; k < uv.size(); ++k) loop.push_back(corner(uv[k], st[k]));
  return loop;
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Faces in texture space (some reaching past the texture's edges) with
// their places in the photograph.
std::vector<Face> pinned_faces() {
  const std::vector<Vector2> square = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  std::vector<Face> faces;
  // Perspective, inside the photograph.
  faces.push_back({loop_of(square, {{0.1, 0.15}, {0.9, 0.1}, {0.75, 0.9}, {0.2, 0.85}})});
  // Perspective, wrapping around every side.
  faces.push_back({loop_of({{-0.1, 0.05}, {1.1, -0.05}, {0.95, 1.2}, {0.02, 0.9}},
                           {{-0.7, -0.4}, {1.6, -0.2}, {1.3, 1.8}, {-0.5, 1.2}})});
  // Single triangles: one whose centre allows a perspective map, one
  // degenerate in the photograph.
  faces.push_back({loop_of({{0.1, 0.1}, {0.9, 0.2}, {0.4, 0.95}}, {{0.2, 0.3}, {0.8, 0.25}, {0.5, 0.9}})});
  faces.push_back({loop_of({{0.05, 0.6}, {0.7, 0.05}, {0.95, 0.9}}, {{0.3, 0.3}, {0.6, 0.6}, {0.9, 0.9}})});
  // A face with a hole, its photograph a rotated, scaled copy.
  faces.push_back({loop_of({{0.2, 0.2}, {0.8, 0.25}, {0.85, 0.8}, {0.15, 0.75}},
                           {{0.3, 0.1}, {0.95, 0.4}, {0.6, 1.05}, {-0.05, 0.7}}),
                   loop_of({{0.4, 0.4}, {0.6, 0.4}, {0.6, 0.6}, {0.4, 0.6}},
                           {{0.4, 0.35}, {0.6, 0.45}, {0.5, 0.65}, {0.3, 0.55}})});
  // Far from the photograph: whole turns in double precision.
  faces.push_back({loop_of(square, {{1e7 + 0.1, -3e6}, {1e7 + 0.9, -3e6 + 0.1}, {1e7 + 0.8, -3e6 + 0.9},
                                    {1e7 + 0.2, -3e6 + 0.8}})});
  // A map that is not a number.
  faces.push_back({loop_of({{0.3, 0.3}, {0.7, 0.3}, {0.5, 0.7}}, {{kNaN, 0.2}, {0.5, 0.5}, {0.6, 0.1}})});
  return faces;
}

struct PhotoCase {
  int w, h;
  std::uint32_t seed;
};

}  // namespace

TEST(PaintingPins, FacesOutlinesAndMaterials) {
  const PhotoCase photos[] = {{61, 47, 1}, {1, 1, 2}, {2, 3, 3}, {17, 5, 4}};
  const int sides[][2] = {{64, 48}, {33, 17}};
  Hasher all;
  for (const PhotoCase& photo : photos)
    for (const auto& side : sides)
      for (const bool affine : {false, true}) {
        KorvuUVMap map;
        ASSERT_TRUE(map.create_texture(side[0], side[1]));
        load_noise_photo(map, photo.w, photo.h, photo.seed);
        std::vector<Face> faces = pinned_faces();
        for (size_t i = 0; i < faces.size(); ++i) {
          Face& face = faces[i];
          Corner centre = corner(Vector2(0.5, 0.5), Vector2(0.5, 0.5));
          if (affine) {
            KorvuUVMap::HomographyEx transform;
            KorvuUVMap::build_transform_ex_linear(face, transform);
            map.draw_texture_line(face[0][0].texture_coord, face[0][1].texture_coord, 0.75, transform);
            map.draw_material_face(face, vesk::RGBColor8bit(10 * i, 200, 30, 250));
            map.draw_material_boundary(face, vesk::RGBColor8bit(1, 2, 3, 4));
          }
          map.draw_texture_face(face, centre, i % 2 ? 0.5 : 1.0);
          map.draw_texture_boundary(face, centre, 0.8);
          all.mix(texture_hash(map));
        }
        all.mix(texture_hash(map));
      }
  EXPECT_EQ(all.h, 0x3f7d7fcf7ecb43e5ull);
}

// The benchmark's face at a small size, painted twice (the second pass
// repaints every texel of the first).
TEST(PaintingPins, RepaintedTrapezoid) {
  KorvuUVMap map;
  ASSERT_TRUE(map.create_texture(200, 150));
  load_noise_photo(map, 400, 300, 9);
  Face face = pinned_faces()[0];
  Corner centre;
  ASSERT_TRUE(map.draw_texture_face(face, centre, 1.0));
  const std::uint64_t once = texture_hash(map);
  ASSERT_TRUE(map.draw_texture_face(face, centre, 1.0));
  EXPECT_EQ(texture_hash(map), once);
  EXPECT_EQ(once, 0x12773ca4f72c2226ull);
}
