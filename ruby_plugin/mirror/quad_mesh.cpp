// The quad mesh builder: each side is fitted with a cubic, the four cubics
// span a bicubic patch, segments across the unit square join matching
// samples of opposite sides, and where segments of the two families cross an
// inner vertex is placed on the patch. Boundary samples and inner vertices
// are triangulated in the square.
#include "mirror/quad_mesh.h"

#include <cmath>
#include <iostream>
#include <list>

#include "bezier/bezier_curve.h"
#include "triangulation/constrained_delaunay.h"

namespace {

using Point2 = vesk::Coordinate2D<double>;
using Vector3 = KorvuSkMesh::Vector3;

constexpr double kSquareScale = 1000.0;
// The crossing tolerance as the single-precision value it was chosen as.
constexpr double kCrossingTolerance = double(0.001f);

// Where sample parameter t of side k lies in the square; the sides run
// counterclockwise around it.
Point2 place_in_square(int side, double t) {
  switch (side) {
    case 0: return Point2(t, 0);
    case 1: return Point2(1, t);
    case 2: return Point2(1 - t, 1);
    default: return Point2(0, 1 - t);
  }
}

uint32_t append_patch_vertex(KorvuSkMesh& mesh, const Vector3& position) {
  KorvuSkMesh::Vertex v;
  v.entity_id_ = mesh.vertex_count;
  v.position = position;
  return mesh.append_vertex(v);
}

// Whether X lies on the segment, within the tolerance at either end.
bool within(const LineSegmentInternal& s, const vesk::Coordinate3D<double>& line, const Point2& x) {
  const Point2 u(-line.y, line.x);
  const double along = (x.x - s.p0.x) * u.x + (x.y - s.p0.y) * u.y;
  const double length = (s.p1.x - s.p0.x) * u.x + (s.p1.y - s.p0.y) * u.y;
  return along >= -kCrossingTolerance && along <= length + kCrossingTolerance;
}

}  // namespace

vesk::Coordinate3D<double> get_normalized_line_equation(const Point2& p, const Point2& q) {
  double a = q.y - p.y, b = p.x - q.x, c = p.y * q.x - q.y * p.x;
  const double length = std::sqrt(a * a + b * b);
  if (length > 0) {
    a /= length;
    b /= length;
    c /= length;
  }
  return {a, b, c};
}

Point2 get_intersection(const vesk::Coordinate3D<double>& l1, const vesk::Coordinate3D<double>& l2) {
  const vesk::Coordinate3D<double> m = l1 / vesk::norm(l1);
  const vesk::Coordinate3D<double> n = l2 / vesk::norm(l2);
  const double d = m.x * n.y - m.y * n.x;
  return Point2((m.y * n.z - n.y * m.z) / d, (m.z * n.x - m.x * n.z) / d);
}

void build_quad_segments(bool first, std::vector<double>& pa, std::vector<bool>& ua, const std::vector<double>& pb,
                         std::vector<bool>& ub, std::vector<LineSegmentInternal>& segments, double ca, double cb) {
  if (pb.size() < 2 || pa.size() < 2) return;
  ua.assign(pa.size(), false);
  ua.front() = ua.back() = true;
  ub.assign(pb.size(), false);
  ub.front() = ub.back() = true;
  // The opposite side runs the other way around the square.
  std::vector<double> mirrored;
  for (size_t k = pb.size(); k-- > 0;) mirrored.push_back(1.0 - pb[k]);

  const bool short_is_opposite = pb.size() < pa.size();
  const std::vector<double>& s = short_is_opposite ? mirrored : pa;
  const std::vector<double>& l = short_is_opposite ? pa : mirrored;
  std::vector<bool>& us = short_is_opposite ? ub : ua;
  std::vector<bool>& ul = short_is_opposite ? ua : ub;
  const double cs = short_is_opposite ? cb : ca;
  const double cl = short_is_opposite ? ca : cb;
  auto point = [first](double v, double f) { return first ? Point2(v, f) : Point2(f, v); };
  // Segments run from the first side to the opposite one.
  auto segment = [&](const Point2& on_short, const Point2& on_long) {
    return short_is_opposite ? LineSegmentInternal{on_long, on_short} : LineSegmentInternal{on_short, on_long};
  };

  const size_t n = s.size();
  if (n == 2) {
    const double m = (s[0] + s[1]) / 2;
    std::cout << " pavg= " << m << std::endl;
    for (size_t k = 1; k + 1 < l.size(); ++k) {
      const Point2 ps = point(m, cs), pl = point(l[k], cl);
      ul[k] = true;
      std::cout << " ls.p0= " << ps.x << " " << ps.y << " ls.p1= " << pl.x << " " << pl.y << std::endl;
      segments.push_back(segment(ps, pl));
    }
    return;
  }
  const size_t h = n / 2;
  for (size_t k = 1; k < h; ++k) {
    segments.push_back(segment(point(s[k], cs), point(l[k], cl)));
    us[k] = ul[k] = true;
  }
  // The inner samples past the middle pair with the longer side's from its
  // far end, listed in increasing order.
  for (size_t k = h; k + 1 < n; ++k) {
    const size_t j = l.size() - n + k;
    segments.push_back(segment(point(s[k], cs), point(l[j], cl)));
    us[k] = ul[j] = true;
  }
}

namespace {

// Steps shared by both builders: the fitted patch, the segments of the two
// families with the samples they use, and the first side that did not
// collapse to a point. False when a side cannot be fitted or every side
// collapsed.
struct QuadPatch {
  BezierQuad3D patch;
  std::vector<LineSegmentInternal> first_family, second_family;
  std::vector<bool> used[4];
  int start = -1;

  bool build(const std::vector<Vector3>* const (&sides)[4]) {
    Bezier3D::reset_sample_limit_exceeded();
    bool fitted = true;
    for (int k = 0; k < 4 && fitted; ++k) {
      BezierSamples samples;
      for (const Vector3& p : *sides[k])
        if (!samples.full()) samples.push_back(p);
      fitted = patch.curves[k].create(samples);
    }
    if (fitted) {
      const int pairs[4][2] = {{0, 2}, {1, 3}, {2, 0}, {3, 1}};
      for (const auto& pair : pairs) Bezier3DBase::replace_epsilon_curve(patch.curves[pair[0]], patch.curves[pair[1]]);
      patch.compute_control_points();
    }
    for (const BezierCurve3D& curve : patch.curves)
      if (!curve.fitted) return false;
    std::vector<double> params0 = patch.curves[0].params;
    std::vector<double> params1 = patch.curves[1].params;
    build_quad_segments(true, params0, used[0], patch.curves[2].params, used[2], first_family, 0.0, 1.0);
    build_quad_segments(false, params1, used[1], patch.curves[3].params, used[3], second_family, 1.0, 0.0);
    for (int k = 3; k >= 0; --k)
      if (!patch.curves[k].epsilon) start = k;
    return start >= 0;
  }
};

}  // namespace

bool KorvuSkMesh::create_quad_mesh_tesel(const std::vector<Vector3>& side0, const std::vector<Vector3>& side1,
                                         const std::vector<Vector3>& side2, const std::vector<Vector3>& side3) {
  const std::vector<Vector3>* const sides[4] = {&side0, &side1, &side2, &side3};
  QuadPatch quad;
  if (!quad.build(sides)) return false;
  const BezierQuad3D& patch = quad.patch;
  const int start = quad.start;
  const std::vector<LineSegmentInternal>& first_family = quad.first_family;
  const std::vector<LineSegmentInternal>& second_family = quad.second_family;

  clear();
  ConstrainedDelaunay::Polygon boundary;
  for (int s = 0; s < 4; ++s) {
    const int d = (start + s) % 4;
    const BezierCurve3D& curve = patch.curves[d];
    for (uint32_t l = 1; l < curve.samples.size() && l < curve.params.size(); ++l) {
      uint32_t vertex = vertex_count - 1;
      if (!curve.epsilon || vertex_count == 0) vertex = append_patch_vertex(*this, curve.samples[l]);
      if (vertex >= vertex_count) return false;
      const Point2 place = place_in_square(d, curve.params[l]);
      boundary.emplace_back(kSquareScale * place.x, kSquareScale * place.y, &vertices[vertex], -1);
    }
  }

  std::vector<ConstrainedDelaunay::vertex> inner;
  for (const LineSegmentInternal& a : first_family) {
    for (const LineSegmentInternal& b : second_family) {
      const auto la = get_normalized_line_equation(a.p0, a.p1);
      const auto lb = get_normalized_line_equation(b.p0, b.p1);
      const Point2 x = get_intersection(la, lb);
      if (!within(a, la, x) || !within(b, lb, x)) continue;
      const uint32_t vertex = append_patch_vertex(*this, patch.value(x.y, x.x));
      if (vertex >= vertex_count) return false;
      inner.emplace_back(kSquareScale * x.x, kSquareScale * x.y, &vertices[vertex], -1);
    }
  }

  ConstrainedDelaunay triangulator;
  if (triangulator.tessellate(boundary, {}, inner, {}, 100, true, 1.0) == 0.0) return false;
  uint32_t next_edge = 0, next_face = 0;
  for (const auto& t : triangulator.triangles) {
    uint32_t corner[3];
    for (int k = 0; k < 3; ++k) {
      if (!t.corners[k] || !t.corners[k]->data) return false;
      corner[k] = static_cast<const Vertex*>(t.corners[k]->data)->entity_id();
    }
    append_triangle_face(corner[0], corner[1], corner[2], next_edge, next_face);
  }
  return end_create(false);
}

bool KorvuSkMesh::create_quad_mesh_grid(const std::vector<Vector3>& side0, const std::vector<Vector3>& side1,
                                        const std::vector<Vector3>& side2, const std::vector<Vector3>& side3) {
  const std::vector<Vector3>* const sides[4] = {&side0, &side1, &side2, &side3};
  QuadPatch quad;
  if (!quad.build(sides)) return false;
  const size_t rows = quad.second_family.size() + 2;
  const size_t columns = quad.first_family.size() + 2;
  std::vector<std::vector<uint32_t>> grid(rows, std::vector<uint32_t>(columns, INVALID_INDEX));

  clear();
  for (int s = 0; s < 4; ++s) {
    const int d = (quad.start + s) % 4;
    const BezierCurve3D& curve = quad.patch.curves[d];
    size_t count = 0;
    for (uint32_t l = 1; l < curve.samples.size() && l < quad.used[d].size(); ++l) {
      if (!quad.used[d][l]) continue;
      ++count;
      uint32_t vertex = vertex_count - 1;
      if (!curve.epsilon || vertex_count == 0) vertex = append_patch_vertex(*this, curve.samples[l]);
      if (vertex >= vertex_count) return false;
      // A side with more used samples than the grid has places for is
      // dropped past the grid's edge rather than written outside it.
      size_t row = 0, column = 0;
      switch (d) {
        case 0: row = 0, column = count; break;
        case 1: row = count, column = columns - 1; break;
        case 2: row = rows - 1, column = columns - count - 1; break;
        default: row = rows - count - 1, column = 0; break;
      }
      if (row < rows && column < columns) grid[row][column] = vertex;
    }
  }
  for (size_t i = 0; i < quad.second_family.size(); ++i) {
    for (size_t j = 0; j < quad.first_family.size(); ++j) {
      const LineSegmentInternal& a = quad.first_family[j];
      const LineSegmentInternal& b = quad.second_family[i];
      const Point2 x = get_intersection(get_normalized_line_equation(a.p0, a.p1),
                                        get_normalized_line_equation(b.p0, b.p1));
      const uint32_t vertex = append_patch_vertex(*this, quad.patch.value(x.y, x.x));
      if (vertex >= vertex_count) return false;
      grid[i + 1][j + 1] = vertices[vertex].entity_id();
    }
  }
  uint32_t next_edge = 0, next_face = 0;
  for (size_t r = 0; r + 1 < rows; ++r) {
    for (size_t c = 0; c + 1 < columns; ++c) {
      append_triangle_face(grid[r][c], grid[r][c + 1], grid[r + 1][c + 1], next_edge, next_face);
      append_triangle_face(grid[r][c], grid[r + 1][c + 1], grid[r + 1][c], next_edge, next_face);
    }
  }
  return end_create(false);
}
