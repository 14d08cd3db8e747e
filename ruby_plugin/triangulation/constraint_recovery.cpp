// Final passes of the constrained mesh. Insertion only kept the segments
// that were already edges; here every segment between two mesh vertices is
// recovered by flipping the edges that cross it, and then the unmarked edges
// inside the polygon are swapped until each passes the in-circle test.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <unordered_map>
#include <vector>

#include "triangulation/constrained_mesh.h"

namespace QuadEdgeMesh {

namespace {

using Triangulator2D::vertex;

double orient(const vertex& a, const vertex& b, const vertex& c) {
  return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
}

int sign(double v) { return (v > 0) - (v < 0); }

// d inside the circumcircle of the counterclockwise a, b, c by more than the
// rounding of the determinant can account for. The in-circle determinant
// taken relative to d, which keeps small triangles far from the origin
// (near-duplicate points) decidable; near-cocircular quadrilaterals (grids)
// keep the diagonal that insertion chose.
bool clearly_in_circle(const vertex& a, const vertex& b, const vertex& c, const vertex& d) {
  const double adx = a.x - d.x, ady = a.y - d.y;
  const double bdx = b.x - d.x, bdy = b.y - d.y;
  const double cdx = c.x - d.x, cdy = c.y - d.y;
  const double alift = adx * adx + ady * ady;
  const double blift = bdx * bdx + bdy * bdy;
  const double clift = cdx * cdx + cdy * cdy;
  const double bc = bdx * cdy - cdx * bdy;
  const double ca = cdx * ady - adx * cdy;
  const double ab = adx * bdy - bdx * ady;
  const double value = alift * bc + blift * ca + clift * ab;
  // The bound is never negative: most edges, clearly legal, stop here.
  if (!(value > 0)) return false;
  const double bound = alift * (std::fabs(bdx * cdy) + std::fabs(cdx * bdy)) +
                       blift * (std::fabs(cdx * ady) + std::fabs(adx * cdy)) +
                       clift * (std::fabs(adx * bdy) + std::fabs(bdx * ady));
  return value > 1e-12 * bound;
}

// The counterclockwise a, b, c without area: a height of at most 1e-14, the
// rounding that normalisation into the unit square leaves on input that was
// collinear.
bool flat_triangle(const vertex& a, const vertex& b, const vertex& c) {
  // Mesh vertices lie in the bounding triangle, so no side is longer than
  // sqrt(8) < 3 and an area above 3e-14 passes the test below for sure.
  const double area = orient(a, b, c);
  if (area > 3e-14) return false;
  const double ab = (b.x - a.x) * (b.x - a.x) + (b.y - a.y) * (b.y - a.y);
  const double ac = (c.x - a.x) * (c.x - a.x) + (c.y - a.y) * (c.y - a.y);
  return area <= 1e-14 * std::sqrt(std::max(ab, ac));
}

// A vertex on the open segment from a to b, off its line by at most 1e-14
// (see flat_triangle).
bool on_segment(const vertex& a, const vertex& b, const vertex& v) {
  const double dx = b.x - a.x;
  const double dy = b.y - a.y;
  const double length2 = dx * dx + dy * dy;
  const double along = (v.x - a.x) * dx + (v.y - a.y) * dy;
  if (!(along > 0 && along < length2)) return false;
  // No segment between mesh vertices is longer than sqrt(8) < 3 (see flat_triangle).
  const double area = std::fabs(orient(a, b, v));
  if (area > 3e-14) return false;
  return area <= 1e-14 * std::sqrt(length2);
}

// p -> q and a -> b cross at a point inside both.
bool properly_cross(const vertex& p, const vertex& q, const vertex& a, const vertex& b) {
  return sign(orient(a, b, p)) * sign(orient(a, b, q)) < 0 && sign(orient(p, q, a)) * sign(orient(p, q, b)) < 0;
}

struct PositionKey {
  std::uint64_t x;
  std::uint64_t y;
  bool operator==(const PositionKey& o) const { return x == o.x && y == o.y; }
};

struct PositionHash {
  std::size_t operator()(const PositionKey& k) const {
    std::uint64_t h = k.x * 0x9e3779b97f4a7c15ull ^ (k.y + 0x632be59bd9b4e019ull + (k.x << 6) + (k.x >> 2));
    h = (h ^ (h >> 30)) * 0xbf58476d1ce4e5b9ull;
    return static_cast<std::size_t>(h ^ (h >> 31));
  }
};

PositionKey exact_key(double x, double y) {
  // +0.0 and -0.0 are one position.
  if (x == 0) x = 0;
  if (y == 0) y = 0;
  PositionKey k{0, 0};
  std::memcpy(&k.x, &x, sizeof x);
  std::memcpy(&k.y, &y, sizeof y);
  return k;
}

// The registry's coordinate keys: end points within its resolution match.
PositionKey coarse_key(double x, double y) {
  return PositionKey{static_cast<std::uint64_t>(ConstraintLineSegments::key(x)),
                     static_cast<std::uint64_t>(ConstraintLineSegments::key(y))};
}

// The mesh's vertex copies by ordinal (polygon, holes, free vertices), one
// edge leaving each, and, built on first use, the copies by position.
template <typename V, typename EdgeT>
class VertexTable {
 public:
  void add_range(const V* first, std::size_t count) {
    if (count == 0) return;
    ranges_.push_back({first, count, total_});
    total_ += count;
  }
  void finish() {
    std::sort(ranges_.begin(), ranges_.end(),
              [](const Range& a, const Range& b) { return std::less<const V*>()(a.first, b.first); });
    leaving_.assign(total_, nullptr);
  }
  // Null for a copy that is not in the mesh (a duplicate) or a bounding vertex.
  EdgeT* leaving(const V* v) const {
    const std::size_t k = ordinal(v);
    return k == npos ? nullptr : leaving_[k];
  }
  void set_leaving(EdgeT* e) {
    const std::size_t k = ordinal(e->org());
    if (k != npos) leaving_[k] = e;
  }
  template <typename Edges>
  V* find(double x, double y, const Edges& edges) {
    if (!indexed_) {
      indexed_ = true;
      for (EdgeT* e : edges) {
        for (EdgeT* d : {e, e->sym()}) {
          V* v = d->org();
          if (!v->data) continue;
          exact_.emplace(exact_key(v->x, v->y), v);
          coarse_.emplace(coarse_key(v->x, v->y), v);
        }
      }
    }
    auto e = exact_.find(exact_key(x, y));
    if (e != exact_.end()) return e->second;
    auto c = coarse_.find(coarse_key(x, y));
    return c == coarse_.end() ? nullptr : c->second;
  }

 private:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);
  struct Range {
    const V* first;
    std::size_t count;
    std::size_t offset;
  };
  std::size_t ordinal(const V* v) const {
    std::less<const V*> less;
    auto it = std::upper_bound(ranges_.begin(), ranges_.end(), v,
                               [&less](const V* p, const Range& r) { return less(p, r.first); });
    if (it == ranges_.begin()) return npos;
    --it;
    if (!less(v, it->first + it->count)) return npos;
    return it->offset + static_cast<std::size_t>(v - it->first);
  }
  std::vector<Range> ranges_;
  std::size_t total_ = 0;
  std::vector<EdgeT*> leaving_;
  bool indexed_ = false;
  std::unordered_map<PositionKey, V*, PositionHash> exact_;
  std::unordered_map<PositionKey, V*, PositionHash> coarse_;
};

template <typename EdgeT>
bool is_triangle(EdgeT* e) {
  return e->lnext()->lnext()->lnext() == e;
}

}  // namespace

template <typename QEV, typename V>
bool ConstrainedMesh<QEV, V>::inside_triangle(EdgeT* e) {
  if (!is_triangle(e)) return false;
  const V* c[3] = {e->org(), e->dest(), e->lnext()->dest()};
  if (!c[0]->data || !c[1]->data || !c[2]->data) return false;
  bool answer = false;
  if (region_inside(e, c, (c[0]->x + c[1]->x + c[2]->x) / 3.0, (c[0]->y + c[1]->y + c[2]->y) / 3.0, answer)) {
    return answer;
  }
  // Extraction sums the corners from whichever corner it meets first, and a
  // flat triangle's centroid lies on its long side: any rotation counts.
  for (int k = 0; k < 3; ++k) {
    const V* p = c[k];
    const V* q = c[(k + 1) % 3];
    const V* r = c[(k + 2) % 3];
    if (in_domain((p->x + q->x + r->x) / 3.0, (p->y + q->y + r->y) / 3.0)) return true;
  }
  return false;
}

// The flips and walks that make segments into chains of mesh edges, over a
// table of the mesh's vertices with one edge leaving each (kept current
// through every flip).
template <typename QEV, typename V>
class SegmentRecovery {
 public:
  using Mesh = ConstrainedMesh<QEV, V>;
  using EdgeT = Edge<V>;
  using Polygon = typename Mesh::Polygon;

  SegmentRecovery(Mesh& mesh, const std::vector<EdgeT*>& edges);

  // The mesh vertex at (x, y), or within the registry's key resolution of it.
  V* find(double x, double y) { return table_.find(x, y, edges_); }
  // Makes a -> b a chain of marked edges, split at the vertices on it, and
  // marks them `ring` too for a ring. False when some piece is missing.
  bool recover(V* a, V* b, bool ring);
  // Recovers every side of a ring; a side left out leaves the rings open.
  void recover_ring(const Polygon& p);

 private:
  // No walk round a vertex or along a segment meets more edges than the
  // mesh has, nor does a segment split into more pieces.
  std::size_t walk_limit() const { return edges_.size() + 1; }
  // How far v lies along a -> b (unnormalised).
  static double along(const V* a, const V* b, const V* v) {
    return (v->x - a->x) * (b->x - a->x) + (v->y - a->y) * (b->y - a->y);
  }
  void keep(EdgeT* piece, bool ring) {
    piece->quad_edge()->constrained = true;
    piece->quad_edge()->ring |= ring;
  }
  // The two faces of e make a convex quadrilateral o, r, d, l.
  static bool convex_around(const V* o, const V* r, const V* d, const V* l) {
    return orient(*o, *r, *l) > 0 && orient(*r, *d, *l) > 0;
  }

  void flip(EdgeT* e);
  EdgeT* edge_between(V* a, V* b);
  bool flip_out(V* a, V* b, std::deque<EdgeT*>& crossing);
  EdgeT* nearest_on_segment(V* a, V* b, EdgeT*& to_b);
  void flip_away_overlaps(V* a, V* b, V* split);
  bool flip_away_sliver(V* a, V* b, EdgeT* direct);
  EdgeT* wedge_towards(V* a, V* b);
  V* cross_to_next_vertex(V* a, V* b);
  V* mesh_vertex(const V& v);

  Mesh& mesh_;
  const std::vector<EdgeT*>& edges_;
  VertexTable<V, EdgeT> table_;
};

template <typename QEV, typename V>
SegmentRecovery<QEV, V>::SegmentRecovery(Mesh& mesh, const std::vector<EdgeT*>& edges) : mesh_(mesh), edges_(edges) {
  table_.add_range(mesh.polygon.data(), mesh.polygon.size());
  for (const Polygon& hole : mesh.holes) table_.add_range(hole.data(), hole.size());
  table_.add_range(mesh.free_vertices.data(), mesh.free_vertices.size());
  table_.finish();
  for (EdgeT* e : edges) {
    table_.set_leaving(e);
    table_.set_leaving(e->sym());
  }
}

// A swap takes the edge away from both its ends: each keeps another. A ring
// piece flipped away (where rings overlap) leaves its ring open.
template <typename QEV, typename V>
void SegmentRecovery<QEV, V>::flip(EdgeT* e) {
  table_.set_leaving(e->oprev());
  table_.set_leaving(e->sym()->oprev());
  QuadEdge<V>* q = e->quad_edge();
  if (q->ring) {
    q->ring = false;
    mesh_.rings_whole_ = false;
  }
  swap(e);
  mesh_.touch(e);
}

// The edge from a to b, if there is one.
template <typename QEV, typename V>
Edge<V>* SegmentRecovery<QEV, V>::edge_between(V* a, V* b) {
  EdgeT* first = table_.leaving(a);
  if (!first) return nullptr;
  EdgeT* f = first;
  std::size_t guard = walk_limit();
  do {
    if (f->dest() == b) return f;
    f = f->onext;
  } while (f != first && --guard > 0);
  return nullptr;
}

// Flips the crossing edges until a -> b is an edge (the classic recovery: an
// edge whose quadrilateral is convex is flipped, and kept in the queue while
// its new diagonal still crosses; the others wait their turn).
template <typename QEV, typename V>
bool SegmentRecovery<QEV, V>::flip_out(V* a, V* b, std::deque<EdgeT*>& crossing) {
  // Each crossing edge may wait its turn many times before its quadrilateral
  // turns convex; the quadratic budget only stops a run that cannot end.
  constexpr std::size_t kRoundsPerPair = 16;
  constexpr std::size_t kSlack = 4;
  std::size_t budget = kRoundsPerPair * (crossing.size() + kSlack) * (crossing.size() + kSlack);
  while (!crossing.empty() && budget-- > 0) {
    EdgeT* e = crossing.front();
    crossing.pop_front();
    if (!is_triangle(e) || !is_triangle(e->sym())) return false;
    V* o = e->org();
    V* d = e->dest();
    V* l = e->lnext()->dest();
    V* r = e->oprev()->dest();
    if (convex_around(o, r, d, l)) {
      flip(e);
      if (r != a && r != b && l != a && l != b && properly_cross(*r, *l, *a, *b)) crossing.push_back(e);
    } else {
      crossing.push_back(e);
    }
  }
  return crossing.empty();
}

// The edge from a to its neighbour nearest along a -> b among those that lie
// on the segment, if any. The same walk round a notes the edge to b in to_b,
// as edge_between(a, b) would.
template <typename QEV, typename V>
Edge<V>* SegmentRecovery<QEV, V>::nearest_on_segment(V* a, V* b, EdgeT*& to_b) {
  EdgeT* f = table_.leaving(a);
  EdgeT* start = f;
  EdgeT* nearest = nullptr;
  std::size_t guard = walk_limit();
  do {
    if (!to_b && f->dest() == b) to_b = f;
    if (on_segment(*a, *b, *f->dest()) && (!nearest || along(a, b, f->dest()) < along(a, b, nearest->dest())))
      nearest = f;
    f = f->onext;
  } while (f != start && --guard > 0);
  return nearest;
}

// Edges from a to vertices on the segment farther than split (b included)
// overlap the piece a -> split: flips them away while one can be flipped.
template <typename QEV, typename V>
void SegmentRecovery<QEV, V>::flip_away_overlaps(V* a, V* b, V* split) {
  std::size_t tries = walk_limit();
  for (bool flipped = true; flipped && tries-- > 0;) {
    flipped = false;
    EdgeT* f = table_.leaving(a);
    EdgeT* start = f;
    std::size_t guard = walk_limit();
    do {
      V* w = f->dest();
      const bool overlaps = w == b || (on_segment(*a, *b, *w) && along(a, b, w) > along(a, b, split));
      if (overlaps && !mesh_.is_hull(f->quad_edge()) && is_triangle(f) && is_triangle(f->sym())) {
        V* l = f->lnext()->dest();
        V* r = f->oprev()->dest();
        if (convex_around(a, r, w, l)) {
          f->quad_edge()->constrained = false;
          flip(f);
          flipped = true;
          break;
        }
      }
      f = f->onext;
    } while (f != start && --guard > 0);
  }
}

// A vertex on the segment (one that insertion placed beside the edge rather
// than on it) sits in a sliver against the edge a -> b: flips the edge away,
// so that the segment splits at the vertex, and answers true. False, with
// nothing flipped, when the edge is the piece to keep.
template <typename QEV, typename V>
bool SegmentRecovery<QEV, V>::flip_away_sliver(V* a, V* b, EdgeT* direct) {
  V* left = is_triangle(direct) ? direct->lnext()->dest() : nullptr;
  V* right = is_triangle(direct->sym()) ? direct->oprev()->dest() : nullptr;
  const bool sliver = (left && on_segment(*a, *b, *left)) || (right && on_segment(*a, *b, *right));
  if (!sliver || !left || !right || mesh_.is_hull(direct->quad_edge()) || !convex_around(a, right, b, left))
    return false;
  direct->quad_edge()->constrained = false;
  flip(direct);
  return true;
}

// The edge g leaving a such that the wedge between g and g->onext holds the
// direction to b (b left of g and right of g->onext); null when none does.
template <typename QEV, typename V>
Edge<V>* SegmentRecovery<QEV, V>::wedge_towards(V* a, V* b) {
  EdgeT* first = table_.leaving(a);
  EdgeT* g = first;
  std::size_t guard = walk_limit();
  do {
    if (orient(*a, *g->dest(), *b) > 0 && orient(*a, *g->onext->dest(), *b) < 0) return g;
    g = g->onext;
  } while (g != first && --guard > 0);
  return nullptr;
}

// Walks from a across the triangles a -> b passes through to the first
// vertex on the segment (b at the latest) and flips the crossed edges out of
// the way. That vertex, or null when another constraint is crossed or the
// walk or the flips fail.
template <typename QEV, typename V>
V* SegmentRecovery<QEV, V>::cross_to_next_vertex(V* a, V* b) {
  EdgeT* wedge = wedge_towards(a, b);
  if (!wedge || !is_triangle(wedge)) return nullptr;
  // c runs from the right of a -> b to its left.
  std::deque<EdgeT*> crossing;
  EdgeT* c = wedge->lnext();
  V* reached = nullptr;
  std::size_t steps = walk_limit();
  while (steps-- > 0) {
    if (c->quad_edge()->constrained || mesh_.is_hull(c->quad_edge())) return nullptr;  // crosses another constraint
    crossing.push_back(c);
    EdgeT* across = c->sym();
    if (!is_triangle(across)) return nullptr;
    V* w = across->lnext()->dest();
    if (w == b || on_segment(*a, *b, *w)) {
      reached = w;
      break;
    }
    c = orient(*a, *b, *w) > 0 ? across->lnext() : across->lnext()->lnext();
  }
  if (!reached || !flip_out(a, reached, crossing)) return nullptr;
  return reached;
}

template <typename QEV, typename V>
bool SegmentRecovery<QEV, V>::recover(V* a, V* b, bool ring) {
  bool whole = true;
  std::size_t pieces = walk_limit();
  while (a != b && pieces-- > 0) {
    if (!table_.leaving(a)) return false;
    // The neighbour of a nearest along the segment, if any lies on it, splits
    // it there.
    EdgeT* to_b = nullptr;
    if (EdgeT* nearest = nearest_on_segment(a, b, to_b)) {
      V* split = nearest->dest();
      flip_away_overlaps(a, b, split);
      if (EdgeT* piece = edge_between(a, split)) {
        keep(piece, ring);
      } else {
        whole = false;
      }
      a = split;
      continue;
    }
    if (to_b) {
      if (flip_away_sliver(a, b, to_b)) continue;
      keep(to_b, ring);
      return whole;
    }
    V* reached = cross_to_next_vertex(a, b);
    if (!reached) return false;
    EdgeT* piece = edge_between(a, reached);
    if (!piece) return false;
    keep(piece, ring);
    a = reached;
  }
  return whole && a == b;
}

// A ring vertex is its own mesh vertex unless it repeated an earlier one. A
// ring is whole only through mesh vertices at its own corners: one that
// stands in for a corner a key's width away leaves the ring's true side off
// the chain.
template <typename QEV, typename V>
V* SegmentRecovery<QEV, V>::mesh_vertex(const V& v) {
  if (table_.leaving(&v)) return const_cast<V*>(&v);
  V* found = table_.find(v.x, v.y, edges_);
  if (!found || !(found->x == v.x && found->y == v.y)) mesh_.rings_whole_ = false;
  return found;
}

template <typename QEV, typename V>
void SegmentRecovery<QEV, V>::recover_ring(const Polygon& p) {
  const std::size_t n = p.size();
  for (std::size_t i = 0; i < n; ++i) {
    V* a = mesh_vertex(p[i]);
    V* b = mesh_vertex(p[(i + 1) % n]);
    if (a && b && a != b && !recover(a, b, true)) mesh_.rings_whole_ = false;
  }
}

template <typename QEV, typename V>
void ConstrainedMesh<QEV, V>::recover_constraints() {
  std::vector<EdgeT*> edges;
  live_edges(edges);
  if (edges.empty()) return;
  // fix_polygons marks edges whose ends match a segment's to within
  // the registry's key resolution, which near-duplicate vertices share; the
  // marks are set again here from the vertices themselves. The swaps the
  // curve pass kept stay marked.
  for (EdgeT* e : edges) {
    e->quad_edge()->constrained = false;
    e->quad_edge()->ring = false;
  }
  for (QuadEdge<V>* q : kept_bend_swaps_) q->constrained = true;
  SegmentRecovery<QEV, V> recovery(*this, edges);
  for (const Triangulator2D::Edge& e : constraint_edges) {
    V* a = recovery.find(e.x1, e.y1);
    V* b = recovery.find(e.x2, e.y2);
    if (a && b && a != b) recovery.recover(a, b, false);
  }
  rings_whole_ = true;
  recovery.recover_ring(polygon);
  for (const Polygon& hole : holes) recovery.recover_ring(hole);
}

template <typename QEV, typename V>
void ConstrainedMesh<QEV, V>::legalize() {
  std::vector<EdgeT*> edges;
  live_edges(edges);
  // `visited` marks the edges waiting in the stack.
  std::vector<EdgeT*> stack;
  stack.reserve(edges.size());
  for (auto it = edges.rbegin(); it != edges.rend(); ++it) {
    QuadEdge<V>* q = (*it)->quad_edge();
    if (q->constrained || is_hull(q)) continue;
    q->visited = true;
    stack.push_back(*it);
  }
  std::size_t budget = 20 * edges.size() + 1000;
  while (!stack.empty() && budget-- > 0) {
    EdgeT* e = stack.back();
    stack.pop_back();
    QuadEdge<V>* q = e->quad_edge();
    q->visited = false;
    if (q->constrained || !is_triangle(e) || !is_triangle(e->sym())) continue;
    V* o = e->org();
    V* d = e->dest();
    V* l = e->lnext()->dest();
    V* r = e->oprev()->dest();
    // A flat triangle is never kept; otherwise either face's circle decides
    // (the two tests agree but for rounding, which a flat face makes large).
    const bool flat = flat_triangle(*o, *d, *l) || flat_triangle(*o, *r, *d);
    if (!flat && !clearly_in_circle(*o, *r, *d, *l) && !clearly_in_circle(*d, *l, *o, *r)) continue;
    if (!(orient(*o, *r, *l) > 0 && orient(*r, *d, *l) > 0)) continue;
    // Only triangles that can be output matter; the rest of the bounding
    // triangle keeps what insertion made of it.
    if (!inside_triangle(e) && !inside_triangle(e->sym())) continue;
    EdgeT* around[4] = {e->lnext(), e->lnext()->lnext(), e->sym()->lnext(), e->sym()->lnext()->lnext()};
    swap(e);
    touch(e);
    for (EdgeT* n : around) {
      QuadEdge<V>* nq = n->quad_edge();
      if (nq->visited || nq->constrained || is_hull(nq)) continue;
      nq->visited = true;
      stack.push_back(n);
    }
  }
  clear_visited_flags();
}

template void ConstrainedMesh<QuadEdgeVector<Triangulator2D::vertex>, Triangulator2D::vertex>::recover_constraints();
template void ConstrainedMesh<QuadEdgeVector<Triangulator2D::vertex>, Triangulator2D::vertex>::legalize();
template bool ConstrainedMesh<QuadEdgeVector<Triangulator2D::vertex>, Triangulator2D::vertex>::inside_triangle(
    Edge<Triangulator2D::vertex>*);

}  // namespace QuadEdgeMesh
