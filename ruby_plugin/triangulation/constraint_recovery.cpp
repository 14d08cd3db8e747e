// Final passes of the constrained mesh. The repair passes swap each edge at
// most once and cannot always bring a long constraint back; here every
// segment between two mesh vertices is recovered by flipping the edges that
// cross it, and then the unmarked edges inside the polygon are swapped until
// each passes the in-circle test. Where the result was already right both
// passes change nothing.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <deque>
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
// rounding of the determinant can account for. The same determinant as
// in_circle; near-cocircular quadrilaterals (grids) keep the diagonal that
// insertion chose.
bool clearly_in_circle(const vertex& a, const vertex& b, const vertex& c, const vertex& d) {
  auto area = [](const vertex& p, const vertex& q, const vertex& r, double& size) {
    const double u = (q.x - p.x) * (r.y - p.y);
    const double v = (q.y - p.y) * (r.x - p.x);
    size = std::fabs(u) + std::fabs(v);
    return u - v;
  };
  auto sq = [](const vertex& p) { return p.x * p.x + p.y * p.y; };
  double s1, s2, s3, s4;
  const double t1 = sq(a) * area(b, c, d, s1);
  const double t2 = sq(b) * area(a, c, d, s2);
  const double t3 = sq(c) * area(a, b, d, s3);
  const double t4 = sq(d) * area(a, b, c, s4);
  const double value = t1 - t2 + t3 - t4;
  const double bound = sq(a) * s1 + sq(b) * s2 + sq(c) * s3 + sq(d) * s4;
  return value > 1e-12 * bound;
}

// A vertex on the open segment from a to b, to within the rounding that
// normalisation leaves on input that was collinear.
bool on_segment(const vertex& a, const vertex& b, const vertex& v) {
  const double dx = b.x - a.x;
  const double dy = b.y - a.y;
  const double length2 = dx * dx + dy * dy;
  const double along = (v.x - a.x) * dx + (v.y - a.y) * dy;
  if (!(along > 0 && along < length2)) return false;
  return std::fabs(orient(a, b, v)) <= 1e-12 * length2;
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

// The mesh vertices by position, and one edge leaving each.
template <typename V, typename EdgeT>
struct VertexTable {
  std::unordered_map<const V*, EdgeT*> leaving;
  std::unordered_map<PositionKey, V*, PositionHash> exact;
  std::unordered_map<PositionKey, V*, PositionHash> coarse;

  V* find(double x, double y) const {
    auto e = exact.find(exact_key(x, y));
    if (e != exact.end()) return e->second;
    auto c = coarse.find(coarse_key(x, y));
    return c == coarse.end() ? nullptr : c->second;
  }
};

template <typename EdgeT>
bool is_triangle(EdgeT* e) {
  return e->lnext()->lnext()->lnext() == e;
}

}  // namespace

template <typename QEV, typename V>
bool ConstrainedMesh<QEV, V>::inside_triangle(EdgeT* e) {
  if (!is_triangle(e)) return false;
  const V* a = e->org();
  const V* b = e->dest();
  const V* c = e->lnext()->dest();
  if (!a->data || !b->data || !c->data) return false;
  return in_domain((a->x + b->x + c->x) / 3.0, (a->y + b->y + c->y) / 3.0);
}

template <typename QEV, typename V>
void ConstrainedMesh<QEV, V>::recover_constraints() {
  std::vector<EdgeT*> edges;
  collect_edges_in_order(edges);
  clear_visited_flags();
  if (edges.empty()) return;
  VertexTable<V, EdgeT> table;
  table.leaving.reserve(edges.size());
  table.exact.reserve(edges.size());
  table.coarse.reserve(edges.size());
  for (EdgeT* e : edges) {
    for (EdgeT* d : {e, e->sym()}) {
      V* v = d->org();
      if (!v->data) continue;
      table.leaving.emplace(v, d);
      table.exact.emplace(exact_key(v->x, v->y), v);
      table.coarse.emplace(coarse_key(v->x, v->y), v);
    }
  }

  // A swap takes the edge away from both its ends: each keeps another.
  auto flip = [&](EdgeT* e) {
    table.leaving[e->org()] = e->oprev();
    table.leaving[e->dest()] = e->sym()->oprev();
    swap(e);
    touch(e);
  };
  // The edge from a to b, if there is one.
  auto edge_between = [&](V* a, V* b) -> EdgeT* {
    auto found = table.leaving.find(a);
    if (found == table.leaving.end()) return nullptr;
    EdgeT* first = found->second;
    EdgeT* f = first;
    std::size_t guard = edges.size() + 1;
    do {
      if (f->dest() == b) return f;
      f = f->onext;
    } while (f != first && --guard > 0);
    return nullptr;
  };

  // Flips the crossing edges until a -> b is an edge (the classic recovery:
  // an edge whose quadrilateral is convex is flipped, and kept in the queue
  // while its new diagonal still crosses; the others wait their turn).
  auto flip_out = [&](V* a, V* b, std::deque<EdgeT*>& crossing) {
    std::size_t budget = 16 * (crossing.size() + 4) * (crossing.size() + 4);
    while (!crossing.empty() && budget-- > 0) {
      EdgeT* e = crossing.front();
      crossing.pop_front();
      if (!is_triangle(e) || !is_triangle(e->sym())) return false;
      V* o = e->org();
      V* d = e->dest();
      V* l = e->lnext()->dest();
      V* r = e->oprev()->dest();
      if (orient(*o, *r, *l) > 0 && orient(*r, *d, *l) > 0) {
        flip(e);
        if (r != a && r != b && l != a && l != b && properly_cross(*r, *l, *a, *b)) crossing.push_back(e);
      } else {
        crossing.push_back(e);
      }
    }
    return crossing.empty();
  };

  // Makes a -> b a chain of marked edges, split at the vertices on it.
  auto recover = [&](V* a, V* b) {
    std::size_t pieces = edges.size() + 1;
    while (a != b && pieces-- > 0) {
      if (EdgeT* direct = edge_between(a, b)) {
        direct->quad_edge()->constrained = true;
        return;
      }
      auto found = table.leaving.find(a);
      if (found == table.leaving.end()) return;
      // A neighbour of a on the segment splits it there.
      EdgeT* first = found->second;
      EdgeT* f = first;
      V* split = nullptr;
      std::size_t guard = edges.size() + 1;
      do {
        if (on_segment(*a, *b, *f->dest())) {
          split = f->dest();
          f->quad_edge()->constrained = true;
          break;
        }
        f = f->onext;
      } while (f != first && --guard > 0);
      if (split) {
        a = split;
        continue;
      }
      // The wedge between consecutive edges g and g->onext holds the
      // direction to b when b is left of g and right of g->onext.
      EdgeT* g = first;
      EdgeT* wedge = nullptr;
      guard = edges.size() + 1;
      do {
        if (orient(*a, *g->dest(), *b) > 0 && orient(*a, *g->onext->dest(), *b) < 0) {
          wedge = g;
          break;
        }
        g = g->onext;
      } while (g != first && --guard > 0);
      if (!wedge || !is_triangle(wedge)) return;
      // Walk across the triangles the segment passes through; c runs from
      // the right of a -> b to its left.
      std::deque<EdgeT*> crossing;
      EdgeT* c = wedge->lnext();
      V* reached = nullptr;
      std::size_t steps = edges.size() + 1;
      while (steps-- > 0) {
        if (c->quad_edge()->constrained || is_hull(c->quad_edge())) return;  // crosses another constraint
        crossing.push_back(c);
        EdgeT* across = c->sym();
        if (!is_triangle(across)) return;
        V* w = across->lnext()->dest();
        if (w == b || on_segment(*a, *b, *w)) {
          reached = w;
          break;
        }
        c = orient(*a, *b, *w) > 0 ? across->lnext() : across->lnext()->lnext();
      }
      if (!reached || !flip_out(a, reached, crossing)) return;
      EdgeT* piece = edge_between(a, reached);
      if (!piece) return;
      piece->quad_edge()->constrained = true;
      a = reached;
    }
  };

  auto recover_position = [&](double x1, double y1, double x2, double y2) {
    V* a = table.find(x1, y1);
    V* b = table.find(x2, y2);
    if (a && b && a != b) recover(a, b);
  };
  for (const Triangulator2D::Edge& e : constraint_edges) recover_position(e.x1, e.y1, e.x2, e.y2);
  auto recover_ring = [&](const Polygon& p) {
    const std::size_t n = p.size();
    for (std::size_t i = 0; i < n; ++i) {
      const V& u = p[i];
      const V& w = p[(i + 1) % n];
      recover_position(u.x, u.y, w.x, w.y);
    }
  };
  recover_ring(polygon);
  for (const Polygon& hole : holes) recover_ring(hole);
}

template <typename QEV, typename V>
void ConstrainedMesh<QEV, V>::legalize() {
  std::vector<EdgeT*> edges;
  collect_edges_in_order(edges);
  clear_visited_flags();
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
    if (!clearly_in_circle(*o, *r, *d, *l)) continue;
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
