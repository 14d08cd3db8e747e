// Edge collapse: one end vertex of an edge disappears and its edges and
// triangles move to the other end, which keeps its position. The two
// triangles on the edge go, and in each the two edges left fold into one.
// Nothing is erased: removed records only lose their valid flag.
#include <iostream>

#include "mirror/korvu_sk_mesh.h"

namespace {

// Expects v to be an end of the edge; for any other vertex it returns the start. An edge with both
// ends at v gives v back, which merge_vertices tests for.
uint32_t other_end(const KorvuSkMesh::Edge& edge, uint32_t v) { return edge.start() == v ? edge.end() : edge.start(); }

bool has_end(const KorvuSkMesh::Edge& edge, uint32_t v) { return edge.start() == v || edge.end() == v; }

}  // namespace

// Decides which of the triangle's two other edges disappears when v moves along e: the one
// touching v goes, the one opposite v stays. With corners 7, 8, 9, collapsing edge 7-8 at v = 7
// removes edge 7-9 and keeps 8-9. A default info comes back when e is not in the triangle or
// neither other edge touches v.
KorvuSkMesh::MergeEdgeInfo KorvuSkMesh::get_merge_edge_info(uint32_t t, uint32_t v, uint32_t e) const {
  const Triangle& triangle = triangles[t];
  int slot = -1;
  for (int i = 0; i < 3; ++i)
    if (triangle.edges[i] == e) slot = i;
  if (slot < 0) return MergeEdgeInfo();
  const uint32_t c = triangle.edges[(slot + 1) % 3];
  const uint32_t d = triangle.edges[(slot + 2) % 3];
  uint32_t removed, kept;
  if (has_end(edges[c], v)) {
    removed = c;
    kept = d;
  } else if (has_end(edges[d], v)) {
    removed = d;
    kept = c;
  } else {
    return MergeEdgeInfo();
  }
  MergeEdgeInfo info;
  info.collapsed_edge = edges[e].entity_id();
  info.removed_edge = edges[removed].entity_id();
  info.kept_edge = edges[kept].entity_id();
  info.removed_vertex = v;
  info.kept_vertex = other_end(edges[e], v);
  info.triangle = t;
  return info;
}

// Removes vertex a by collapsing edge e onto its other end c. The triangles on e are folded first,
// then the other triangles around a are moved to c, then the edges of both vertices are gathered
// and duplicates replaced. The records of a and e are emptied last because the earlier steps still
// read them.
void KorvuSkMesh::merge_vertices(uint32_t e, uint32_t a) {
  Edge& collapsed = edges[e];
  const uint32_t c = other_end(collapsed, a);
  if (c == a || c >= vertex_count) return;
  EntityReferences removed_triangles;
  EntityReferences removed_edges;
  std::vector<MergeEdgeInfo> infos;
  infos.reserve(2);

  // The collapsed edge is still marked valid while the edges are gathered, so it must be listed
  // here; otherwise it would end up as an edge from c to itself.
  removed_edges.insert(collapsed.entity_id());
  // All infos are collected before any merging, because merge_edges needs the full set of
  // disappearing triangles to avoid moving one of them onto a kept edge.
  for (uint32_t t : collapsed.triangle_refs) {
    if (!triangles[t].is_valid()) continue;
    const MergeEdgeInfo info = get_merge_edge_info(t, a, e);
    // A triangle that does not contain the edge breaks the mesh's own rules;
    // collapsing with it would index by INVALID_INDEX.
    if (info.triangle == INVALID_INDEX) continue;
    infos.push_back(info);
    removed_triangles.insert(info.triangle);
    removed_edges.insert(info.removed_edge);
  }
  for (const MergeEdgeInfo& info : infos)
    merge_edges(info.collapsed_edge, info.removed_edge, info.kept_edge, info.removed_vertex, info.kept_vertex,
                info.triangle, removed_triangles);

  Vertex& removed = vertices[a];
  Vertex& kept = vertices[c];
  // merge_edges has reached only triangles on the removed edges; this pass covers the whole fan
  // around a and registers each surviving triangle with c.
  for (uint32_t t : removed.triangle_refs) {
    if (removed_triangles.count(t) || !triangles[t].is_valid()) continue;
    Triangle& triangle = triangles[t];
    for (uint32_t& corner : triangle.vertices)
      if (corner == a) corner = c;
    for (uint32_t edge : triangle.edges) edges[edge].flags &= uint8_t(~Edge::GHOST);
    kept.triangle_refs.insert(t);
  }

  EntityReferences new_edges;
  VertexPairToIndex pairs;
  std::vector<std::pair<uint32_t, uint32_t>> replacements;
  // The kept vertex goes first so that its edges win. If edge 4 runs from c to 9 and edge 6 from a
  // to 9, edge 4 is registered, edge 6 becomes c to 9 as well, and the pair (6, 4) is noted for
  // replacement.
  collect_new_edges(kept, kept, new_edges, pairs, removed_edges, replacements);
  collect_new_edges(removed, kept, new_edges, pairs, removed_edges, replacements);
  // Must precede the replacements: they take each duplicate out of this set, and assigning it
  // afterwards would bring the duplicates back.
  kept.edge_refs = new_edges;
  for (const auto& replacement : replacements) find_and_replace_edge(replacement.first, replacement.second);

  ++kept.merge_count;
  collapsed.triangle_refs.clear();
  collapsed.valid = false;
  transfer_vertex_attributes(removed, kept);
  removed.edge_refs.clear();
  removed.triangle_refs.clear();
  removed.valid = false;
  renumbered();
}

// Folds edge r into edge k within triangle t, which disappears. The surviving triangles on r are
// rewired to k, with corner v changed to c.
void KorvuSkMesh::merge_edges(uint32_t /*collapsed*/, uint32_t r, uint32_t k, uint32_t v, uint32_t c,
                              uint32_t t, const EntityReferences& removed_triangles) {
  Edge& removed = edges[r];
  Edge& kept = edges[k];
  transfer_edge_attributes(removed, kept);
  for (uint32_t u : removed.triangle_refs) {
    if (removed_triangles.count(u) || !triangles[u].is_valid()) continue;
    Triangle& triangle = triangles[u];
    for (int i = 0; i < 3; ++i) {
      if (triangle.edges[i] == r) triangle.edges[i] = k;
      // Runs after the swap above, so the flag is cleared on k and not on the edge being removed.
      edges[triangle.edges[i]].flags &= uint8_t(~Edge::GHOST);
      if (triangle.vertices[i] == v) triangle.vertices[i] = c;
    }
    kept.triangle_refs.insert(u);
  }
  kept.triangle_refs.erase(t);
  triangles[t].valid = false;
  removed.triangle_refs.clear();
  removed.valid = false;
}

// Moves the valid edges of one vertex to another and records those that repeat a vertex pair
// already seen. Replacement is left to the caller, since it edits the edge sets of the ends, and
// one of these is the set being walked when from and to are the same vertex.
void KorvuSkMesh::collect_new_edges(Vertex& from, Vertex& to, EntityReferences& new_edges, VertexPairToIndex& pairs,
                                    const EntityReferences& removed_edges,
                                    std::vector<std::pair<uint32_t, uint32_t>>& replacements) {
  const uint32_t from_index = from.entity_id();
  const uint32_t to_index = to.entity_id();
  for (uint32_t k : from.edge_refs) {
    if (removed_edges.count(k) || !edges[k].is_valid()) continue;
    Edge& edge = edges[k];
    if (edge.start() == from_index) edge.start_index = to_index;
    if (edge.end() == from_index) edge.end_index = to_index;
    new_edges.insert(k);
    const VertexPair pair(edge.start(), edge.end());
    const auto found = pairs.find(pair);
    if (found == pairs.end()) {
      pairs.emplace(pair, k);
    } else {
      std::cout << "FR EDGE " << " edg1.start()= " << edge.start() << " edg1.end()= " << edge.end()
                << " edg1.entity_id()= " << k << " findex= " << found->second << std::endl;
      replacements.emplace_back(k, found->second);
    }
  }
}

// Substitutes edge f for its duplicate k in the triangles and in the edge sets of both ends. The
// ends of k must already be updated, or the wrong vertices would be visited.
void KorvuSkMesh::find_and_replace_edge(uint32_t k, uint32_t f) {
  Edge& old_edge = edges[k];
  Edge& new_edge = edges[f];
  transfer_edge_attributes(old_edge, new_edge);
  for (uint32_t t : old_edge.triangle_refs) {
    for (uint32_t& edge : triangles[t].edges)
      if (edge == k) edge = f;
    new_edge.triangle_refs.insert(t);
  }
  for (uint32_t w : {old_edge.start(), old_edge.end()}) {
    if (w >= vertex_count) continue;
    EntityReferences& refs = vertices[w].edge_refs;
    if (refs.erase(k)) refs.insert(f);
  }
  old_edge.triangle_refs.clear();
  old_edge.valid = false;
}

// Soft, smooth, hidden and ghost survive only if both edges have them, while boundary survives if
// either does. For example, SOFT | SMOOTH merged into SOFT | HIDDEN | BOUNDARY leaves SOFT |
// BOUNDARY. The target's other flag bits, and any curve or arc it already has, are kept.
void KorvuSkMesh::transfer_edge_attributes(const Edge& from, Edge& to) {
  constexpr uint8_t kShared = Edge::SOFT | Edge::SMOOTH | Edge::HIDDEN | Edge::GHOST;
  const uint8_t shared = uint8_t(from.flags & to.flags & kShared);
  const uint8_t boundary = uint8_t((from.flags | to.flags) & Edge::BOUNDARY);
  to.flags = uint8_t((to.flags & ~(kShared | Edge::BOUNDARY)) | shared | boundary);
  if (to.curve_id == 0) to.curve_id = from.curve_id;
  if (to.arc_radius == 0.0 && from.arc_radius != 0.0) {
    to.arc_radius = from.arc_radius;
    to.arc_center = from.arc_center;
  }
}

// Merges a into b, so b survives, provided a valid edge joins them in either direction; otherwise
// nothing changes.
bool KorvuSkMesh::find_and_replace_vertex(uint32_t a, uint32_t b) {
  if (a >= vertex_count || b >= vertex_count || a == b) return false;
  if (!vertices[a].is_valid() || !vertices[b].is_valid()) return false;
  for (uint32_t e : vertices[b].edge_refs) {
    if (e >= edges.size()) continue;
    const Edge& edge = edges[e];
    if (!edge.is_valid()) continue;
    if ((edge.start() == a && edge.end() == b) || (edge.start() == b && edge.end() == a)) {
      merge_vertices(e, a);
      // The loop has to end here, because the merge has just reassigned the edge set it walks.
      return true;
    }
  }
  return false;
}
