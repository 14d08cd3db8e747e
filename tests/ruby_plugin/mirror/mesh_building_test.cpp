/*
 * Checks how a mirror takes in host records before end_create, and what can still be changed by
 * host id afterwards. An append call returns the slot of its record, and a repeated id gives back
 * the slot it already has. end_create replaces the ids inside the records by slot indices; from
 * then on a face is no longer found by its host id, but a vertex still is. clear() empties the
 * mirror, after which a new build can start under a different generation.
 */
#include <memory>

#include "mirror_test_support.h"

using namespace mirror_test;

namespace {

// One square face is appended but end_create is not called yet, so a test can still act on the
// host records before the conversion.
std::unique_ptr<Mesh> square_mesh() {
  auto mesh = std::make_unique<Mesh>();
  append_polygons(*mesh, {V3(0, 0, 0), V3(1, 0, 0), V3(1, 1, 0), V3(0, 1, 0)}, {{0, 1, 2, 3}});
  return mesh;
}

}  // namespace

TEST(MeshBuilding, RepeatedIdsKeepTheirFirstRecord) {
  Mesh mesh;
  EXPECT_EQ(0u, mesh.append_vertex(host_vertex(7, V3(1, 2, 3))));
  EXPECT_EQ(1u, mesh.append_vertex(host_vertex(8, V3(0, 0, 0))));
  // The new position is dropped: slot 0 comes back and still holds (1, 2, 3).
  EXPECT_EQ(0u, mesh.append_vertex(host_vertex(7, V3(9, 9, 9))));
  EXPECT_EQ(2u, mesh.vertex_count);
  EXPECT_EQ(V3(1, 2, 3), mesh.vertices[0].position);

  EXPECT_EQ(0u, mesh.append_edge(host_edge(5, 7, 8)));
  // Neither the swapped ends nor the SMOOTH flag replace the first record, so its flags stay 0.
  EXPECT_EQ(0u, mesh.append_edge(host_edge(5, 8, 7, Mesh::Edge::SMOOTH)));
  // Each kind has its own id space: 5 already names an edge, yet it starts the loop list and then
  // the face list at slot 0.
  EXPECT_EQ(0u, mesh.append_loop(host_loop(5, {7, 8})));
  EXPECT_EQ(0u, mesh.append_loop(host_loop(5, {8})));
  EXPECT_EQ(0u, mesh.append_face(host_face(5, {5}, 0, V3())));
  EXPECT_EQ(0u, mesh.append_face(host_face(5, {5}, 0, V3())));
  EXPECT_EQ(1u, mesh.edges.size());
  EXPECT_EQ(0, mesh.edges[0].flags);
  EXPECT_EQ(1u, mesh.loops.size());
  EXPECT_EQ(2u, mesh.loops[0].vertex_ids.size());
  EXPECT_EQ(1u, mesh.faces.size());
}

TEST(MeshBuilding, AFullTableRefusesFurtherVerticesAndForgetsTheirIds) {
  Mesh mesh;
  for (uint32_t i = 0; i < Mesh::kVertexCapacity; ++i)
    ASSERT_EQ(i, mesh.append_vertex(host_vertex(i, V3(i, 0, 0))));
  // A refused vertex returns the capacity itself, one past the last slot, and not INVALID_INDEX.
  // Its id must not stay in the map, or later lookups would lead to a slot that does not exist.
  EXPECT_EQ(Mesh::kVertexCapacity, mesh.append_vertex(host_vertex(1501, V3(0, 1, 0))));
  EXPECT_EQ(Mesh::kVertexCapacity, mesh.vertex_count);
  EXPECT_EQ(Mesh::INVALID_INDEX, mesh.vertex_id_map(1501));
  EXPECT_FALSE(mesh.set_vivudire_vertex_position(1501, V3(5, 5, 5)));
  // This failure keeps the vertices in place, whereas a build that breaks on an unknown reference
  // empties the mirror.
  EXPECT_FALSE(mesh.end_create(false));
  EXPECT_EQ(Mesh::kVertexCapacity, mesh.vertex_count);
  EXPECT_FALSE(mesh.is_created());
  // Nothing was half converted: ids still equal slots, so the checks pass.
  std::string out = stdout_of([&] { EXPECT_TRUE(mesh.verify_mesh(3)); });
  EXPECT_NE(std::string::npos, out.find("VERFYING MESH PASS 3"));
}

TEST(MeshBuilding, EdgesWithoutHostIdsMatchByUnorderedEnds) {
  Mesh mesh;
  Mesh::Edge first = host_edge(0, 3, 7);
  Mesh::Edge second = host_edge(0, 7, 3);
  // No vertex was appended, so the match goes by the end ids alone: (3, 7) and (7, 3) count as the
  // same edge.
  const uint32_t index = mesh.append_edge_wo_entity_id(first);
  EXPECT_EQ(index, mesh.append_edge_wo_entity_id(second));
  EXPECT_EQ(index, first.entity_id());
  EXPECT_EQ(1u, mesh.edges.size());
  // Host edges never match by their ends.
  mesh.append_edge(host_edge(50, 3, 7));
  EXPECT_EQ(2u, mesh.edges.size());
}

TEST(MeshBuilding, AnEdgeWithoutHostIdNeitherHidesNorBorrowsAHostEdge) {
  Mesh mesh;
  mesh.append_vertex(host_vertex(10, V3(0, 0, 0)));
  mesh.append_vertex(host_vertex(11, V3(1, 0, 0)));
  mesh.append_vertex(host_vertex(12, V3(0, 1, 0)));
  Mesh::Edge free_edge = host_edge(0, 10, 11);
  // The free edge takes slot 0, and that slot also serves as its id.
  ASSERT_EQ(0u, mesh.append_edge_wo_entity_id(free_edge));
  // A host edge whose id equals that index is a different edge.
  EXPECT_EQ(1u, mesh.append_edge(host_edge(0, 11, 12)));
  ASSERT_TRUE(mesh.end_create(false));
  // After the conversion an edge's id is its slot: the host edge that came in with id 0 now has id
  // 1.
  for (uint32_t i = 0; i < mesh.edges.size(); ++i) EXPECT_EQ(i, mesh.edges[i].entity_id());
  // The starts 10 and 11 have become vertex slots 0 and 1, so neither edge took over the other's
  // ends.
  EXPECT_EQ(0u, mesh.edges[0].start());
  EXPECT_EQ(1u, mesh.edges[1].start());
}

TEST(MeshBuilding, FaceSettersWorkBeforeEndCreateAndVertexSettersAfter) {
  auto mesh = square_mesh();
  Mesh::FaceAttributes::TexturePositions positions;
  positions.push_back({V3(0, 0, 0), V3(0.5, 0.5, 0)});
  ASSERT_TRUE(mesh->set_face_material(kFaceBase, true, "brick", positions));
  ASSERT_TRUE(mesh->set_face_material(kFaceBase, false, "back", positions));
  // True selects side 0. The colour string takes the place of the name "brick" and the texture
  // positions of that side are dropped, while side 1 keeps "back" and its one position.
  ASSERT_TRUE(mesh->set_face_color(kFaceBase, true, "#ff0000"));
  EXPECT_FALSE(mesh->set_face_color(kFaceBase + 1, true, "#ff0000"));
  EXPECT_EQ("#ff0000", mesh->faces[0].material_name[0]);
  EXPECT_EQ(0u, mesh->faces[0].texture_positions[0].size());
  EXPECT_EQ("back", mesh->faces[0].material_name[1]);
  EXPECT_EQ(1u, mesh->faces[0].texture_positions[1].size());
  EXPECT_TRUE(mesh->set_vertex_is_boundary_fixed(kVertexBase + 1, true));
  EXPECT_FALSE(mesh->set_vertex_is_boundary_fixed(99, true));

  ASSERT_TRUE(mesh->end_create(false));
  // Both triangles cut from the square inherit the attributes of their face, so the setters have
  // to run before end_create.
  EXPECT_EQ("#ff0000", mesh->triangles[0].material_name[0]);
  EXPECT_EQ("back", mesh->triangles[1].material_name[1]);
  EXPECT_TRUE(mesh->vertices[1].flags & Mesh::Vertex::BOUNDARY_FIXED);
  // The same face id worked before the conversion and is refused now; the vertex id on the next
  // line still resolves.
  EXPECT_FALSE(mesh->set_face_color(kFaceBase, true, "#00ff00"));
  EXPECT_TRUE(mesh->set_vivudire_vertex_position(kVertexBase + 2, V3(4, 5, 6)));
  EXPECT_EQ(V3(4, 5, 6), mesh->vertices[2].position);
}

TEST(MeshBuilding, EndCreateOnACreatedMirrorChangesNothing) {
  auto mesh = square_mesh();
  ASSERT_TRUE(mesh->end_create(false));
  const auto edges = mesh->edges.size();
  const auto generation = mesh->generation();
  // The refusal must come before any change, so even the generation and the id map stay as they
  // were.
  EXPECT_FALSE(mesh->end_create(true));
  EXPECT_EQ(2u, mesh->triangles.size());
  EXPECT_EQ(edges, mesh->edges.size());
  EXPECT_EQ(4u, mesh->vertex_count);
  EXPECT_EQ(generation, mesh->generation());
  EXPECT_EQ(3u, mesh->vertex_id_map(kVertexBase + 3));
}

TEST(MeshBuilding, ClearEmptiesACreatedMirrorAndStartsANewGeneration) {
  auto mesh = square_mesh();
  ASSERT_TRUE(mesh->end_create(false));
  const auto generation = mesh->generation();
  mesh->clear();
  EXPECT_EQ(0u, mesh->vertex_count);
  EXPECT_TRUE(mesh->edges.empty());
  EXPECT_TRUE(mesh->triangles.empty());
  EXPECT_TRUE(mesh->vertex_id_map.empty());
  // Only a different value is asked for, not a particular step.
  EXPECT_NE(generation, mesh->generation());
  // A new build works on the emptied mirror.
  append_polygons(*mesh, {V3(0, 0, 0), V3(1, 0, 0), V3(0, 1, 0)}, {{0, 1, 2}});
  EXPECT_TRUE(mesh->end_create(false));
  EXPECT_EQ(1u, mesh->triangles.size());
}
