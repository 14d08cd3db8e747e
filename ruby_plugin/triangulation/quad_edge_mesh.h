// Guibas-Stolfi quad-edge structure under the constrained Delaunay
// triangulator: edge records, their owner, the topological operations
// (make edge, splice, connect, swap, delete) and the plain-double predicates
// the triangulator decides with. Nothing here checks its arguments: callers
// pass live edges of one mesh.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "triangulation/triangulator_types.h"
#include "vesk/geometry.h"

namespace QuadEdgeMesh {

// Process-wide source of quad-edge ids: starts at 1, never reset, so ids are
// unique for the life of the process and grow in creation order. Unsigned so
// that wrapping after four billion edges is defined.
extern std::uint32_t next_id;

template <typename V>
struct QuadEdge;

// One directed record of a quad-edge. Records 0 and 2 are the primal edge,
// 1 and 3 its dual (origins left null in this system's meshes).
template <typename V>
struct Edge {
  Edge* onext = nullptr;
  V* origin = nullptr;

  // The four records of a quad-edge lie one after another at the start of
  // a 128-byte aligned block, so a record finds its siblings from its own
  // address: walks then wait for one load per step, not two. Records of a
  // power-of-two size make that a mask, and their place in the block is
  // their rotation (0 to 3).
  int rotation() const { return static_cast<int>((address() & 127) / sizeof(Edge)); }
  Edge* rot() { return sibling(1); }
  Edge* inv_rot() { return sibling(3); }
  // Two places on is the other half of the span: one bit flips.
  Edge* sym() { return reinterpret_cast<Edge*>(address() ^ (2 * sizeof(Edge))); }

  Edge* oprev() { return rot()->onext->rot(); }
  Edge* dnext() { return sym()->onext->sym(); }
  Edge* dprev() { return inv_rot()->onext->inv_rot(); }
  Edge* lnext() { return inv_rot()->onext->rot(); }
  Edge* lprev() { return onext->sym(); }
  Edge* rnext() { return rot()->onext->inv_rot(); }
  Edge* rprev() { return sym()->onext; }

  V* org() { return origin; }
  V* dest() { return sym()->origin; }
  void set_org(V* v) { origin = v; }
  void set_dest(V* v) { sym()->origin = v; }

  QuadEdge<V>* quad_edge() { return QuadEdge<V>::of(reinterpret_cast<Edge*>(address() & ~std::uintptr_t(127))); }

 private:
  std::uintptr_t address() const { return reinterpret_cast<std::uintptr_t>(this); }
  // The record `steps` (below 4) places on in rotation order. The records
  // fill the first half of their 128-byte block, so stepping past the last
  // one sets the bit of that half, and clearing it wraps to the first.
  Edge* sibling(std::uintptr_t steps) {
    constexpr std::uintptr_t span = 4 * sizeof(Edge);
    static_assert(2 * span == 128, "the records fill half of their block");
    const std::uintptr_t next = address() + steps * sizeof(Edge);
    return reinterpret_cast<Edge*>(next - (next & span));
  }
};

// Four records in rotation order, then the flags and the id, in one
// 128-byte aligned block (see Edge::sibling).
template <typename V>
struct alignas(128) QuadEdge {
  Edge<V> e[4];
  bool constrained = false;
  bool visited = false;
  std::int32_t id = 0;
  // Scratch of the constrained mesh's repair passes: the round in which the
  // edge was last made or swapped (a registry look-up stays valid until then).
  std::uint32_t touched = 0;
  // Lies on a ring of the polygon or a hole (set by constraint recovery).
  bool ring = false;
  // Extraction scratch: bit r/2 set once the face left of record r is taken,
  // bit 2 + r/2 once it is known to stay out; the region of the face left of
  // record r (see number_regions).
  std::uint8_t faces_taken = 0;
  std::int32_t region[2] = {-1, -1};
  // Point-location scratch: the walk that last met record 2 * i.
  std::uint32_t walked[2] = {0, 0};

  // An isolated edge whose dual is a loop: onext 0->0, 1->3, 2->2, 3->1.
  QuadEdge() : id(static_cast<std::int32_t>(next_id++)) {
    e[0].onext = &e[0];
    e[1].onext = &e[3];
    e[2].onext = &e[2];
    e[3].onext = &e[1];
  }
  QuadEdge(const QuadEdge&) = delete;
  QuadEdge& operator=(const QuadEdge&) = delete;

  // The record array is the first member of a standard-layout struct.
  static QuadEdge* of(Edge<V>* record0) { return reinterpret_cast<QuadEdge*>(record0); }
  static_assert(sizeof(Edge<V>) == 2 * sizeof(void*) && 4 * sizeof(Edge<V>) <= 128,
                "four records of a power-of-two size fit one block");
  bool deleted() const { return e[0].origin == nullptr; }
};

// Every quad-edge made for one mesh, in creation order.
template <typename V>
using QuadEdgeVector = std::vector<QuadEdge<V>*>;

// Owner of one mesh's quad-edges. Nothing is removed before destruction;
// deleted edges stay (with a null record-0 origin) until then. Quad-edges
// are made in blocks that never move, so their addresses stay valid.
template <typename QEV, typename V>
class EdgeContainer {
 public:
  Edge<V>* starting_edge = nullptr;
  QEV quad_edges;

  EdgeContainer() = default;
  EdgeContainer(const EdgeContainer&) = delete;
  EdgeContainer& operator=(const EdgeContainer&) = delete;
  ~EdgeContainer() {
    for (QuadEdge<V>* q : quad_edges) q->~QuadEdge<V>();
  }

  // Room for `count` quad-edges in one block, so that a mesh whose size is
  // known ahead makes them without further allocation. Only before the first edge.
  void reserve(std::size_t count) {
    if (!quad_edges.empty() || count <= capacity_) return;
    quad_edges.reserve(count);
    blocks_.clear();
    blocks_.emplace_back(new Slot[count]);
    capacity_ = count;
    used_ = 0;
  }

  // A new isolated quad-edge with null origins; returns record 0.
  Edge<V>* make_edge() {
    if (used_ == capacity_) {
      capacity_ = capacity_ == 0 ? 64 : std::min<std::size_t>(2 * capacity_, 8192);
      blocks_.emplace_back(new Slot[capacity_]);
      used_ = 0;
    }
    QuadEdge<V>* q = new (&blocks_.back()[used_++]) QuadEdge<V>();
    quad_edges.push_back(q);
    return &q->e[0];
  }

  // The same with values: record 0 gets origin, 2 destination, 3 left, 1 right.
  Edge<V>* new_edge(V* origin, V* destination, V* left, V* right) {
    Edge<V>* e = make_edge();
    e[0].origin = origin;
    e[1].origin = right;
    e[2].origin = destination;
    e[3].origin = left;
    return e;
  }

 private:
  struct alignas(QuadEdge<V>) Slot {
    unsigned char bytes[sizeof(QuadEdge<V>)];
  };
  std::vector<std::unique_ptr<Slot[]>> blocks_;
  std::size_t used_ = 0;
  std::size_t capacity_ = 0;
};

// Exchanges a.onext with b.onext and, with alpha = a.Onext.Rot and
// beta = b.Onext.Rot, alpha.onext with beta.onext. Self-inverse.
template <typename V>
void splice(Edge<V>* a, Edge<V>* b) {
  Edge<V>* alpha = a->onext->rot();
  Edge<V>* beta = b->onext->rot();
  Edge<V>* t = a->onext;
  a->onext = b->onext;
  b->onext = t;
  t = alpha->onext;
  alpha->onext = beta->onext;
  beta->onext = t;
}

// New edge from a.Dest to b.Org; afterwards a, e and b bound one left face.
template <typename QEV, typename V>
Edge<V>* connect(EdgeContainer<QEV, V>& container, Edge<V>* a, Edge<V>* b) {
  Edge<V>* e = container.make_edge();
  splice(e, a->lnext());
  splice(e->sym(), b);
  e->set_org(a->dest());
  e->set_dest(b->org());
  return e;
}

// Turns the diagonal of the quadrilateral of e's two triangles. The edge
// keeps its quad-edge (id and flags); swapping twice restores the diagonal.
template <typename V>
void swap(Edge<V>* e) {
  Edge<V>* a = e->oprev();
  Edge<V>* b = e->sym()->oprev();
  splice(e, a);
  splice(e->sym(), b);
  splice(e, a->lnext());
  splice(e->sym(), b->lnext());
  e->set_org(a->dest());
  e->set_dest(b->dest());
}

// Unlinks e from its rings and marks its quad-edge deleted (null origin of
// record 0); the quad-edge stays owned by its container.
template <typename V>
void delete_edge(Edge<V>* e) {
  splice(e, e->oprev());
  splice(e->sym(), e->sym()->oprev());
  e->quad_edge()->e[0].origin = nullptr;
}

// x strictly right of the directed edge e (positive cross product, no tolerance).
template <typename V>
bool right_of(const V& x, Edge<V>* e) {
  const V& o = *e->org();
  const V& d = *e->dest();
  return (d.x - x.x) * (o.y - x.y) - (d.y - x.y) * (o.x - x.x) > 0;
}

// True when d lies strictly inside the circumcircle of the counterclockwise
// a, b, c; cocircular counts as outside. Plain doubles, no tolerance. Inline
// because insertion asks it several times per vertex; -ffp-contract=off keeps
// its rounding the same wherever it is compiled.
inline bool in_circle(const Triangulator2D::vertex& a, const Triangulator2D::vertex& b,
                      const Triangulator2D::vertex& c, const Triangulator2D::vertex& d) {
  auto area = [](const Triangulator2D::vertex& p, const Triangulator2D::vertex& q, const Triangulator2D::vertex& r) {
    return (q.x - p.x) * (r.y - p.y) - (q.y - p.y) * (r.x - p.x);
  };
  auto squared_length = [](const Triangulator2D::vertex& p) { return p.x * p.x + p.y * p.y; };
  const double value = squared_length(a) * area(b, c, d) - squared_length(b) * area(a, c, d) +
                       squared_length(c) * area(a, b, d) - squared_length(d) * area(a, b, c);
  return value > 0;
}

// x on the closed edge between a and b: at an end point within 1e-30, or
// within the edge's extent and on its line to within 1e-30.
bool on_edge(const Triangulator2D::vertex& x, const Triangulator2D::vertex& a,
             const Triangulator2D::vertex& b);

template <typename V>
bool on_edge(const V& x, Edge<V>* e) {
  return on_edge(x, *e->org(), *e->dest());
}

// p and q on the same side of direction v, zero counting as either side.
bool can_swap_constraint(const vesk::Coordinate2D<double>& v, const vesk::Coordinate2D<double>& p,
                         const vesk::Coordinate2D<double>& q);

// True when the quadrilateral around e is convex (or flat) at both ends of e,
// so that swap(e) gives two triangles.
template <typename V>
bool can_swap(Edge<V>* e) {
  using P = vesk::Coordinate2D<double>;
  auto pt = [](const V* v) { return P(v->x, v->y); };
  const P o = pt(e->org());
  const P d = pt(e->dest());
  const P l = pt(e->onext->dest());
  const P r = pt(e->oprev()->dest());
  const P r2 = pt(e->sym()->onext->dest());
  const P l2 = pt(e->lnext()->dest());
  return can_swap_constraint(l - o, d - o, r - o) && can_swap_constraint(r2 - d, o - d, l2 - d);
}

}  // namespace QuadEdgeMesh
