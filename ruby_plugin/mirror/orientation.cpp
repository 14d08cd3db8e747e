// Tidying the mirrored triangles: a consistent winding by flood fill (and a
// majority turn toward a point), deletion of triangles without area, and the
// flip of an edge between two triangles.
#include <cmath>
#include <iostream>

#include "mirror/korvu_sk_mesh.h"

namespace {

// Serves twice: as the shortest usable side length and as the allowed difference of a cosine from
// 1.
constexpr double kLinearTolerance = 1e-10;

}  // namespace

// Each connected patch takes the winding of its first live triangle. If direction is non-zero, the
// whole mesh is then turned when most normals point away from point; only the length of direction
// matters, not where it leads.
void KorvuSkMesh::orient_triangles(const Vector3& point, const Vector3& direction) {
  std::set<uint32_t> visited;
  std::deque<GrowInfo> stack;
  for (uint32_t t = 0; t < triangles.size(); ++t) {
    if (!triangles[t].is_valid() || visited.count(t)) continue;
    stack.clear();
    stack.push_back(GrowInfo{t, triangles[t].vertices[0], triangles[t].vertices[1]});
    // Marked when pushed rather than when popped, so a triangle enters the stack only once even if
    // several neighbours reach it.
    visited.insert(t);
    while (!stack.empty()) {
      const GrowInfo info = stack.back();
      stack.pop_back();
      grow_from_triangle(info, stack, visited);
    }
  }

  // The vote below needs normals that match the new winding, and they are refreshed even when no
  // vote follows.
  build_triangle_normals();
  if (!(vesk::norm(direction) > 0.0)) return;

  uint32_t toward = 0;
  uint32_t away = 0;
  for (const Triangle& t : triangles) {
    if (!t.is_valid() || !(vesk::norm(t.normal) > 0.0)) continue;
    const Vector3 centroid = (vertices[t.vertices[0]].position + vertices[t.vertices[1]].position +
                              vertices[t.vertices[2]].position) / 3.0;
    const Vector3 c = centroid - point;
    const double length = vesk::norm(c);
    if (!(length > 0.0)) continue;
    // With the point at the origin, a centroid at (0,0,5) and a normal of (0,0,-1) the product is
    // -1: the face looks toward the point. A face seen exactly edge-on counts as away.
    if (t.normal * (c / length) < 0.0)
      ++toward;
    else
      ++away;
  }
  // All triangles turn together, so the common winding survives. A tie changes nothing.
  if (away > toward) {
    for (Triangle& t : triangles) {
      reverse_triangle(t);
      t.reversed = !t.reversed;
    }
  }
}

// The triangle is expected to run from x to y along the shared side. If it runs from y to x it is
// reversed, and then its unvisited neighbours are queued.
void KorvuSkMesh::grow_from_triangle(const GrowInfo& info, std::deque<GrowInfo>& stack,
                                     std::set<uint32_t>& visited) {
  Triangle& t = triangles[info.triangle];
  for (int i = 1; i <= 3; ++i) {
    const uint32_t c = t.vertices[i - 1];
    const uint32_t n = t.vertices[i % 3];
    if (c == info.y && n == info.x) {
      reverse_triangle(t);
      t.reversed = true;
      break;
    }
    if (c == info.x && n == info.y) {
      t.reversed = false;
      break;
    }
  }
  // Corners and edges are read after the possible reversal; reverse_triangle keeps them in step,
  // so side i still joins corners i and i + 1.
  for (int i = 0; i < 3; ++i) {
    const Edge& edge = edges[t.edges[i]];
    const uint32_t a = t.vertices[i];
    const uint32_t b = t.vertices[(i + 1) % 3];
    uint32_t live = 0;
    for (uint32_t u : edge.triangle_refs)
      if (u < triangles.size() && triangles[u].is_valid()) ++live;
    // Across a non-manifold edge there is no single consistent winding.
    if (live > 2) continue;
    for (uint32_t u : edge.triangle_refs) {
      if (u >= triangles.size() || !triangles[u].is_valid() || visited.count(u)) continue;
      // Neighbours wound alike cross their shared side in opposite directions: if this triangle
      // runs 4 to 7, the neighbour must run 7 to 4.
      stack.push_back(GrowInfo{u, b, a});
      visited.insert(u);
    }
  }
}

// Compares the directions from corner 0 to the other two. Corners (0,0,0), (1,0,0), (2,0,0) give a
// cosine of 1 and count as linear; moving the last to (1,1,0) gives 0.71 and does not. A side too
// short to have a direction also counts as linear.
bool KorvuSkMesh::is_triangle_linear(const Triangle& t) const {
  const Vector3& p0 = vertices[t.vertices[0]].position;
  const Vector3& p1 = vertices[t.vertices[1]].position;
  const Vector3& p2 = vertices[t.vertices[2]].position;
  const double b = vesk::norm(p1 - p0);
  const double e = vesk::norm(p2 - p0);
  if (b > kLinearTolerance && e > kLinearTolerance) {
    const Vector3 u1 = (p1 - p0) / b;
    const Vector3 u2 = (p2 - p0) / e;
    // The inner absolute value covers corner 0 lying between the others, where the cosine is -1.
    if (std::fabs(std::fabs(u1 * u2) - 1.0) < kLinearTolerance) {
      std::cout << "Line Triangle detected 1" << std::endl;
      return true;
    }
    return false;
  }
  std::cout << "Line Triangle detected 2" << std::endl;
  return true;
}

void KorvuSkMesh::delete_linear_triangles() {
  bool deleted = false;
  for (uint32_t index = 0; index < triangles.size(); ++index) {
    Triangle& t = triangles[index];
    if (!t.is_valid() || !is_triangle_linear(t)) continue;
    Edge& e0 = edges[t.edges[0]];
    Edge& e1 = edges[t.edges[1]];
    Edge& e2 = edges[t.edges[2]];
    // The six calls cover the three sides in both directions, before the triangle that links them
    // is dropped.
    transfer_edge_attributes(e0, e1);
    transfer_edge_attributes(e1, e0);
    transfer_edge_attributes(e0, e2);
    transfer_edge_attributes(e2, e0);
    transfer_edge_attributes(e1, e2);
    transfer_edge_attributes(e2, e1);
    // The record is only marked, so indices and references stay steady during the loop;
    // renumbering waits until its end.
    t.valid = false;
    deleted = true;
    std::cout << "Deleting triangle " << index << std::endl;
  }
  if (deleted) renumbered();
}

// Replaces the diagonal a-b of the quadrilateral formed by two triangles with p-q, reusing the
// same edge and triangle records. All refusals come before the first change, so false means an
// untouched mesh.
bool KorvuSkMesh::flip_edge(Edge& edge, bool flag) {
  Triangle* t1 = nullptr;
  Triangle* t2 = nullptr;
  if (!edge.is_valid() || !get_two_faces_of_edge(edge, t1, t2)) return false;
  if ((t1->flags & FaceAttributes::BOUNDARY_FIXED) || (t2->flags & FaceAttributes::BOUNDARY_FIXED)) return false;
  const uint32_t e = edge.entity_id();
  int s1 = -1, s2 = -1;
  for (int i = 0; i < 3; ++i) {
    if (t1->edges[i] == e) s1 = i;
    if (t2->edges[i] == e) s2 = i;
  }
  if (s1 < 0 || s2 < 0) return false;
  // Side s joins corners s and s + 1, so the corner opposite is s + 2: for s = 2 the side joins
  // corners 2 and 0, and the opposite one is 1.
  const uint32_t p = t1->vertices[(s1 + 2) % 3];
  const uint32_t q = t2->vertices[(s2 + 2) % 3];
  // Equal opposite corners would turn the edge into one with both ends at the same vertex.
  if (p == q || edge.start() == edge.end()) return false;
  // T1 seen from p is (p, a, b); T2 seen from q is then (q, b, a).
  const uint32_t a = t1->vertices[s1];
  const uint32_t b = t1->vertices[(s1 + 1) % 3];

  // The old edges other than the flipped one, by the pair they join.
  VertexPairToIndex old_edges;
  // Collected now because the corners and sides are overwritten below.
  for (const Triangle* t : {t1, t2})
    for (int i = 0; i < 3; ++i)
      if (t->edges[i] != e) old_edges[VertexPair(t->vertices[i], t->vertices[(i + 1) % 3])] = t->edges[i];

  // Every old reference goes first; otherwise the corner and sides a triangle gives up would still
  // list it.
  for (Triangle* t : {t1, t2}) {
    for (int i = 0; i < 3; ++i) {
      vertices[t->vertices[i]].triangle_refs.erase(t->entity_id());
      edges[t->edges[i]].triangle_refs.erase(t->entity_id());
    }
  }
  // Has to precede the assignment of the new ends, which are what start() and end() answer
  // afterwards.
  vertices[edge.start()].edge_refs.erase(e);
  vertices[edge.end()].edge_refs.erase(e);

  edge.start_index = p;
  edge.end_index = q;
  vertices[p].edge_refs.insert(e);
  vertices[q].edge_refs.insert(e);

  // Without flag the triangles become (p,q,b) and (q,p,a), with it (p,a,q) and (q,b,p). The pieces
  // are the same and keep the old winding; flag decides which triangle gets which.
  const uint32_t first[3] = {p, flag ? a : q, flag ? q : b};
  const uint32_t second[3] = {q, flag ? b : p, flag ? p : a};
  const std::pair<Triangle*, const uint32_t*> rewired[2] = {{t1, first}, {t2, second}};
  for (const auto& [t, corners] : rewired) {
    for (int i = 0; i < 3; ++i) {
      const uint32_t from = corners[i];
      const uint32_t to = corners[(i + 1) % 3];
      t->vertices[i] = from;
      const bool is_flipped = (from == p && to == q) || (from == q && to == p);
      // The outer sides run as before, for instance q to b and b to p in the first triangle, so
      // their pairs are found among the saved ones.
      t->edges[i] = is_flipped ? e : old_edges[VertexPair(from, to)];
    }
    for (int i = 0; i < 3; ++i) {
      vertices[t->vertices[i]].triangle_refs.insert(t->entity_id());
      edges[t->edges[i]].triangle_refs.insert(t->entity_id());
    }
  }
  // The two normals still describe the old triangles until build_triangle_normals runs.
  return true;
}

// Goes through the vertex's live edges rather than its own triangle references. The set absorbs
// triangles met through two edges and is not cleared first, so faces of several vertices can be
// gathered.
void KorvuSkMesh::get_vertex_faces(uint32_t vertex, std::set<uint32_t>& faces) const {
  for (uint32_t e : vertices[vertex].edge_refs) {
    if (e >= edges.size() || !edges[e].is_valid()) continue;
    for (uint32_t t : edges[e].triangle_refs)
      if (t < triangles.size() && triangles[t].is_valid()) faces.insert(t);
  }
}
