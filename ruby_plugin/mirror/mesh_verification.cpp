// Consistency checks of a created mirror, for debugging: records carry their
// own index, corners and edges name live records inside the tables, every
// triangle's sides join its corners and the reference sets agree with the
// triangles. The first broken rule is reported and nothing is repaired.
#include <iostream>

#include "mirror/korvu_sk_mesh.h"
#include "vesk/assert.h"

namespace {

// Call counters of the three record checks; they only ever grow, so a report
// can be matched with the call that made it.
uint32_t triangle_checks = 0;
// Nested calls count as well, so checking one vertex can raise all three counters.
uint32_t edge_checks = 0;
uint32_t vertex_checks = 0;

}  // namespace

// Reports a failed check with the expression text (under the mirror's
// source name) and the caller's labels, then answers false from the
// enclosing check.
#define VERIFY_OR_FAIL(expression, text, label)                         \
  do {                                                                  \
    if (!(expression)) {                                                \
      ASSERT_AT(false, "ruby_plugin/SkMesh", __LINE__, text);           \
      std::cout << label << std::endl;                                  \
      return false;                                                     \
    }                                                                   \
  } while (0)

// Picks up id1, id2 and counter by name from the function that uses it, so each of them must have
// variables so called.
#define RECORD_LABEL " id1= " << id1 << " id2= " << id2 << " " << counter

// Checks one triangle from the cheap rules to the dependent ones: distinct corners and sides, then
// ranges, then live records, then matching ends. This order must stay, since later checks index
// the tables with values tested earlier. The ids only label a report, except that a negative id2
// also asks for the deeper look.
bool KorvuSkMesh::verify_triangle(uint32_t ti, bool allow_invalid, uint32_t id1, int32_t id2) const {
  const uint32_t counter = triangle_checks++;
  VERIFY_OR_FAIL(ti < triangles.size(), "ti < triangles.size()", RECORD_LABEL);
  const Triangle& t = triangles[ti];
  // A deleted triangle passes before its corners and edges are read, as these may no longer name
  // live records.
  if (allow_invalid && !t.is_valid()) return true;
  VERIFY_OR_FAIL(t.is_valid(), "t.is_valid()", RECORD_LABEL);
  VERIFY_OR_FAIL(t.vertices[0] != t.vertices[1], "t.vertices[0] != t.vertices[1]", RECORD_LABEL);
  VERIFY_OR_FAIL(t.vertices[0] != t.vertices[2], "t.vertices[0] != t.vertices[2]", RECORD_LABEL);
  VERIFY_OR_FAIL(t.vertices[1] != t.vertices[2], "t.vertices[1] != t.vertices[2]", RECORD_LABEL);
  VERIFY_OR_FAIL(t.edges[0] != t.edges[1], "t.edges[0] != t.edges[1]", RECORD_LABEL);
  VERIFY_OR_FAIL(t.edges[0] != t.edges[2], "t.edges[0] != t.edges[2]", RECORD_LABEL);
  VERIFY_OR_FAIL(t.edges[1] != t.edges[2], "t.edges[1] != t.edges[2]", RECORD_LABEL);
  // The report text speaks of vertices.size(), but the bound applied is vertex_count, the number
  // of slots in use.
  VERIFY_OR_FAIL(t.vertices[0] < vertex_count, "t.vertices[0] < vertices.size()", RECORD_LABEL);
  VERIFY_OR_FAIL(t.vertices[1] < vertex_count, "t.vertices[1] < vertices.size()", RECORD_LABEL);
  VERIFY_OR_FAIL(t.vertices[2] < vertex_count, "t.vertices[2] < vertices.size()", RECORD_LABEL);
  VERIFY_OR_FAIL(t.edges[0] < edges.size(), "t.edges[0] < edges.size()", RECORD_LABEL);
  VERIFY_OR_FAIL(t.edges[1] < edges.size(), "t.edges[1] < edges.size()", RECORD_LABEL);
  VERIFY_OR_FAIL(t.edges[2] < edges.size(), "t.edges[2] < edges.size()", RECORD_LABEL);
  // These checks read the records themselves, so they have to follow the range checks above.
  VERIFY_OR_FAIL(vertices[t.vertices[0]].is_valid(), "vertices[t.vertices[0]].is_valid()", RECORD_LABEL);
  VERIFY_OR_FAIL(vertices[t.vertices[1]].is_valid(), "vertices[t.vertices[1]].is_valid()", RECORD_LABEL);
  VERIFY_OR_FAIL(vertices[t.vertices[2]].is_valid(), "vertices[t.vertices[2]].is_valid()", RECORD_LABEL);
  VERIFY_OR_FAIL(edges[t.edges[0]].is_valid(), "edges[t.edges[0]].is_valid()", RECORD_LABEL);
  VERIFY_OR_FAIL(edges[t.edges[1]].is_valid(), "edges[t.edges[1]].is_valid()", RECORD_LABEL);
  VERIFY_OR_FAIL(edges[t.edges[2]].is_valid(), "edges[t.edges[2]].is_valid()", RECORD_LABEL);
  // Tests whether a corner is one of the ends of a side's edge, whichever way the edge runs.
  auto touches = [&](int corner, int edge) {
    const Edge& e = edges[t.edges[edge]];
    return t.vertices[corner] == e.start() || t.vertices[corner] == e.end();
  };
  // Side i must touch corners i and i + 1, with side 2 closing back to corner 0. As the corners
  // are distinct, two hits fix both ends: for corners 4, 7, 9 side 0 must be the edge 4-7 or 7-4.
  // Swapping edges without swapping corners breaks this rule.
  VERIFY_OR_FAIL(touches(0, 0), "t.vertices[0] == edges[t.edges[0]].start() || t.vertices[0] == edges[t.edges[0]].end()",
                 RECORD_LABEL);
  VERIFY_OR_FAIL(touches(1, 0), "t.vertices[1] == edges[t.edges[0]].start() || t.vertices[1] == edges[t.edges[0]].end()",
                 RECORD_LABEL);
  VERIFY_OR_FAIL(touches(1, 1), "t.vertices[1] == edges[t.edges[1]].start() || t.vertices[1] == edges[t.edges[1]].end()",
                 RECORD_LABEL);
  VERIFY_OR_FAIL(touches(2, 1), "t.vertices[2] == edges[t.edges[1]].start() || t.vertices[2] == edges[t.edges[1]].end()",
                 RECORD_LABEL);
  VERIFY_OR_FAIL(touches(2, 2), "t.vertices[2] == edges[t.edges[2]].start() || t.vertices[2] == edges[t.edges[2]].end()",
                 RECORD_LABEL);
  VERIFY_OR_FAIL(touches(0, 2), "t.vertices[0] == edges[t.edges[2]].start() || t.vertices[0] == edges[t.edges[2]].end()",
                 RECORD_LABEL);
  // The nested calls pass 0 as id2, which reaches verify_triangle as a non-negative value, so the
  // look goes one level deep and the mutual recursion ends.
  if (id2 < 0) {
    // The deeper look: its records' own checks, whose answers only report.
    for (uint32_t e : t.edges) verify_edge(e, false, 0, 0);
    for (uint32_t v : t.vertices) verify_vertex(v, false, 0, 0);
  }
  return true;
}

// Checks the edge record and then each triangle it refers to. The index is compared before the
// early return, so even a deleted edge must carry its own number.
bool KorvuSkMesh::verify_edge(uint32_t ei, bool allow_invalid, uint32_t id1, uint32_t id2) const {
  const uint32_t counter = edge_checks++;
  VERIFY_OR_FAIL(ei < edges.size(), "ei < edges.size()", RECORD_LABEL);
  const Edge& e = edges[ei];
  VERIFY_OR_FAIL(ei == e.entity_id(), "ei == e.entity_id()", RECORD_LABEL);
  if (allow_invalid && !e.is_valid()) return true;
  VERIFY_OR_FAIL(e.start() != e.end(), "e.start() != e.end()", RECORD_LABEL);
  VERIFY_OR_FAIL(e.is_valid(), "e.is_valid()", RECORD_LABEL);
  // Both ends are tested against the table before their records are read below.
  VERIFY_OR_FAIL(e.start() < vertex_count, "e.start() < vertices.size()", RECORD_LABEL);
  VERIFY_OR_FAIL(e.end() < vertex_count, "e.end() < vertices.size()", RECORD_LABEL);
  VERIFY_OR_FAIL(vertices[e.start()].is_valid(), "vertices[e.start()].is_valid()", RECORD_LABEL);
  VERIFY_OR_FAIL(vertices[e.end()].is_valid(), "vertices[e.end()].is_valid()", RECORD_LABEL);
  // A deleted triangle may remain in the set, but its index must still lie within the table.
  // Passing id2 on unchanged keeps a non-negative label from starting the deeper look.
  for (uint32_t t : e.triangle_refs)
    if (!verify_triangle(t, true, id1, int32_t(id2))) return false;
  return true;
}

// Works outward: the vertex, the edges that refer to it, those edges' triangles, and last the
// vertex's own triangle references. The first failure ends the walk.
bool KorvuSkMesh::verify_vertex(uint32_t vi, bool allow_invalid, uint32_t id1, uint32_t id2) const {
  const uint32_t counter = vertex_checks++;
  VERIFY_OR_FAIL(vi < vertex_count, "vi < vertices.size()", RECORD_LABEL);
  const Vertex& v = vertices[vi];
  VERIFY_OR_FAIL(vi == v.entity_id(), "vi == v.entity_id()", RECORD_LABEL);
  if (allow_invalid && !v.is_valid()) return true;
  VERIFY_OR_FAIL(v.is_valid(), "v.is_valid()", RECORD_LABEL);
  for (uint32_t e : v.edge_refs) {
    VERIFY_OR_FAIL(e < edges.size(), "*e < edges.size()", RECORD_LABEL);
    const Edge& ed = edges[e];
    VERIFY_OR_FAIL(e == ed.entity_id(), "*e == ed.entity_id()", RECORD_LABEL);
    // A deleted edge may linger in the set as long as its index and number are right; its ends are
    // not looked at.
    if (!ed.is_valid()) continue;
    // Catches an edge that was given new ends but not taken out of the old vertex's set, so the
    // label prints both ends.
    VERIFY_OR_FAIL(ed.start() == vi || ed.end() == vi, "ed.start() == vi || ed.end() == vi",
                   " id1= " << id1 << " id2= " << id2 << " vi= " << vi << " ed.start()= " << ed.start()
                            << " ed.end()= " << ed.end() << " " << counter);
    if (!verify_edge(e, true, id1, id2)) return false;
  }
  for (uint32_t t : v.triangle_refs)
    if (!verify_triangle(t, true, id1, int32_t(id2))) return false;
  return true;
}

// Runs the three record checks over all slots, deleted ones allowed, and then compares triangles
// with the edges' reference sets. The id comes back in the reports to tell apart several calls.
bool KorvuSkMesh::verify_mesh(uint32_t id) const {
  std::cout << "VERFYING MESH BEGIN " << id << std::endl;
  for (uint32_t index = 0; index < vertex_count; ++index) {
    VERIFY_OR_FAIL(vertices[index].entity_id() == index, "i->entity_id() == index", " id= " << id);
    // The labels 100, 101 and 102 tell which loop began the check: a report with id1= 101 started
    // from the edge table.
    if (!verify_vertex(index, true, 100, id)) return false;
  }
  for (uint32_t index = 0; index < edges.size(); ++index)
    if (!verify_edge(index, true, 101, id)) return false;
  for (uint32_t index = 0; index < triangles.size(); ++index) {
    // verify_triangle does not compare a triangle with its own index, so it is done here.
    VERIFY_OR_FAIL(triangles[index].entity_id() == index, "i->entity_id() == index", " id= " << id);
    if (!verify_triangle(index, true, 102, int32_t(id))) return false;
  }
  // Starts from the triangles' own sides and so finds a reference missing from an edge's set,
  // which the walks above cannot notice because they follow only references that exist. Every edge
  // meets every triangle: 3000 edges and 2000 triangles make six million pairs.
  for (const Edge& edge : edges) {
    for (const Triangle& t : triangles) {
      if (!t.is_valid()) continue;
      if (t.edges[0] != edge.entity_id() && t.edges[1] != edge.entity_id() && t.edges[2] != edge.entity_id())
        continue;
      // Stays false when the edge is a side of this triangle but does not list it.
      bool in_ref = false;
      for (uint32_t r : edge.triangle_refs) {
        VERIFY_OR_FAIL(r < triangles.size(), "*t < triangles.size()", " id= " << id);
        if (r == t.entity_id()) in_ref = true;
      }
      VERIFY_OR_FAIL(in_ref, "in_ref", " id= " << id);
    }
  }
  // Printed only when every rule held; a failed check returns before this line.
  std::cout << "VERFYING MESH PASS " << id << std::endl;
  return true;
}
