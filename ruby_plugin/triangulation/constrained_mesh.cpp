// Normalisation, incremental Delaunay insertion, edge collection and
// triangle extraction of the constrained mesh. The repair passes that restore
// polygon and constraint edges are in constraint_repair.cpp.
#include "triangulation/constrained_mesh.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <functional>
#include <unordered_map>

namespace QuadEdgeMesh {

namespace {

bool same_position(const Triangulator2D::vertex& a, const Triangulator2D::vertex& b) {
  return a.x == b.x && a.y == b.y;
}

}  // namespace

template <typename QEV, typename V>
ConstrainedMesh<QEV, V>::ConstrainedMesh() {
  constraint_edges.reserve(100);
  Triangulator2D::reset_bounding_box(bounds);
}

template <typename QEV, typename V>
double ConstrainedMesh<QEV, V>::scale() const {
  return std::max(bounds.max_x - bounds.min_x, bounds.max_y - bounds.min_y);
}

template <typename QEV, typename V>
V ConstrainedMesh<QEV, V>::normalized_copy(V& source) const {
  const double s = scale();
  return V((source.x - bounds.min_x) / s, (source.y - bounds.min_y) / s, &source, source.index);
}

template <typename QEV, typename V>
void ConstrainedMesh<QEV, V>::set_polygon(V* first, V* last) {
  polygon.assign(first, last);
  const double largest = std::numeric_limits<double>::max();
  double min_x = largest, max_x = -largest, min_y = largest, max_y = -largest;
  for (const V& v : polygon) {
    min_x = std::min(min_x, v.x);
    max_x = std::max(max_x, v.x);
    min_y = std::min(min_y, v.y);
    max_y = std::max(max_y, v.y);
  }
  const double mx = (max_x - min_x) * 0.1;
  const double my = (max_y - min_y) * 0.1;
  bounds.min_x = min_x - mx;
  bounds.max_x = max_x + mx;
  bounds.min_y = min_y - my;
  bounds.max_y = max_y + my;
  V* source = first;
  for (V& v : polygon) v = normalized_copy(*source++);
}

template <typename QEV, typename V>
void ConstrainedMesh<QEV, V>::add_hole(V* first, V* last) {
  holes.emplace_back();
  Polygon& hole = holes.back();
  hole.reserve(static_cast<std::size_t>(last - first));
  for (V* v = first; v != last; ++v) hole.push_back(normalized_copy(*v));
}

template <typename QEV, typename V>
void ConstrainedMesh<QEV, V>::set_vertices(V* first, V* last) {
  free_vertices.clear();
  free_vertices.reserve(static_cast<std::size_t>(last - first));
  for (V* v = first; v != last; ++v) free_vertices.push_back(normalized_copy(*v));
}

template <typename QEV, typename V>
bool ConstrainedMesh<QEV, V>::insertable(const V& x) const {
  // Strictly inside the bounding triangle (0,0), (2,0), (0,2): anything else
  // (not a number, far away, on the triangle's sides) cannot be located and
  // would break the outer face, so it is left out like an unplaceable vertex.
  return x.x > 0 && x.y > 0 && x.x + x.y < 2;
}

template <typename QEV, typename V>
void ConstrainedMesh<QEV, V>::set_constraint_edges(const std::vector<Triangulator2D::Edge>& edges) {
  constraint_edges.clear();
  const double s = scale();
  for (const Triangulator2D::Edge& e : edges) {
    Triangulator2D::Edge n((e.x1 - bounds.min_x) / s, (e.y1 - bounds.min_y) / s, (e.x2 - bounds.min_x) / s,
                           (e.y2 - bounds.min_y) / s, e.curve_id);
    // An end point outside the bounding triangle can match no mesh vertex,
    // and its segment could cut the triangle's own sides: such edges are
    // dropped here rather than handed to the repair passes.
    if (!insertable(V(n.x1, n.y1)) || !insertable(V(n.x2, n.y2))) continue;
    constraint_edges.push_back(n);
  }
}

template <typename QEV, typename V>
bool ConstrainedMesh<QEV, V>::triangulate(std::vector<Triangulator2D::triangle>& triangles) {
  bounding_vertices[0] = V(0.0, 0.0, nullptr, -1);
  bounding_vertices[1] = V(2.0, 0.0, nullptr, -1);
  bounding_vertices[2] = V(0.0, 2.0, nullptr, -1);

  EdgeT* a = container.make_edge();
  a->set_org(&bounding_vertices[0]);
  a->set_dest(&bounding_vertices[1]);
  EdgeT* b = container.make_edge();
  splice(a->sym(), b);
  b->set_org(&bounding_vertices[1]);
  b->set_dest(&bounding_vertices[2]);
  EdgeT* c = container.make_edge();
  splice(b->sym(), c);
  c->set_org(&bounding_vertices[2]);
  c->set_dest(&bounding_vertices[0]);
  splice(c->sym(), a);
  container.starting_edge = a;
  hull_ = {{a->quad_edge(), b->quad_edge(), c->quad_edge()}};

  std::size_t vertex_count = polygon.size() + free_vertices.size();
  for (const Polygon& hole : holes) vertex_count += hole.size();
  // A triangulation of n vertices inside the bounding triangle has 3n + 3
  // edges; splits of constrained edges leave a few deleted ones besides.
  container.reserve(3 * vertex_count + 3 + 16 + vertex_count / 8);

  triangles.clear();
  for (V& v : polygon) insert_vertex(v);
  fix_polygons(-1);
  for (std::size_t i = 0; i < holes.size(); ++i) {
    for (V& v : holes[i]) insert_vertex(v);
    fix_polygons(static_cast<std::int32_t>(i));
  }
  // No pass after the free vertices would read marks made now: the curve
  // pass marks each edge on a segment itself before it decides anything,
  // and recovery sets every mark anew. So they are not made.
  for (V& v : free_vertices) insert_vertex(v);
  fix_curve_triangles();
  recover_constraints();
  number_regions();
  legalize();
  return get_triangles(triangles);
}

template <typename QEV, typename V>
bool ConstrainedMesh<QEV, V>::is_hull(const QuadEdge<V>* q) const {
  return q == hull_[0] || q == hull_[1] || q == hull_[2];
}

template <typename QEV, typename V>
typename ConstrainedMesh<QEV, V>::EdgeT* ConstrainedMesh<QEV, V>::walk(const V& x) {
  EdgeT* e = container.starting_edge;
  // The edges this walk has met carry its number: a set without a look-up.
  if (++walk_round_ == 0) {
    for (QuadEdge<V>* q : container.quad_edges) q->walked[0] = q->walked[1] = 0;
    walk_round_ = 1;
  }
  auto first_visit = [this](EdgeT* edge) {
    std::uint32_t& stamp = edge->quad_edge()->walked[edge->rotation() / 2];
    if (stamp == walk_round_) return false;
    stamp = walk_round_;
    return true;
  };
  long budget = 1000000;
  while (budget > 0 && e) {
    --budget;
    if (!first_visit(e)) budget = 0;
    if (same_position(x, *e->org()) || same_position(x, *e->dest())) return e;
    if (right_of(x, e)) {
      e = e->sym();
    } else if (!right_of(x, e->onext)) {
      e = e->onext;
    } else if (!right_of(x, e->dprev())) {
      e = e->dprev();
    } else {
      return e;
    }
  }
  return nullptr;
}

template <typename QEV, typename V>
typename ConstrainedMesh<QEV, V>::EdgeT* ConstrainedMesh<QEV, V>::scan_for_triangle(const V& x) {
  // The walk can circle in a triangulation that swaps have made
  // non-Delaunay; every live triangle is then tested directly, so that no
  // placeable vertex is lost.
  for (QuadEdge<V>* q : container.quad_edges) {
    if (q->deleted()) continue;
    for (int r = 0; r < 4; r += 2) {
      EdgeT* e = &q->e[r];
      if (same_position(x, *e->org()) || same_position(x, *e->dest())) return e;
      EdgeT* l1 = e->lnext();
      EdgeT* l2 = l1->lnext();
      if (l2->lnext() != e) continue;
      if (!right_of(x, e) && !right_of(x, l1) && !right_of(x, l2)) return e;
    }
  }
  return nullptr;
}

template <typename QEV, typename V>
typename ConstrainedMesh<QEV, V>::EdgeT* ConstrainedMesh<QEV, V>::locate_triangle(const V& x) {
  if (!container.starting_edge) return nullptr;
  EdgeT* e = walk(x);
  if (!e && insertable(x)) e = scan_for_triangle(x);
  return e;
}

template <typename QEV, typename V>
bool ConstrainedMesh<QEV, V>::near_edge(const V& x, EdgeT* e) const {
  const V& o = *e->org();
  const V& d = *e->dest();
  const double dx = d.x - o.x;
  const double dy = d.y - o.y;
  const double length2 = dx * dx + dy * dy;
  const double along = (x.x - o.x) * dx + (x.y - o.y) * dy;
  if (!(along > 0 && along < length2)) return false;
  return std::fabs(dx * (x.y - o.y) - dy * (x.x - o.x)) <= 1e-14 * std::sqrt(length2);
}

template <typename QEV, typename V>
bool ConstrainedMesh<QEV, V>::clearly_off_line(const V& x, EdgeT* e) const {
  // The cross product of near_edge, which rounds by less than 1e-15 of the
  // side's length on the unit square; on_edge's own distance rounds by less
  // than 1e-15 absolute. A distance above 1e-13 is off for both.
  const V& o = *e->org();
  const V& d = *e->dest();
  const double dx = d.x - o.x;
  const double dy = d.y - o.y;
  const double cross = dx * (x.y - o.y) - dy * (x.x - o.x);
  return cross * cross > 1e-26 * (dx * dx + dy * dy);
}

template <typename QEV, typename V>
void ConstrainedMesh<QEV, V>::insert_vertex(V& x) {
  if (!insertable(x)) return;
  EdgeT* e = locate_triangle(x);
  if (!e) return;
  if (same_position(x, *e->org()) || same_position(x, *e->dest())) return;
  // The walk answers with any side of the triangle that holds x. A vertex on
  // one of its sides splits that side: joined to the triangle's corners
  // instead, it would leave a flat triangle along the side, and a constrained
  // side would cover the new vertex. "On" allows for the rounding that
  // normalisation leaves on input that was collinear.
  bool split = false;
  if (e->lnext()->lnext()->lnext() == e) {
    EdgeT* next = e->lnext();
    EdgeT* previous = next->lnext();
    if (same_position(x, *next->dest())) return;
    for (EdgeT* side : {e, next, previous}) {
      if (clearly_off_line(x, side)) continue;
      if (!is_hull(side->quad_edge()) && (on_edge(x, side) || near_edge(x, side))) {
        e = side;
        split = true;
        break;
      }
    }
  } else {
    split = on_edge(x, e);
  }
  if (split) {
    // Also when that edge is constrained: the vertex splits it and neither
    // half is marked until recover_constraints splits the segment there.
    e = e->oprev();
    delete_edge(e->onext);
  }
  EdgeT* base = container.make_edge();
  touch(base);
  base->set_org(e->org());
  base->set_dest(&x);
  splice(base, e);
  container.starting_edge = base;

  // The face around x has three or four corners; the cap only matters if
  // the topology is already broken.
  std::size_t steps = container.quad_edges.size() + 4;
  do {
    base = connect(container, e, base->sym());
    touch(base);
    e = base->oprev();
  } while (e->lnext() != container.starting_edge && --steps > 0);

  // Lawson swaps around x. With exact arithmetic this ends by itself; the
  // cap keeps rounding-induced cycles finite.
  steps = 8 * container.quad_edges.size() + 64;
  while (steps-- > 0) {
    EdgeT* t = e->oprev();
    if (!e->quad_edge()->constrained && right_of(*t->dest(), e) && in_circle(*e->org(), *t->dest(), *e->dest(), x)) {
      swap(e);
      touch(e);
      e = e->oprev();
    } else if (e->onext == container.starting_edge) {
      break;
    } else {
      e = e->onext->lprev();
    }
  }
}

template <typename QEV, typename V>
void ConstrainedMesh<QEV, V>::clear_visited_flags() {
  for (QuadEdge<V>* q : container.quad_edges) q->visited = false;
}

template <typename QEV, typename V>
void ConstrainedMesh<QEV, V>::live_edges(std::vector<EdgeT*>& edges) {
  edges.clear();
  if (!container.starting_edge) return;
  edges.reserve(container.quad_edges.size());
  // Every live edge of a triangulation is reachable from any other.
  for (QuadEdge<V>* q : container.quad_edges) {
    // Most flags are clear already: testing first leaves their lines clean.
    if (q->visited) q->visited = false;
    if (!q->deleted()) edges.push_back(&q->e[0]);
  }
}

template <typename QEV, typename V>
void ConstrainedMesh<QEV, V>::collect_all_edges(EdgeMap& map) {
  std::vector<EdgeT*> edges;
  collect_edges_in_order(edges);
  map.clear();
  for (EdgeT* e : edges) map.emplace_hint(map.end(), static_cast<std::uint32_t>(e->quad_edge()->id), e);
}

// The flood fill over a table with one slot per quad-edge in creation order,
// which is ascending id order: a pass over the table visits edges exactly
// as a pass over an id-keyed map would, entries made ahead of the pass's
// position within the same pass and those behind it in the next.
template <typename QEV, typename V>
void ConstrainedMesh<QEV, V>::collect_edges_in_order(std::vector<EdgeT*>& edges) {
  edges.clear();
  EdgeT* s = container.starting_edge;
  const std::size_t count = container.quad_edges.size();
  for (QuadEdge<V>* q : container.quad_edges) q->visited = false;
  if (!s) return;
  const std::uint32_t first_id = static_cast<std::uint32_t>(container.quad_edges.front()->id);
  const bool contiguous = static_cast<std::uint32_t>(container.quad_edges.back()->id) - first_id == count - 1;
  std::unordered_map<std::uint32_t, std::size_t> positions;
  if (!contiguous) {
    for (std::size_t i = 0; i < count; ++i) {
      positions.emplace(static_cast<std::uint32_t>(container.quad_edges[i]->id), i);
    }
  }
  auto slot_of = [&](const QuadEdge<V>* q) -> std::size_t {
    const std::uint32_t id = static_cast<std::uint32_t>(q->id);
    return contiguous ? id - first_id : positions.at(id);
  };
  std::vector<EdgeT*>& slots = fill_slots_;
  slots.assign(count, nullptr);
  // Every slot is entered once. The running pass takes entered slots in
  // ascending order: `ahead` holds, as bits, those it has still to reach;
  // `behind` those entered at or before its position, which the next pass
  // takes up.
  std::vector<std::uint64_t>& ahead = fill_ahead_;
  ahead.assign(count / 64 + 1, 0);
  std::vector<std::size_t>& behind = fill_behind_;
  behind.clear();
  auto enter = [&](EdgeT* e, std::size_t position) {
    const std::size_t slot = slot_of(e->quad_edge());
    if (slots[slot]) return;
    slots[slot] = e;
    if (slot > position) {
      ahead[slot >> 6] |= std::uint64_t(1) << (slot & 63);
    } else {
      behind.push_back(slot);
    }
  };
  auto process = [&](EdgeT* d, std::size_t position) {
    enter(d->onext, position);
    enter(d->oprev(), position);
    enter(d->dnext(), position);
    d->quad_edge()->visited = true;
  };
  slots[slot_of(s->quad_edge())] = s;
  process(s, 0);
  std::size_t lowest = 0;
  for (;;) {
    for (std::size_t slot : behind) {
      ahead[slot >> 6] |= std::uint64_t(1) << (slot & 63);
      lowest = std::min(lowest, slot);
    }
    behind.clear();
    // One pass: the lowest waiting slot from `lowest` on, until none waits.
    bool any = false;
    for (std::size_t word = lowest >> 6; word < ahead.size(); ++word) {
      while (ahead[word]) {
        const std::size_t i = (word << 6) + static_cast<std::size_t>(__builtin_ctzll(ahead[word]));
        ahead[word] &= ahead[word] - 1;
        any = true;
        EdgeT* d = slots[i];
        if (!d->quad_edge()->visited) process(d, i);
      }
    }
    if (!any || behind.empty()) break;
    lowest = count;
  }
  for (EdgeT* e : slots) {
    if (e) edges.push_back(e);
  }
}

template <typename QEV, typename V>
bool ConstrainedMesh<QEV, V>::face_triangle(EdgeT* e, bool left, Triangulator2D::triangle& t) const {
  EdgeT* first = left ? e->lnext() : e->rnext();
  EdgeT* second = left ? first->lnext() : first->rnext();
  EdgeT* closing = left ? second->lnext() : second->rnext();
  if (closing->org() != e->org()) return false;
  V* corners[3] = {e->org(), first->org(), second->org()};
  for (V* c : corners) {
    if (!c || !c->data) return false;
  }
  t = Triangulator2D::triangle(corners[0], corners[1], corners[2]);
  return true;
}

template <typename QEV, typename V>
bool ConstrainedMesh<QEV, V>::in_domain(double x, double y) {
  if (!domain_) {
    // Regions leave few tests: the first ones read the rings directly (the
    // same answers). Building the index costs about as much as a hundred
    // such tests; only more than that pay for it.
    if (direct_tests_ < 128) {
      ++direct_tests_;
      // Holes first: a point in one needs no test against the polygon.
      const vesk::Coordinate2D<double> p(x, y);
      for (const Polygon& hole : holes) {
        if (hole.inside(p)) return false;
      }
      return polygon.inside(p);
    }
    domain_ = std::make_unique<Triangulator2D::DomainIndex>(polygon, holes);
  }
  return domain_->inside(x, y);
}

template <typename QEV, typename V>
void ConstrainedMesh<QEV, V>::number_regions() {
  by_region_ = false;
  region_answers_.clear();
  if (!rings_whole_) return;
  auto region = [](EdgeT* d) -> std::int32_t& { return d->quad_edge()->region[d->rotation() / 2]; };
  for (QuadEdge<V>* q : container.quad_edges) q->region[0] = q->region[1] = -1;
  // Labels the face left of d (a triangle) and lists it for the fill.
  std::vector<EdgeT*> stack;
  auto enter = [&](EdgeT* d, std::int32_t label) {
    EdgeT* l1 = d->lnext();
    EdgeT* l2 = l1->lnext();
    if (l2->lnext() != d) return false;
    region(d) = region(l1) = region(l2) = label;
    stack.push_back(d);
    return true;
  };
  std::int32_t count = 0;
  for (QuadEdge<V>* q : container.quad_edges) {
    if (q->deleted()) continue;
    for (int r = 0; r < 4; r += 2) {
      EdgeT* start = &q->e[r];
      if (region(start) >= 0) continue;
      if (!enter(start, count)) return;
      while (!stack.empty()) {
        EdgeT* d = stack.back();
        stack.pop_back();
        EdgeT* sides[3] = {d, d->lnext(), d->lnext()->lnext()};
        for (EdgeT* side : sides) {
          const QuadEdge<V>* sq = side->quad_edge();
          if (sq->ring || is_hull(sq) || region(side->sym()) >= 0) continue;
          if (!enter(side->sym(), count)) return;
        }
      }
      ++count;
    }
  }
  region_answers_.assign(static_cast<std::size_t>(count), 0);
  by_region_ = true;
}

template <typename QEV, typename V>
bool ConstrainedMesh<QEV, V>::region_inside(EdgeT* face, const V* const* c, double cx, double cy, bool& inside) {
  if (!by_region_) return false;
  // Vertices lie in the bounding triangle, so no side is longer than 3 and
  // the centroid lies at least area / 9 from each side; the area's own
  // rounding is below 1e-13 there. The crossing test's rounding stays below
  // 1e-14, and a ring bends off its chain by at most that (its vertices lie
  // that close to its sides, see on_segment).
  const double area = (c[1]->x - c[0]->x) * (c[2]->y - c[0]->y) - (c[1]->y - c[0]->y) * (c[2]->x - c[0]->x);
  if (!(area > 1e-11)) return false;
  const std::int32_t r = face->quad_edge()->region[face->rotation() / 2];
  if (r < 0 || static_cast<std::size_t>(r) >= region_answers_.size()) return false;
  std::uint8_t& answer = region_answers_[static_cast<std::size_t>(r)];
  if (answer == 0) answer = in_domain(cx, cy) ? 1 : 2;
  inside = answer == 1;
  return true;
}

template <typename QEV, typename V>
bool ConstrainedMesh<QEV, V>::get_triangles(std::vector<Triangulator2D::triangle>& triangles) {
  std::vector<EdgeT*> edges;
  collect_edges_in_order(edges);
  for (QuadEdge<V>* q : container.quad_edges) q->faces_taken = 0;
  // Faces get their region's answer where they can (see region_inside);
  // slivers, and all faces when a ring is broken, are tested one by one.
  auto inside = [&](EdgeT* face, const V* const* c, double cx, double cy) {
    bool answer = false;
    return region_inside(face, c, cx, cy, answer) ? answer : in_domain(cx, cy);
  };
  // A face is taken at most once; a candidate that fails the centroid test
  // leaves it open for the next edge of the same face, whose corner order
  // (and so its rounded centroid) may differ.
  // A face whose centroid comes out the same whichever corner the sum
  // starts from gets the same answer from every edge: once it fails, it is
  // marked (bit 2 + r/2) and not tested again.
  auto taken = [](EdgeT* d) { return (d->quad_edge()->faces_taken >> (d->rotation() / 2)) & 5; };
  auto take = [](EdgeT* d) { d->quad_edge()->faces_taken |= static_cast<std::uint8_t>(1 << (d->rotation() / 2)); };
  auto reject = [](EdgeT* d) { d->quad_edge()->faces_taken |= static_cast<std::uint8_t>(4 << (d->rotation() / 2)); };
  auto same_centroid_from_every_corner = [](const V* a, const V* b, const V* c) {
    const double x1 = a->x + b->x + c->x, x2 = b->x + c->x + a->x, x3 = c->x + a->x + b->x;
    const double y1 = a->y + b->y + c->y, y2 = b->y + c->y + a->y, y3 = c->y + a->y + b->y;
    return x1 == x2 && x1 == x3 && y1 == y2 && y1 == y3;
  };
  triangles.clear();
  triangles.reserve(edges.size() * 2 / 3 + 1);
  for (EdgeT* e : edges) {
    for (bool left : {true, false}) {
      EdgeT* face = left ? e : e->sym();
      if (taken(face)) continue;
      // The corners as face_triangle gives them, without its key.
      EdgeT* first = left ? e->lnext() : e->rnext();
      EdgeT* second = left ? first->lnext() : first->rnext();
      EdgeT* closing = left ? second->lnext() : second->rnext();
      if (closing->org() != e->org()) continue;
      V* const c[3] = {e->org(), first->org(), second->org()};
      if (!c[0] || !c[0]->data || !c[1] || !c[1]->data || !c[2] || !c[2]->data) continue;
      const double cx = (c[0]->x + c[1]->x + c[2]->x) / 3.0;
      const double cy = (c[0]->y + c[1]->y + c[2]->y) / 3.0;
      if (!inside(face, c, cx, cy)) {
        if (same_centroid_from_every_corner(c[0], c[1], c[2])) {
          reject(face);
          reject(face->lnext());
          reject(face->lnext()->lnext());
        }
        continue;
      }
      take(face);
      take(face->lnext());
      take(face->lnext()->lnext());
      triangles.emplace_back(static_cast<V*>(c[0]->data), static_cast<V*>(c[1]->data), static_cast<V*>(c[2]->data));
    }
  }
  std::sort(triangles.begin(), triangles.end(), Triangulator2D::compare_triangles());
  return true;
}

template class ConstrainedMesh<QuadEdgeVector<Triangulator2D::vertex>, Triangulator2D::vertex>;

}  // namespace QuadEdgeMesh
