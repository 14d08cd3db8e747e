// The triangle mesh the surface builder produces and works on: a fixed table
// of at most 150 vertices, index triangles with per-edge words, and adjacency
// derived from the triangles. Generic over the vertex type, which only needs a
// `position` member of type vesk::Coordinate3D<double>.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <vector>

#include "vesk/geometry.h"
#include "vesk/static_vector.h"

namespace MeshModel {

// Three corners and three per-edge words. Word k belongs to the edge that ends
// at corner k (from corner (k+2) mod 3); bit 0 marks a hard edge.
struct TriangleIndices {
  uint32_t c[3] = {0, 0, 0};
  uint32_t e[3] = {0, 0, 0};

  TriangleIndices() = default;
  TriangleIndices(uint32_t c0, uint32_t c1, uint32_t c2) : c{c0, c1, c2} {}

  uint32_t& operator[](unsigned k) { return c[k]; }
  uint32_t operator[](unsigned k) const { return c[k]; }
};

// One undirected edge, smaller index first, with the triangles that hold it.
// Ordering ignores the triangle list, so a set keeps each vertex pair once.
struct EdgeInfo {
  uint32_t first = 0;
  uint32_t second = 0;
  std::vector<uint32_t> triangles;

  EdgeInfo(uint32_t a, uint32_t b) : first(a < b ? a : b), second(a < b ? b : a) {
    triangles.reserve(2);
  }

  bool operator<(const EdgeInfo& o) const {
    return first != o.first ? first < o.first : second < o.second;
  }
  bool operator==(const EdgeInfo& o) const { return first == o.first && second == o.second; }
};

// One list of indices per vertex, all stored back to back in a single array:
// the builder rebuilds its adjacency hundreds of times per surface, and a
// rebuild then reuses the storage instead of allocating per vertex.
class IndexLists {
 public:
  // A read-only view of one vertex's list.
  class List {
   public:
    using value_type = uint32_t;
    using const_iterator = const uint32_t*;
    using iterator = const_iterator;

    List(const uint32_t* first, const uint32_t* last) : first_(first), last_(last) {}
    const uint32_t* begin() const { return first_; }
    const uint32_t* end() const { return last_; }
    size_t size() const { return size_t(last_ - first_); }
    bool empty() const { return first_ == last_; }
    uint32_t operator[](size_t k) const { return first_[k]; }

   private:
    const uint32_t* first_;
    const uint32_t* last_;
  };

  // Number of vertices that have a (possibly empty) list.
  size_t size() const { return starts_.empty() ? 0 : starts_.size() - 1; }
  bool empty() const { return size() == 0; }
  // v must be below size().
  List operator[](size_t v) const {
    const uint32_t* base = items_.data();
    return List(base + starts_[v], base + starts_[v + 1]);
  }
  void clear() {
    starts_.clear();
    items_.clear();
  }

  // Makes `count` lists from emit(add), which calls add(vertex, value) with
  // vertex < count for every entry. emit runs twice (to count, then to
  // store) and must add the same entries both times; each list keeps its
  // entries in the order they were added.
  template <class Emit>
  void build(uint32_t count, Emit emit) {
    starts_.assign(size_t(count) + 1, 0);
    uint32_t* const starts = starts_.data();
    emit([starts](uint32_t v, uint32_t) { ++starts[v + 1]; });
    for (uint32_t v = 0; v < count; ++v) starts[v + 1] += starts[v];
    items_.resize(starts[count]);
    // starts[v] serves as v's write position, which leaves it at v's end.
    uint32_t* const items = items_.data();
    emit([starts, items](uint32_t v, uint32_t value) { items[starts[v]++] = value; });
    for (uint32_t v = count; v > 0; --v) starts[v] = starts[v - 1];
    starts[0] = 0;
  }

  // Starts lists that are then filled in vertex order: push adds to the
  // current vertex's list and end_list closes it.
  void restart() {
    starts_.assign(1, 0);
    items_.clear();
  }
  void push(uint32_t value) { items_.push_back(value); }
  void end_list() { starts_.push_back(uint32_t(items_.size())); }

 private:
  std::vector<uint32_t> starts_;  // size() + 1 offsets into items_
  std::vector<uint32_t> items_;
};

template <typename V>
class IndexedTriangleSet {
 public:
  static constexpr uint32_t kMaxVertices = 150;
  using Point = vesk::Coordinate3D<double>;

  vesk::StaticVector<V, kMaxVertices> vertices;
  std::vector<TriangleIndices> triangles;
  // Derived from the triangles; stale after the triangles change until the
  // matching build_ call runs again. Neighbours are in increasing order.
  IndexLists vertex_neighbours;
  IndexLists vertex_triangles;
  std::set<EdgeInfo> edges;

  // Unnormalised (p1 - p0) x (p2 - p0): twice the area, direction by winding.
  Point get_triangle_normal(uint32_t t) const {
    const TriangleIndices& tri = triangles[t];
    const Point a = vertices[tri.c[1]].position - vertices[tri.c[0]].position;
    const Point b = vertices[tri.c[2]].position - vertices[tri.c[0]].position;
    return vesk::cross(a, b);
  }

  // Area-weighted unit normal of v's triangles (vertex_triangles must be
  // current). False, with out untouched, when v has no triangles or their
  // normals cancel to zero length.
  bool get_vertex_normal(uint32_t v, Point& out) const {
    if (v >= vertex_triangles.size() || vertex_triangles[v].empty()) return false;
    Point sum;
    for (uint32_t t : vertex_triangles[v]) sum += get_triangle_normal(t);
    const double length = vesk::norm(sum);
    if (!(length > 0.0)) return false;
    out = sum / length;
    return true;
  }

  // Whether p, projected perpendicularly into the plane of triangle t, lies
  // inside it or on its border. A degenerate triangle contains no point.
  bool inside_triangle(uint32_t t, const Point& p) const {
    const TriangleIndices& tri = triangles[t];
    const Point& p0 = vertices[tri.c[0]].position;
    const Point& p1 = vertices[tri.c[1]].position;
    const Point& p2 = vertices[tri.c[2]].position;
    const Point n = get_triangle_normal(t);
    if (!(vesk::norm(n) > 0.0)) return false;
    const Point e1 = p1 - p0;
    const Point e2 = vesk::cross(n, e1);
    auto map = [&](const Point& q) {
      const Point d = q - p0;
      return vesk::Coordinate2D<double>(e1 * d, e2 * d);
    };
    const auto P = map(p), Q0 = map(p0), Q1 = map(p1), Q2 = map(p2);
    auto cross2 = [](const vesk::Coordinate2D<double>& a, const vesk::Coordinate2D<double>& b) {
      return a.x * b.y - a.y * b.x;
    };
    const double s0 = cross2(P - Q0, Q1 - Q0);
    const double s1 = cross2(P - Q1, Q2 - Q1);
    const double s2 = cross2(P - Q2, Q0 - Q2);
    return (s0 <= 0 && s1 <= 0 && s2 <= 0) || (s0 >= 0 && s1 >= 0 && s2 >= 0);
  }

  // For each vertex the other corners of its triangles, each once, in
  // increasing order (a triangle that repeats a vertex makes it its own
  // neighbour).
  void build_vertex_neighbours() {
    // One bit per possible neighbour: marking drops repeats, and reading the
    // bits back word by word gives each list in increasing order.
    constexpr uint32_t kWords = (kMaxVertices + 63) / 64;
    const uint32_t n = vertices.size();
    neighbour_bits_.assign(size_t(n) * kWords, 0);
    auto mark = [this](uint32_t a, uint32_t b) {
      neighbour_bits_[size_t(a) * kWords + b / 64] |= uint64_t(1) << (b % 64);
    };
    for (const TriangleIndices& t : triangles) {
      if (!corners_valid(t)) continue;
      const uint32_t a = t.c[0], b = t.c[1], c = t.c[2];
      mark(a, b);
      mark(a, c);
      mark(b, a);
      mark(b, c);
      mark(c, a);
      mark(c, b);
    }
    vertex_neighbours.restart();
    for (uint32_t v = 0; v < n; ++v) {
      for (uint32_t w = 0; w < kWords; ++w) {
        for (uint64_t word = neighbour_bits_[size_t(v) * kWords + w]; word != 0; word &= word - 1)
          vertex_neighbours.push(w * 64 + uint32_t(__builtin_ctzll(word)));
      }
      vertex_neighbours.end_list();
    }
  }

  // For each vertex its triangles in increasing order; a triangle that repeats
  // a vertex is listed once per occurrence.
  void build_triangle_neighbours() {
    vertex_triangles.build(vertices.size(), [this](auto add) {
      const uint32_t count = triangles.size();
      for (uint32_t t = 0; t < count; ++t) {
        // Corners read once: the lists' stores could otherwise alias them.
        const TriangleIndices tri = triangles[t];
        if (!corners_valid(tri)) continue;
        add(tri.c[0], t);
        add(tri.c[1], t);
        add(tri.c[2], t);
      }
    });
  }

  // Empties the table and every list, as a fresh set.
  void clear() {
    vertices.clear();
    triangles.clear();
    vertex_neighbours.clear();
    vertex_triangles.clear();
    edges.clear();
  }

 private:
  std::vector<uint64_t> neighbour_bits_;  // scratch of build_vertex_neighbours

  // A triangle naming a vertex past the table would index the adjacency lists
  // out of range; such a triangle takes no part in the adjacency.
  bool corners_valid(const TriangleIndices& t) const {
    const uint32_t n = vertices.size();
    return t.c[0] < n && t.c[1] < n && t.c[2] < n;
  }
};

}  // namespace MeshModel
