// The painter's machinery: transforms from texture to photograph
// coordinates, the paint-level rule, per-texel operators, the triangle scan
// converter, the line rasteriser, wrapped bilinear sampling and barycentric
// coordinates. Loops over texels are clipped to the texture, so a far-off or
// non-finite corner costs nothing and converts no out-of-range number.
#pragma once

#include <cmath>
#include <cstdint>

#include "vesk/geometry.h"
#include "vesk/image.h"

namespace uv_map {

using Vector2 = vesk::Coordinate2D<double>;
using Plane = vesk::AlignedImage<unsigned char>;
using RGBAImage = vesk::AlignedMultiPlaneRGBImage;

// Paint levels: which operation wrote a texel last.
enum PaintLevel : uint8_t {
  kUnpainted = 0,
  kMaterialBoundary = 1,
  kTextureBoundary = 2,
  kMaterialFace = 3,
  kLineMap = 4,
  kTextureFace = 5,
};

// An operation of level `level` may write a texel whose mask holds `mask`:
// anything at or below its own level, and textured boundaries may also
// cover the line map.
inline bool level_allows(uint8_t mask, uint8_t level) {
  return mask <= level || (mask == kLineMap && level == kTextureBoundary);
}

// The low byte of a value truncated toward zero; 0 for a value too large or
// not finite to truncate.
inline uint8_t low_byte(double value) {
  if (!(std::fabs(value) < 9.0e18)) return 0;
  return uint8_t(int64_t(value) & 0xFF);
}

// Texture (u, v) to photograph (s, t): a 3x3 matrix h0..h8, row-major; the
// division by w is skipped when w is exactly 0.
struct HomographyEx {
  double h[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  bool is_affine = true;

  Vector2 map(double u, double v) const {
    const double w = h[6] * u + h[7] * v + h[8];
    const double s = h[0] * u + h[1] * v + h[2], t = h[3] * u + h[4] * v + h[5];
    return w == 0.0 ? Vector2(s, t) : Vector2(s / w, t / w);
  }
};

// The same map, evaluated as a homography.
template <typename T>
struct Homography2DUV {
  T h[9];
  explicit Homography2DUV(const HomographyEx& e) {
    for (int i = 0; i < 9; ++i) h[i] = e.h[i];
  }
  vesk::Coordinate2D<T> map(T u, T v) const {
    const T w = h[6] * u + h[7] * v + h[8];
    const T s = h[0] * u + h[1] * v + h[2], t = h[3] * u + h[4] * v + h[5];
    if (w == T(0)) return vesk::Coordinate2D<T>(s, t);
    // One division per texel: the painter's inner loop is bound by them.
    const T inverse = T(1) / w;
    return vesk::Coordinate2D<T>(s * inverse, t * inverse);
  }
};

// The affine part only: (h0, h1; h3, h4) and (h2, h5).
template <typename T>
struct AffineTransform2D {
  T a00, a01, a10, a11, t0, t1;
  explicit AffineTransform2D(const HomographyEx& e)
      : a00(e.h[0]), a01(e.h[1]), a10(e.h[3]), a11(e.h[4]), t0(e.h[2]), t1(e.h[5]) {}
  vesk::Coordinate2D<T> map(T u, T v) const { return {a00 * u + a01 * v + t0, a10 * u + a11 * v + t1}; }
};

// Bilinear sample of every plane at column px, row py; positions off the
// image wrap around. An image without pixels or a position that is not
// finite gives zeros.
bool bilinear_interpolate_wrapped(const RGBAImage& image, const Vector2& position, double rgb[3], double& alpha);

// The sample itself, inline for the painter's loops: red, green, blue and
// alpha at finite (x, y) of an image of w x h pixels (both at least 1).
inline void sample_wrapped(const RGBAImage& image, int w, int h, double x, double y, double values[4]) {
  const double i = std::floor(x), j = std::floor(y);
  const double fx = x - i, fy = y - j;
  int i0, j0;
  if (i >= 0 && i < w && j >= 0 && j < h) {
    i0 = int(i);
    j0 = int(j);
  } else {
    // Whole turns in double precision, so that far positions wrap too.
    auto wrap = [](double k, int n) {
      double m = std::fmod(k, double(n));
      if (m < 0) m += n;
      const int index = int(m);
      return index >= n ? 0 : index;
    };
    i0 = wrap(i, w);
    j0 = wrap(j, h);
  }
  const int i1 = i0 + 1 < w ? i0 + 1 : 0, j1 = j0 + 1 < h ? j0 + 1 : 0;
  const double w00 = (1 - fx) * (1 - fy), w01 = (1 - fx) * fy, w10 = fx * (1 - fy), w11 = fx * fy;
  for (int k = 0; k < 4; ++k) {
    const unsigned char* row0 = image.planes[k][j0];
    const unsigned char* row1 = image.planes[k][j1];
    values[k] = w00 * row0[i0] + w01 * row1[i0] + w10 * row0[i1] + w11 * row1[i1];
  }
}

// Texels of the texture and its mask that the operators write.
struct TextureTarget {
  RGBAImage& texture;
  Plane& mask;
  int width() const { return texture.width(); }
  int height() const { return texture.height(); }
  bool inside(int row, int column) const { return row >= 0 && row < height() && column >= 0 && column < width(); }
  void write(int row, int column, uint8_t r, uint8_t g, uint8_t b, uint8_t a, uint8_t level) {
    texture.red()[row][column] = r;
    texture.green()[row][column] = g;
    texture.blue()[row][column] = b;
    texture.alpha()[row][column] = a;
    mask[row][column] = level;
  }
};

// Paints a texel from the photograph through a texture-to-image transform.
template <class Transform>
struct TextureDrawPixOp {
  TextureTarget target;
  const RGBAImage& image;
  Transform transform;
  uint8_t level;
  double weight;
  uint32_t pixel_count = 0;
  double color_sum[4] = {0, 0, 0, 0};
  double inverse_width = 1.0 / target.width(), inverse_height = 1.0 / target.height();

  // Raster point (x, y), y counted up from the bottom row.
  void process_pixel(int y, int x) {
    const int row = target.height() - 1 - y;
    if (!target.inside(row, x) || !level_allows(target.mask[row][x], level)) return;
    const auto st = transform.map((x + 0.5) * inverse_width, (y + 0.5) * inverse_height);
    const double image_w = image.width(), image_h = image.height();
    double rgb[3], alpha;
    bilinear_interpolate_wrapped(image, Vector2(image_w * st.x - 0.5, image_h - image_h * st.y - 1 + 0.5), rgb, alpha);
    alpha *= weight;
    ++pixel_count;
    color_sum[0] += rgb[0];
    color_sum[1] += rgb[1];
    color_sum[2] += rgb[2];
    color_sum[3] += alpha;
    target.write(row, x, low_byte(rgb[0]), low_byte(rgb[1]), low_byte(rgb[2]), low_byte(alpha), level);
  }

  // Raster points (x0 .. x1, y), left to right: each as process_pixel
  // paints it, through the fastest span form (see paint_span_forms).
  void process_span(int y, int x0, int x1);
};

// Ways of painting a span of texels from the photograph. Each paints, counts
// and sums exactly what process_pixel does for each raster point of the
// span, in order; the first form is process_pixel itself.
struct PaintSpanForms {
  const char* name;
  void (*homography)(TextureDrawPixOp<Homography2DUV<double>>& op, int y, int x0, int x1);
  void (*affine)(TextureDrawPixOp<AffineTransform2D<double>>& op, int y, int x0, int x1);
};

// The forms of this build that this processor runs, the per-texel reference
// first and the fastest last; `count` receives their number.
const PaintSpanForms* paint_span_forms(unsigned& count);

// Makes the painter use forms `index` of that list (the last one when it is
// past the end); for tests that compare whole textures.
void paint_select_span_forms(unsigned index);
const PaintSpanForms& paint_selected_span_forms();

template <>
inline void TextureDrawPixOp<Homography2DUV<double>>::process_span(int y, int x0, int x1) {
  paint_selected_span_forms().homography(*this, y, x0, x1);
}

template <>
inline void TextureDrawPixOp<AffineTransform2D<double>>::process_span(int y, int x0, int x1) {
  paint_selected_span_forms().affine(*this, y, x0, x1);
}

// Paints a texel with one colour.
struct MaterialDrawPixOp {
  TextureTarget target;
  vesk::RGBColor8bit color;
  uint8_t level;
  uint32_t pixel_count = 0;

  void process_pixel(int y, int x) {
    const int row = target.height() - 1 - y;
    if (!target.inside(row, x) || !level_allows(target.mask[row][x], level)) return;
    ++pixel_count;
    target.write(row, x, color.r, color.g, color.b, color.a, level);
  }
};

// Applies an operator to the 5 x 5 block of raster points around a line point.
template <class Op>
struct BlockLineOp {
  Op& op;
  void operator()(int y, int x) {
    for (int i = -2; i <= 2; ++i)
      for (int j = -2; j <= 2; ++j) op.process_pixel(y + i, x + j);
  }
};

// One texel per line point, addressed by texel row and column.
struct SetPixelPixOp {
  TextureTarget target;
  vesk::RGBColor8bit color;
  uint8_t level;
  void operator()(int row, int column) {
    if (!target.inside(row, column) || !level_allows(target.mask[row][column], level)) return;
    target.write(row, column, color.r, color.g, color.b, color.a, level);
  }
};

// Rasterises the single-precision line from p to q, one step per whole
// coordinate along its longer axis, within columns 0 .. width - 1 and rows
// 0 .. height - 1; visit(row, column) gets each rounded point.
template <class Visit>
void draw_line_t(int width, int height, vesk::Coordinate2D<float> p, vesk::Coordinate2D<float> q, Visit&& visit) {
  float dx = q.x - p.x, dy = q.y - p.y;
  const float length = std::sqrt(dx * dx + dy * dy);
  if (length == 0.0f || !std::isfinite(length)) return;
  dx /= length;
  dy /= length;
  // Half away from zero; only called for values within the texture's range.
  auto round = [](float v) { return v >= 0 ? int(v + 0.5f) : int(v - 0.5f); };
  auto in_range = [](float v, int limit) { return v > -0.5f && v < float(limit) - 0.5f; };
  const bool along_x = std::fabs(dx) >= std::fabs(dy);
  const float step = along_x ? dy / dx : dx / dy;
  auto major = [along_x](vesk::Coordinate2D<float> c) { return along_x ? c.x : c.y; };
  auto minor = [along_x](vesk::Coordinate2D<float> c) { return along_x ? c.y : c.x; };
  const vesk::Coordinate2D<float> start = major(q) <= major(p) ? q : p;
  const vesk::Coordinate2D<float> end = major(q) <= major(p) ? p : q;
  const int major_limit = along_x ? width : height, minor_limit = along_x ? height : width;
  const float first = std::fmax(major(start), 0.0f);
  const float last = std::fmin(major(end), float(major_limit - 1));
  float m = first;
  float n = minor(start) + (first - major(start)) * step;
  for (; m <= last; m += 1.0f, n += step) {
    if (!in_range(n, minor_limit)) continue;
    const int rm = round(m), rn = round(n);
    if (along_x)
      visit(rn, rm);
    else
      visit(rm, rn);
  }
}

namespace TriUtil {

// Raster points (x0 .. x1, y) through the operator: as one span when it
// paints spans, else point by point.
template <class Op>
auto visit_span(Op& op, int y, int x0, int x1, int) -> decltype(op.process_span(y, x0, x1)) {
  op.process_span(y, x0, x1);
}
template <class Op>
void visit_span(Op& op, int y, int x0, int x1, long) {
  for (int x = x0; x <= x1; ++x) op.process_pixel(y, x);
}

// The coefficients (s, t) with p ≈ a + s·(b − a) + t·(c − a); a degenerate
// triangle measures along its longer edge.
Vector2 get_tricoordinate(const Vector2& p, const Vector2& a, const Vector2& b, const Vector2& c);

// Scan conversion of a triangle in raster coordinates (y up), clipped to
// width x height raster points.
template <class Op>
struct TriangleRaster {
  Op& op;
  int width, height;

  // Processes x = ceil(x0) .. floor(x1) on the whole-numbered row y.
  void span(double y, double x0, double x1) {
    if (!(y >= 0 && y <= height - 1)) return;
    double lo = std::ceil(x0), hi = std::floor(x1);
    if (lo < 0) lo = 0;
    if (hi > width - 1) hi = width - 1;
    if (!(lo <= hi)) return;
    visit_span(op, int(y), int(lo), int(hi), 0);
  }

  // The part of the triangle between the long edge a -> b and the short
  // edge c -> d; slopes are single precision.
  void scan(const Vector2& a, const Vector2& b, const Vector2& c, const Vector2& d, bool upper) {
    if (a.y == b.y) {
      if (a.y == std::floor(a.y)) span(a.y, std::fmin(a.x, b.x), std::fmax(a.x, b.x));
      return;
    }
    if (c.y == d.y) {
      if (c.y == std::floor(c.y)) span(c.y, std::fmin(c.x, d.x), std::fmax(c.x, d.x));
      return;
    }
    double first = std::ceil(std::fmax(a.y, c.y)), last = std::floor(std::fmin(b.y, d.y));
    if (first < 0) first = 0;
    if (last > height - 1) last = height - 1;
    if (!(first <= last)) return;
    const float f = float(double(float(b.x - a.x)) / (b.y - a.y));
    const float g = float(double(float(d.x - c.x)) / (d.y - c.y));
    for (double y = first; y <= last; y += 1.0) {
      const double xl = (y - a.y) * f + a.x;
      const double xs = (y - c.y) * g + c.x;
      if ((upper && f > g) || (!upper && g > f))
        span(y, xs, xl);
      else
        span(y, xl, xs);
    }
  }
};

// Fills the triangle p0 p1 p2 (raster coordinates) through op.
template <class Op>
void fill_triangle(Op& op, int width, int height, const Vector2 p[3]) {
  int lo = 0, hi = 0;
  for (int i = 1; i < 3; ++i) {
    if (p[i].y < p[lo].y) lo = i;
    if (p[i].y > p[hi].y) hi = i;
  }
  int mid;
  if (lo == hi) {
    lo = 0;
    hi = 2;
    mid = 1;
  } else {
    mid = 3 - lo - hi;
  }
  TriangleRaster<Op> raster{op, width, height};
  raster.scan(p[lo], p[hi], p[lo], p[mid], true);
  raster.scan(p[lo], p[hi], p[mid], p[hi], false);
}

}  // namespace TriUtil

}  // namespace uv_map
