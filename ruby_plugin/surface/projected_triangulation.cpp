// Projected triangulation: the builder's loops, sketch points and constraint
// edges go into the plane's 2D frame, through the constrained Delaunay
// triangulator, and back into the mesh. Every vertex handed over carries a
// pointer to the record it came from, so the mesh gets whole copies back
// (normals, flags and all); grid vertices the triangulator adds carry none.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <list>
#include <vector>

#include "surface/mesh_builder.h"
#include "triangulation/constrained_delaunay.h"

namespace {

using Vertex2D = Triangulator2D::vertex;

Vertex2D project_vertex(const MeshBuilder::PlaneData& plane, MeshBuilder::VertexInfo& record) {
  const auto p = plane.to_2d(record.position);
  return Vertex2D(p.x, p.y, &record);
}

Triangulator2D::Edge project_edge(const MeshBuilder::PlaneData& plane,
                                  const MeshBuilder::ConstraintEdge3D& edge) {
  const auto a = plane.to_2d(edge.start_point);
  const auto b = plane.to_2d(edge.end_point);
  return Triangulator2D::Edge(a.x, a.y, b.x, b.y, edge.curve_id);
}

// The direction of n at unit length, or false for a zero or non-finite n.
// A normal already of unit length to rounding is kept bit for bit, so that
// callers who pass unit normals see the plane they always saw. The largest
// component is divided out first: the squares of a very short or very long
// normal would underflow or overflow.
bool unit_normal(const MeshBuilder::Point& n, MeshBuilder::Point& unit) {
  if (!vesk::is_finite(n)) return false;
  const double squared = n * n;
  if (std::fabs(squared - 1.0) <= 4 * DBL_EPSILON) {
    unit = n;
    return true;
  }
  const double largest = std::max({std::fabs(n.x), std::fabs(n.y), std::fabs(n.z)});
  if (!(largest > 0)) return false;
  const MeshBuilder::Point scaled = n / largest;
  unit = scaled / vesk::norm(scaled);
  return true;
}

// Whether the loop, seen along the unit normal, keeps an area the
// triangulation can resolve. Its area vector (the sum of the edge cross
// products about the centroid c) gives the area seen along any direction
// without projecting a point. A face seen so nearly edge-on that its
// projection is thinner than about 1e-13 of the projection's size (where the
// triangulator's own collinearity tolerance begins) or than the rounding of
// the projected coordinates (half an epsilon of the largest coordinate) has
// no area to triangulate; a loop without area of its own has none along any
// normal. Positions are measured in units of the largest coordinate, so that
// neither the products of a huge loop overflow nor those of a tiny one
// underflow.
bool projects_with_area(const MeshBuilder::Loop& loop, const MeshBuilder::Point& c,
                        const MeshBuilder::Point& unit) {
  double largest = 0.0;
  for (uint32_t i = 0; i < loop.size(); ++i) {
    const MeshBuilder::Point& p = loop[i].position;
    largest = std::max({largest, std::fabs(p.x), std::fabs(p.y), std::fabs(p.z)});
  }
  if (!(largest > 0) || !std::isfinite(largest)) return false;
  const MeshBuilder::Point centre = c / largest;
  auto offset = [&](uint32_t i) { return loop[i].position / largest - centre; };
  MeshBuilder::Point area;
  double size = 0.0;  // of the projection
  for (uint32_t i = 0; i < loop.size(); ++i) {
    const MeshBuilder::Point a = offset(i);
    area += vesk::cross(a, offset(i + 1 < loop.size() ? i + 1 : 0));
    size = std::max(size, vesk::norm(a - (a * unit) * unit));
  }
  if (!(size > 0)) return false;
  const double seen = std::fabs(unit * area) / 2;
  return seen > std::max(1e-13 * size * size, 0.5 * DBL_EPSILON * size);
}

}  // namespace

bool MeshBuilder::build_mesh(bool only_triangulate, bool no_grid,
                             const std::vector<VertexInfo>* extra_points) {
  ConstrainedDelaunay::Polygon boundary;
  std::list<ConstrainedDelaunay::Polygon> holes_2d;
  std::vector<Vertex2D> points;
  std::vector<Triangulator2D::Edge> edges;

  uint32_t total = outer_loop.size();
  if (total > kMaxVertices) return false;
  for (uint32_t i = 0; i < outer_loop.size(); ++i)
    boundary.push_back(project_vertex(plane, outer_loop[i]));

  for (Loop& hole : holes) {
    total += hole.size();
    if (total > kMaxVertices) return false;
    holes_2d.emplace_back();
    for (uint32_t i = 0; i < hole.size(); ++i) holes_2d.back().push_back(project_vertex(plane, hole[i]));
  }

  total += sketch_points.size();
  if (total > kMaxVertices) return false;
  for (uint32_t i = 0; i < sketch_points.size(); ++i)
    points.push_back(project_vertex(plane, sketch_points[i]));

  // Denser grids for longer boundaries: 3 loop points give 1 division, 150 give 44.
  int32_t grid_divisions = int32_t(outer_loop.size() / 3.0 * 0.86) + 1;

  // The triangulator's vertices point at these records until tesel_to_mesh
  // has copied them, so they live in storage that stays put.
  std::vector<VertexInfo> extra;
  if (extra_points != nullptr) {
    extra = *extra_points;
    for (VertexInfo& record : extra) points.push_back(project_vertex(plane, record));
    grid_divisions = 0;
  }

  for (const ConstraintEdge3D& edge : constraint_edges) edges.push_back(project_edge(plane, edge));

  ConstrainedDelaunay triangulator;
  grid_step = triangulator.tessellate(boundary, holes_2d, points, edges, grid_divisions, no_grid, tolerance);

  // A refused run and a boundary that encloses nothing (collinear, folded
  // back on itself, seen edge-on) both leave no triangle: no surface.
  if (triangulator.triangles.empty()) return false;
  if (triangulator.vertices.size() > kMaxVertices) return false;
  tesel_to_mesh(triangulator);
  if (!only_triangulate) {
    mesh.build_vertex_neighbours();
    mesh.build_triangle_neighbours();
    build_point_info();
  }
  return true;
}

void MeshBuilder::tesel_to_mesh(ConstrainedDelaunay& triangulator) {
  mesh.clear();
  for (size_t k = 0; k < triangulator.vertices.size(); ++k) {
    Vertex2D& v = triangulator.vertices[k];
    if (v.data != nullptr) {
      mesh.vertices.push_back(*static_cast<const VertexInfo*>(v.data));
    } else {
      VertexInfo record;
      record.position = plane.to_3d(v.x, v.y);
      mesh.vertices.push_back(record);
    }
    v.index = int32_t(k);
  }
  const uint32_t n = mesh.vertices.size();
  for (const Triangulator2D::triangle& t : triangulator.triangles) {
    const int32_t a = t.corners[0]->index, b = t.corners[1]->index, c = t.corners[2]->index;
    // Callers keep the vertex count within the table; a corner past it would
    // name a vertex that is not there.
    if (a < 0 || b < 0 || c < 0 || uint32_t(a) >= n || uint32_t(b) >= n || uint32_t(c) >= n) continue;
    // The mesh winds the other way round from the triangulator.
    mesh.triangles.emplace_back(uint32_t(c), uint32_t(b), uint32_t(a));
  }
}

void MeshBuilder::rebuild_mesh() {
  ConstrainedDelaunay triangulator;
  triangulator.begin();
  for (uint32_t i = 0; i < outer_loop.size(); ++i) {
    const auto p = plane.to_2d(outer_loop[i].position);
    triangulator.push_boundary(p.x, p.y, &outer_loop[i]);
  }
  for (uint32_t i = 0; i < sketch_points.size(); ++i) {
    const auto p = plane.to_2d(sketch_points[i].position);
    triangulator.push_point(p.x, p.y, &sketch_points[i]);
  }
  // Loop vertices and sketch points come back from their own records above;
  // only free vertices (and split vertices, fixed but free to re-link) are
  // taken from the mesh.
  vesk::StaticVector<VertexInfo, kMaxVertices> snapshot = mesh.vertices;
  for (uint32_t i = 0; i < snapshot.size(); ++i) {
    if ((snapshot[i].flags & FIXED) && !(snapshot[i].flags & SPLIT)) continue;
    const auto p = plane.to_2d(snapshot[i].position);
    triangulator.push_point(p.x, p.y, &snapshot[i]);
  }
  triangulator.tolerance = tolerance;
  for (const ConstraintEdge3D& edge : constraint_edges) triangulator.push_constraint_edge(project_edge(plane, edge));

  // A failed run or one past the table would lose vertices: keep the mesh.
  if (!triangulator.end() || triangulator.vertices.size() > kMaxVertices) return;
  tesel_to_mesh(triangulator);
  mesh.build_vertex_neighbours();
  mesh.build_triangle_neighbours();
  build_point_info();
}

void MeshBuilder::build_point_info() {
  const size_t n = std::min<size_t>(sketch_points.size(), point_infos.size());
  for (size_t i = 0; i < n; ++i) point_infos[i].vertex_index = 0xFFFFFFFFu;
  for (uint32_t i = 0; i < mesh.vertices.size(); ++i) {
    const int32_t p = mesh.vertices[i].point_index;
    if (p >= 0 && size_t(p) < point_infos.size()) point_infos[size_t(p)].vertex_index = i;
  }
}

bool MeshBuilder::build_face(const Point& normal, bool orient, bool use_normal) {
  Point unit;
  if (use_normal) {
    Point c;
    if (!get_center_of_mass(c)) return false;
    // The projection drops x by (normal * x + offset) times the normal,
    // which takes it into the plane only for a unit normal.
    if (!unit_normal(normal, unit)) return false;
    if (!projects_with_area(outer_loop, c, unit)) return false;
    plane.normal = unit;
    plane.offset = -(unit * c);
  } else if (!fit_plane_points()) {
    return false;
  }
  if (!set_plane_axis()) return false;
  if (!build_mesh(true, true, nullptr)) return false;
  if (orient) set_mesh_orientation_using_normals(use_normal ? unit : normal, true);
  // Coordinates near the largest double can overflow in the projection.
  for (const VertexInfo& v : mesh.vertices)
    if (!vesk::is_finite(v.position)) return false;
  return true;
}
