/*
 * Collapses edges with find_and_replace_vertex and checks what survives the merge. A mesh is
 * assembled by an append helper and completed by end_create, after which its edges can be looked
 * up by their vertex pair. The first vertex passed is folded into the second, so the tests read
 * results from the second. One test calls transfer_edge_attributes directly to pin down how a
 * folded edge hands over its flags, curve and arc.
 */
#include <memory>
#include <set>

#include "mirror_test_support.h"

using namespace mirror_test;

namespace {

// Valid neighbours of a vertex through its valid edges.
std::set<uint32_t> neighbours(const Mesh& mesh, uint32_t v) {
  std::set<uint32_t> result;
  for (uint32_t e : mesh.vertices[v].edge_refs) {
    const auto& edge = mesh.edges[e];
    // An edge that has been invalidated can still be listed in edge_refs, so it is skipped. Being
    // a set, the result also hides two edges leading to the same neighbour.
    if (edge.is_valid()) result.insert(edge.start() == v ? edge.end() : edge.start());
  }
  return result;
}

// Whatever verify_mesh prints is discarded. Googletest allows one stdout capture at a time, so
// this must not run inside another capture.
bool verifies(const Mesh& mesh) {
  testing::internal::CaptureStdout();
  const bool ok = mesh.verify_mesh(7);
  testing::internal::GetCapturedStdout();
  return ok;
}

}  // namespace

TEST(VertexMerging, CollapsingAnInnerEdgeKeepsTheMeshConsistent) {
  auto mesh = std::make_unique<Mesh>();
  append_triangle_grid(*mesh, 4, Mesh::Edge::SMOOTH);
  ASSERT_TRUE(mesh->end_create(false));
  // Grid vertices 6 (1,1) and 12 (2,2) are joined by a diagonal inside.
  const uint32_t a = 12, c = 6;
  const uint32_t e = edge_between(*mesh, a, c);
  ASSERT_NE(Mesh::INVALID_INDEX, e);
  // Copied before the collapse, because the edge is invalid afterwards.
  const std::set<uint32_t> removed_triangles(mesh->edges[e].triangle_refs.begin(), mesh->edges[e].triangle_refs.end());
  ASSERT_EQ(2u, removed_triangles.size());
  std::set<uint32_t> expected = neighbours(*mesh, a);
  for (uint32_t n : neighbours(*mesh, c)) expected.insert(n);
  expected.erase(a);
  expected.erase(c);
  const uint32_t before = valid_triangles(*mesh);

  const std::string out = stdout_of([&] { EXPECT_TRUE(mesh->find_and_replace_vertex(a, c)); });
  // The neighbours common to both ends are the third corners of the two removed triangles, and
  // folding those edges is not reported.
  EXPECT_EQ(std::string::npos, out.find("FR EDGE"));
  EXPECT_FALSE(mesh->vertices[a].is_valid());
  EXPECT_FALSE(mesh->edges[e].is_valid());
  for (uint32_t t : removed_triangles) EXPECT_FALSE(mesh->triangles[t].is_valid());
  EXPECT_EQ(before - 2, valid_triangles(*mesh));
  EXPECT_EQ(1u, mesh->vertices[c].merge_count);
  // Exactly one valid edge from the kept vertex to each former neighbour.
  EXPECT_EQ(expected, neighbours(*mesh, c));
  // neighbours() would hide a duplicate edge, so the valid references are counted one by one.
  uint32_t valid_refs = 0;
  for (uint32_t k : mesh->vertices[c].edge_refs) valid_refs += mesh->edges[k].is_valid();
  EXPECT_EQ(expected.size(), valid_refs);
  EXPECT_EQ(V3(1, 1, 0), mesh->vertices[c].position);
  EXPECT_TRUE(verifies(*mesh));
}

TEST(VertexMerging, ASharedNeighbourOutsideTheRemovedTrianglesFoldsOneDuplicateEdge) {
  // a-c is the collapsed edge with triangles a-c-x and c-a-y; n touches both
  // a and c through triangles a-x-n and c-n-x.
  auto mesh = std::make_unique<Mesh>();
  enum { A, C, X, Y, N };
  append_polygons(*mesh, {V3(0, 0, 0), V3(1, 0, 0), V3(0.5, 1, 0), V3(0.5, -1, 0), V3(0.5, 2, 0.5)},
                  {{A, C, X}, {C, A, Y}, {A, X, N}, {C, N, X}}, V3());
  ASSERT_TRUE(mesh->end_create(false));
  mesh->vertices[C].lock_id = 0;
  mesh->vertices[A].lock_id = 42;
  mesh->vertices[C].page_id = 5;
  mesh->vertices[A].page_id = 6;
  // Both edges must be looked up now: once A is merged, no valid edge joins A and N.
  const uint32_t duplicate = edge_between(*mesh, A, N);
  const uint32_t survivor = edge_between(*mesh, C, N);
  const std::string out = stdout_of([&] { EXPECT_TRUE(mesh->find_and_replace_vertex(A, C)); });
  EXPECT_EQ(1u, count_of(out, "FR EDGE "));
  EXPECT_NE(std::string::npos, out.find(" edg1.entity_id()= " + std::to_string(duplicate) +
                                        " findex= " + std::to_string(survivor)));
  EXPECT_FALSE(mesh->edges[duplicate].is_valid());
  // The triangle that used the duplicate now uses the survivor.
  EXPECT_EQ((Mesh::EntityReferences{2, 3}), mesh->edges[survivor].triangle_refs);
  // The kept vertex takes over lock id 42 because its own was 0, but keeps its nonzero page id 5.
  EXPECT_EQ(42u, mesh->vertices[C].lock_id);
  EXPECT_EQ(5u, mesh->vertices[C].page_id);
  EXPECT_TRUE(verifies(*mesh));
}

TEST(VertexMerging, FoldedEdgesKeepSharedFlagsAndEitherBoundary) {
  struct Case {
    uint8_t from, to, expected;
    int32_t from_curve, to_curve, expected_curve;
  };
  // The low four flag bits are intersected, so 0x01 with 0x02 gives 0, while bit 0x10 survives
  // from either side. A nonzero curve id on the target wins; otherwise the source's is taken.
  const Case cases[] = {
      {0x0F, 0x03, 0x03, 4, 0, 4},
      {0x01, 0x02, 0x00, 4, 9, 9},
      {0x10, 0x0F, 0x10, 0, 0, 0},
      {0x0F, 0x1F, 0x1F, 0, 2, 2},
  };
  for (const Case& c : cases) {
    Mesh::Edge from, to;
    from.flags = c.from;
    to.flags = c.to;
    from.curve_id = c.from_curve;
    to.curve_id = c.to_curve;
    Mesh::transfer_edge_attributes(from, to);
    EXPECT_EQ(c.expected, to.flags);
    EXPECT_EQ(c.expected_curve, to.curve_id);
  }
  Mesh::Edge arc, plain;
  arc.arc_radius = 2.5;
  arc.arc_center = V3(1, 2, 3);
  Mesh::transfer_edge_attributes(arc, plain);
  EXPECT_EQ(2.5, plain.arc_radius);
  EXPECT_EQ(V3(1, 2, 3), plain.arc_center);
  // An arc already present on the target is not overwritten.
  Mesh::Edge other;
  other.arc_radius = 1.0;
  Mesh::transfer_edge_attributes(other, plain);
  EXPECT_EQ(2.5, plain.arc_radius);
}

TEST(VertexMerging, VerticesWithoutAJoiningEdgeStayApart) {
  auto mesh = std::make_unique<Mesh>();
  append_triangle_grid(*mesh, 2);
  ASSERT_TRUE(mesh->end_create(false));
  // A refused merge must leave the mesh untouched, which the unchanged generation shows. Vertices
  // 0 and 8 are opposite corners of the grid, 5000 is out of range, and 3 is paired with itself.
  const auto generation = mesh->generation();
  EXPECT_FALSE(mesh->find_and_replace_vertex(0, 8));
  EXPECT_FALSE(mesh->find_and_replace_vertex(0, 5000));
  EXPECT_FALSE(mesh->find_and_replace_vertex(3, 3));
  EXPECT_EQ(generation, mesh->generation());
  EXPECT_EQ(8u, valid_triangles(*mesh));
}
