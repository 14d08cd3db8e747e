// The texture: creation, clearing and the whole-texture fills.
#include <algorithm>
#include <cstring>

#include "uv_map/korvu_uv_map.h"
#include "uv_map/texture_raster.h"

namespace uv_map {

// Manages the texture and its per-texel mask as a pair: allocating and clearing them, filling what
// no face covered, and drawing test patterns and line-map lines. The background and marker passes
// read the mask to decide which texels they may overwrite. draw_background averages the boundary
// sums that clear_texture zeroes and outline drawing adds to, so it belongs after the outlines.
// Row loops that take keep_going poll it once per row and stop when it returns false. The sampling
// helper yields zeros for an empty image or a non-finite position.
bool bilinear_interpolate_wrapped(const RGBAImage& image, const Vector2& position, double rgb[3], double& alpha) {
  rgb[0] = rgb[1] = rgb[2] = alpha = 0.0;
  const int w = image.width(), h = image.height();
  if (!image.has_block() || w == 0 || h == 0 || !std::isfinite(position.x) || !std::isfinite(position.y)) return true;
  double values[4];
  sample_wrapped(image, w, h, position.x, position.y, values);
  rgb[0] = values[0];
  rgb[1] = values[1];
  rgb[2] = values[2];
  alpha = values[3];
  return true;
}

namespace TriUtil {

// Solves p - a = s * (b - a) + t * (c - a) by cross products. With a = (0,0), b = (4,0), c = (0,2)
// and p = (1,1), d is 8, t is 4 / 8 = 0.5 and s is 1 / 4 = 0.25.
Vector2 get_tricoordinate(const Vector2& p, const Vector2& a, const Vector2& b, const Vector2& c) {
  const Vector2 e = b - a, f = c - a, q = p - a;
  const double d = e.x * f.y - e.y * f.x;
  if (std::fabs(d) > 1e-4) {
    const double t = (e.x * q.y - e.y * q.x) / d;
    // Divides by e.x unless it is nearly zero, as on a vertical edge, where the y equation gives s
    // instead.
    const double s = std::fabs(e.x) > 1e-4 ? (q.x - f.x * t) / e.x : (q.y - f.y * t) / e.y;
    return Vector2(s, t);
  }
  // A degenerate triangle: measure along its longer edge.
  auto along = [&q](const Vector2& edge) {
    if (std::fabs(edge.x) > 1e-4) return q.x / edge.x;
    if (std::fabs(edge.y) > 1e-4) return q.y / edge.y;
    return 0.0;
  };
  if (vesk::norm(e) >= vesk::norm(f)) return Vector2(along(e), 0.0);
  return Vector2(0.0, along(f));
}

}  // namespace TriUtil

}  // namespace uv_map

const uint32_t KorvuUVMap::max_texture_side;

bool KorvuUVMap::create_texture(uint32_t width, uint32_t height, const RowCheck& keep_going) {
  // Checked before the casts below, which would silently cut a larger side down to 16 bits.
  if (width == 0 || height == 0 || width > max_texture_side || height > max_texture_side) return false;
  const vesk::Size<unsigned short> size((unsigned short)width, (unsigned short)height);
  texture->create(size);
  // Saved textures carry the alpha plane.
  texture->has_alpha = true;
  if (!texture->red().has_block()) return false;
  texture_mask->create(size);
  // A texture missing any plane is no texture: later drawing would reach
  // pixels that are not there.
  if (!texture->has_block() || !texture_mask->has_block()) {
    release_texture();
    return false;
  }
  // A texture stopped part way through its clearing holds pixels of an
  // older one: none is better.
  if (!clear_texture(keep_going)) {
    release_texture();
    return false;
  }
  return true;
}

void KorvuUVMap::release_texture() {
  texture = vesk::ObjectPointer<vesk::AlignedMultiPlaneRGBImage>();
  texture_mask = vesk::ObjectPointer<vesk::AlignedImage<unsigned char>>();
}

// The sums are reset even when there is no texture, which counts as success. False means
// keep_going stopped the loop, with the remaining rows still holding their old pixels.
bool KorvuUVMap::clear_texture(const RowCheck& keep_going) {
  for (double& sum : boundary_color_sum) sum = 0.0;
  boundary_pixel_count = 0;
  if (!has_texture()) return true;
  const int w = texture->width(), h = texture->height();
  for (int y = 0; y < h; ++y) {
    if (keep_going && !keep_going()) return false;
    for (auto& plane : texture->planes) std::memset(plane.row(y), 0, plane.get_stride());
    // Has to follow the loop over the planes, which zeroes alpha along with the colours.
    std::memset(texture->alpha().row(y), 255, size_t(w));
    std::memset(texture_mask->row(y), 0, texture_mask->get_stride());
  }
  return true;
}

// The equal sizes matter because drawing code indexes the mask with bounds taken from the texture.
bool KorvuUVMap::has_texture() const {
  return !texture.null() && !texture_mask.null() && texture->has_block() && texture_mask->has_block() &&
         texture_mask->get_size() == texture->get_size();
}

bool KorvuUVMap::has_draw_texture_image() const {
  return !draw_texture_image.null() && draw_texture_image->has_block() && draw_texture_image->width() > 0 &&
         draw_texture_image->height() > 0;
}

// Scales texture coordinates to texels without turning v over: (0.5, 0.25) in a 200 by 100 texture
// gives (100, 25). The caller must have checked has_texture.
std::array<KorvuUVMap::Vector2, 3> KorvuUVMap::raster_triangle(const DrawTextureCoord& a, const DrawTextureCoord& b,
                                                               const DrawTextureCoord& c) const {
  const double w = texture->width(), h = texture->height();
  return {Vector2(w * a.texture_coord.x, h * a.texture_coord.y), Vector2(w * b.texture_coord.x, h * b.texture_coord.y),
          Vector2(w * c.texture_coord.x, h * c.texture_coord.y)};
}

// Leaves the mask alone, so a later draw_background still replaces texels marked unpainted. A zero
// size would divide by zero below.
void KorvuUVMap::draw_checkerboard(uint32_t size, const RowCheck& keep_going) {
  if (size == 0 || !has_texture()) return;
  const uint32_t w = texture->width(), h = texture->height();
  for (uint32_t r = 0; r < h; ++r) {
    if (keep_going && !keep_going()) return;
    for (uint32_t c = 0; c < w; ++c) {
      // Whole-number cell indices: with size 8, row 3 and column 10 give 0 + 1, which is odd,
      // hence 255.
      const unsigned char value = (r / size + c / size) % 2 ? 255 : 0;
      texture->red()[r][c] = texture->green()[r][c] = texture->blue()[r][c] = value;
      texture->alpha()[r][c] = 255;
    }
  }
}

void KorvuUVMap::draw_orientation_markers(const vesk::RGBColor8bit& color, bool all_texels, bool unpainted_only) {
  if (!has_texture()) return;
  const int w = texture->width(), h = texture->height();
  // The minimums keep markers apart on small textures: a height of 100 gives 6, raised to 7, while
  // 256 gives 13.
  const int row_step = std::max(h / 20 + 1, 7), column_step = std::max(w / 10 + 1, 17);
  if (row_step >= h) return;
  auto paint = [&](int r, int c) {
    if (r < 0 || r >= h || c < 0 || c >= w) return;
    const unsigned char m = (*texture_mask)[r][c];
    // With both flags false, everything except face and boundary texels may be covered, line-map
    // texels included.
    const bool allowed = all_texels || (unpainted_only && m == uv_map::kUnpainted) ||
                         (!all_texels && !unpainted_only && m != uv_map::kTextureBoundary && m != uv_map::kTextureFace);
    if (!allowed) return;
    texture->red()[r][c] = color.r;
    texture->green()[r][c] = color.g;
    texture->blue()[r][c] = color.b;
  };
  for (int d = row_step; d < h; d += row_step)
    for (int s = 0; s < w; s += column_step) {
      // A 16-texel shaft along the row, then a 6-texel barb running back from its tip towards
      // lower rows. paint clips whatever passes the right edge.
      for (int k = 0; k < 16; ++k) paint(d, s + k);
      for (int k = 0; k < 6; ++k) paint(d - k, s + 15 - k);
    }
}

void KorvuUVMap::draw_background(bool markers_over_materials, bool draw_markers, const RowCheck& keep_going) {
  if (!has_texture()) return;
  vesk::RGBColor8bit color(0, 0, 0, 255);
  // With no boundary texels counted the fill stays opaque black, which also avoids dividing by
  // zero.
  if (boundary_pixel_count > 0) {
    const double n = boundary_pixel_count;
    color = vesk::RGBColor8bit(uv_map::low_byte(boundary_color_sum[0] / n), uv_map::low_byte(boundary_color_sum[1] / n),
                               uv_map::low_byte(boundary_color_sum[2] / n), uv_map::low_byte(boundary_color_sum[3] / n));
  }
  const int w = texture->width(), h = texture->height();
  for (int r = 0; r < h; ++r) {
    if (keep_going && !keep_going()) return;
    for (int c = 0; c < w; ++c) {
      // The mask is not updated after filling, so the marker pass below can still tell background
      // texels from painted ones.
      if ((*texture_mask)[r][c] != uv_map::kUnpainted) continue;
      texture->red()[r][c] = color.r;
      texture->green()[r][c] = color.g;
      texture->blue()[r][c] = color.b;
      texture->alpha()[r][c] = color.a;
    }
  }
  if (draw_markers)
    draw_orientation_markers(vesk::RGBColor8bit(255 - color.r, 255 - color.g, 255 - color.b, 255), false,
                             !markers_over_materials);
}

void KorvuUVMap::draw_line_map(const Vector2& from, const Vector2& to) {
  if (!has_texture()) return;
  const double w = texture->width(), h = texture->height();
  uv_map::SetPixelPixOp op{{*texture, *texture_mask}, vesk::RGBColor8bit(255, 255, 255, 255), uv_map::kLineMap};
  // Subtracting 0.5 puts texel centres on whole numbers, and v is turned over so that it grows
  // towards row 0: at height 100, v = 0.25 becomes 74.5.
  uv_map::draw_line_t(texture->width(), texture->height(),
                      vesk::Coordinate2D<float>(float(w * from.x - 0.5), float(h - h * from.y - 0.5)),
                      vesk::Coordinate2D<float>(float(w * to.x - 0.5), float(h - h * to.y - 0.5)), op);
}
