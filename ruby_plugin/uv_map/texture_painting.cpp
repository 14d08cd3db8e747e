// Painting faces from the photograph: the transform from texture to image
// coordinates (a homography when a fourth correspondence allows one, an
// affine map otherwise), the face's triangulation in texel space and the
// fill of its triangles and outline.
#include <cmath>
#include <list>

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
