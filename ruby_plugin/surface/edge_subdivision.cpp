// Cutting the edges of a mesh that is being resampled into pieces of about
// half the target length. Boundary edges feed the builder's outer loop and
// report how they were divided; interior edges feed the triangulator, along
// contours as chains of constraint edges so the contour survives.
#include <cmath>
#include <cstdlib>

#include "surface/edge_splitting.h"
#include "surface/mesh_builder.h"
#include "triangulation/constrained_delaunay.h"

namespace {

using edge_splitting::ContourModel;
using Point = MeshBuilder::Point;
using VertexInfo = MeshBuilder::VertexInfo;

bool has_flag(const VertexInfo& v, uint32_t bit) { return (v.flags & bit) != 0; }

bool both_on_contour(const VertexInfo& a, const VertexInfo& b) {
  return has_flag(a, MeshBuilder::ON_CONTOUR) && has_flag(b, MeshBuilder::ON_CONTOUR);
}

// Up to 1e-4 per coordinate, z drawn first: inner points of free edges must
// not fall exactly onto the lines the triangulator already holds.
Point jittered(const Point& p) {
  auto draw = [] { return double(std::rand()) / 2147483647.0 * 0.0001; };
  const double dz = draw();
  const double dy = draw();
  const double dx = draw();
  return Point(p.x + dx, p.y + dy, p.z + dz);
}

bool unit_direction(const Point& from, const Point& to, Point& out) {
  const double length = vesk::norm(to - from);
  if (!(length > 0.0)) return false;
  out = (to - from) / length;
  return true;
}

bool valid_index(const MeshBuilder::Loop& table, int32_t i) { return i >= 0 && uint32_t(i) < table.size(); }

// The curve of the contour through s-e, chosen by how sharply it turns at
// each end. A missing neighbour, or one that gives no direction, makes its
// corner sharp: there is nothing to continue.
ContourModel contour_placement(const MeshBuilder::Loop& table, uint32_t s, uint32_t e, int32_t previous,
                               int32_t next) {
  const Point& start = table[s].position;
  const Point& end = table[e].position;
  Point along;
  if (!unit_direction(start, end, along)) return ContourModel();
  const double threshold = MeshBuilder::NORMAL_ANGLE_THRESHOLD;
  bool sharp_at_start = true;
  bool sharp_at_end = true;
  Point d;
  if (valid_index(table, previous) && unit_direction(table[uint32_t(previous)].position, start, d))
    sharp_at_start = threshold > d * along;
  if (valid_index(table, next) && unit_direction(end, table[uint32_t(next)].position, d))
    sharp_at_end = threshold > along * d;

  if (!sharp_at_start && !sharp_at_end)
    return ContourModel::through_four(table[uint32_t(previous)].position, start, end,
                                      table[uint32_t(next)].position);
  if (!sharp_at_end) return ContourModel::through_three(start, end, table[uint32_t(next)].position);
  if (!sharp_at_start) return ContourModel::through_three(table[uint32_t(previous)].position, start, end);
  return ContourModel();
}

// Appends a loop vertex as add_outer_loop_vertex does; its index, or -1 when
// the loop is full and the vertex was dropped.
int32_t append_loop_vertex(MeshBuilder::Loop& loop, const Point& p) {
  if (loop.full()) return -1;
  VertexInfo v;
  v.position = p;
  v.flags = MeshBuilder::FIXED | MeshBuilder::ON_LOOP;
  loop.push_back(v);
  return int32_t(loop.size() - 1);
}

// A new record at p in storage whose addresses stay put, handed to the
// triangulator at its plane coordinates with the record as its data.
void push_free_vertex(std::list<VertexInfo>& vertices, ConstrainedDelaunay& triangulator,
                      const MeshBuilder::PlaneData& plane, const Point& p, uint32_t flags) {
  VertexInfo record;
  record.position = p;
  record.flags = flags;
  vertices.push_back(record);
  const auto q = plane.to_2d(p);
  triangulator.push_vertex_ex(q.x, q.y, &vertices.back());
}

std::vector<Point> chord_points(const MeshBuilder::Loop& table, uint32_t s, uint32_t e, uint32_t pieces) {
  std::vector<Point> inner;
  edge_splitting::append_chord_points(table[s].position, table[e].position, pieces, inner);
  return inner;
}

constexpr uint32_t kSplitFlags = MeshBuilder::FIXED | MeshBuilder::SPLIT;

}  // namespace

void MeshBuilder::split_edge_xxx(std::list<VertexInfo>& vertices, ConstrainedDelaunay& triangulator,
                                 std::vector<SplitInfo>& splits, const Loop& table, uint32_t s, uint32_t e,
                                 int32_t previous, int32_t next, double target_length, bool boundary,
                                 bool hard) {
  if (s >= table.size() || e >= table.size()) return;
  const double length = vesk::norm(table[e].position - table[s].position);
  // 0.5 T + 0.5 T / -100 = 0.495 T: pieces a little shorter than half T.
  // A target that gives no count (zero, negative, not a number, or so small
  // that the count would be absurd) leaves the edge alone.
  if (!(target_length > 0.0)) return;
  const double ratio = length / (0.5 * target_length + 0.5 * target_length / (-100.0)) + 0.5;
  if (!(ratio >= 0.0 && ratio <= edge_splitting::kMaxPieces)) return;
  const uint32_t pieces = uint32_t(ratio);

  if (boundary) {
    if (hard)
      split_boundary_contour_xxx(table, s, e, previous, next, pieces, splits);
    else
      split_boundary_surface_xxx(table, s, e, pieces, splits);
  } else if (both_on_contour(table[s], table[e])) {
    split_edge_contour_xxx(vertices, triangulator, table, s, e, previous, next, pieces);
  } else {
    split_edge_uniform_xxx(vertices, triangulator, table, s, e, pieces);
  }
}

void MeshBuilder::split_boundary_uniform_xxx(const Loop& table, uint32_t s, uint32_t e, uint32_t pieces,
                                             std::vector<SplitInfo>& splits) {
  if (s >= table.size() || e >= table.size()) return;
  for (const Point& q : chord_points(table, s, e, pieces)) append_loop_vertex(outer_loop, q);
  SplitInfo record;
  record.start = s;
  record.end = e;
  record.pieces = pieces;
  record.contour = both_on_contour(table[s], table[e]);
  splits.push_back(record);
}

void MeshBuilder::split_boundary_surface_xxx(const Loop& table, uint32_t s, uint32_t e, uint32_t pieces,
                                             std::vector<SplitInfo>& splits) {
  if (s >= table.size() || e >= table.size()) return;
  SplitInfo record;
  record.start = s;
  record.end = e;
  record.pieces = pieces;
  record.contour = both_on_contour(table[s], table[e]);
  const VertexInfo& a = table[s];
  const VertexInfo& b = table[e];
  const std::vector<Point> inner = chord_points(table, s, e, pieces);
  if (has_flag(a, HAS_SURFACE_NORMAL) && has_flag(b, HAS_SURFACE_NORMAL)) {
    record.split_vertices.push_back({-1, a.position, a.position});
    for (const Point& q : inner) {
      const Point placed = edge_splitting::surface_blend(q, a.position, b.position, a.surface_normal,
                                                         b.surface_normal);
      record.split_vertices.push_back({append_loop_vertex(outer_loop, placed), q, placed});
    }
    record.split_vertices.push_back({-1, b.position, b.position});
  } else {
    for (const Point& q : inner) append_loop_vertex(outer_loop, q);
  }
  splits.push_back(record);
}

void MeshBuilder::split_boundary_contour_xxx(const Loop& table, uint32_t s, uint32_t e, int32_t previous,
                                             int32_t next, uint32_t pieces, std::vector<SplitInfo>& splits) {
  if (s >= table.size() || e >= table.size()) return;
  SplitInfo record;
  record.start = s;
  record.end = e;
  record.pieces = pieces;
  record.contour = true;
  const ContourModel model = contour_placement(table, s, e, previous, next);
  const std::vector<Point> inner = chord_points(table, s, e, pieces);
  if (!model.is_straight()) {
    record.split_vertices.push_back({-1, table[s].position, table[s].position});
    for (const Point& q : inner) {
      const Point placed = model.place(q);
      record.split_vertices.push_back({append_loop_vertex(outer_loop, placed), q, placed});
    }
    record.split_vertices.push_back({-1, table[e].position, table[e].position});
  } else {
    for (const Point& q : inner) append_loop_vertex(outer_loop, q);
  }
  splits.push_back(record);
}

void MeshBuilder::split_edge_uniform_xxx(std::list<VertexInfo>& vertices, ConstrainedDelaunay& triangulator,
                                         const Loop& table, uint32_t s, uint32_t e, uint32_t pieces) {
  if (s >= table.size() || e >= table.size()) return;
  for (const Point& q : chord_points(table, s, e, pieces))
    push_free_vertex(vertices, triangulator, plane, jittered(q), 0);
}

void MeshBuilder::split_edge_contour_xxx(std::list<VertexInfo>& vertices, ConstrainedDelaunay& triangulator,
                                         const Loop& table, uint32_t s, uint32_t e, int32_t previous,
                                         int32_t next, uint32_t pieces) {
  if (s >= table.size() || e >= table.size()) return;
  const ContourModel model = contour_placement(table, s, e, previous, next);
  Point last = table[s].position;
  auto last_2d = plane.to_2d(last);
  // Both the triangulator and later re-triangulations must keep the chain.
  auto link_to = [&](const Point& p) {
    const auto p_2d = plane.to_2d(p);
    triangulator.push_constraint_edge(Triangulator2D::Edge(last_2d.x, last_2d.y, p_2d.x, p_2d.y, -1));
    ConstraintEdge3D edge;
    edge.start_point = last;
    edge.end_point = p;
    edge.curve_id = -1;
    constraint_edges.push_back(edge);
    last = p;
    last_2d = p_2d;
  };
  for (const Point& q : chord_points(table, s, e, pieces)) {
    const Point p = model.is_straight() ? jittered(q) : model.place(q);
    push_free_vertex(vertices, triangulator, plane, p, kSplitFlags);
    link_to(p);
  }
  link_to(table[e].position);
}

void MeshBuilder::split_edge_surface_xxx(std::list<VertexInfo>& vertices, ConstrainedDelaunay& triangulator,
                                         const Loop& table, uint32_t s, uint32_t e, uint32_t pieces) {
  if (s >= table.size() || e >= table.size()) return;
  const VertexInfo& a = table[s];
  const VertexInfo& b = table[e];
  const bool on_surface = has_flag(a, HAS_SURFACE_NORMAL) && has_flag(b, HAS_SURFACE_NORMAL);
  for (const Point& q : chord_points(table, s, e, pieces)) {
    const Point p = on_surface
                        ? edge_splitting::surface_blend(q, a.position, b.position, a.surface_normal,
                                                        b.surface_normal)
                        : jittered(q);
    push_free_vertex(vertices, triangulator, plane, p, kSplitFlags);
  }
}
