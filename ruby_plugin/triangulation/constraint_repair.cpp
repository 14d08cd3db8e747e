// Repair passes of the constrained mesh. Incremental insertion knows nothing
// of polygons or constraint edges; fix_polygons marks the edges that lie on a
// registered segment so that later insertions leave them alone, and
// fix_curve_triangles swaps edges out of the bends of constraint curves.
// Neither adds a vertex; recover_constraints brings back the segments that
// edges still cross.
#include "triangulation/constrained_mesh.h"

#include <algorithm>
#include <memory>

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
  return registry.joins(position(e->org()), position(e->dest()));
}

// can_swap also lets a flat quadrilateral through; its new diagonal would
// run through a corner and leave a triangle without area, with the corner
// hidden on the diagonal. Such a swap is left out.
template <typename EdgeT>
bool swap_leaves_area(EdgeT* e) {
  const auto& o = *e->org();
  const auto& d = *e->dest();
  const auto& l = *e->lnext()->dest();
  const auto& r = *e->oprev()->dest();
  auto orient = [](const auto& a, const auto& b, const auto& c) {
    return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
  };
  return orient(o, r, l) != 0 && orient(r, d, l) != 0;
}

}  // namespace

template <typename QEV, typename V>
void ConstrainedMesh<QEV, V>::register_new_segments(std::int32_t last_hole, Triangulator2D::Rectangle2D<double>& box) {
  auto widen = [&box](const vesk::Coordinate2D<double>& p) {
    box.min_x = std::min(box.min_x, p.x);
    box.max_x = std::max(box.max_x, p.x);
    box.min_y = std::min(box.min_y, p.y);
    box.max_y = std::max(box.max_y, p.y);
  };
  auto add = [&](const LineSegment& s) {
    registry_->insert(s);
    widen(s.p0);
    widen(s.p1);
  };
  auto add_polygon = [&](const Polygon& p) {
    const std::size_t n = p.size();
    for (std::size_t i = 0; i < n; ++i) add(LineSegment(position(&p[i]), position(&p[(i + 1) % n]), -1));
  };
  if (!registry_) {
    // Sized for the holes too, which come later, so that no table grows.
    std::size_t expected = polygon.size() + constraint_edges.size();
    for (const Polygon& hole : holes) expected += hole.size();
    registry_ = std::make_unique<ConstraintLineSegments>(expected);
    for (const Triangulator2D::Edge& e : constraint_edges) add(LineSegment({e.x1, e.y1}, {e.x2, e.y2}, e.curve_id));
    add_polygon(polygon);
  }
  for (; static_cast<std::int32_t>(registered_holes_) <= last_hole && registered_holes_ < holes.size();
       ++registered_holes_) {
    add_polygon(holes[registered_holes_]);
  }
}

template <typename QEV, typename V>
bool ConstrainedMesh<QEV, V>::segment_crosses_registered(const ConstraintLineSegments& registry, EdgeT* e) const {
  return registry.intersects_any(position(e->org()), position(e->dest()));
}

// An edge lies on a registered segment only if it was made or swapped since
// the previous call began, or if the segment is new; segments are only ever
// added within a run. An edge neither made nor swapped since then joins two
// vertices inserted before, whose keys are registered already (rings come in
// order and free vertices last) unless they are bounding vertices; it can
// lie on a new segment only if both of the segment's ends have such keys, as
// where a hole shares a side with an earlier ring. So each call looks up the
// edges touch() listed, and all edges near the new segments only when some
// new segment could hold an older edge. Edges that cross a segment are left
// to recover_constraints, which flips exactly the edges in the way of each
// segment once every vertex is in: swapping every crossing edge after each
// ring costs swaps that later insertions undo, and grows faster than the mesh
// on boundaries with deep teeth.
template <typename QEV, typename V>
void ConstrainedMesh<QEV, V>::fix_polygons(std::int32_t last_hole) {
  ++round_;
  bool older_edges_may_lie = false;
  if (registry_) {
    auto older = [this](const V& v) {
      const vesk::Coordinate2D<double> p = position(&v);
      if (registry_->has_end_point(p)) return true;
      for (const V& b : bounding_vertices) {
        if (ConstraintLineSegments::key(v.x) == ConstraintLineSegments::key(b.x) &&
            ConstraintLineSegments::key(v.y) == ConstraintLineSegments::key(b.y)) {
          return true;
        }
      }
      return false;
    };
    for (std::size_t h = registered_holes_; static_cast<std::int32_t>(h) <= last_hole && h < holes.size(); ++h) {
      const Polygon& hole = holes[h];
      for (std::size_t i = 0; i < hole.size() && !older_edges_may_lie; ++i) {
        older_edges_may_lie = older(hole[i]) && older(hole[(i + 1) % hole.size()]);
      }
    }
  } else {
    // The first call: every edge is new.
    older_edges_may_lie = true;
  }
  Triangulator2D::Rectangle2D<double> fresh_box;
  Triangulator2D::reset_bounding_box(fresh_box);
  register_new_segments(last_hole, fresh_box);
  // Key truncation stays far inside this.
  const double margin = 1e-5;
  fresh_box.min_x -= margin;
  fresh_box.min_y -= margin;
  fresh_box.max_x += margin;
  fresh_box.max_y += margin;
  const ConstraintLineSegments& registry = *registry_;
  if (!container.starting_edge) return;
  // Registry look-ups go both ways: the direction in which the fill would
  // store an edge makes no difference.
  auto mark = [&](EdgeT* e) {
    if (lies_on_registered(registry, e)) e->quad_edge()->constrained = true;
  };
  if (older_edges_may_lie) {
    auto near_new = [&fresh_box](const V& o, const V& d) {
      // Not-a-number corners fail every comparison, so they are always tested.
      return !(std::max(o.x, d.x) < fresh_box.min_x || std::min(o.x, d.x) > fresh_box.max_x ||
               std::max(o.y, d.y) < fresh_box.min_y || std::min(o.y, d.y) > fresh_box.max_y);
    };
    std::vector<EdgeT*> edges;
    live_edges(edges);
    for (EdgeT* e : edges) {
      QuadEdge<V>* q = e->quad_edge();
      if (!q->constrained && (q->touched + 1 >= round_ || near_new(*e->org(), *e->dest()))) mark(e);
    }
  } else {
    for (QuadEdge<V>* q : touched_edges_) {
      if (!q->deleted() && !q->constrained) mark(&q->e[0]);
    }
  }
  touched_edges_.clear();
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
  // Only a triangle with two sides on one curve asks for a swap, and polygon
  // segments carry no curve; without curves the pass would only mark edges.
  bool curves = false;
  for (const Triangulator2D::Edge& e : constraint_edges) curves |= e.curve_id >= 0;
  if (!curves) return;
  ++round_;
  Triangulator2D::Rectangle2D<double> box;
  Triangulator2D::reset_bounding_box(box);
  register_new_segments(static_cast<std::int32_t>(holes.size()) - 1, box);
  const ConstraintLineSegments& registry = *registry_;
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
      if (is_hull(q) || !can_swap(e) || !swap_leaves_area(e)) continue;
      Triangulator2D::triangle left_triangle;
      Triangulator2D::triangle right_triangle;
      if (!face_triangle(e, true, left_triangle) || !face_triangle(e, false, right_triangle)) continue;
      if (!should_swap_triangle(registry, left_triangle) && !should_swap_triangle(registry, right_triangle)) continue;
      swap(e);
      touch(e);
      q->visited = true;
      if (segment_crosses_registered(registry, e)) {
        swap(e);
        // The flag follows the last swap tried in the pass.
        swapped = false;
      } else {
        // The bend's swap is wanted even where it is not Delaunay: the
        // final legalisation leaves it.
        q->constrained = true;
        kept_bend_swaps_.push_back(q);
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
