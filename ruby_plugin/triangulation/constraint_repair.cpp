// Repair passes of the constrained mesh. Incremental insertion knows nothing
// of polygons or constraint edges; these passes bring them back by swapping
// edges only (no vertex is ever added), and mark edges that lie on a
// registered segment so that later insertions leave them alone.
#include "triangulation/constrained_mesh.h"

namespace QuadEdgeMesh {

namespace {

template <typename V>
vesk::Coordinate2D<double> position(const V* v) {
  return vesk::Coordinate2D<double>(v->x, v->y);
}

// An edge on a registered segment is marked in whichever direction the edge
// walk happens to store it. Looking up only the stored direction would leave
// about half of the polygon edges unmarked, and the Delaunay swaps of later
// insertions would then remove boundary edges that no later pass restores.
template <typename EdgeT>
bool lies_on_registered(const ConstraintLineSegments& registry, EdgeT* e) {
  return registry.find_ex(position(e->org()), position(e->dest())) >= 0 ||
         registry.find_ex(position(e->dest()), position(e->org())) >= 0;
}

}  // namespace

template <typename QEV, typename V>
void ConstrainedMesh<QEV, V>::register_segments(ConstraintLineSegments& registry, std::int32_t last_hole) const {
  for (const Triangulator2D::Edge& e : constraint_edges) {
    registry.insert(LineSegment({e.x1, e.y1}, {e.x2, e.y2}, e.curve_id));
  }
  auto register_polygon = [&registry](const Polygon& p) {
    const std::size_t n = p.size();
    for (std::size_t i = 0; i < n; ++i) registry.insert(LineSegment(position(&p[i]), position(&p[(i + 1) % n]), -1));
  };
  register_polygon(polygon);
  for (std::int32_t h = 0; h <= last_hole && h < static_cast<std::int32_t>(holes.size()); ++h) {
    register_polygon(holes[static_cast<std::size_t>(h)]);
  }
}

template <typename QEV, typename V>
bool ConstrainedMesh<QEV, V>::segment_crosses_registered(const ConstraintLineSegments& registry, EdgeT* e) const {
  return registry.intersects_any(LineSegment(position(e->org()), position(e->dest()), -1));
}

template <typename QEV, typename V>
void ConstrainedMesh<QEV, V>::fix_polygons(std::int32_t last_hole) {
  ConstraintLineSegments registry(polygon.size() + constraint_edges.size());
  register_segments(registry, last_hole);
  std::vector<EdgeT*> edges;
  collect_edges_in_order(edges);
  clear_visited_flags();
  if (edges.empty()) return;
  bool swapped = true;
  while (swapped) {
    swapped = false;
    for (EdgeT* e : edges) {
      QuadEdge<V>* q = e->quad_edge();
      if (q->constrained || q->visited) continue;
      if (lies_on_registered(registry, e)) {
        q->constrained = true;
        continue;
      }
      if (!is_hull(q) && can_swap(e) && segment_crosses_registered(registry, e)) {
        swap(e);
        q->visited = true;
        swapped = true;
      }
    }
  }
}

template <typename QEV, typename V>
bool ConstrainedMesh<QEV, V>::should_swap_triangle(const ConstraintLineSegments& registry,
                                                   const Triangulator2D::triangle& t) const {
  auto curve_of = [&registry](const Triangulator2D::vertex* a, const Triangulator2D::vertex* b) {
    const std::int32_t index = registry.find_ex(position(a), position(b));
    return index < 0 ? std::int32_t(-1) : registry.segments[static_cast<std::size_t>(index)].id;
  };
  const auto& p = t.corners;
  if (curve_of(p[0], p[1]) >= 0) return false;
  const std::int32_t curve = curve_of(p[1], p[2]);
  return curve >= 0 && curve_of(p[2], p[0]) == curve;
}

template <typename QEV, typename V>
void ConstrainedMesh<QEV, V>::fix_curve_triangles() {
  ConstraintLineSegments registry(polygon.size() + constraint_edges.size());
  register_segments(registry, static_cast<std::int32_t>(holes.size()) - 1);
  std::vector<EdgeT*> edges;
  collect_edges_in_order(edges);
  clear_visited_flags();
  if (edges.empty()) return;
  bool swapped = true;
  while (swapped) {
    swapped = false;
    for (EdgeT* e : edges) {
      QuadEdge<V>* q = e->quad_edge();
      if (q->constrained || q->visited) continue;
      if (lies_on_registered(registry, e)) {
        q->constrained = true;
        continue;
      }
      if (is_hull(q) || !can_swap(e)) continue;
      Triangulator2D::triangle left_triangle;
      Triangulator2D::triangle right_triangle;
      if (!face_triangle(e, true, left_triangle) || !face_triangle(e, false, right_triangle)) continue;
      if (!should_swap_triangle(registry, left_triangle) && !should_swap_triangle(registry, right_triangle)) continue;
      swap(e);
      q->visited = true;
      if (segment_crosses_registered(registry, e)) {
        swap(e);
        // The flag follows the last swap tried in the pass.
        swapped = false;
      } else {
        swapped = true;
      }
    }
  }
}

template void ConstrainedMesh<QuadEdgeVector<Triangulator2D::vertex>, Triangulator2D::vertex>::fix_polygons(
    std::int32_t);
template void ConstrainedMesh<QuadEdgeVector<Triangulator2D::vertex>, Triangulator2D::vertex>::fix_curve_triangles();
template bool ConstrainedMesh<QuadEdgeVector<Triangulator2D::vertex>, Triangulator2D::vertex>::should_swap_triangle(
    const ConstraintLineSegments&, const Triangulator2D::triangle&) const;

}  // namespace QuadEdgeMesh
