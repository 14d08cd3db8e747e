/*
 * Checks the operations that turn, delete or re-split triangles in place. The tests build a mesh
 * from host records, close it with end_create, run one operation and then judge the winding by
 * signed area as seen from +z, which does not depend on the stored normals. Where edges or
 * windings were rearranged, verify_mesh confirms that the references between the records still
 * agree. Its output is captured just to keep the test log short.
 */
#include <memory>

#include "mirror_test_support.h"

using namespace mirror_test;

namespace {

// A 3 x 3 grid with every other triangle wound the other way.
std::unique_ptr<Mesh> mixed_grid() {
  auto mesh = std::make_unique<Mesh>();
  append_triangle_grid(*mesh, 3);
  // Faces with odd numbers are the a-c-d halves of the quads; swapping their last two corners
  // makes them clockwise. This has to happen before end_create, which builds the triangles from
  // the loops.
  for (uint32_t f = 1; f < 18; f += 2) {
    auto& corners = mesh->loops[f].vertex_ids;
    std::swap(corners[1], corners[2]);
  }
  EXPECT_TRUE(mesh->end_create(false));
  return mesh;
}

// Answers upward minus downward triangles: 18 when all of the grid faces up, 0 for an even split.
// Invalid triangles are skipped, and one without area would count as downward.
int windings(const Mesh& mesh) {
  int up = 0;
  for (const auto& t : mesh.triangles)
    if (t.is_valid()) up += signed_area_z(mesh, t) > 0 ? 1 : -1;
  return up;
}

}  // namespace

TEST(Orientation, MixedWindingIsMadeConsistentFromTheFirstTriangle) {
  auto mesh = mixed_grid();
  ASSERT_EQ(0, windings(*mesh));
  mesh->orient_triangles(V3(), V3());
  EXPECT_EQ(18, windings(*mesh));
  for (uint32_t i = 0; i < 18; ++i) {
    // Just the triangles that mixed_grid turned are marked as reversed; the even ones, triangle 0
    // among them, keep their winding.
    EXPECT_EQ(i % 2 == 1, mesh->triangles[i].reversed) << i;
    EXPECT_GT(mesh->triangles[i].normal.z, 0.99);
  }
  testing::internal::CaptureStdout();
  EXPECT_TRUE(mesh->verify_mesh(0));
  testing::internal::GetCapturedStdout();
}

TEST(Orientation, TheVoteTurnsEveryTriangleTowardThePoint) {
  struct Case {
    V3 point;
    int expected;
  };
  // Normals face +z after the fill; a point below turns the whole mesh.
  for (const Case& c : {Case{V3(1.5, 1.5, 10), 18}, Case{V3(1.5, 1.5, -10), -18}}) {
    auto mesh = mixed_grid();
    // An invalid triangle drops out of windings, which is why 17 is expected instead of 18; its
    // own winding is checked separately below.
    mesh->triangles[4].valid = false;
    mesh->orient_triangles(c.point, V3(0, 0, 1));
    EXPECT_EQ(c.expected > 0 ? 17 : -17, windings(*mesh));
    // Invalid records turn with the rest.
    EXPECT_EQ(c.expected > 0, signed_area_z(*mesh, mesh->triangles[4]) > 0);
  }
}

// Both triangles face +z and share no edge. Seen from the point at z = 0, the lower one faces
// toward it and the upper one away, so the votes are one against one and neither is reversed.
TEST(Orientation, ATiedVoteChangesNothing) {
  auto mesh = std::make_unique<Mesh>();
  // Two separate triangles, one above and one below the point's plane.
  append_polygons(*mesh, {V3(0, 0, 1), V3(1, 0, 1), V3(0, 1, 1), V3(0, 0, -1), V3(1, 0, -1), V3(0, 1, -1)},
                  {{0, 1, 2}, {3, 4, 5}});
  ASSERT_TRUE(mesh->end_create(false));
  mesh->orient_triangles(V3(0.3, 0.3, 0), V3(1, 0, 0));
  EXPECT_FALSE(mesh->triangles[0].reversed);
  EXPECT_FALSE(mesh->triangles[1].reversed);
  EXPECT_EQ(2, windings(*mesh));
}

TEST(Orientation, LinearTrianglesAreNamedAndDeleted) {
  struct Case {
    V3 p1, p2;
    const char* line;
  };
  // The first corner is the origin, and p1 and p2 are the others. The message ends in 2 when one
  // of them coincides with the first corner, and in 1 when the three lie on a line or the last two
  // coincide. The final case is a real triangle and gives no output.
  const Case cases[] = {
      {V3(0, 0, 0), V3(1, 1, 0), "Line Triangle detected 2\n"},
      {V3(1, 0, 0), V3(0, 0, 0), "Line Triangle detected 2\n"},
      {V3(1, 0, 0), V3(2, 0, 0), "Line Triangle detected 1\n"},
      {V3(1, 0, 0), V3(1, 0, 0), "Line Triangle detected 1\n"},
      {V3(1, 0, 0), V3(0, 1, 0), ""},
  };
  for (const Case& c : cases) {
    auto mesh = std::make_unique<Mesh>();
    mesh->append_vertex(host_vertex(1, V3(0, 0, 0)));
    mesh->append_vertex(host_vertex(2, c.p1));
    mesh->append_vertex(host_vertex(3, c.p2));
    mesh->append_edge(host_edge(10, 1, 2, 0x0F));
    mesh->append_edge(host_edge(11, 2, 3, 0x13));
    mesh->append_edge(host_edge(12, 3, 1, 0x07));
    mesh->append_loop(host_loop(20, {1, 2, 3}));
    mesh->append_face(host_face(30, {20}, 0, V3()));
    ASSERT_TRUE(mesh->end_create(false));
    const auto generation = mesh->generation();
    const std::string out = stdout_of([&] { mesh->delete_linear_triangles(); });
    const bool linear = *c.line != '\0';
    EXPECT_EQ(linear ? std::string(c.line) + "Deleting triangle 0\n" : "", out);
    EXPECT_EQ(!linear, mesh->triangles[0].is_valid());
    // The generation moves when a triangle is deleted and stands still when there was nothing to
    // do.
    EXPECT_EQ(linear, generation != mesh->generation());
    // A deletion leaves 0x13 on all three edges, the flags of the edge between the last two
    // corners. That is neither the union of the three values, 0x1F, nor their common bits, 0x03.
    for (const auto& e : mesh->edges) EXPECT_EQ(linear ? 0x13 : e.flags, e.flags);
  }
}

// The edge record keeps its index and gets new ends: diagonal 0-2 becomes 1-3. The outcome is the
// same for both values of the flag.
TEST(Orientation, FlippingAnEdgeTurnsTheDiagonal) {
  for (bool flag : {true, false}) {
    auto mesh = std::make_unique<Mesh>();
    append_polygons(*mesh, {V3(0, 0, 0), V3(1, 0, 0), V3(1, 1, 0), V3(0, 1, 0)}, {{0, 1, 2}, {0, 2, 3}});
    ASSERT_TRUE(mesh->end_create(false));
    const uint32_t diagonal = edge_between(*mesh, 0, 2);
    ASSERT_TRUE(mesh->flip_edge(mesh->edges[diagonal], flag));
    const auto& e = mesh->edges[diagonal];
    EXPECT_EQ(std::set<uint32_t>({1, 3}), std::set<uint32_t>({e.start(), e.end()}));
    for (const auto& t : mesh->triangles) EXPECT_GT(signed_area_z(*mesh, t), 0.0);
    EXPECT_EQ(Mesh::INVALID_INDEX, edge_between(*mesh, 0, 2));
    testing::internal::CaptureStdout();
    EXPECT_TRUE(mesh->verify_mesh(0));
    testing::internal::GetCapturedStdout();
    // The back references must move along with the ends, from corners 0 and 2 to corners 1 and 3.
    EXPECT_FALSE(mesh->vertices[0].edge_refs.count(diagonal));
    EXPECT_TRUE(mesh->vertices[1].edge_refs.count(diagonal));
  }
}

TEST(Orientation, BorderAndFixedEdgesDoNotFlip) {
  auto mesh = std::make_unique<Mesh>();
  append_polygons(*mesh, {V3(0, 0, 0), V3(1, 0, 0), V3(1, 1, 0), V3(0, 1, 0)}, {{0, 1, 2}, {0, 2, 3}});
  ASSERT_TRUE(mesh->end_create(false));
  // Side 0-1 belongs to a single triangle, so there is no opposite corner to turn it to.
  EXPECT_FALSE(mesh->flip_edge(mesh->edges[edge_between(*mesh, 0, 1)], true));
  for (auto& t : mesh->triangles) t.flags |= Mesh::FaceAttributes::BOUNDARY_FIXED;
  const uint32_t diagonal = edge_between(*mesh, 0, 2);
  EXPECT_FALSE(mesh->flip_edge(mesh->edges[diagonal], true));
  EXPECT_EQ(std::set<uint32_t>({0, 2}), std::set<uint32_t>({mesh->edges[diagonal].start(), mesh->edges[diagonal].end()}));
  std::set<uint32_t> faces;
  mesh->get_vertex_faces(0, faces);
  // Both triangles still meet at corner 0; after a flip just one of them would.
  EXPECT_EQ(std::set<uint32_t>({0, 1}), faces);
}
