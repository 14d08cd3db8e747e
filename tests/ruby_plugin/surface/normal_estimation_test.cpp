/*
 * Tests how normals given on a boundary loop reach loop vertices without one and interior mesh
 * vertices, and how they settle which way the plane and the triangles face. The loop tests fill
 * outer_loop through add_loop_vertex and set plane.normal before the call; the mesh tests start
 * from flat_fan and alter single records. The field normal_kind ties them together: 0 means no
 * normal, 1 a filled-in one, 2 and 3 given ones.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "surface/mesh_builder.h"

namespace {

using P = MeshBuilder::Point;

// Appends the point first, then patches the newest record. The defaults leave a zero normal of
// kind 0, a vertex still waiting for a normal.
void add_loop_vertex(MeshBuilder& b, const P& p, const P& normal = P(), int32_t kind = 0) {
  b.add_outer_loop_vertex(p);
  b.outer_loop[b.outer_loop.size() - 1].normal = normal;
  b.outer_loop[b.outer_loop.size() - 1].normal_kind = kind;
}

TEST(NormalEstimation, OneGivenNormalReachesTheWholeLoop) {
  MeshBuilder b;
  add_loop_vertex(b, P(0, 0, 0), P(0, 0, 1), 2);
  add_loop_vertex(b, P(1, 0, 0));
  add_loop_vertex(b, P(1, 1, 0));
  add_loop_vertex(b, P(0, 1, 0));
  b.plane.normal = P(0, 0, 1);
  b.initialize_boundary_normals_average();
  for (uint32_t i = 1; i < 4; ++i) {
    EXPECT_EQ(b.outer_loop[i].normal, P(0, 0, 1));
    EXPECT_EQ(b.outer_loop[i].normal_kind, 1);
  }
  EXPECT_EQ(b.outer_loop[0].normal_kind, 2);
}

// Vertex 1 is 1 away from both given normals, so their sum (1, 0, 1) scaled to length 1 gives 1 /
// sqrt 2 in x and z. Vertex 3 is last in the loop, so its search has to wrap round to vertex 0.
TEST(NormalEstimation, InterpolatesBetweenTheNearestGivenNormals) {
  MeshBuilder b;
  add_loop_vertex(b, P(0, 0, 0), P(0, 0, 1), 2);
  add_loop_vertex(b, P(1, 0, 0));
  add_loop_vertex(b, P(2, 0, 0), P(1, 0, 0), 2);
  add_loop_vertex(b, P(1, 3, 0));
  b.plane.normal = P(0, 0, 1);
  b.initialize_boundary_normals_average();
  // Vertex 1 lies midway: equal weights.
  const double h = 1 / std::sqrt(2.0);
  EXPECT_NEAR(b.outer_loop[1].normal.x, h, 1e-12);
  EXPECT_NEAR(b.outer_loop[1].normal.z, h, 1e-12);
  // Vertex 3 is as far from both as well.
  EXPECT_NEAR(b.outer_loop[3].normal.x, h, 1e-12);
}

TEST(NormalEstimation, NearerGivenNormalWeighsMore) {
  MeshBuilder b;
  add_loop_vertex(b, P(0, 0, 0), P(0, 0, 1), 2);
  add_loop_vertex(b, P(1, 0, 0));
  add_loop_vertex(b, P(4, 0, 0), P(1, 0, 0), 2);
  b.plane.normal = P(0, 0, 1);
  b.initialize_boundary_normals_average();
  // Forward distance 3 to (1,0,0), backward 1 to (0,0,1): weights 1 and 3.
  const P expected = P(1, 0, 3) / std::sqrt(10.0);
  EXPECT_NEAR(vesk::norm(b.outer_loop[1].normal - expected), 0.0, 1e-12);
}

// Both distances are 0, so weights taken from their ratio would be 0 / 0. The result has to be the
// plain mean direction instead.
TEST(NormalEstimation, CoincidentPointsUseEqualWeights) {
  MeshBuilder b;
  add_loop_vertex(b, P(1, 1, 1), P(0, 0, 1), 2);
  add_loop_vertex(b, P(1, 1, 1));
  add_loop_vertex(b, P(1, 1, 1), P(1, 0, 0), 2);
  b.plane.normal = P(0, 0, 1);
  b.initialize_boundary_normals_average();
  const P n = b.outer_loop[1].normal;
  ASSERT_TRUE(vesk::is_finite(n));
  EXPECT_NEAR(n.x, 1 / std::sqrt(2.0), 1e-12);
  EXPECT_NEAR(n.z, 1 / std::sqrt(2.0), 1e-12);
}

TEST(NormalEstimation, NoGivenNormalsChangeNothing) {
  MeshBuilder b;
  add_loop_vertex(b, P(0, 0, 0));
  add_loop_vertex(b, P(1, 0, 0));
  add_loop_vertex(b, P(0, 1, 0));
  b.plane.normal = P(0, 0, 1);
  b.plane.offset = 2;
  b.initialize_boundary_normals_average();
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(b.outer_loop[i].normal_kind, 0);
    EXPECT_EQ(b.outer_loop[i].normal, P());
  }
  EXPECT_EQ(b.plane.normal, P(0, 0, 1));
}

// The normal (0, 0.1, -1) has dot product -1 with the plane normal, so it stands against it. A
// flip needs more of these than of the others; the tie of 2 to 2 keeps the plane.
TEST(NormalEstimation, PlaneFlipsOnlyWhenMostNormalsPointAgainstIt) {
  struct Case {
    int with, against;
    bool flipped;
  } cases[] = {{1, 2, true}, {2, 2, false}, {3, 1, false}, {0, 1, true}};
  for (const Case& c : cases) {
    MeshBuilder b;
    for (int i = 0; i < c.with; ++i) add_loop_vertex(b, P(i, 0, 0), P(0, 0.1, 1), 3);
    for (int i = 0; i < c.against; ++i) add_loop_vertex(b, P(i, 1, 0), P(0, 0.1, -1), 3);
    add_loop_vertex(b, P(5, 5, 0));  // no normal: does not vote
    b.plane.normal = P(0, 0, 1);
    b.plane.offset = 4;
    b.preprocess_boundary_normals();
    EXPECT_EQ(b.plane.normal.z, c.flipped ? -1.0 : 1.0) << c.with << " " << c.against;
    // Normal and offset change sign together, so normal * x + offset = 0 still holds for the same
    // points.
    EXPECT_EQ(b.plane.offset, c.flipped ? -4.0 : 4.0);
  }
}

// A flat mesh in z = 0, the loop 0..3 of a unit square with a centre vertex
// 4, its triangles wound counterclockwise seen from +z.
MeshBuilder flat_fan() {
  MeshBuilder b;
  for (const P& p : {P(0, 0, 0), P(1, 0, 0), P(1, 1, 0), P(0, 1, 0)}) {
    MeshBuilder::VertexInfo v;
    v.position = p;
    v.flags = MeshBuilder::FIXED | MeshBuilder::ON_LOOP | MeshBuilder::HAS_NORMAL;
    v.normal = P(0, 0, 1);
    v.normal_kind = 3;
    // Vertex i holds the normal of the edge from i to i + edge_step, so a step of 1 covers the
    // edges 0-1, 1-2 and 2-3.
    v.edge_step = 1;
    b.mesh.vertices.push_back(v);
  }
  b.mesh.vertices[3].edge_step = -3;  // the closing edge 3 -> 0
  MeshBuilder::VertexInfo centre;
  centre.position = P(0.5, 0.5, 0);
  b.mesh.vertices.push_back(centre);
  b.mesh.triangles = {MeshModel::TriangleIndices(0, 1, 4), MeshModel::TriangleIndices(1, 2, 4),
                      MeshModel::TriangleIndices(2, 3, 4), MeshModel::TriangleIndices(3, 0, 4)};
  b.mesh.build_vertex_neighbours();
  b.mesh.build_triangle_neighbours();
  return b;
}

TEST(NormalEstimation, EdgeNormalIsFoundFromEitherEnd) {
  MeshBuilder b = flat_fan();
  // Move the normal of edge 0-1 onto vertex 1 with step -1.
  b.mesh.vertices[0].normal_kind = 0;
  b.mesh.vertices[1].edge_step = -1;
  b.mesh.vertices[1].normal = P(0, 1, 0);
  // Vertex 1 now points back to 0 and vertex 2 has no normal, so neither end answers for the edge
  // 1-2 queried below.
  b.mesh.vertices[2].normal_kind = 0;
  P out(5, 5, 5);
  EXPECT_TRUE(b.get_edge_boundary_normal(0, 1, out, false));
  EXPECT_EQ(out, P(0, 1, 0));
  EXPECT_TRUE(b.get_edge_boundary_normal(1, 0, out, false));
  EXPECT_EQ(out, P(0, 1, 0));
  EXPECT_FALSE(b.get_edge_boundary_normal(1, 2, out, true));
  EXPECT_EQ(out, P());
  // Kind 2 only where allowed.
  b.mesh.vertices[1].normal_kind = 2;
  EXPECT_FALSE(b.get_edge_boundary_normal(0, 1, out, false));
  EXPECT_TRUE(b.get_edge_boundary_normal(0, 1, out, true));
  // Flags must hold all of FIXED, ON_LOOP and HAS_NORMAL.
  b.mesh.vertices[1].flags = MeshBuilder::FIXED | MeshBuilder::ON_LOOP;
  EXPECT_FALSE(b.get_edge_boundary_normal(0, 1, out, true));
}

// The triangles start out facing +z like the edge normals, so the call has to reverse them: a
// triangle must face against the normal of its boundary edge.
TEST(NormalEstimation, OrientationTurnsTrianglesAgainstTheEdgeNormals) {
  MeshBuilder b = flat_fan();
  b.set_mesh_orientation_using_normals(P(), false);
  for (uint32_t t = 0; t < b.mesh.triangles.size(); ++t) EXPECT_LT(b.mesh.get_triangle_normal(t).z, 0) << t;
  const auto before = b.mesh.triangles;
  b.set_mesh_orientation_using_normals(P(), false);
  for (uint32_t t = 0; t < before.size(); ++t) EXPECT_EQ(b.mesh.triangles[t].c[0], before[t].c[0]);
}

TEST(NormalEstimation, OrientationByReferenceWhenNoEdgeNormals) {
  MeshBuilder b = flat_fan();
  for (uint32_t i = 0; i < 4; ++i) b.mesh.vertices[i].normal_kind = 0;
  b.set_mesh_orientation_using_normals(P(0, 0, 1), false);  // nothing counts
  EXPECT_GT(b.mesh.get_triangle_normal(0).z, 0);
  // With true the reference vector takes over from the missing edge normals, and the triangle
  // again ends up facing against it.
  b.set_mesh_orientation_using_normals(P(0, 0, 1), true);
  EXPECT_LT(b.mesh.get_triangle_normal(0).z, 0);
}

// The average reads the builder's outer_loop, not the mesh corners, which all hold (0, 0, 1). The
// centre is sqrt 0.5 from both given normals, so they weigh the same.
TEST(NormalEstimation, InteriorVerticesAverageTheLoopNormals) {
  MeshBuilder b = flat_fan();
  add_loop_vertex(b, P(0, 0, 0), P(0, 0, 1), 3);
  add_loop_vertex(b, P(1, 0, 0), P(1, 0, 0), 3);
  add_loop_vertex(b, P(1, 1, 0));  // kind 0: no part
  b.initialize_internal_normals_average();
  // The centre is as far from both given normals.
  const P n = b.mesh.vertices[4].normal;
  EXPECT_NEAR(n.x, 1 / std::sqrt(2.0), 1e-12);
  EXPECT_NEAR(n.z, 1 / std::sqrt(2.0), 1e-12);
  EXPECT_EQ(b.mesh.vertices[4].normal_kind, 1);
  // Loop vertices keep theirs.
  EXPECT_EQ(b.mesh.vertices[0].normal, P(0, 0, 1));
}

// At equal distances the opposite normals cancel. A zero sum has no direction to normalise, so the
// vertex must stay at kind 0.
TEST(NormalEstimation, OpposingLoopNormalsLeaveAnInteriorVertexUnset) {
  MeshBuilder b = flat_fan();
  add_loop_vertex(b, P(0, 0, 0), P(0, 0, 1), 3);
  add_loop_vertex(b, P(1, 1, 0), P(0, 0, -1), 3);
  b.initialize_internal_normals_average();
  EXPECT_EQ(b.mesh.vertices[4].normal_kind, 0);
  EXPECT_EQ(b.mesh.vertices[4].normal, P());
}

}  // namespace
