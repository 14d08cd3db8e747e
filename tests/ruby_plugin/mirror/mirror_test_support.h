// Small host models fed through the mirror's building protocol the way the
// plug-in does: vertices, one host edge per polygon side, one loop and one
// face per polygon, all with their own host ids.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "mirror/korvu_sk_mesh.h"

namespace mirror_test {

using Mesh = KorvuSkMesh;
using V3 = KorvuSkMesh::Vector3;

constexpr uint32_t kVertexBase = 1000;
constexpr uint32_t kEdgeBase = 2000;
constexpr uint32_t kLoopBase = 3000;
constexpr uint32_t kFaceBase = 4000;

inline Mesh::Vertex host_vertex(uint32_t id, const V3& position) {
  Mesh::Vertex v;
  v.entity_id_ = id;
  v.host_entity_id = id;
  v.position = position;
  return v;
}

inline Mesh::Edge host_edge(uint32_t id, uint32_t start, uint32_t end, uint8_t flags = 0) {
  Mesh::Edge e;
  e.entity_id_ = id;
  e.host_entity_id = id;
  e.start_index = start;
  e.end_index = end;
  e.flags = flags;
  return e;
}

inline Mesh::Loop host_loop(uint32_t id, std::vector<uint32_t> corners) {
  Mesh::Loop l;
  l.entity_id_ = id;
  l.host_entity_id = id;
  l.outer = true;
  l.vertex_ids = std::move(corners);
  return l;
}

inline Mesh::Face host_face(uint32_t id, std::vector<uint32_t> loop_ids, uint32_t outer, const V3& normal) {
  Mesh::Face f;
  f.entity_id_ = id;
  f.host_entity_id = id;
  for (uint32_t l : loop_ids) f.loops.push_back(Mesh::LoopReference{l, l == loop_ids[outer]});
  f.outer_loop_index = outer;
  f.normal = normal;
  return f;
}

// Appends the positions as vertices kVertexBase + i and every polygon (given
// by position indices) as a face with one outer loop and host edges for its
// sides (shared sides appended once). Does not call end_create.
inline void append_polygons(Mesh& mesh, const std::vector<V3>& positions,
                            const std::vector<std::vector<uint32_t>>& polygons, const V3& normal = V3(0, 0, 1),
                            uint8_t edge_flags = 0) {
  for (uint32_t i = 0; i < positions.size(); ++i) mesh.append_vertex(host_vertex(kVertexBase + i, positions[i]));
  std::map<std::pair<uint32_t, uint32_t>, uint32_t> sides;
  for (uint32_t f = 0; f < polygons.size(); ++f) {
    std::vector<uint32_t> corners;
    const auto& polygon = polygons[f];
    for (size_t k = 0; k < polygon.size(); ++k) {
      const uint32_t a = polygon[k];
      const uint32_t b = polygon[(k + 1) % polygon.size()];
      const auto key = std::make_pair(std::min(a, b), std::max(a, b));
      if (!sides.count(key)) {
        const uint32_t id = kEdgeBase + uint32_t(sides.size());
        sides[key] = id;
        mesh.append_edge(host_edge(id, kVertexBase + a, kVertexBase + b, edge_flags));
      }
      corners.push_back(kVertexBase + a);
    }
    mesh.append_loop(host_loop(kLoopBase + f, corners));
    mesh.append_face(host_face(kFaceBase + f, {kLoopBase + f}, 0, normal));
  }
}

// A flat n x n grid of unit quads in z = 0, each quad given as two host
// triangles (a-b-c, a-c-d), wound counterclockwise seen from +z.
inline void append_triangle_grid(Mesh& mesh, uint32_t n, uint8_t edge_flags = 0) {
  std::vector<V3> positions;
  for (uint32_t y = 0; y <= n; ++y)
    for (uint32_t x = 0; x <= n; ++x) positions.emplace_back(double(x), double(y), 0.0);
  std::vector<std::vector<uint32_t>> polygons;
  for (uint32_t y = 0; y < n; ++y) {
    for (uint32_t x = 0; x < n; ++x) {
      const uint32_t a = y * (n + 1) + x, b = a + 1, c = a + n + 2, d = a + n + 1;
      polygons.push_back({a, b, c});
      polygons.push_back({a, c, d});
    }
  }
  append_polygons(mesh, positions, polygons, V3(0, 0, 1), edge_flags);
}

// Runs body with the standard output captured and answers what it wrote.
template <typename Body>
std::string stdout_of(Body&& body) {
  testing::internal::CaptureStdout();
  body();
  return testing::internal::GetCapturedStdout();
}

inline size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

inline uint32_t valid_triangles(const Mesh& mesh) {
  uint32_t n = 0;
  for (const auto& t : mesh.triangles) n += t.is_valid();
  return n;
}

// The edge joining two vertex indices among the valid edges, or INVALID_INDEX.
inline uint32_t edge_between(const Mesh& mesh, uint32_t a, uint32_t b) {
  for (const auto& e : mesh.edges)
    if (e.is_valid() && ((e.start() == a && e.end() == b) || (e.start() == b && e.end() == a))) return e.entity_id();
  return Mesh::INVALID_INDEX;
}

// Signed area of a triangle seen from +z.
inline double signed_area_z(const Mesh& mesh, const Mesh::Triangle& t) {
  const V3& a = mesh.vertices[t.vertices[0]].position;
  const V3& b = mesh.vertices[t.vertices[1]].position;
  const V3& c = mesh.vertices[t.vertices[2]].position;
  return 0.5 * ((b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y));
}

}  // namespace mirror_test
