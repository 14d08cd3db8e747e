// Building protocol of the mirror: appends by host id, the setters that work
// by host id, and end_create. Nothing is resolved at append time, so the
// plug-in may append records in any order.
#include "mirror/korvu_sk_mesh.h"

void KorvuSkMesh::clear() {
  vertex_id_map.clear();
  edge_id_map.clear();
  loop_id_map.clear();
  face_id_map.clear();
  position_index.clear();
  vertex_pair_map.clear();
  edges.clear();
  loops.clear();
  faces.clear();
  triangles.clear();
  vertex_count = 0;
  created_ = false;
  renumbered();
}

uint32_t KorvuSkMesh::append_vertex(const Vertex& vertex) {
  const uint32_t known = vertex_id_map(vertex.entity_id());
  if (known != INVALID_INDEX) return known;
  // A refused vertex leaves no id behind: a remembered id would point past
  // the table for every later lookup.
  if (vertex_count >= kVertexCapacity) return kVertexCapacity;
  const uint32_t index = vertex_count;
  vertex_id_map[vertex.entity_id()] = index;
  vertices[index] = vertex;
  ++vertex_count;
  return index;
}

uint32_t KorvuSkMesh::append_edge(const Edge& edge) {
  const uint32_t known = edge_id_map(edge.entity_id());
  if (known != INVALID_INDEX) return known;
  const uint32_t index = uint32_t(edges.size());
  edge_id_map[edge.entity_id()] = index;
  edges.push_back(edge);
  return index;
}

// Such edges stay out of edge_id_map: their index is no host id, and entered
// there it would hide a host edge appended later with that id.
uint32_t KorvuSkMesh::append_edge_wo_entity_id(Edge& edge) {
  const VertexPair pair(edge.start(), edge.end());
  const auto known = vertex_pair_map.find(pair);
  if (known != vertex_pair_map.end() && known->second != INVALID_INDEX) return known->second;
  const uint32_t index = uint32_t(edges.size());
  edge.entity_id_ = index;
  vertex_pair_map[pair] = index;
  edges.push_back(edge);
  return index;
}

uint32_t KorvuSkMesh::append_loop(const Loop& loop) {
  const uint32_t known = loop_id_map(loop.entity_id());
  if (known != INVALID_INDEX) return known;
  const uint32_t index = uint32_t(loops.size());
  loop_id_map[loop.entity_id()] = index;
  loops.push_back(loop);
  return index;
}

uint32_t KorvuSkMesh::append_face(const Face& face) {
  const uint32_t known = face_id_map(face.entity_id());
  if (known != INVALID_INDEX) return known;
  const uint32_t index = uint32_t(faces.size());
  face_id_map[face.entity_id()] = index;
  faces.push_back(face);
  return index;
}

bool KorvuSkMesh::set_face_color(uint32_t face_id, bool front, const std::string& colour) {
  return set_face_material(face_id, front, colour, FaceAttributes::TexturePositions());
}

bool KorvuSkMesh::set_face_material(uint32_t face_id, bool front, const std::string& material,
                                    const FaceAttributes::TexturePositions& positions) {
  const uint32_t index = face_id_map(face_id);
  if (index == INVALID_INDEX || index >= faces.size()) return false;
  const int side = front ? 0 : 1;
  faces[index].material_name[side] = material;
  faces[index].texture_positions[side] = positions;
  return true;
}

bool KorvuSkMesh::set_vertex_is_boundary_fixed(uint32_t vertex_id, bool fixed) {
  const uint32_t index = vertex_id_map(vertex_id);
  if (index >= vertex_count) return false;
  Vertex& v = vertices[index];
  v.flags = fixed ? uint8_t(v.flags | Vertex::BOUNDARY_FIXED) : uint8_t(v.flags & ~Vertex::BOUNDARY_FIXED);
  return true;
}

bool KorvuSkMesh::set_vivudire_vertex_position(uint32_t vertex_id, const Vector3& position) {
  const uint32_t index = vertex_id_map(vertex_id);
  if (index >= vertex_count) return false;
  vertices[index].position = position;
  return true;
}

bool KorvuSkMesh::end_create(bool hide_new_edges) {
  // A created mirror holds indices, not host ids: converting it again would
  // read them as ids and wreck it.
  if (created_) return false;
  if (vertex_count > kVertexCapacity - 1) return false;
  if (!triangulate(hide_new_edges)) {
    clear();
    return false;
  }
  edge_id_map.clear();
  loop_id_map.clear();
  face_id_map.clear();
  vertex_pair_map.clear();
  created_ = true;
  renumbered();
  return true;
}
