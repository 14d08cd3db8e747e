// Repair passes of the constrained mesh. Incremental insertion knows nothing
// of polygons or constraint edges; fix_polygons marks the edges that lie on a
// registered segment so that later insertions leave them alone, and
// fix_curve_triangles swaps edges out of the bends of constraint curves.
// Neither adds a vertex; recover_constraints brings back the segments that
// edges still cross.
#include "triangulation/constrained_mesh.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>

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

namespace {

// The float next to f (not a number) towards the given direction (-1 or
// +1), as std::nextafter gives it, without the library call: every edge box
// takes up to four of these.
inline float next_float(float f, int direction) {
  const float tiniest = std::numeric_limits<float>::denorm_min();
  if (f == 0) return direction > 0 ? tiniest : -tiniest;
  std::uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  // Away from zero the magnitude, and so the bit pattern, grows.
  if ((f > 0) == (direction > 0)) {
    ++bits;
  } else {
    --bits;
  }
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

// The box of an edge in floats that hold the double box: a float test that
// finds the edge apart from a box is never wrong. Mesh vertices lie inside
// the bounding triangle; for other boxes (`checked`), values beyond the
// float range become infinities and not-a-number stays so (never apart).
template <typename EdgeBox, bool checked = false, typename V>
EdgeBox float_box(const V& o, const V& d) {
  const float infinity = std::numeric_limits<float>::infinity();
  auto to_float = [infinity](double v) {
    if (checked) {
      if (std::isnan(v)) return std::numeric_limits<float>::quiet_NaN();
      if (v > std::numeric_limits<float>::max()) return infinity;
      if (v < -std::numeric_limits<float>::max()) return -infinity;
    }
    return static_cast<float>(v);
  };
  auto down = [&to_float](double v) {
    const float f = to_float(v);
    return f > v ? next_float(f, -1) : f;
  };
  auto up = [&to_float](double v) {
    const float f = to_float(v);
    return f < v ? next_float(f, 1) : f;
  };
  return EdgeBox{down(std::min(o.x, d.x)), up(std::max(o.x, d.x)), down(std::min(o.y, d.y)), up(std::max(o.y, d.y))};
}

}  // namespace

// An edge lies on a registered segment only if it was made or swapped since
// the previous call began, or if the segment is new; segments are only ever
// added within a run. So each call looks up just those edges: touch() lists
// the first kind, and while holes remain to be registered, a flat table of
// edge boxes finds the edges near the new segments without reading the edges. Edges that cross a segment are left
// to recover_constraints, which flips exactly the edges in the way of each
// segment once every vertex is in: swapping every crossing edge after each
// ring costs swaps that later insertions undo, and grows faster than the mesh
// on boundaries with deep teeth.
template <typename QEV, typename V>
void ConstrainedMesh<QEV, V>::fix_polygons(std::int32_t last_hole) {
  ++round_;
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
  auto near_new = [&fresh_box](const V& o, const V& d) {
    // Not-a-number corners fail every comparison, so they are always tested.
    return !(std::max(o.x, d.x) < fresh_box.min_x || std::min(o.x, d.x) > fresh_box.max_x ||
             std::max(o.y, d.y) < fresh_box.min_y || std::min(o.y, d.y) > fresh_box.max_y);
  };
  // Slots follow ids when this mesh's edges were made one after another.
  const std::size_t count = container.quad_edges.size();
  const std::uint32_t first = static_cast<std::uint32_t>(container.quad_edges.front()->id);
  const bool by_slot = static_cast<std::uint32_t>(container.quad_edges.back()->id) - first == count - 1;
  auto slot = [first](const QuadEdge<V>* q) { return static_cast<std::uint32_t>(q->id) - first; };
  // Registry look-ups go both ways: the direction in which the fill would
  // store an edge makes no difference.
  auto mark = [&](EdgeT* e) {
    if (lies_on_registered(registry, e)) e->quad_edge()->constrained = true;
  };
  if (boxes_kept_ && by_slot) {
    // Edges made since the last call that touch() did not list are tested
    // on their own box, like any edge whose table box meets the new segments.
    const float unknown = std::numeric_limits<float>::quiet_NaN();
    edge_boxes_.resize(count, EdgeBox{unknown, unknown, unknown, unknown});
    for (QuadEdge<V>* q : touched_edges_) {
      if (q->deleted()) continue;
      edge_boxes_[slot(q)] = float_box<EdgeBox>(*q->e[0].org(), *q->e[0].dest());
      if (!q->constrained) mark(&q->e[0]);
    }
    if (fresh_box.min_x <= fresh_box.max_x) {
      // The box in floats rounded outward, so that the table's answer "apart"
      // still holds; a not-a-number box in the table is always near. The
      // comparisons run over the whole table without a branch, a word of
      // flags at a time.
      const EdgeBox query =
          float_box<EdgeBox, true>(V(fresh_box.min_x, fresh_box.min_y), V(fresh_box.max_x, fresh_box.max_y));
      near_flags_.resize((count + 7) & ~std::size_t(7));
      std::fill(near_flags_.begin() + static_cast<std::ptrdiff_t>(count), near_flags_.end(), 0);
      const EdgeBox* boxes = edge_boxes_.data();
      std::uint8_t* flags = near_flags_.data();
      for (std::size_t i = 0; i < count; ++i) {
        const EdgeBox& b = boxes[i];
        flags[i] = static_cast<std::uint8_t>(!(b.high_x < query.low_x) & !(b.low_x > query.high_x) &
                                             !(b.high_y < query.low_y) & !(b.low_y > query.high_y));
      }
      for (std::size_t i = 0; i < count; ++i) {
        if ((i & 7) == 0) {
          std::uint64_t word;
          std::memcpy(&word, flags + i, sizeof word);
          if (word == 0) {
            i += 7;
            continue;
          }
        }
        if (!flags[i]) continue;
        QuadEdge<V>* q = container.quad_edges[i];
        EdgeT* e = &q->e[0];
        if (q->deleted() || q->constrained || q->touched + 1 >= round_ || !near_new(*e->org(), *e->dest())) continue;
        mark(e);
      }
    }
    boxes_kept_ = registered_holes_ < holes.size();
  } else {
    std::vector<EdgeT*> edges;
    live_edges(edges);
    for (EdgeT* e : edges) {
      QuadEdge<V>* q = e->quad_edge();
      if (!q->constrained && (q->touched + 1 >= round_ || near_new(*e->org(), *e->dest()))) mark(e);
    }
    // Only a later call with new segments reads the table.
    boxes_kept_ = by_slot && registered_holes_ < holes.size();
    if (boxes_kept_) {
      edge_boxes_.resize(count);
      for (std::size_t i = 0; i < count; ++i) {
        QuadEdge<V>* q = container.quad_edges[i];
        const float unknown = std::numeric_limits<float>::quiet_NaN();
        edge_boxes_[i] = q->deleted() ? EdgeBox{unknown, unknown, unknown, unknown}
                                      : float_box<EdgeBox>(*q->e[0].org(), *q->e[0].dest());
      }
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
