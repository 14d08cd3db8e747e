// Keeping the best match per node, moving accepted nodes and placing the
// others by plane propagation over the match mesh.
#include "matching/face_match_info_map.h"

#include <cfloat>
#include <cmath>
#include <set>
#include <vector>

#include "bundle_adjustment/two_view_triangulation.h"

using vesk::Coordinate2D;
using vesk::Coordinate3D;
typedef Coordinate3D<double> Point;
typedef FaceMatchInfoMap::MatchMesh MatchMesh;
typedef FaceMatching::Plane Plane;

namespace {

Point plane_normal(const Plane& p) { return Point(p.a, p.b, p.c); }

// Chooses d so that the plane passes through the given point: n = (0, 0, 1) through a point at z =
// 5 gives d = -5. The normal is stored as given, without scaling.
void set_plane(Plane& p, const Point& n, const Point& through) {
  p.a = n.x;
  p.b = n.y;
  p.c = n.z;
  p.d = -(n * through);
}

Coordinate2D<double> project(const BACameraModel& camera, const Point& X) {
  Coordinate2D<double> x;
  double depth = 0.0;
  camera.project(X, x, depth);
  return x;
}

// Copies the mesh positions back into the nodes, so that both agree before the next pass reads
// node normals.
void move_nodes(MatchMesh& mesh) {
  for (uint32_t v = 0; v < mesh.vertices.size(); ++v) mesh.vertices[v].node->set(mesh.vertices[v].position);
}

// Both normalized tests must hold: the distance below its threshold and the peak above its own. A
// distance of FLT_MAX counts as no match.
bool accepted(const FaceMatching::MatchQuality& q) {
  return q.distance < FLT_MAX && q.normalized_distance < MatchParameters::normalized_distance_threshold &&
         q.normalized_distance_peak > MatchParameters::normalized_distance_peak_threshold;
}

}  // namespace

void FaceMatchInfoMap::insert_vertex(const BACameraModel& left_camera, const BACameraModel& right_camera,
                                     const Coordinate2D<double>& right_position,
                                     const FaceMatching::MatchQuality& quality, LinePoint3D* node) {
  if (!node) return;
  auto found = matches.find(node);
  if (found == matches.end()) {
    FaceMatchInfo info;
    // Until a triangulation succeeds, the record's point is the position the node had when first
    // seen.
    info.point = node->position;
    found = matches.emplace(node, info).first;
  }
  FaceMatchInfo& record = found->second;
  // Only a strictly smaller distance replaces the record, so a tie keeps the earlier match. The
  // negated form also turns away a NaN distance.
  if (!(record.quality.distance > quality.distance)) return;
  const Coordinate2D<double> left_position = project(left_camera, node->position);
  record.quality = quality;
  Point X = record.point;
  // Works on the copy X, so a failed triangulation leaves the stored point as it was.
  if (triangulate_pair(left_camera, left_position, right_camera, right_position, X)) record.point = X;
}

// Moves accepted nodes to their triangulated points, builds a mesh from the matched nodes and the
// faces, and then places the remaining nodes from planes. Matches that bend the surface or lie far
// from the average plane lose their matched flag on the way and are placed like the others.
void FaceMatchInfoMap::update_vertices(const BACameraModel& right_camera) {
  MatchMesh mesh;
  mesh.triangles.reserve(100);
  std::map<LinePoint3D*, uint32_t> index;
  bool any = false;
  uint32_t number = 0;
  for (auto& entry : matches) {
    LinePoint3D* node = entry.first;
    const FaceMatchInfo& record = entry.second;
    VertexWrapper vertex;
    vertex.node = node;
    vertex.position = node->position;
    if (accepted(record.quality)) {
      any = true;
      node->set(record.point);
      vertex.position = node->position;
      vertex.matched = true;
      vertex.quality = record.quality;
      node->image_position = project(right_camera, record.point);
    }
    if (mesh.vertices.size() < MatchMesh::kMaxVertices) mesh.vertices.push_back(vertex);
    // The number advances even when the vertex table is full, so it equals the vertex index below
    // the table size and marks a node without a vertex from there on.
    index[node] = number++;
  }
  // Without an accepted match no node has been moved, and face_triangles keeps its earlier
  // contents.
  if (!any) return;

  // Stays -1 for a face that gets no triangle in the mesh.
  face_triangles.assign(faces.size(), -1);
  const uint32_t n = mesh.vertices.size();
  for (std::size_t k = 0; k < faces.size(); ++k) {
    uint32_t c[3];
    bool inside = true;
    for (int j = 0; j < 3; ++j) {
      auto found = index.find(faces[k].corners[j]);
      // A node past the table's 150 has no vertex: the face takes no part.
      if (found == index.end() || found->second >= n) {
        inside = false;
        break;
      }
      c[j] = found->second;
    }
    if (!inside) continue;
    face_triangles[k] = int32_t(mesh.triangles.size());
    mesh.triangles.push_back(MeshModel::TriangleIndices(c[0], c[1], c[2]));
  }
  mesh.build_vertex_neighbours();
  mesh.build_triangle_neighbours();
  mesh.edges.clear();
  for (uint32_t t = 0; t < mesh.triangles.size(); ++t) {
    for (unsigned c = 0; c < 3; ++c) {
      MeshModel::EdgeInfo edge(mesh.triangles[t][c], mesh.triangles[t][(c + 1) % 3]);
      auto found = mesh.edges.find(edge);
      if (found == mesh.edges.end()) {
        edge.triangles.push_back(t);
        mesh.edges.insert(edge);
      } else {
        // The triangle list is not part of the ordering.
        const_cast<MeshModel::EdgeInfo&>(*found).triangles.push_back(t);
      }
    }
  }

  Plane none;
  const Plane plane = smooth_mesh_map_to_average_plane(mesh, none, false);
  smooth_mesh_map_to_planes(mesh);
  // Clearing a match lets its node be moved, which changes the bends around it, so the test is
  // repeated, at most ten times, until it clears nothing.
  for (int i = 0; i < 10; ++i) {
    if (!detect_bad_matches(mesh, plane, false)) break;
    smooth_mesh_map_to_average_plane(mesh, plane, true);
  }
  // The distance test runs once, after the bend rounds. Its result is not needed because the
  // following calls place the unmatched vertices in either case.
  detect_bad_matches(mesh, plane, true);
  smooth_mesh_map_to_average_plane(mesh, plane, true);
  smooth_mesh_map_to_planes(mesh);
  // Done last and for the whole map, as the smoothing has moved nodes since their first
  // projection.
  for (auto& entry : matches) entry.first->image_position = project(right_camera, entry.first->position);
}

// Clears the matched flag of a vertex when, within one triangle, both edges that meet at it are
// bent; with use_plane it also clears matches far from the plane. Positions stay untouched, so the
// order of the triangles does not matter. Returns whether a flag was cleared.
bool FaceMatchInfoMap::detect_bad_matches(MatchMesh& mesh, const Plane& plane, bool use_plane) {
  bool cleared = false;
  for (uint32_t t = 0; t < mesh.triangles.size(); ++t) {
    const MeshModel::TriangleIndices tri = mesh.triangles[t];
    bool bent[3];
    for (unsigned c = 0; c < 3; ++c) {
      const uint32_t first = tri[c], second = tri[(c + 1) % 3];
      std::vector<uint32_t> shared;
      // Triangles around the first end that also hold the second end are the ones on this edge,
      // the current triangle included.
      for (uint32_t other : mesh.vertex_triangles[first]) {
        const MeshModel::TriangleIndices& o = mesh.triangles[other];
        if (o[0] == second || o[1] == second || o[2] == second) shared.push_back(other);
      }
      if (shared.size() == 2) {
        Point u = mesh.get_triangle_normal(shared[0]), w = mesh.get_triangle_normal(shared[1]);
        u /= vesk::norm(u);
        w /= vesk::norm(w);
        double cos = u * w;
        // The absolute value makes the winding of the triangles irrelevant: angles of 60 and 120
        // degrees between normals both give 0.5. Values pushed out of range by rounding count as
        // flat.
        cos = (cos < -1 || cos > 1) ? 1.0 : std::fabs(cos);
        bent[c] = cos < MatchParameters::bending_threshold;
      } else {
        // A border edge, with one triangle, counts as bent; an edge shared by more than two does
        // not.
        bent[c] = shared.size() == 1;
      }
    }
    for (unsigned c = 0; c < 3; ++c) {
      // Edges c and c + 1 meet at corner c + 1: for c = 0 these are 0-1 and 1-2, and corner 1 is
      // cleared.
      if (!(bent[c] && bent[(c + 1) % 3])) continue;
      VertexWrapper& v = mesh.vertices[tri[(c + 1) % 3]];
      if (v.matched) {
        v.matched = false;
        cleared = true;
      }
    }
  }
  if (use_plane && mesh.vertices.size() > 0) {
    auto distance = [&](const Point& p) { return std::fabs(plane.a * p.x + plane.b * p.y + plane.c * p.z + plane.d); };
    double mean = 0.0;
    for (uint32_t v = 0; v < mesh.vertices.size(); ++v) mean += distance(mesh.vertices[v].position);
    mean /= mesh.vertices.size();
    for (uint32_t v = 0; v < mesh.vertices.size(); ++v) {
      VertexWrapper& vertex = mesh.vertices[v];
      // The mean covers unmatched vertices too. With nine distances of 0.1 and one of 2, the mean
      // is 0.29 and the limit 1.45, so the last is cleared. With five vertices or fewer none can
      // pass the limit, since a single distance is at most the sum. Scaling the plane would not
      // change the outcome.
      if (vertex.matched && distance(vertex.position) > 5 * mean) {
        vertex.matched = false;
        cleared = true;
      }
    }
  }
  return cleared;
}

// Uses the given plane, or averages one from the matched vertices, and slides each unmatched
// vertex along its node's normal onto it. Matched vertices stay where they are.
Plane FaceMatchInfoMap::smooth_mesh_map_to_average_plane(MatchMesh& mesh, const Plane& given, bool given_plane) {
  Plane P;
  const VertexWrapper* best = nullptr;
  if (given_plane) {
    P = given;
  } else {
    Point sum(0, 0, 0), positions(0, 0, 0);
    uint32_t count = 0;
    float smallest = FLT_MAX;
    for (uint32_t v = 0; v < mesh.vertices.size(); ++v) {
      const VertexWrapper& vertex = mesh.vertices[v];
      if (!vertex.matched) continue;
      const Point n = plane_normal(vertex.quality.plane);
      // Plane normals may point to either side, so each is flipped to agree with the running sum:
      // (0, 0, 1) and (0, 0, -1) add up to length 2 instead of cancelling.
      if (sum * n >= 0)
        sum += n;
      else
        sum -= n;
      positions += vertex.position;
      ++count;
      if (vertex.quality.distance < smallest) {
        smallest = vertex.quality.distance;
        best = &vertex;
      }
    }
    // With nothing matched there is no plane to fit; a default plane is returned and nothing
    // moves.
    if (count == 0) return Plane();
    const Point normal = sum / vesk::norm(sum);
    set_plane(P, normal, positions / double(count));
  }
  const FaceMatching::MatchQuality reference = best ? best->quality : FaceMatching::MatchQuality();
  const Point normal = plane_normal(P);
  for (uint32_t v = 0; v < mesh.vertices.size(); ++v) {
    VertexWrapper& vertex = mesh.vertices[v];
    if (vertex.matched) continue;
    // With a fitted plane, unmatched vertices also take over the scores of the best match; with a
    // given plane they keep their scores.
    if (!given_plane) {
      vertex.quality.distance = reference.distance;
      vertex.quality.distance_peak = reference.distance_peak;
      vertex.quality.normalized_distance = reference.normalized_distance;
      vertex.quality.normalized_distance_peak = reference.normalized_distance_peak;
      vertex.quality.plane = P;
    }
    const Point& n = vertex.node->normal;
    const double along = normal * n;
    // A normal almost parallel to the plane would send the vertex very far away, so such a vertex
    // keeps its position.
    if (std::fabs(along) > 1e-10) {
      // Solves normal * (position + s * n) + d = 0 for s. For the plane z = 5, a vertex at z = 3
      // and n = (0, 0, 1), s = -(3 - 5) / 1 = 2.
      const double s = -(normal * vertex.position + P.d) / along;
      vertex.position = vertex.position + s * n;
      vertex.quality.plane = P;
    }
    vertex.node->set(vertex.position);
  }
  return P;
}

// Works in two phases. First, unmatched vertices are filled from their neighbours and held as
// matched until a pass changes nothing; then the filled ones are released and relaxed together for
// the rest of the 3000 passes. Vertices matched on entry never move.
void FaceMatchInfoMap::smooth_mesh_map_to_planes(MatchMesh& mesh) {
  const uint32_t n = mesh.vertices.size();
  std::set<uint32_t> filled;
  bool first_phase = true, changed = true;
  // Each pass reads the old vertices and writes here, so the result does not depend on vertex
  // order.
  std::vector<VertexWrapper> next(n);
  for (int iteration = 0; iteration < 3000; ++iteration) {
    if (first_phase && !changed) {
      for (uint32_t v : filled) mesh.vertices[v].matched = false;
      first_phase = false;
    }
    changed = false;
    for (uint32_t b = 0; b < n; ++b) {
      const VertexWrapper& vertex = mesh.vertices[b];
      VertexWrapper& copy = next[b];
      // Must come before the skips below, because the whole buffer is copied back after the pass.
      copy = vertex;
      if (vertex.matched || b >= mesh.vertex_neighbours.size() || mesh.vertex_neighbours[b].empty()) continue;
      const Point P = vertex.position;
      const Point normal = vertex.node->normal;
      Point neighbour_sum(0, 0, 0), projection_sum(0, 0, 0), normal_sum(0, 0, 0);
      uint32_t k = 0;
      for (uint32_t q : mesh.vertex_neighbours[b]) {
        const VertexWrapper& other = mesh.vertices[q];
        const Point qn = plane_normal(other.quality.plane);
        const double along = qn * normal;
        if (!(std::fabs(along) > 1e-10)) continue;
        neighbour_sum += other.position;
        // The point where the line through P along the node's normal meets the neighbour's plane.
        projection_sum += P + (-(qn * P + other.quality.plane.d) / along) * normal;
        const double agreement = normal_sum * qn;
        if (agreement < 0)
          normal_sum -= qn;
        else
          normal_sum += qn;
        if (copy.quality.distance > other.quality.distance) copy.quality = other.quality;
        ++k;
      }
      if (k == 0) continue;
      const double l = (neighbour_sum / double(k) - P) * normal;
      // Both terms lie on the line through P along the normal, so there is no sideways drift. If
      // the neighbours' mean lies 2 along a unit normal and the planes average 1, the vertex moves
      // 0.9 + 0.55 = 1.45.
      copy.position = 0.45 * (P + l * normal) + 0.55 * (projection_sum / double(k));
      // The sum cannot vanish here, since each normal was added with the sign that makes it
      // longer. This also replaces the plane that may have come with a neighbour's quality above.
      set_plane(copy.quality.plane, normal_sum / vesk::norm(normal_sum), copy.position);
      if (first_phase) {
        copy.matched = true;
        filled.insert(b);
      }
      changed = true;
    }
    for (uint32_t b = 0; b < n; ++b) mesh.vertices[b] = next[b];
    move_nodes(mesh);
  }
  // The flags of filled vertices were only a hold, so the caller gets back the matched set it
  // passed in.
  for (uint32_t v : filled) mesh.vertices[v].matched = false;
}

// Pulls each unmatched vertex towards the mean of its neighbours for 100 passes, along its node's
// normal only, with matched vertices as fixed supports. Planes and qualities are not used.
void FaceMatchInfoMap::smooth_mesh_constrained_laplacian(MatchMesh& mesh) {
  const uint32_t n = mesh.vertices.size();
  std::vector<Point> next(n);
  for (int iteration = 0; iteration < 100; ++iteration) {
    for (uint32_t v = 0; v < n; ++v) {
      const VertexWrapper& vertex = mesh.vertices[v];
      next[v] = vertex.position;
      if (vertex.matched || v >= mesh.vertex_neighbours.size() || mesh.vertex_neighbours[v].empty()) continue;
      const Point& normal = vertex.node->normal;
      if (!is_valid_normal(normal)) continue;  // no direction to move in
      Point mean(0, 0, 0);
      for (uint32_t q : mesh.vertex_neighbours[v]) mean += mesh.vertices[q].position;
      mean /= double(mesh.vertex_neighbours[v].size());
      // Keeps only the part of the pull along the normal: a pull of (3, 0, 2) with normal (0, 0,
      // 1) moves the vertex by 2 in z.
      next[v] = vertex.position + ((mean - vertex.position) * normal) * normal;
    }
    for (uint32_t v = 0; v < n; ++v) mesh.vertices[v].position = next[v];
    move_nodes(mesh);
  }
}

// Compares the first two triangles of the edge, ignoring which way their normals point. An edge
// with fewer than two counts as flat here, unlike the border edges in detect_bad_matches.
double FaceMatchInfoMap::get_cos_edge_angle(const MatchMesh& mesh, const MeshModel::EdgeInfo& edge) {
  if (edge.triangles.size() < 2) return 1.0;
  Point u = mesh.get_triangle_normal(edge.triangles[0]), w = mesh.get_triangle_normal(edge.triangles[1]);
  u /= vesk::norm(u);
  w /= vesk::norm(w);
  return std::fabs(u * w);
}
