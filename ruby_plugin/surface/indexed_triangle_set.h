// The triangle mesh the surface builder produces and works on: a fixed table
// of at most 150 vertices, index triangles with per-edge words, and adjacency
// derived from the triangles. Generic over the vertex type, which only needs a
// `position` member of type vesk::Coordinate3D<double>.
#pragma once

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

template <typename V>
class IndexedTriangleSet {
 public:
  static constexpr uint32_t kMaxVertices = 150;
  using Point = vesk::Coordinate3D<double>;

  vesk::StaticVector<V, kMaxVertices> vertices;
  std::vector<TriangleIndices> triangles;
  // Derived from the triangles; stale after the triangles change until the
  // matching build_ call runs again.
  std::vector<std::set<uint32_t>> vertex_neighbours;
  std::vector<std::vector<uint32_t>> vertex_triangles;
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

  void build_vertex_neighbours() {
    vertex_neighbours.assign(vertices.size(), std::set<uint32_t>());
    for (const TriangleIndices& t : triangles) {
      if (!corners_valid(t)) continue;
      const uint32_t a = t.c[0], b = t.c[1], c = t.c[2];
      vertex_neighbours[a].insert(b);
      vertex_neighbours[a].insert(c);
      vertex_neighbours[b].insert(a);
      vertex_neighbours[b].insert(c);
      vertex_neighbours[c].insert(a);
      vertex_neighbours[c].insert(b);
    }
  }

  // For each vertex its triangles in increasing order; a triangle that repeats
  // a vertex is listed once per occurrence.
  void build_triangle_neighbours() {
    vertex_triangles.assign(vertices.size(), std::vector<uint32_t>());
    for (uint32_t t = 0; t < triangles.size(); ++t) {
      if (!corners_valid(triangles[t])) continue;
      for (unsigned k = 0; k < 3; ++k) vertex_triangles[triangles[t].c[k]].push_back(t);
    }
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
  // A triangle naming a vertex past the table would index the adjacency lists
  // out of range; such a triangle takes no part in the adjacency.
  bool corners_valid(const TriangleIndices& t) const {
    const uint32_t n = vertices.size();
    return t.c[0] < n && t.c[1] < n && t.c[2] < n;
  }
};

}  // namespace MeshModel
