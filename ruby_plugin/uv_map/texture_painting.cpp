// Painting faces from the photograph: the transform from texture to image
// coordinates (a homography when a fourth correspondence allows one, an
// affine map otherwise), the face's triangulation in texel space and the
// fill of its triangles and outline.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <list>

#include "vesk/cell_chunks.h"

#include "uv_map/korvu_uv_map.h"
#include "uv_map/small_linear_solve.h"
#include "uv_map/texture_raster.h"

namespace {

using Corner = KorvuUVMap::DrawTextureCoord;
using Face = KorvuUVMap::Face;
using HomographyEx = uv_map::HomographyEx;
using Vector2 = KorvuUVMap::Vector2;
using Vector3 = KorvuUVMap::Vector3;

HomographyEx affine_from(const double h[6]) {
  HomographyEx t;
  for (int i = 0; i < 6; ++i) t.h[i] = h[i];
  t.h[6] = t.h[7] = 0.0;
  t.h[8] = 1.0;
  t.is_affine = true;
  return t;
}

// h from the normal equations of the homography rows of every corner given;
// false when the null space is not one direction.
template <class Corners>
bool solve_homography(const Corners& corners, HomographyEx& transform) {
  vesk::FixedMatrix<double, 9, 9> normal;
  for (const Corner* c : corners) KorvuUVMap::add_homography_equations(normal, c->image_coord, c->texture_coord);
  for (int i = 0; i < 9; ++i)
    for (int k = 0; k < i; ++k) normal(i, k) = normal(k, i);
  vesk::FixedMatrix<double, 9, 9> u, s, v;
  if (!vesk::svd(normal, u, s, v)) return false;
  if (!(s(6, 6) >= 1e-5)) return false;
  for (int i = 0; i < 9; ++i) transform.h[i] = u(i, 8);
  transform.is_affine = false;
  return true;
}

std::vector<const Corner*> all_corners(const Face& face) {
  std::vector<const Corner*> corners;
  for (const auto& loop : face)
    for (const Corner& c : loop) corners.push_back(&c);
  return corners;
}

bool is_single_triangle(const Face& face) { return face.size() == 1 && face[0].size() == 3; }

bool has_three_corners(const Face& face) { return !face.empty() && face[0].size() >= 3; }

double distance(const Vector2& a, const Vector2& b) { return vesk::norm(b - a); }

Vector2 unit(const Vector2& v) {
  const double length = vesk::norm(v);
  return length > 0 ? Vector2(v.x / length, v.y / length) : v;
}

}  // namespace

bool KorvuUVMap::build_transform_linear(const DrawTextureCoord& c1, const DrawTextureCoord& c2,
                                        const DrawTextureCoord& c3, HomographyEx& transform) {
  double a[36] = {}, b[6], h[6];
  const DrawTextureCoord* corners[3] = {&c1, &c2, &c3};
  for (int k = 0; k < 3; ++k) {
    const Vector2& uv = corners[k]->texture_coord;
    double* s_row = a + (2 * k) * 6;
    double* t_row = a + (2 * k + 1) * 6;
    s_row[0] = t_row[3] = uv.x;
    s_row[1] = t_row[4] = uv.y;
    s_row[2] = t_row[5] = 1.0;
    b[2 * k] = corners[k]->image_coord.x;
    b[2 * k + 1] = corners[k]->image_coord.y;
  }
  uv_map::solve_gaussian(a, b, 6, h);
  transform = affine_from(h);
  return true;
}

bool KorvuUVMap::build_transform_homogeneous(const DrawTextureCoord& c1, const DrawTextureCoord& c2,
                                             const DrawTextureCoord& c3, DrawTextureCoord c4,
                                             HomographyEx& transform) {
  const DrawTextureCoord* corners[4] = {&c1, &c2, &c3, &c4};
  return solve_homography(corners, transform);
}

bool KorvuUVMap::build_transform(const DrawTextureCoord& c1, const DrawTextureCoord& c2, const DrawTextureCoord& c3,
                                 const DrawTextureCoord& c4, bool affine_only, HomographyEx& transform) {
  if (!affine_only && build_transform_homogeneous(c1, c2, c3, c4, transform)) return true;
  return build_transform_linear(c1, c2, c3, transform);
}

bool KorvuUVMap::build_transform_ex_linear(const Face& face, HomographyEx& transform) {
  // Unknowns in the order h0, h1, h3, h4, h2, h5.
  double a[36] = {}, b[6] = {}, x[6];
  for (const DrawTextureCoord* c : all_corners(face)) {
    const double u = c->texture_coord.x, v = c->texture_coord.y;
    const double rows[2][6] = {{u, v, 0, 0, 1, 0}, {0, 0, u, v, 0, 1}};
    const double targets[2] = {c->image_coord.x, c->image_coord.y};
    for (int r = 0; r < 2; ++r)
      for (int i = 0; i < 6; ++i) {
        b[i] += rows[r][i] * targets[r];
        for (int k = 0; k < 6; ++k) a[i * 6 + k] += rows[r][i] * rows[r][k];
      }
  }
  uv_map::solve_gaussian(a, b, 6, x);
  const double h[6] = {x[0], x[1], x[4], x[2], x[3], x[5]};
  transform = affine_from(h);
  return true;
}

bool KorvuUVMap::build_transform_ex_homogeneous(const Face& face, HomographyEx& transform) {
  if (!has_three_corners(face) || is_single_triangle(face)) return false;
  return solve_homography(all_corners(face), transform);
}

bool KorvuUVMap::build_transform_ex(const Face& face, bool affine_only, HomographyEx& transform) {
  if (!affine_only && build_transform_ex_homogeneous(face, transform)) return true;
  return build_transform_ex_linear(face, transform);
}

bool KorvuUVMap::select_4th_point(const Face& face, const DrawTextureCoord& c1, const DrawTextureCoord& c2,
                                  const DrawTextureCoord& c3, bool try_given, DrawTextureCoord& fourth) {
  const Vector2 c[3] = {c1.texture_coord, c2.texture_coord, c3.texture_coord};
  const Vector2 e[3] = {unit(c[1] - c[0]), unit(c[2] - c[1]), unit(c[0] - c[2])};
  // Off all three edge lines and apart from every corner.
  auto qualifies = [&](const Vector2& q) {
    for (int k = 0; k < 3; ++k) {
      const double d = distance(c[k], q);
      if (!(d > 1e-5)) return false;
      const Vector2 w((q.x - c[k].x) / d, (q.y - c[k].y) / d);
      if (!(std::fabs(std::fabs(w.x * e[k].x + w.y * e[k].y) - 1.0) >= 1e-5)) return false;
    }
    return true;
  };
  if (try_given && qualifies(fourth.texture_coord)) return true;
  for (const auto& loop : face)
    for (const DrawTextureCoord& corner : loop)
      if (qualifies(corner.texture_coord)) {
        fourth = corner;
        return true;
      }
  return false;
}

void KorvuUVMap::get_center_coordinate_target(const DrawTextureCoord& c1, const DrawTextureCoord& c2,
                                              const DrawTextureCoord& c3, DrawTextureCoord& target) {
  const Vector3 x = uv_map::normalized(c2.position - c1.position);
  const Vector3 n = vesk::cross(x, c3.position - c1.position);
  const Vector3 y = uv_map::normalized(vesk::cross(n, x));
  auto flat = [&](const Vector3& p) { return Vector2(p * x, p * y); };
  const Vector2 ab = uv_map::TriUtil::get_tricoordinate(flat(target.position), flat(c1.position),
                                                         flat(c2.position), flat(c3.position));
  const Vector2 d2 = c2.texture_coord - c1.texture_coord, d3 = c3.texture_coord - c1.texture_coord;
  target.texture_coord = Vector2(c1.texture_coord.x + ab.x * d2.x + ab.y * d3.x,
                                 c1.texture_coord.y + ab.x * d2.y + ab.y * d3.y);
}

bool KorvuUVMap::triangulate_face(const Face& face, ConstrainedDelaunay& triangulator) const {
  if (face.empty() || !has_texture()) return false;
  const double w = texture->width(), h = texture->height();
  auto polygon_of = [&](const std::vector<DrawTextureCoord>& loop) {
    ConstrainedDelaunay::Polygon polygon;
    for (const DrawTextureCoord& c : loop)
      polygon.push_back(ConstrainedDelaunay::vertex(w * c.texture_coord.x, h * c.texture_coord.y,
                                                    const_cast<DrawTextureCoord*>(&c)));
    return polygon;
  };
  const ConstrainedDelaunay::Polygon boundary = polygon_of(face[0]);
  std::list<ConstrainedDelaunay::Polygon> holes;
  for (size_t i = 1; i < face.size(); ++i) holes.push_back(polygon_of(face[i]));
  return triangulator.tessellate(boundary, holes, {}, {}, 100, true, 1.0) != 0.0;
}

namespace {

// Fills one triangle, given in raster coordinates, through the face's transform.
template <class Transform>
void fill_with(KorvuUVMap& map, const HomographyEx& transform, const Vector2 raster[3], double weight) {
  uv_map::TextureDrawPixOp<Transform> op{{*map.texture, *map.texture_mask}, *map.draw_texture_image,
                                         Transform(transform), uv_map::kTextureFace, weight};
  uv_map::TriUtil::fill_triangle(op, map.texture->width(), map.texture->height(), raster);
}

void fill_textured(KorvuUVMap& map, const HomographyEx& transform, const Vector2 corners[3], double weight) {
  if (transform.is_affine)
    fill_with<uv_map::AffineTransform2D<double>>(map, transform, corners, weight);
  else
    fill_with<uv_map::Homography2DUV<double>>(map, transform, corners, weight);
}

}  // namespace

bool KorvuUVMap::draw_texture_face(const Face& face, DrawTextureCoord& centre, double weight) {
  if (!has_texture() || !has_draw_texture_image()) return false;
  HomographyEx transform;
  if (is_single_triangle(face)) {
    const DrawTextureCoord &c1 = face[0][0], &c2 = face[0][1], &c3 = face[0][2];
    get_center_coordinate_target(c1, c2, c3, centre);
    if (!select_4th_point(face, c1, c2, c3, true, centre) || !build_transform_homogeneous(c1, c2, c3, centre, transform))
      build_transform_linear(c1, c2, c3, transform);
    fill_textured(*this, transform, raster_triangle(c1, c2, c3).data(), weight);
    return true;
  }
  ConstrainedDelaunay triangulator;
  if (!triangulate_face(face, triangulator)) return false;
  const auto& triangles = triangulator.triangles;
  auto corner = [](const ConstrainedDelaunay::triangle& t, int k) {
    return *static_cast<const DrawTextureCoord*>(t.corners[k]->data);
  };
  if (triangles.empty() ||
      !select_4th_point(face, corner(triangles[0], 0), corner(triangles[0], 1), corner(triangles[0], 2), false,
                        centre) ||
      !build_transform_ex_homogeneous(face, transform))
    build_transform_ex_linear(face, transform);
  for (const auto& t : triangles) {
    // The triangulator's vertices sit at their raster positions.
    const Vector2 raster[3] = {{t.corners[0]->x, t.corners[0]->y}, {t.corners[1]->x, t.corners[1]->y},
                               {t.corners[2]->x, t.corners[2]->y}};
    fill_textured(*this, transform, raster, weight);
  }
  return true;
}

bool KorvuUVMap::draw_texture_boundary(const Face& face, DrawTextureCoord& centre, double weight) {
  if (!has_texture() || !has_draw_texture_image() || !has_three_corners(face)) return false;
  const auto& loop = face[0];
  const DrawTextureCoord& p0 = loop[0];
  size_t i1 = 1;
  auto squared = [](const Vector2& v) { return v.x * v.x + v.y * v.y; };
  while (i1 < loop.size() && !(squared(loop[i1].texture_coord - p0.texture_coord) > 1e-4)) ++i1;
  if (i1 == loop.size()) return false;
  const Vector2 d = unit(loop[i1].texture_coord - p0.texture_coord);
  size_t i2 = i1;
  for (; i2 < loop.size(); ++i2) {
    const double r = distance(p0.texture_coord, loop[i2].texture_coord);
    if (!(r > 1e-4)) continue;
    const Vector2 w((loop[i2].texture_coord.x - p0.texture_coord.x) / r, (loop[i2].texture_coord.y - p0.texture_coord.y) / r);
    if (std::fabs(std::fabs(w.x * d.x + w.y * d.y) - 1.0) > 1e-4) break;
  }
  if (i2 == loop.size()) return false;
  const DrawTextureCoord &p1 = loop[i1], &p2 = loop[i2];
  HomographyEx transform;
  if (is_single_triangle(face)) {
    get_center_coordinate_target(p0, p1, p2, centre);
    if (!select_4th_point(face, p0, p1, p2, true, centre) || !build_transform_homogeneous(p0, p1, p2, centre, transform))
      build_transform_linear(p0, p1, p2, transform);
  } else if (!select_4th_point(face, p0, p1, p2, false, centre) || !build_transform_ex_homogeneous(face, transform)) {
    build_transform_ex_linear(face, transform);
  }
  for (const auto& l : face)
    for (size_t k = 0; k < l.size(); ++k)
      draw_texture_line(l[k].texture_coord, l[(k + 1) % l.size()].texture_coord, weight, transform);
  return true;
}

void KorvuUVMap::draw_texture_line(const Vector2& from, const Vector2& to, double weight,
                                   const HomographyEx& transform) {
  if (!has_texture() || !has_draw_texture_image()) return;
  uv_map::TextureDrawPixOp<HomographyEx> op{{*texture, *texture_mask}, *draw_texture_image, transform,
                                            uv_map::kTextureBoundary, weight};
  const double w = texture->width(), h = texture->height();
  uv_map::BlockLineOp<decltype(op)> block{op};
  uv_map::draw_line_t(texture->width(), texture->height(),
                      vesk::Coordinate2D<float>(float(w * from.x), float(h * from.y)),
                      vesk::Coordinate2D<float>(float(w * to.x), float(h * to.y)),
                      [&block](int y, int x) { block(y, x); });
  for (int k = 0; k < 4; ++k) boundary_color_sum[k] += op.color_sum[k];
  boundary_pixel_count += op.pixel_count;
}

// Span forms of face painting: the per-texel reference, the same loop with
// the row's pointers and the texture coordinate of the row taken once, and
// that loop built for AVX2 (where the floors are single instructions).
namespace uv_map {

namespace {

template <class Transform>
void paint_span_reference(TextureDrawPixOp<Transform>& op, int y, int x0, int x1) {
  for (int x = x0; x <= x1; ++x) op.process_pixel(y, x);
}

// The operator's count and sums while a span is painted, kept apart from
// the texture (whose bytes could alias them) and added to in texel order.
struct SpanTexel {
  uint32_t count;
  double sums[4];
};

template <class Transform>
__attribute__((always_inline)) inline SpanTexel start_span(const TextureDrawPixOp<Transform>& op) {
  return {op.pixel_count, {op.color_sum[0], op.color_sum[1], op.color_sum[2], op.color_sum[3]}};
}

// The texture's rows and the photograph of one span.
struct SpanRows {
  unsigned char* mask;
  unsigned char* planes[4];
  int x0, x1;  // clipped to the texture
};

template <class Transform>
__attribute__((always_inline)) inline bool span_rows(TextureDrawPixOp<Transform>& op, int y, int x0, int x1,
                                                     SpanRows& rows) {
  TextureTarget& target = op.target;
  const int row = target.height() - 1 - y;
  if (row < 0 || row >= target.height()) return false;
  rows.x0 = x0 < 0 ? 0 : x0;
  rows.x1 = x1 > target.width() - 1 ? target.width() - 1 : x1;
  rows.mask = target.mask[row];
  for (int k = 0; k < 4; ++k) rows.planes[k] = target.texture.planes[k][row];
  return true;
}

// Writes texel x from its four samples (alpha not yet weighted), as
// process_pixel does, and adds it to the sums in order.
template <class Transform>
__attribute__((always_inline)) inline void write_texel(const TextureDrawPixOp<Transform>& op, const SpanRows& rows,
                                                       int x, const double values[4], SpanTexel& totals) {
  const double alpha = values[3] * op.weight;
  ++totals.count;
  totals.sums[0] += values[0];
  totals.sums[1] += values[1];
  totals.sums[2] += values[2];
  totals.sums[3] += alpha;
  rows.planes[0][x] = low_byte(values[0]);
  rows.planes[1][x] = low_byte(values[1]);
  rows.planes[2][x] = low_byte(values[2]);
  rows.planes[3][x] = low_byte(alpha);
  rows.mask[x] = op.level;
}

// The photograph's samples for texel x of row y, by the per-texel rule.
template <class Transform>
__attribute__((always_inline)) inline void texel_values(const TextureDrawPixOp<Transform>& op, int x, double v,
                                                        double values[4]) {
  const RGBAImage& image = op.image;
  const int w = image.width(), h = image.height();
  const double image_w = w, image_h = h;
  const auto st = op.transform.map((x + 0.5) * op.inverse_width, v);
  const double sx = image_w * st.x - 0.5, sy = image_h - image_h * st.y - 1 + 0.5;
  values[0] = values[1] = values[2] = values[3] = 0;
  if (image.has_block() && w != 0 && h != 0 && std::isfinite(sx) && std::isfinite(sy))
    sample_wrapped(image, w, h, sx, sy, values);
}

template <class Transform>
__attribute__((always_inline)) inline void finish_span(TextureDrawPixOp<Transform>& op, const SpanTexel& totals) {
  op.pixel_count = totals.count;
  for (int k = 0; k < 4; ++k) op.color_sum[k] = totals.sums[k];
}

template <class Transform>
__attribute__((always_inline)) inline void paint_span_rows(TextureDrawPixOp<Transform>& op, int y, int x0, int x1) {
  SpanRows rows;
  if (!span_rows(op, y, x0, x1, rows)) return;
  const double v = (y + 0.5) * op.inverse_height;
  SpanTexel totals = start_span(op);
  for (int x = rows.x0; x <= rows.x1; ++x) {
    if (!level_allows(rows.mask[x], op.level)) continue;
    double values[4];
    texel_values(op, x, v, values);
    write_texel(op, rows, x, values, totals);
  }
  finish_span(op, totals);
}

template <class Transform>
void paint_span_rows_default(TextureDrawPixOp<Transform>& op, int y, int x0, int x1) {
  paint_span_rows(op, y, x0, x1);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && defined(__SSE2__)
#define KORVU_PAINT_X86 1

// The texture coordinates of four texels of one span through the face's
// transform, as the scalar map computes each; the span's share of each
// row of the map (its coefficient of v times v) is taken once.
template <class Transform>
struct SpanMap;

template <>
struct SpanMap<Homography2DUV<double>> {
  __m256d u_part[3], v_part[3], constant[3];
  __attribute__((target("avx2"), always_inline)) SpanMap(const Homography2DUV<double>& m, double v) {
    for (int r = 0; r < 3; ++r) {
      u_part[r] = _mm256_set1_pd(m.h[3 * r]);
      v_part[r] = _mm256_set1_pd(m.h[3 * r + 1] * v);
      constant[r] = _mm256_set1_pd(m.h[3 * r + 2]);
    }
  }
  __attribute__((target("avx2"), always_inline)) void map(__m256d u, __m256d& s, __m256d& t) const {
    __m256d rows[3];
    for (int r = 0; r < 3; ++r)
      rows[r] = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(u_part[r], u), v_part[r]), constant[r]);
    const __m256d w = rows[2], s0 = rows[0], t0 = rows[1];
    const __m256d inverse = _mm256_div_pd(_mm256_set1_pd(1.0), w);
    const __m256d flat = _mm256_cmp_pd(w, _mm256_setzero_pd(), _CMP_EQ_OQ);
    s = _mm256_blendv_pd(_mm256_mul_pd(s0, inverse), s0, flat);
    t = _mm256_blendv_pd(_mm256_mul_pd(t0, inverse), t0, flat);
  }
};

template <>
struct SpanMap<AffineTransform2D<double>> {
  __m256d a00, a10, a01_v, a11_v, t0, t1;
  __attribute__((target("avx2"), always_inline)) SpanMap(const AffineTransform2D<double>& m, double v)
      : a00(_mm256_set1_pd(m.a00)),
        a10(_mm256_set1_pd(m.a10)),
        a01_v(_mm256_set1_pd(m.a01 * v)),
        a11_v(_mm256_set1_pd(m.a11 * v)),
        t0(_mm256_set1_pd(m.t0)),
        t1(_mm256_set1_pd(m.t1)) {}
  __attribute__((target("avx2"), always_inline)) void map(__m256d u, __m256d& s, __m256d& t) const {
    s = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(a00, u), a01_v), t0);
    t = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(a10, u), a11_v), t1);
  }
};

// The photograph's four planes by one stride, as the lanes address them.
struct PhotoPlanes {
  const unsigned char* base[4];
  std::size_t stride;
  int w, h;
};

bool photo_planes(const RGBAImage& image, PhotoPlanes& photo) {
  if (!image.has_block()) return false;
  photo.w = image.width();
  photo.h = image.height();
  photo.stride = image.planes[0].get_stride();
  for (int k = 0; k < 4; ++k) {
    const Plane& plane = image.planes[k];
    if (!(plane.get_size() == image.planes[0].get_size()) || plane.get_stride() != photo.stride) return false;
    if (photo.h > 1 && plane.row(1) != plane.row(0) + photo.stride) return false;
    photo.base[k] = plane.row(0);
  }
  // Pairs of neighbouring pixels are read together: two columns and rows.
  return photo.w >= 2 && photo.h >= 2;
}

// Four bytes at `at` from the low bytes of `value` where `keep` is set.
__attribute__((target("avx2"), always_inline)) inline void store_lanes(unsigned char* at, __m128i value, __m128i keep) {
  int32_t word;
  std::memcpy(&word, at, 4);
  word = _mm_cvtsi128_si32(_mm_blendv_epi8(_mm_cvtsi32_si128(word), value, keep));
  std::memcpy(at, &word, 4);
}

// The lanes (bits 0 .. 3) whose mask byte at `mask` lets the operation of
// `level` paint: a byte at or below the level, or equal to `line_map`
// (the line map's level where the operation may cover it, else 0, which
// every level allows anyway).
__attribute__((target("avx2"), always_inline)) inline int allowed_lanes(const unsigned char* mask, __m128i level,
                                                                        __m128i line_map) {
  int32_t word;
  std::memcpy(&word, mask, 4);
  const __m128i m = _mm_cvtsi32_si128(word);
  const __m128i ok = _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(m, level), m), _mm_cmpeq_epi8(m, line_map));
  return _mm_movemask_epi8(ok) & 15;
}

__attribute__((target("avx2"), always_inline)) inline int lane_min(__m128i v) {
  v = _mm_min_epi32(v, _mm_shuffle_epi32(v, 0x4E));
  return _mm_cvtsi128_si32(_mm_min_epi32(v, _mm_shuffle_epi32(v, 0xB1)));
}

__attribute__((target("avx2"), always_inline)) inline int lane_max(__m128i v) {
  v = _mm_max_epi32(v, _mm_shuffle_epi32(v, 0x4E));
  return _mm_cvtsi128_si32(_mm_max_epi32(v, _mm_shuffle_epi32(v, 0xB1)));
}

// One plane's bilinear samples of four cells from their corners p00, p10,
// p01, p11 and the matching weights, added up as the per-texel sample adds.
__attribute__((target("avx2"), always_inline)) inline __m256d weigh_corners(const __m256d weights[4],
                                                                          const __m128i corner[4]) {
  return _mm256_add_pd(_mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(weights[0], _mm256_cvtepi32_pd(corner[0])),
                                                   _mm256_mul_pd(weights[2], _mm256_cvtepi32_pd(corner[2]))),
                                     _mm256_mul_pd(weights[1], _mm256_cvtepi32_pd(corner[1]))),
                       _mm256_mul_pd(weights[3], _mm256_cvtepi32_pd(corner[3])));
}

// Every plane's samples of four cells that lie within one 16-byte chunk
// of `two_rows` + 2 rows starting at `chunk`.
template <bool two_rows>
__attribute__((target("avx2"), always_inline)) inline void weigh_chunk_planes(
    const PhotoPlanes& photo, std::size_t chunk, __m128i left, __m128i right, __m128i lower,
    const __m256d weights[4], __m256d sums[4]) {
  for (int k = 0; k < 4; ++k) {
    __m128i corner[4];
    vesk::cell_chunk_plane(photo.base[k] + chunk, photo.stride, two_rows, left, right, lower, corner);
    sums[k] = weigh_corners(weights, corner);
  }
}

// Adds four texels' samples (one vector per plane, one lane per texel) to
// the sums texel by texel, each plane's sum as its own chain of additions.
__attribute__((target("avx2"), always_inline)) inline void add_texels_in_order(const __m256d sums[4],
                                                                              SpanTexel& totals) {
  const __m256d a = _mm256_unpacklo_pd(sums[0], sums[1]), b = _mm256_unpackhi_pd(sums[0], sums[1]);
  const __m256d c = _mm256_unpacklo_pd(sums[2], sums[3]), d = _mm256_unpackhi_pd(sums[2], sums[3]);
  __m256d total = _mm256_loadu_pd(totals.sums);
  total = _mm256_add_pd(total, _mm256_permute2f128_pd(a, c, 0x20));
  total = _mm256_add_pd(total, _mm256_permute2f128_pd(b, d, 0x20));
  total = _mm256_add_pd(total, _mm256_permute2f128_pd(a, c, 0x31));
  total = _mm256_add_pd(total, _mm256_permute2f128_pd(b, d, 0x31));
  _mm256_storeu_pd(totals.sums, total);
  totals.count += 4;
}

// Texels x .. x + 3 of every plane from the low bytes of `bytes`, and their
// mask bytes.
__attribute__((target("avx2"), always_inline)) inline void store_texels(const SpanRows& rows, int x,
                                                                       const __m128i bytes[4], uint8_t level) {
  const __m128i byte = _mm_set1_epi32(0xFF);
  const __m128i low = _mm_packs_epi32(_mm_and_si128(bytes[0], byte), _mm_and_si128(bytes[1], byte));
  const __m128i high = _mm_packs_epi32(_mm_and_si128(bytes[2], byte), _mm_and_si128(bytes[3], byte));
  alignas(16) unsigned char planes[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(planes), _mm_packus_epi16(low, high));
  for (int k = 0; k < 4; ++k) std::memcpy(rows.planes[k] + x, planes + 4 * k, 4);
  std::memset(rows.mask + x, level, 4);
}

// Asks for the photograph's bytes some texels further along the span: a
// span crosses the photograph's rows at a slant, so each row is read for a
// few cache lines only, too few for the processor to see a stream.
__attribute__((target("avx2"), always_inline)) inline void prefetch_ahead(const PhotoPlanes& photo, __m256d sx,
                                                                         __m256d sy) {
  constexpr double kAhead = 16.0 / 3.0;  // sixteen texels on, from lanes 0 and 3
  const double x0 = _mm256_cvtsd_f64(sx), y0 = _mm256_cvtsd_f64(sy);
  const double x3 = _mm_cvtsd_f64(_mm_unpackhi_pd(_mm256_extractf128_pd(sx, 1), _mm256_extractf128_pd(sx, 1)));
  const double y3 = _mm_cvtsd_f64(_mm_unpackhi_pd(_mm256_extractf128_pd(sy, 1), _mm256_extractf128_pd(sy, 1)));
  // Clamped into the photograph (the positions are finite).
  double ax = x0 + (x3 - x0) * kAhead, ay = y0 + (y3 - y0) * kAhead;
  ax = ax < 0 ? 0 : ax > photo.w - 2 ? photo.w - 2 : ax;
  ay = ay < 0 ? 0 : ay > photo.h - 2 ? photo.h - 2 : ay;
  const std::size_t at = std::size_t(ay) * photo.stride + std::size_t(ax);
  for (int k = 0; k < 4; ++k) {
    _mm_prefetch(reinterpret_cast<const char*>(photo.base[k] + at), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(photo.base[k] + at + photo.stride), _MM_HINT_T0);
  }
}

// Four texels at a time. A lane whose sample falls inside the photograph,
// away from its last column and row (so its right and lower neighbours
// need no wrap), is sampled in the lanes; any other allowed texel takes the
// per-texel rule. Texels are written, counted and summed in order.
template <class Transform>
__attribute__((target("avx2"))) void paint_span_rows_avx2(TextureDrawPixOp<Transform>& op, int y, int x0, int x1) {
  SpanRows rows;
  if (!span_rows(op, y, x0, x1, rows)) return;
  const double v = (y + 0.5) * op.inverse_height;
  PhotoPlanes photo;
  const bool lanes = photo_planes(op.image, photo);
  SpanTexel totals = start_span(op);
  const std::size_t pixel_bytes = lanes ? std::size_t(photo.h) * photo.stride : 0;
  int x = rows.x0;
  if (lanes) {
    const __m256d half = _mm256_set1_pd(0.5), one = _mm256_set1_pd(1.0), zero = _mm256_setzero_pd();
    const __m256d image_w = _mm256_set1_pd(double(photo.w)), image_h = _mm256_set1_pd(double(photo.h));
    const __m256d last_x = _mm256_set1_pd(double(photo.w - 1)), last_y = _mm256_set1_pd(double(photo.h - 1));
    const __m256d inverse_width = _mm256_set1_pd(op.inverse_width);
    const SpanMap<Transform> span_map(op.transform, v);
    const __m256d weight = _mm256_set1_pd(op.weight), int_limit = _mm256_set1_pd(2147483648.0);
    const __m128i level = _mm_set1_epi8(char(op.level));
    const __m128i line_map = _mm_set1_epi8(level_allows(kLineMap, op.level) ? char(kLineMap) : 0);
    for (; x + 3 <= rows.x1; x += 4) {
      const int allowed = allowed_lanes(rows.mask + x, level, line_map);
      if (!allowed) continue;
      const __m256d column = _mm256_add_pd(_mm256_cvtepi32_pd(_mm_add_epi32(_mm_set1_epi32(x), _mm_setr_epi32(0, 1, 2, 3))), half);
      __m256d st_x, st_y;
      span_map.map(_mm256_mul_pd(column, inverse_width), st_x, st_y);
      const __m256d sx = _mm256_sub_pd(_mm256_mul_pd(image_w, st_x), half);
      const __m256d sy = _mm256_add_pd(_mm256_sub_pd(_mm256_sub_pd(image_h, _mm256_mul_pd(image_h, st_y)), one), half);
      const __m256d i = _mm256_floor_pd(sx), j = _mm256_floor_pd(sy);
      // Inside and short of the last column and row (false for not a number).
      const __m256d simple = _mm256_and_pd(
          _mm256_and_pd(_mm256_cmp_pd(i, zero, _CMP_GE_OQ), _mm256_cmp_pd(i, last_x, _CMP_LT_OQ)),
          _mm256_and_pd(_mm256_cmp_pd(j, zero, _CMP_GE_OQ), _mm256_cmp_pd(j, last_y, _CMP_LT_OQ)));
      const int simple_lanes = _mm256_movemask_pd(simple);
      const __m128i column_of = _mm256_cvttpd_epi32(_mm256_and_pd(i, simple));
      const __m128i row_of = _mm256_cvttpd_epi32(_mm256_and_pd(j, simple));
      if (simple_lanes == 15) prefetch_ahead(photo, sx, sy);
      const __m256d fx = _mm256_sub_pd(sx, i), fy = _mm256_sub_pd(sy, j);
      const __m256d gx = _mm256_sub_pd(one, fx), gy = _mm256_sub_pd(one, fy);
      const __m256d w00 = _mm256_mul_pd(gx, gy), w01 = _mm256_mul_pd(gx, fy);
      const __m256d w10 = _mm256_mul_pd(fx, gy), w11 = _mm256_mul_pd(fx, fy);
      const int lo = lane_min(column_of), hi = lane_max(column_of);
      const int top = lane_min(row_of), bottom = lane_max(row_of);
      const std::size_t chunk = std::size_t(top) * photo.stride + std::size_t(lo);
      const __m256d weights[4] = {w00, w10, w01, w11};
      __m256d sums[4];
      if (simple_lanes == 15 && bottom - top <= 1 && hi - lo <= 14 &&
          chunk + std::size_t(1 + bottom - top) * photo.stride + 16 <= pixel_bytes) {
        // The four cells lie in one row within fifteen columns: one 16-byte
        // load of each of the two (or three) rows per plane.
        __m128i left, right;
        vesk::cell_chunk_picks(column_of, lo, left, right);
        const __m128i lower = _mm_cmpgt_epi32(row_of, _mm_set1_epi32(top));
        // One loop per row count, so that no plane tests it again.
        if (bottom > top)
          weigh_chunk_planes<true>(photo, chunk, left, right, lower, weights, sums);
        else
          weigh_chunk_planes<false>(photo, chunk, left, right, lower, weights, sums);
      } else {
        alignas(16) int32_t columns[4], lines[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(columns), column_of);
        _mm_store_si128(reinterpret_cast<__m128i*>(lines), row_of);
        __m128i corner[4][4];
        vesk::gather_cell_pairs(photo.base, 4, photo.stride, columns, lines, corner);
        for (int k = 0; k < 4; ++k) sums[k] = weigh_corners(weights, corner[k]);
      }
      sums[3] = _mm256_mul_pd(sums[3], weight);
      // Colour samples lie in 0 .. 255; the weighted alpha's low byte is
      // its int32 truncation's while it is below 2^31 in magnitude.
      __m128i bytes[4];
      for (int k = 0; k < 4; ++k) bytes[k] = _mm256_cvttpd_epi32(sums[k]);
      const bool alpha_fits = _mm256_movemask_pd(_mm256_cmp_pd(_mm256_andnot_pd(_mm256_set1_pd(-0.0), sums[3]),
                                                               int_limit, _CMP_LT_OQ)) == 15;
      const int vector_lanes = alpha_fits ? allowed & simple_lanes : 0;
      if (vector_lanes == 15) {
        // The usual case: four texels in the lanes, summed texel by texel
        // with the four sums side by side, and written whole.
        add_texels_in_order(sums, totals);
        store_texels(rows, x, bytes, op.level);
        continue;
      }
      alignas(32) double sampled[4][4];
      for (int k = 0; k < 4; ++k) _mm256_store_pd(sampled[k], sums[k]);
      for (int l = 0; l < 4; ++l) {
        if (!(allowed >> l & 1)) continue;
        if (vector_lanes >> l & 1) {
          // Counted and summed here, in order; written below.
          ++totals.count;
          for (int k = 0; k < 4; ++k) totals.sums[k] += sampled[k][l];
          continue;
        }
        double values[4];
        texel_values(op, x + l, v, values);
        write_texel(op, rows, x + l, values, totals);
      }
      if (vector_lanes) {
        const __m128i lane_bits = _mm_setr_epi32(1, 2, 4, 8);
        const __m128i keep32 = _mm_cmpeq_epi32(_mm_and_si128(_mm_set1_epi32(vector_lanes), lane_bits), lane_bits);
        const __m128i keep = _mm_packs_epi16(_mm_packs_epi32(keep32, keep32), _mm_setzero_si128());
        const __m128i byte = _mm_set1_epi32(0xFF);
        for (int k = 0; k < 4; ++k) {
          const __m128i b = _mm_and_si128(bytes[k], byte);
          store_lanes(rows.planes[k] + x, _mm_packus_epi16(_mm_packs_epi32(b, b), _mm_setzero_si128()), keep);
        }
        store_lanes(rows.mask + x, _mm_set1_epi8(char(op.level)), keep);
      }
    }
  }
  for (; x <= rows.x1; ++x) {
    if (!level_allows(rows.mask[x], op.level)) continue;
    double values[4];
    texel_values(op, x, v, values);
    write_texel(op, rows, x, values, totals);
  }
  finish_span(op, totals);
}
#endif

const PaintSpanForms kSpanForms[] = {
    {"reference", paint_span_reference<Homography2DUV<double>>, paint_span_reference<AffineTransform2D<double>>},
    {"rows", paint_span_rows_default<Homography2DUV<double>>, paint_span_rows_default<AffineTransform2D<double>>},
#if defined(KORVU_PAINT_X86)
    {"avx2", paint_span_rows_avx2<Homography2DUV<double>>, paint_span_rows_avx2<AffineTransform2D<double>>},
#endif
};

unsigned available_span_forms() {
#if defined(KORVU_PAINT_X86)
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") ? 3 : 2;
#else
  return 2;
#endif
}

std::atomic<const PaintSpanForms*> selected_span_forms{nullptr};

}  // namespace

const PaintSpanForms* paint_span_forms(unsigned& count) {
  count = available_span_forms();
  return kSpanForms;
}

void paint_select_span_forms(unsigned index) {
  const unsigned count = available_span_forms();
  selected_span_forms.store(&kSpanForms[index < count ? index : count - 1], std::memory_order_relaxed);
}

const PaintSpanForms& paint_selected_span_forms() {
  const PaintSpanForms* forms = selected_span_forms.load(std::memory_order_relaxed);
  if (!forms) {
    forms = &kSpanForms[available_span_forms() - 1];
    selected_span_forms.store(forms, std::memory_order_relaxed);
  }
  return *forms;
}

}  // namespace uv_map
