/*
 * Builds small mirrors from vertices, loops and faces that name each other by host id, and checks
 * what end_create makes of them. The append calls only collect records; end_create resolves the
 * ids, cuts the faces into triangles and adds the edges that the cuts need. After that the tests
 * read vertices, edges and triangles by slot index. Winding is judged by the sign of a triangle's
 * area about z, which works because the polygons here lie in the plane z = 0. A build that meets
 * an unresolvable reference returns false and leaves the mirror empty.
 */
#include <cmath>
#include <memory>

#include "mirror_test_support.h"

using namespace mirror_test;

namespace {

// Counter-clockwise seen from +z and of area 1, so under a +z normal the triangles must have
// positive areas that add up to 1.
const std::vector<V3> kSquare = {V3(0, 0, 0), V3(1, 0, 0), V3(1, 1, 0), V3(0, 1, 0)};

}  // namespace

TEST(FaceTriangulation, ASquareFaceBecomesTwoTrianglesSharingANewEdge) {
  struct Case {
    bool hide;
    // Expected flags of the diagonal: 0x03 is there either way, and passing true to end_create
    // adds the bits 0x0C.
    uint8_t flags;
  };
  for (const Case& c : {Case{false, 0x03}, Case{true, 0x0F}}) {
    auto mesh = std::make_unique<Mesh>();
    append_polygons(*mesh, kSquare, {{0, 1, 2, 3}});
    ASSERT_TRUE(mesh->end_create(c.hide));
    ASSERT_EQ(2u, mesh->triangles.size());
    // Four host sides plus the diagonal.
    ASSERT_EQ(5u, mesh->edges.size());
    // The sides hold slots 0 to 3 in loop order, so the edge made by the triangulation follows
    // them at slot 4.
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(kEdgeBase + i, mesh->edges[i].host_entity_id);
    const Mesh::Edge& diagonal = mesh->edges[4];
    EXPECT_EQ(c.flags, diagonal.flags);
    // The diagonal exists only in the mirror, so it carries host id 0.
    EXPECT_EQ(0u, diagonal.host_entity_id);
    EXPECT_EQ(2u, diagonal.triangle_refs.size());
    double area = 0;
    for (const auto& t : mesh->triangles) {
      EXPECT_GT(signed_area_z(*mesh, t), 0.0) << "wound around the face normal";
      EXPECT_EQ(kFaceBase, t.host_entity_id);
      area += signed_area_z(*mesh, t);
    }
    // Whichever diagonal is chosen, each half has area 0.5, so a sum of 1 means full cover without
    // overlap.
    EXPECT_DOUBLE_EQ(1.0, area);
    // The argument comes back in both printed lines; any text between them would be a complaint
    // from a check.
    std::string out = stdout_of([&] { EXPECT_TRUE(mesh->verify_mesh(1)); });
    EXPECT_EQ("VERFYING MESH BEGIN 1\nVERFYING MESH PASS 1\n", out);
  }
}

TEST(FaceTriangulation, AFaceWoundAgainstItsNormalIsTriangulatedAroundTheNormal) {
  Mesh mesh;
  // The loop runs counter-clockwise about +z while the normal points to -z. The normal decides, so
  // both areas come out negative.
  append_polygons(mesh, kSquare, {{0, 1, 2, 3}}, V3(0, 0, -1));
  ASSERT_TRUE(mesh.end_create(false));
  for (const auto& t : mesh.triangles) EXPECT_LT(signed_area_z(mesh, t), 0.0);
}

TEST(FaceTriangulation, AThreeCornerLoopIsTakenAsItIs) {
  Mesh mesh;
  // These corners run clockwise seen from +z, and the zero normal gives no direction to orient by.
  // The loop order and the zero normal must both arrive unchanged.
  append_polygons(mesh, {V3(0, 0, 0), V3(0, 1, 0), V3(1, 0, 0)}, {{0, 1, 2}}, V3(0, 0, 0));
  ASSERT_TRUE(mesh.end_create(false));
  ASSERT_EQ(1u, mesh.triangles.size());
  const auto& t = mesh.triangles[0];
  EXPECT_EQ(0u, t.vertices[0]);
  EXPECT_EQ(1u, t.vertices[1]);
  EXPECT_EQ(2u, t.vertices[2]);
  EXPECT_EQ(V3(0, 0, 0), t.normal);
  EXPECT_EQ(3u, mesh.edges.size());
  // Edge slot i joins corner i to the next one, wrapping from 2 to 0. The shared record may run
  // either way, so both directions are accepted.
  for (int i = 0; i < 3; ++i) {
    const auto& e = mesh.edges[t.edges[i]];
    EXPECT_TRUE((e.start() == t.vertices[i] && e.end() == t.vertices[(i + 1) % 3]) ||
                (e.end() == t.vertices[i] && e.start() == t.vertices[(i + 1) % 3]));
  }
}

TEST(FaceTriangulation, HolesStayOpen) {
  Mesh mesh;
  std::vector<V3> points = {V3(0, 0, 0), V3(4, 0, 0), V3(4, 4, 0), V3(0, 4, 0),
                            V3(1, 1, 0), V3(3, 1, 0), V3(3, 3, 0), V3(1, 3, 0)};
  for (uint32_t i = 0; i < points.size(); ++i) mesh.append_vertex(host_vertex(kVertexBase + i, points[i]));
  // The hole goes in first and is loop reference 0, so only the outer index 1 given to the face
  // says which square is the boundary.
  mesh.append_loop(host_loop(kLoopBase, {kVertexBase + 4, kVertexBase + 5, kVertexBase + 6, kVertexBase + 7}));
  mesh.append_loop(host_loop(kLoopBase + 1, {kVertexBase, kVertexBase + 1, kVertexBase + 2, kVertexBase + 3}));
  // The outer loop is the second reference.
  mesh.append_face(host_face(kFaceBase, {kLoopBase, kLoopBase + 1}, 1, V3(0, 0, 1)));
  ASSERT_TRUE(mesh.end_create(false));
  double area = 0;
  for (const auto& t : mesh.triangles) {
    area += signed_area_z(mesh, t);
    V3 centre = (mesh.vertices[t.vertices[0]].position + mesh.vertices[t.vertices[1]].position +
                 mesh.vertices[t.vertices[2]].position) / 3.0;
    EXPECT_FALSE(centre.x > 1 && centre.x < 3 && centre.y > 1 && centre.y < 3) << "a triangle covers the hole";
  }
  // The outer square has area 16 and the hole 4.
  EXPECT_NEAR(12.0, area, 1e-9);
  // Eight corners and one hole give 8 + 2 * 1 - 2 = 8 triangles.
  EXPECT_EQ(8u, mesh.triangles.size());
  testing::internal::CaptureStdout();
  EXPECT_TRUE(mesh.verify_mesh(0));
  testing::internal::GetCapturedStdout();
}

TEST(FaceTriangulation, FacesSharingAHostEdgeShareItsRecord) {
  Mesh mesh;
  // Side 0-2 closes the first triangle and opens the second. It is asked for twice but stored
  // once, hence 3 + 3 - 1 = 5 edges.
  append_polygons(mesh, {V3(0, 0, 0), V3(1, 0, 0), V3(1, 1, 0), V3(0, 1, 0)}, {{0, 1, 2}, {0, 2, 3}});
  ASSERT_TRUE(mesh.end_create(false));
  ASSERT_EQ(2u, mesh.triangles.size());
  const uint32_t shared = edge_between(mesh, 0, 2);
  ASSERT_NE(Mesh::INVALID_INDEX, shared);
  EXPECT_EQ((Mesh::EntityReferences{0, 1}), mesh.edges[shared].triangle_refs);
  EXPECT_EQ(5u, mesh.edges.size());
}

TEST(FaceTriangulation, AnUnknownEdgeEndFailsTheBuildAndEmptiesTheMirror) {
  Mesh mesh;
  append_polygons(mesh, kSquare, {{0, 1, 2, 3}});
  // No vertex has the id 77, so the start of this edge cannot be resolved; its end resolves to
  // slot 0.
  mesh.append_edge(host_edge(9000, 77, kVertexBase));
  bool built = true;
  const std::string out = stdout_of([&] { built = mesh.end_create(false); });
  EXPECT_FALSE(built);
  // si shows the failed lookup as the largest 32-bit value, while the edge itself still holds its
  // host ids 77 and 1000.
  EXPECT_EQ("convert_edge: bad vertex  si= 4294967295 ei= 0 edge.start()= 77 edge.end()= 1000\n", out);
  EXPECT_EQ(0u, mesh.vertex_count);
  EXPECT_TRUE(mesh.edges.empty());
  EXPECT_TRUE(mesh.triangles.empty());
  EXPECT_TRUE(mesh.faces.empty());
}

TEST(FaceTriangulation, FacesNamingWhatWasNeverAppendedFailTheBuild) {
  // Each row breaks one reference and leaves the rest of the face well formed.
  struct Case {
    const char* name;
    std::vector<uint32_t> loop_ids;
    uint32_t outer;
    std::vector<uint32_t> corners;
  };
  const Case cases[] = {
      {"no loop references", {}, 0, {0, 1, 2, 3}},
      {"an unknown loop", {kLoopBase + 9}, 0, {0, 1, 2, 3}},
      {"an unknown corner", {kLoopBase}, 0, {0, 1, 2, 99}},
      {"an unknown corner of a triangle", {kLoopBase}, 0, {0, 1, 99}},
      {"an outer loop index past the references", {kLoopBase}, 5, {0, 1, 2, 3}},
  };
  for (const Case& c : cases) {
    Mesh mesh;
    for (uint32_t i = 0; i < kSquare.size(); ++i) mesh.append_vertex(host_vertex(kVertexBase + i, kSquare[i]));
    std::vector<uint32_t> corners;
    for (uint32_t k : c.corners) corners.push_back(kVertexBase + k);
    mesh.append_loop(host_loop(kLoopBase, corners));
    // The loop id 0 is a placeholder for host_face and is removed on the next line, so append_face
    // receives an empty reference list.
    Mesh::Face face = host_face(kFaceBase, c.loop_ids.empty() ? std::vector<uint32_t>{0} : c.loop_ids, 0, V3(0, 0, 1));
    if (c.loop_ids.empty()) face.loops.clear();
    // Replaces the 0 passed above; with a single reference, 5 lies past the end.
    face.outer_loop_index = c.outer;
    mesh.append_face(face);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(mesh.end_create(false)) << c.name;
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(0u, mesh.vertex_count) << c.name;
    EXPECT_TRUE(mesh.triangles.empty()) << c.name;
  }
}

// The two counters are passed by reference and move only when a triangle is accepted. The corners
// 0, 0, 1 repeat a vertex, so that call leaves both at 0; the two good triangles bring them to 6
// edges and 2 faces.
TEST(FaceTriangulation, TriangleFacesAdvanceTheirCounters) {
  Mesh mesh;
  for (uint32_t i = 0; i < 4; ++i) mesh.append_vertex(host_vertex(i, kSquare[i]));
  uint32_t next_edge = 0, next_face = 0;
  EXPECT_FALSE(mesh.append_triangle_face(0, 0, 1, next_edge, next_face));
  EXPECT_EQ(0u, next_edge);
  EXPECT_EQ(0u, next_face);
  EXPECT_TRUE(mesh.append_triangle_face(0, 1, 2, next_edge, next_face));
  EXPECT_TRUE(mesh.append_triangle_face(0, 2, 3, next_edge, next_face));
  EXPECT_EQ(6u, next_edge);
  EXPECT_EQ(2u, next_face);
  ASSERT_TRUE(mesh.end_create(false));
  ASSERT_EQ(2u, mesh.triangles.size());
  // The shared side has two records; the triangles use the earlier one.
  EXPECT_EQ(6u, mesh.edges.size());
  // Side 0-2 is the last side of (0, 1, 2) and the first of (0, 2, 3), hence slot 2 against slot
  // 0.
  EXPECT_EQ(mesh.triangles[0].edges[2], mesh.triangles[1].edges[0]);
  for (const auto& e : mesh.edges) EXPECT_EQ(Mesh::Edge::SMOOTH | Mesh::Edge::SOFT, e.flags);
}
