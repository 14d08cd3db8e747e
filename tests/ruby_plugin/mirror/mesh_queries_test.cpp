/*
 * Covers the calls that search, measure or rework a mirror once it is built. Lookups by position
 * or by edge ends give an answer only between begin_restore and end_restore, and INVALID_INDEX
 * outside. Triangle normals have to be built before the vertex normals, which are averaged from
 * them. Reversing and translating change the mirror in place, so the tests compare it with a copy
 * or with worked values.
 */
#include <cmath>
#include <memory>

#include "mirror_test_support.h"

using namespace mirror_test;

TEST(MeshQueries, FindVertexMatchesWithinTheRadiusAndPrefersTheLowerSlot) {
  auto mesh = std::make_unique<Mesh>();
  // Vertices 2 and 3 share the position (1, 1, 0) but keep separate slots, which makes the lookup
  // there ambiguous.
  append_polygons(*mesh, {V3(0, 0, 0), V3(1, 0, 0), V3(1, 1, 0), V3(1, 1, 0), V3(0, 1, 0)}, {{0, 1, 2}, {0, 3, 4}});
  ASSERT_TRUE(mesh->end_create(false));
  EXPECT_EQ(Mesh::INVALID_INDEX, mesh->find_vertex(V3(1, 0, 0))) << "before begin_restore";
  EXPECT_EQ(Mesh::INVALID_INDEX, mesh->find_edge(0, 1));
  mesh->begin_restore();
  // The offsets 0.5e-5 and 2e-5 lie on either side of the match radius.
  EXPECT_EQ(1u, mesh->find_vertex(V3(1 + 0.5e-5, 0, 0)));
  EXPECT_EQ(Mesh::INVALID_INDEX, mesh->find_vertex(V3(1 + 2e-5, 0, 0)));
  EXPECT_EQ(2u, mesh->find_vertex(V3(1, 1, 0)));
  const uint32_t e = mesh->find_edge(0, 1);
  ASSERT_NE(Mesh::INVALID_INDEX, e);
  EXPECT_EQ(e, mesh->find_edge(1, 0));
  // Both vertices exist, but no triangle joins 1 and 4.
  EXPECT_EQ(Mesh::INVALID_INDEX, mesh->find_edge(1, 4));
  mesh->end_restore();
  EXPECT_EQ(Mesh::INVALID_INDEX, mesh->find_vertex(V3(1, 0, 0)));
  EXPECT_EQ(Mesh::INVALID_INDEX, mesh->find_edge(0, 1));
}

TEST(MeshQueries, ReversingTwiceRestoresEveryTriangle) {
  auto mesh = std::make_unique<Mesh>();
  append_triangle_grid(*mesh, 2);
  ASSERT_TRUE(mesh->end_create(false));
  // An invalid triangle is reversed like the rest; the loops below do not skip it.
  mesh->triangles[3].valid = false;
  // Runs before the copy, so that the copy holds the built normals for the comparison at the end.
  mesh->build_triangle_normals();
  const auto before = mesh->triangles;
  mesh->reverse_triangles();
  for (size_t i = 0; i < before.size(); ++i) {
    const auto& t = mesh->triangles[i];
    EXPECT_TRUE(t.reversed);
    // Turning (a, b, c) into (a, c, b) changes the sides from ab, bc, ca to ac, cb, ba. The edge
    // slots 0 and 2 therefore have to trade places along with the corners.
    EXPECT_EQ(before[i].vertices[1], t.vertices[2]);
    // Every edge slot still joins its two corners.
    for (int k = 0; k < 3; ++k) {
      const auto& e = mesh->edges[t.edges[k]];
      const uint32_t a = t.vertices[k], b = t.vertices[(k + 1) % 3];
      EXPECT_TRUE((e.start() == a && e.end() == b) || (e.start() == b && e.end() == a));
    }
  }
  mesh->reverse_triangles();
  for (size_t i = 0; i < before.size(); ++i) {
    const auto& t = mesh->triangles[i];
    EXPECT_FALSE(t.reversed);
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(before[i].vertices[k], t.vertices[k]);
      EXPECT_EQ(before[i].edges[k], t.edges[k]);
    }
    // Compared exactly, so two reversals may leave no rounding behind.
    EXPECT_EQ(before[i].normal, t.normal);
  }
}

TEST(MeshQueries, ExtentCentreAndTranslation) {
  auto mesh = std::make_unique<Mesh>();
  // Started at 1 so that the zeros for an empty mirror must come from the call.
  double dx = 1, dy = 1, dz = 1;
  mesh->compute_bounding_box_size(dx, dy, dz);
  // Extents are not negative, so a zero sum means that each one is zero.
  EXPECT_EQ(0.0, dx + dy + dz);
  EXPECT_EQ(V3(), mesh->get_center_of_mass());
  mesh->append_vertex(host_vertex(1, V3(1, 2, 3)));
  mesh->compute_bounding_box_size(dx, dy, dz);
  EXPECT_EQ(0.0, dx + dy + dz);

  mesh->clear();
  append_polygons(*mesh, {V3(0, 0, 0), V3(2, 0, 0), V3(0, 4, 1)}, {{0, 1, 2}});
  ASSERT_TRUE(mesh->end_create(false));
  Mesh::FaceAttributes::TexturePositions positions;
  positions.push_back({V3(1, 1, 1), V3(0.25, 0.5, 0)});
  mesh->triangles[0].texture_positions[1] = positions;
  // The anchor points of a texture move with the surface while their uv values stay; otherwise the
  // image would slide across the face.
  mesh->translate(V3(1, 1, 1));
  mesh->compute_bounding_box_size(dx, dy, dz);
  EXPECT_EQ(2.0, dx);
  EXPECT_EQ(4.0, dy);
  EXPECT_EQ(1.0, dz);
  EXPECT_EQ(V3(1, 1, 1), mesh->vertices[0].position);
  EXPECT_EQ(V3(2, 2, 2), mesh->triangles[0].texture_positions[1][0].point);
  EXPECT_EQ(V3(0.25, 0.5, 0), mesh->triangles[0].texture_positions[1][0].uv);
  const V3 centre = mesh->get_center_of_mass();
  // The x values 0, 2, 0 become 1, 3, 1 after the move, and their mean is 5/3.
  EXPECT_DOUBLE_EQ(5.0 / 3.0, centre.x);
}

TEST(MeshQueries, VertexNormalsAverageOnlyTrianglesNearTheFirst) {
  // A floor triangle, a second floor triangle and a wall meeting them at 90
  // degrees along the x axis; the wall's normal comes last in index order.
  auto mesh = std::make_unique<Mesh>();
  append_polygons(*mesh, {V3(0, 0, 0), V3(1, 0, 0), V3(0, 1, 0), V3(1, 1, 0.2), V3(0.5, 0, -1)},
                  {{0, 1, 2}, {1, 3, 2}, {0, 4, 1}}, V3());
  ASSERT_TRUE(mesh->end_create(false));
  mesh->build_triangle_normals();
  mesh->build_vertex_normals();
  V3 n0, n1;
  ASSERT_TRUE(mesh->compute_triangle_normal(0u, n0));
  ASSERT_TRUE(mesh->compute_triangle_normal(1u, n1));
  // Vertex 1 belongs to all three triangles. The second floor triangle tilts about 16 degrees from
  // the first and counts, while the wall stands at 90 degrees to it and is left out.
  const V3& v1 = mesh->vertices[1].normal;
  const V3 expected = (n0 + n1) / vesk::norm(n0 + n1);
  EXPECT_NEAR(expected.x, v1.x, 1e-12);
  EXPECT_NEAR(expected.y, v1.y, 1e-12);
  EXPECT_NEAR(expected.z, v1.z, 1e-12);
  EXPECT_TRUE(mesh->vertices[1].flags & Mesh::Vertex::HAS_NORMAL);
}

TEST(MeshQueries, ADegenerateTriangleHasNoNormal) {
  auto mesh = std::make_unique<Mesh>();
  append_polygons(*mesh, {V3(0, 0, 0), V3(1, 0, 0), V3(2, 0, 0)}, {{0, 1, 2}});
  ASSERT_TRUE(mesh->end_create(false));
  // A stale normal is planted so that the rebuild has to overwrite it with zero; skipping the
  // triangle would leave it standing.
  mesh->triangles[0].normal = V3(0, 0, 1);
  mesh->build_triangle_normals();
  mesh->build_vertex_normals();
  EXPECT_EQ(V3(), mesh->triangles[0].normal);
  EXPECT_FALSE(mesh->triangles[0].flags & Mesh::FaceAttributes::HAS_NORMAL);
  // Its only triangle has no normal, so there is nothing to average.
  EXPECT_FALSE(mesh->vertices[0].flags & Mesh::Vertex::HAS_NORMAL);
}

TEST(MeshQueries, TwoFacesOfAnEdgeAndTheDump) {
  auto mesh = std::make_unique<Mesh>();
  append_polygons(*mesh, {V3(0, 0, 0), V3(1, 0, 0), V3(1, 1, 0), V3(0, 1, 0)}, {{0, 1, 2}, {0, 2, 3}});
  ASSERT_TRUE(mesh->end_create(false));
  Mesh::Triangle* first = nullptr;
  Mesh::Triangle* second = nullptr;
  EXPECT_TRUE(mesh->get_two_faces_of_edge(mesh->edges[edge_between(*mesh, 0, 2)], first, second));
  // The results point into the mirror's own triangle list and come in index order.
  EXPECT_EQ(&mesh->triangles[0], first);
  EXPECT_EQ(&mesh->triangles[1], second);
  // An outer side has one triangle, so the call fails, and it also resets the pointer left from
  // the call before.
  EXPECT_FALSE(mesh->get_two_faces_of_edge(mesh->edges[edge_between(*mesh, 0, 1)], first, second));
  EXPECT_EQ(nullptr, first);
  const std::string dump = stdout_of([&] { mesh->dump_stuff(); });
  // Position 0 means that the dump has to open with the edges.
  EXPECT_EQ(0u, dump.find("DUMPING EDGES BEGIN\n k= 0 1 0 1\n"));
  EXPECT_NE(std::string::npos, dump.find("DUMPING TRIANGLES BEGIN\n t= 0 1 "));
  EXPECT_NE(std::string::npos, dump.find("DUMPING TRIANGLES END\n"));
}
