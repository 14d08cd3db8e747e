// Front end of the constrained Delaunay triangulator: the incremental
// interface, the one-call tessellate with its interior grid, and the hand-off
// of one run to a ConstrainedMesh.
#include "triangulation/constrained_delaunay.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "triangulation/constrained_mesh.h"

namespace {

bool finite(const Triangulator2D::vertex& v) { return std::isfinite(v.x) && std::isfinite(v.y); }

// Distance from (x, y) to the nearest line through an edge of the closed
// boundary (whole lines, not segments; a zero-length edge counts as its point).
double distance_to_edge_lines(const ConstrainedDelaunay::Polygon& boundary, double x, double y) {
  double dmin = std::numeric_limits<double>::max();
  auto p = std::prev(boundary.end());
  for (auto q = boundary.begin(); q != boundary.end(); p = q, ++q) {
    const double dx = q->x - p->x;
    const double dy = q->y - p->y;
    const double length = std::sqrt(dx * dx + dy * dy);
    double d;
    if (length == 0) {
      d = std::sqrt((x - p->x) * (x - p->x) + (y - p->y) * (y - p->y));
    } else {
      d = std::fabs(dy / length * (x - p->x) - dx / length * (y - p->y));
    }
    dmin = std::min(dmin, d);
  }
  return dmin;
}

}  // namespace

void ConstrainedDelaunay::begin() {
  boundary_count = 0;
  sizes_of_holes.clear();
  vertices.clear();
  triangles.clear();
  constraint_edges.clear();
  vertices.reserve(100);
  constraint_edges.reserve(100);
}

void ConstrainedDelaunay::push_boundary(double x, double y, void* data) {
  vertices.emplace_back(x, y, data, -1);
  ++boundary_count;
}

void ConstrainedDelaunay::push_hole_vertex(double x, double y, void* data) {
  if (sizes_of_holes.empty()) return;
  vertices.emplace_back(x, y, data, -1);
  ++sizes_of_holes.back();
}

void ConstrainedDelaunay::push_vertex(double x, double y) { vertices.emplace_back(x, y, nullptr, -1); }

void ConstrainedDelaunay::push_vertex_ex(double x, double y, void* data) { vertices.emplace_back(x, y, data, -1); }

void ConstrainedDelaunay::push_point(double x, double y, void* data) { vertices.emplace_back(x, y, data, -1); }

void ConstrainedDelaunay::push_constraint_edge(const Edge& edge) { constraint_edges.push_back(edge); }

bool ConstrainedDelaunay::end() { return tessellate_internal(); }

bool ConstrainedDelaunay::tessellate_internal() {
  triangles.clear();
  const std::size_t total = vertices.size();
  const std::size_t boundary_end = std::min(total, static_cast<std::size_t>(std::max(boundary_count, 0)));

  // The mesh divides by the boundary's extent and turns normalised
  // coordinates into integer keys: a boundary or hole with a coordinate that
  // is not finite, or a boundary of one repeated point, is refused here.
  std::size_t polygon_end = boundary_end;
  for (std::uint32_t size : sizes_of_holes) polygon_end = std::min(total, polygon_end + size);
  for (std::size_t i = 0; i < polygon_end; ++i) {
    if (!finite(vertices[i])) return false;
  }
  if (boundary_end > 0) {
    const auto [min_x, max_x] = std::minmax_element(vertices.begin(), vertices.begin() + boundary_end,
                                                    [](const vertex& a, const vertex& b) { return a.x < b.x; });
    const auto [min_y, max_y] = std::minmax_element(vertices.begin(), vertices.begin() + boundary_end,
                                                    [](const vertex& a, const vertex& b) { return a.y < b.y; });
    const double extent = std::max(max_x->x - min_x->x, max_y->y - min_y->y);
    if (!(extent > 0) || !std::isfinite(extent * 1.2)) return false;
  }

  QuadEdgeMesh::TriangulatorMesh mesh;
  vertex* base = vertices.data();
  mesh.set_polygon(base, base + boundary_end);
  std::size_t position = boundary_end;
  for (std::uint32_t size : sizes_of_holes) {
    const std::size_t hole_end = std::min(total, position + size);
    mesh.add_hole(base + position, base + hole_end);
    position = hole_end;
  }
  mesh.set_vertices(base + position, base + total);
  mesh.tolerance = tolerance;
  mesh.set_constraint_edges(constraint_edges);
  return mesh.triangulate(triangles);
}

double ConstrainedDelaunay::tessellate(const Polygon& boundary, const std::list<Polygon>& holes,
                                       const std::vector<vertex>& points, const std::vector<Edge>& edges,
                                       std::int32_t grid_divisions, bool no_grid, double tolerance_) {
  tolerance = tolerance_;
  begin();
  const double largest = std::numeric_limits<double>::max();
  double min_x = largest, max_x = -largest, min_y = largest, max_y = -largest;
  for (const vertex& v : boundary) {
    vertices.emplace_back(v.x, v.y, v.data, -1);
    ++boundary_count;
    min_x = std::min(min_x, v.x);
    max_x = std::max(max_x, v.x);
    min_y = std::min(min_y, v.y);
    max_y = std::max(max_y, v.y);
  }
  for (const Polygon& hole : holes) {
    sizes_of_holes.push_back(0);
    for (const vertex& v : hole) {
      vertices.emplace_back(v.x, v.y, v.data, -1);
      ++sizes_of_holes.back();
    }
  }

  double step = 0.0;
  if (grid_divisions != 0) {
    const double w = max_x - min_x;
    const double h = max_y - min_y;
    step = w > h ? w / grid_divisions : h / grid_divisions;
  }
  // An empty boundary leaves the extremes untouched (an infinite step), and
  // a non-finite coordinate gives a NaN step: both are failures for callers.
  if (!std::isfinite(step)) return 0.0;

  if (step > 0 && !no_grid) {
    // Positions advance by repeated addition; the count caps keep a step
    // lost in rounding against huge coordinates from looping forever.
    const std::int64_t cap = static_cast<std::int64_t>(grid_divisions) + 1;
    double y = min_y;
    for (std::int64_t row = 0; row < cap && y <= max_y; ++row, y += step) {
      double x = min_x;
      for (std::int64_t column = 0; column < cap && x <= max_x; ++column, x += step) {
        if (!boundary.inside(vesk::Coordinate2D<double>(x, y))) continue;
        if (distance_to_edge_lines(boundary, x, y) <= step / 20) continue;
        // A caller's point on this grid point takes its place: the
        // triangulator keeps the first of two vertices at one position, and
        // the other would stay in the list with no triangle.
        if (std::any_of(points.begin(), points.end(), [x, y](const vertex& p) { return p.x == x && p.y == y; }))
          continue;
        vertices.emplace_back(x, y, nullptr, -1);
      }
    }
  }

  for (const vertex& v : points) vertices.emplace_back(v.x, v.y, v.data, -1);
  constraint_edges = edges;
  return tessellate_internal() ? step : 0.0;
}
