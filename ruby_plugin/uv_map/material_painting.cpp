// Painting faces in one material colour: interiors at level 3, outlines at
// level 1 feeding the boundary statistics of the background fill.
#include "uv_map/korvu_uv_map.h"
#include "uv_map/texture_raster.h"

// A single loop of three points is filled directly; anything else goes through triangulate_face
// first, and each resulting triangle is filled on its own. False means there is no texture or the
// triangulation failed, and no triangle has been filled then.
bool KorvuUVMap::draw_material_face(const Face& face, const vesk::RGBColor8bit& color) {
  if (!has_texture()) return false;
  auto fill = [&](const Vector2 raster[3]) {
    uv_map::MaterialDrawPixOp op{{*texture, *texture_mask}, color, uv_map::kMaterialFace};
    uv_map::TriUtil::fill_triangle(op, texture->width(), texture->height(), raster);
  };
  if (face.size() == 1 && face[0].size() == 3) {
    fill(raster_triangle(face[0][0], face[0][1], face[0][2]).data());
    return true;
  }
  ConstrainedDelaunay triangulator;
  if (!triangulate_face(face, triangulator)) return false;
  for (const auto& t : triangulator.triangles) {
    const Vector2 raster[3] = {{t.corners[0]->x, t.corners[0]->y}, {t.corners[1]->x, t.corners[1]->y},
                               {t.corners[2]->x, t.corners[2]->y}};
    fill(raster);
  }
  return true;
}

// Only the first loop's length is tested. The modulo closes each loop: with four points, k = 3
// joins the last point to the first.
bool KorvuUVMap::draw_material_boundary(const Face& face, const vesk::RGBColor8bit& color) {
  if (!has_texture() || face.empty() || face[0].size() < 3) return false;
  for (const auto& loop : face)
    for (size_t k = 0; k < loop.size(); ++k)
      draw_material_line(loop[k].texture_coord, loop[(k + 1) % loop.size()].texture_coord, color);
  return true;
}

// Texture coordinates are scaled to texels before rasterizing: x = 0.25 on a texture 512 wide
// becomes 128.
void KorvuUVMap::draw_material_line(const Vector2& from, const Vector2& to, const vesk::RGBColor8bit& color) {
  if (!has_texture()) return;
  uv_map::MaterialDrawPixOp op{{*texture, *texture_mask}, color, uv_map::kMaterialBoundary};
  uv_map::BlockLineOp<uv_map::MaterialDrawPixOp> block{op};
  const double w = texture->width(), h = texture->height();
  uv_map::draw_line_t(texture->width(), texture->height(),
                      vesk::Coordinate2D<float>(float(w * from.x), float(h * from.y)),
                      vesk::Coordinate2D<float>(float(w * to.x), float(h * to.y)),
                      [&block](int y, int x) { block(y, x); });
  // Texels written by overlapping blocks count each time.
  const double count = op.pixel_count;
  // The colour is weighted by the texels written, so the sums divided by boundary_pixel_count give
  // a mean colour: red 200 over 10 texels adds 2000 here and 10 to the count.
  boundary_color_sum[0] += color.r * count;
  boundary_color_sum[1] += color.g * count;
  boundary_color_sum[2] += color.b * count;
  boundary_color_sum[3] += color.a * count;
  boundary_pixel_count += op.pixel_count;
}
