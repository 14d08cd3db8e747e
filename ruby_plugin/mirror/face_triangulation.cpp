// The heart of end_create: host ids become table indices and every mirrored
// face becomes triangles that share edges. A three-cornered single loop is
// taken as it is; any other face is projected into a fitted plane frame and
// triangulated with its holes.
#include <iostream>
#include <list>

#include "geometry/plane_frame.h"
#include "mirror/korvu_sk_mesh.h"
#include "triangulation/constrained_delaunay.h"

namespace {

// Projected coordinates are scaled up so the triangulator works in a range
// where its tolerances suit faces measured in model units.
constexpr double kProjectionScale = 1000.0;
constexpr int32_t kGridDivisions = 100;

}  // namespace

// Runs before a face is triangulated, because triangulate and triangulate_face then index loops
// and vertices with the mapped ids unchecked. An unknown id maps to INVALID_INDEX, the largest
// uint32_t, so the one range test catches it too. The outer loop index is left to
// triangulate_face.
bool KorvuSkMesh::face_references_resolve(const Face& face) const {
  for (size_t r = 0; r < face.loops.size(); ++r) {
    const uint32_t loop = loop_id_map(face.loops[r].loop_id);
    if (loop >= loops.size()) {
      std::cout << "convert_face: bad loop " << " face= " << face.entity_id() << " loop= " << face.loops[r].loop_id
                << std::endl;
      return false;
    }
    for (uint32_t corner : loops[loop].vertex_ids) {
      if (vertex_id_map(corner) >= vertex_count) {
        std::cout << "convert_face: bad vertex " << " face= " << face.entity_id() << " vertex= " << corner
                  << std::endl;
        return false;
      }
    }
  }
  return true;
}

// Edges and vertices switch to table indices before any face is handled, because append_triangle
// works on indices. A false return can leave the tables half converted, so end_create clears the
// mirror on failure. A second run would misread the converted edge ends as host ids.
bool KorvuSkMesh::triangulate(bool hide_new_edges) {
  triangles.clear();

  for (uint32_t index = 0; index < edges.size(); ++index) {
    Edge& edge = edges[index];
    // Every edge takes its own index, also one appended without a host id
    // whose index happens to equal a host id.
    edge.entity_id_ = index;
    const uint32_t si = vertex_id_map(edge.start());
    const uint32_t ei = vertex_id_map(edge.end());
    if (si == INVALID_INDEX || ei == INVALID_INDEX) {
      std::cout << "convert_edge: bad vertex " << " si= " << si << " ei= " << ei << " edge.start()= " << edge.start()
                << " edge.end()= " << edge.end() << std::endl;
      return false;
    }
    edge.start_index = si;
    edge.end_index = ei;
    edge.triangle_refs.clear();
  }

  // From here entity_id() of a vertex is its slot, which the triangle corners below rely on. Loop
  // corners still hold host ids and go through vertex_id_map.
  for (uint32_t slot = 0; slot < vertex_count; ++slot) {
    vertices[slot].entity_id_ = slot;
    vertices[slot].edge_refs.clear();
    vertices[slot].triangle_refs.clear();
  }

  // Comes after the edge ends became indices, because append_triangle looks up pairs of vertex
  // indices to reuse the host's edges.
  build_vertex_pair_to_edge_index(true);

  for (Face& face : faces) {
    if (!face_references_resolve(face)) return false;
    const size_t n = face.loops.size();
    const uint32_t first_loop = n > 0 ? loop_id_map(face.loops[0].loop_id) : INVALID_INDEX;
    if (n == 1 && loops[first_loop].vertex_ids.size() == 3) {
      const std::vector<uint32_t>& corners = loops[first_loop].vertex_ids;
      const uint32_t a = vertex_id_map(corners[0]);
      const uint32_t b = vertex_id_map(corners[1]);
      const uint32_t c = vertex_id_map(corners[2]);
      // A corner named twice spans nothing; its triangle would make an edge
      // from a vertex to itself.
      if (a != b && b != c && a != c) append_triangle(a, b, c, hide_new_edges, face);
    } else {
      ConstrainedDelaunay triangulator;
      if (!triangulate_face(face, triangulator)) return false;
      // Corners the triangulator made itself stand for no mirror vertex.
      for (const auto& t : triangulator.triangles)
        for (const auto* corner : t.corners)
          if (!corner || !corner->data) return false;
      for (const auto& t : triangulator.triangles) {
        // The data pointer is the Vertex that triangulate_face attached to the projected point, so
        // its entity_id() leads back to the table slot.
        uint32_t corner[3];
        for (int k = 0; k < 3; ++k)
          corner[k] = static_cast<const Vertex*>(t.corners[k]->data)->entity_id();
        append_triangle(corner[0], corner[1], corner[2], hide_new_edges, face);
      }
    }
    face.outer_loop_index = INVALID_INDEX;
    face.loops.clear();
  }

  vertex_pair_map.clear();
  faces.clear();
  loops.clear();
  return true;
}

bool KorvuSkMesh::triangulate_face(const Face& face, ConstrainedDelaunay& triangulator) {
  PlaneFrame::PointList points;
  for (const LoopReference& reference : face.loops) {
    const Loop& loop = loops[loop_id_map(reference.loop_id)];
    for (uint32_t corner : loop.vertex_ids) {
      // At most 151 corners shape the plane; once that many are held, later loops stop here at
      // once. The polygons below still receive every corner.
      if (points.size() > 150) break;
      points.push_back(vertices[vertex_id_map(corner)].position);
    }
  }

  PlaneFrame frame;
  if (!frame.fit(points)) return false;
  if (!frame.set_axes(points, Vector3(0, 0, 0), false)) return false;
  // The projection's handedness follows the face normal, so the triangles
  // come out wound around it.
  if (frame.z_axis * face.normal < 0) frame.y_axis = -1.0 * frame.y_axis;

  if (face.outer_loop_index >= face.loops.size()) {
    std::cout << "convert_face: bad outer loop index " << " face= " << face.entity_id()
              << " outer_loop_index= " << face.outer_loop_index << std::endl;
    return false;
  }
  const uint32_t outer_loop = loop_id_map(face.loops[face.outer_loop_index].loop_id);

  ConstrainedDelaunay::Polygon outer;
  std::list<ConstrainedDelaunay::Polygon> holes;
  for (const LoopReference& reference : face.loops) {
    const uint32_t k = loop_id_map(reference.loop_id);
    ConstrainedDelaunay::Polygon* target = &outer;
    // Loops are told apart by table index, so outer_loop_index alone decides which one is the
    // outline; the outer flag of a reference plays no part.
    if (k != outer_loop) {
      holes.emplace_back();
      target = &holes.back();
    }
    for (uint32_t corner : loops[k].vertex_ids) {
      Vertex& v = vertices[vertex_id_map(corner)];
      const Vector3 d = v.position - frame.origin;
      // Offset from the frame origin along each axis: 0.25 units along x becomes 250. The vertex's
      // address travels with the point so that triangulate can recover its index.
      target->emplace_back(kProjectionScale * (d * frame.x_axis), kProjectionScale * (d * frame.y_axis), &v, -1);
    }
  }
  return triangulator.tessellate(outer, holes, {}, {}, kGridDivisions, true, 1.0) != 0.0;
}

void KorvuSkMesh::append_triangle(uint32_t a, uint32_t b, uint32_t c, bool hide_new_edges,
                                  const FaceAttributes& attributes) {
  Triangle t;
  // Copies the face's entity id as well, so the triangle's own index must be set after it. The
  // host id and valid flag stay as the face had them.
  static_cast<FaceAttributes&>(t) = attributes;
  t.entity_id_ = uint32_t(triangles.size());
  t.reversed = false;
  t.vertices[0] = vertices[a].entity_id();
  t.vertices[1] = vertices[b].entity_id();
  t.vertices[2] = vertices[c].entity_id();

  // For corners 4, 7, 2 the edges are 4-7, 7-2 and 2-4. VertexPair puts the smaller index first,
  // so a neighbour running from 7 to 4 finds the same edge.
  for (int i = 0; i < 3; ++i) {
    const uint32_t from = t.vertices[i];
    const uint32_t to = t.vertices[(i + 1) % 3];
    const VertexPair pair(from, to);
    const auto known = vertex_pair_map.find(pair);
    if (known != vertex_pair_map.end() && known->second != INVALID_INDEX) {
      t.edges[i] = known->second;
      continue;
    }
    Edge edge;
    edge.entity_id_ = uint32_t(edges.size());
    edge.flags = hide_new_edges ? uint8_t(Edge::SMOOTH | Edge::SOFT | Edge::HIDDEN | Edge::GHOST)
                                : uint8_t(Edge::SMOOTH | Edge::SOFT);
    edge.start_index = from;
    edge.end_index = to;
    vertex_pair_map.emplace(pair, edge.entity_id());
    t.edges[i] = edge.entity_id();
    edges.push_back(edge);
  }

  // Back references wait until all three edges are in the table. They are sets, so an edge shared
  // with an earlier triangle is still listed once per end vertex.
  for (int i = 0; i < 3; ++i) {
    vertices[t.vertices[i]].edge_refs.insert(t.edges[i]);
    vertices[t.vertices[(i + 1) % 3]].edge_refs.insert(t.edges[i]);
    edges[t.edges[i]].triangle_refs.insert(t.entity_id());
    vertices[t.vertices[i]].triangle_refs.insert(t.entity_id());
  }
  triangles.push_back(t);
}

bool KorvuSkMesh::append_triangle_face(uint32_t a, uint32_t b, uint32_t c, uint32_t& next_edge_id,
                                       uint32_t& next_face_id) {
  if (a == b || a == c || b == c) return false;
  // Uses up three edge ids and one face id: counters at 10 and 5 end at 13 and 6. The ids must be
  // unused, since the append methods keep the first record of a known id and drop the new one.
  const uint32_t ends[3][2] = {{a, b}, {b, c}, {c, a}};
  for (const auto& end : ends) {
    Edge edge;
    edge.flags = Edge::SMOOTH | Edge::SOFT;
    edge.entity_id_ = next_edge_id++;
    edge.start_index = end[0];
    edge.end_index = end[1];
    append_edge(edge);
  }
  Loop loop;
  loop.entity_id_ = next_face_id;
  loop.vertex_ids = {a, b, c};
  loop.outer = true;
  append_loop(loop);

  Face face;
  face.entity_id_ = next_face_id;
  // Loop and face can share one id because each kind has its own id map.
  face.loops.push_back(LoopReference{next_face_id, true});
  face.outer_loop_index = 0;
  append_face(face);
  ++next_face_id;
  return true;
}
