// Whole-mesh resampling: every edge of a given triangle set is cut at about
// half the mean edge length, the pieces are triangulated in the fitted plane
// and the result is smoothed on the original surface. Boundary vertices
// inserted on the straight edges are reported with where they belong, so the
// plug-in can divide its own boundary the same way.
#include "surface/mesh_resampling.h"

#include <algorithm>
#include <cmath>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <utility>

#include "triangulation/constrained_delaunay.h"

namespace {

using Mesh = MeshBuilder::Mesh;
using Point = MeshBuilder::Point;
using VertexInfo = MeshBuilder::VertexInfo;

bool corners_within(const MeshModel::TriangleIndices& t, uint32_t n) {
  return t.c[0] < n && t.c[1] < n && t.c[2] < n;
}

// The set's edges, each with the triangles that hold it in triangle order.
void rebuild_edge_set(Mesh& set) {
  std::map<std::pair<uint32_t, uint32_t>, std::vector<uint32_t>> edge_triangles;
  for (uint32_t t = 0; t < set.triangles.size(); ++t) {
    const MeshModel::TriangleIndices& tri = set.triangles[t];
    for (unsigned k = 0; k < 3; ++k) {
      const uint32_t a = tri.c[k], b = tri.c[(k + 1) % 3];
      edge_triangles[{std::min(a, b), std::max(a, b)}].push_back(t);
    }
  }
  set.edges.clear();
  for (auto& entry : edge_triangles) {
    MeshModel::EdgeInfo edge(entry.first.first, entry.first.second);
    edge.triangles = std::move(entry.second);
    set.edges.insert(std::move(edge));
  }
}

// Consecutive vertices of the closed boundary 0 .. n-1 (smaller index first).
bool is_boundary_edge(const MeshModel::EdgeInfo& edge, uint32_t n) {
  if (edge.first >= n || edge.second >= n) return false;
  return edge.second == edge.first + 1 || (edge.first == 0 && edge.second == n - 1);
}

}  // namespace

int32_t MeshBuilder::find_fixed_edge(const Mesh& set, uint32_t a, uint32_t b) {
  const uint32_t n = set.vertices.size();
  if (a >= n || b >= n || a >= set.vertex_triangles.size()) return -1;
  std::set<uint32_t> candidates;
  for (uint32_t t : set.vertex_triangles[a]) {
    if (t >= set.triangles.size()) continue;
    for (unsigned k = 0; k < 3; ++k) {
      const uint32_t c = set.triangles[t].c[k];
      if (c != a && c != b && c < n && (set.vertices[c].flags & FIXED)) candidates.insert(c);
    }
  }
  const Point& pa = set.vertices[a].position;
  const Point& pb = set.vertices[b].position;
  const double length = vesk::norm(pa - pb);
  if (!(length > 0.0)) return -1;
  const Point d = (pa - pb) / length;
  double best = -100.0;
  int32_t winner = -1;
  for (uint32_t c : candidates) {
    const Point offset = set.vertices[c].position - pa;
    const double distance = vesk::norm(offset);
    if (!(distance > 0.0)) continue;
    const double alignment = (d * offset) / distance;
    if (alignment > best) {
      best = alignment;
      winner = int32_t(c);
    }
  }
  return winner;
}

bool MeshBuilder::resample_mesh_xxx(Mesh& set, uint32_t boundary_count, std::vector<SplitInfo>& splits) {
  clear_data();
  const uint32_t vertex_count = set.vertices.size();
  for (const MeshModel::TriangleIndices& t : set.triangles)
    if (!corners_within(t, vertex_count)) return false;
  if (boundary_count > vertex_count) return false;

  rebuild_edge_set(set);
  set.build_triangle_neighbours();
  if (set.edges.empty()) return false;
  double total = 0.0;
  for (const MeshModel::EdgeInfo& edge : set.edges)
    total += vesk::norm(set.vertices[edge.second].position - set.vertices[edge.first].position);
  const double target_length = total / double(set.edges.size());
  if (!(target_length > 0.0) || !std::isfinite(target_length)) return false;

  clear_data();
  // The constraint chains of this resampling replace any of an earlier call.
  constraint_edges.clear();
  // Records of the vertices inserted on interior edges; the triangulator
  // keeps their addresses until tesel_to_mesh has copied them.
  std::list<VertexInfo> inserted;
  auto triangulator = std::make_unique<ConstrainedDelaunay>();

  const uint32_t n = boundary_count;
  for (uint32_t j = 0; j < n; ++j) {
    const VertexInfo& v = set.vertices[j];
    if (!set.vertex_triangles[j].empty()) {
      VertexInfo record;
      record.position = v.position;
      Point normal;
      if (set.get_vertex_normal(j, normal)) record.normal = -1.0 * normal;
      record.edge_step = 1;
      record.point_index = -1;
      record.normal_kind = 3;
      record.flags = FIXED | ON_LOOP | HAS_NORMAL;
      outer_loop.push_back(record);
    } else {
      add_outer_loop_vertex(v.position);
    }
    const uint32_t e = (j + 1) % n;
    split_edge_xxx(inserted, *triangulator, splits, set.vertices, j, e, int32_t(j == 0 ? n - 1 : j - 1),
                   int32_t((j + 2) % n), target_length, true, is_hard_edge(set, j, e));
  }

  for (uint32_t j = n; j < vertex_count; ++j) {
    PointInfo info;
    info.position = set.vertices[j].position;
    info.flags = FIXED;
    point_infos.push_back(info);
    if (!sketch_points.full()) {
      VertexInfo record;
      record.position = set.vertices[j].position;
      record.flags = FIXED;
      record.point_index = int32_t(sketch_points.size());
      sketch_points.push_back(record);
    }
  }

  if (!fit_plane_3()) return false;
  initialize_boundary_normals_average();

  triangulator->begin();
  for (uint32_t i = 0; i < outer_loop.size(); ++i) {
    const auto p = plane.to_2d(outer_loop[i].position);
    triangulator->push_boundary(p.x, p.y, &outer_loop[i]);
  }
  for (uint32_t i = 0; i < sketch_points.size(); ++i) {
    const auto p = plane.to_2d(sketch_points[i].position);
    triangulator->push_point(p.x, p.y, &sketch_points[i]);
  }
  for (const MeshModel::EdgeInfo& edge : set.edges) {
    if (is_boundary_edge(edge, n)) continue;
    const uint32_t a = edge.first, b = edge.second;
    // A triangle that repeats a corner has no edge there.
    if (a == b) continue;
    split_edge_xxx(inserted, *triangulator, splits, set.vertices, a, b, find_fixed_edge(set, a, b),
                   find_fixed_edge(set, b, a), target_length, false, is_hard_edge(set, a, b));
  }
  if (!triangulator->end() || triangulator->vertices.size() > kMaxVertices) return false;

  const Point no_reference;
  tesel_to_mesh(*triangulator);
  mesh.build_vertex_neighbours();
  mesh.build_triangle_neighbours();
  build_point_info();
  set_mesh_orientation_using_normals(no_reference, false);

  auto reference = std::make_unique<Mesh>(mesh);
  reference->build_vertex_neighbours();
  reference->build_triangle_neighbours();

  constexpr int kRounds = 10;
  for (int round = 1; round <= kRounds; ++round) {
    resample_mesh_2(10, *reference);
    if (round == kRounds) {
      // The boundary goes back onto the straight edges; the split records
      // tell the plug-in where each inserted vertex belongs. Entries of
      // vertices a full loop dropped carry -1 and move nothing.
      for (const SplitInfo& split : splits)
        for (const SplitVertex& v : split.split_vertices)
          if (v.outer_loop_index >= 0 && uint32_t(v.outer_loop_index) < outer_loop.size())
            outer_loop[uint32_t(v.outer_loop_index)].position = v.chord_point;
    }
    rebuild_mesh();
    set_mesh_orientation_using_normals(no_reference, false);
  }
  return true;
}

namespace surface {

namespace {

// Triangulates the polygon with the given corners in its own plane and adds
// its triangles to set, appending the vertices the triangulation inserted.
// False only when set would grow past its table; a polygon that cannot be
// triangulated adds nothing.
bool add_polygon(const std::vector<uint32_t>& corners, MeshBuilder::Mesh& set) {
  auto local = std::make_unique<MeshBuilder>();
  for (uint32_t c : corners) {
    VertexInfo record = set.vertices[c];
    record.point_index = int32_t(c);
    local->outer_loop.push_back(record);
  }
  if (!local->build_face(Point(), false, false)) return true;
  std::map<uint32_t, uint32_t> inserted;
  const uint32_t local_count = local->mesh.vertices.size();
  for (const MeshModel::TriangleIndices& tri : local->mesh.triangles) {
    MeshModel::TriangleIndices added;
    for (unsigned k = 0; k < 3; ++k) {
      const uint32_t lc = tri.c[k];
      if (lc >= local_count) return false;
      const VertexInfo& lv = local->mesh.vertices[lc];
      if (lv.point_index >= 0) {
        added.c[k] = uint32_t(lv.point_index);
        continue;
      }
      auto found = inserted.find(lc);
      if (found == inserted.end()) {
        if (set.vertices.full()) return false;
        set.vertices.push_back(lv);
        found = inserted.emplace(lc, set.vertices.size() - 1).first;
      }
      added.c[k] = found->second;
    }
    set.triangles.push_back(added);
  }
  return true;
}

}  // namespace

bool build_resampling_input(const std::vector<VertexInfo>& vertices, const std::vector<std::vector<uint32_t>>& faces,
                            MeshBuilder::Mesh& set) {
  set.clear();
  if (vertices.size() > MeshBuilder::kMaxVertices) return false;
  for (const VertexInfo& v : vertices) set.vertices.push_back(v);

  for (const std::vector<uint32_t>& face : faces) {
    const size_t length = face.size();
    if (length != 6 && length != 8 && length <= 8) continue;
    for (size_t i = 0; i < length; i += 2)
      if (face[i] >= set.vertices.size()) return false;
    if (length == 6 || length == 8) {
      MeshModel::TriangleIndices first(face[0], face[2], face[4]);
      first.e[0] = face[1];
      first.e[1] = face[3];
      first.e[2] = face[5];
      set.triangles.push_back(first);
      if (length == 8) {
        MeshModel::TriangleIndices second(face[4], face[6], face[0]);
        second.e[0] = face[5];
        second.e[1] = face[7];
        second.e[2] = face[1];
        set.triangles.push_back(second);
      }
      continue;
    }
    std::vector<uint32_t> corners;
    for (size_t i = 0; i < length; i += 2) corners.push_back(face[i]);
    if (!add_polygon(corners, set)) return false;
  }
  return true;
}

}  // namespace surface
