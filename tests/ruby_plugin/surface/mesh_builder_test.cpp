/*
 * Drives a mesh builder from boundary loop to finished mesh and checks what each stage promises. A
 * test loads an outer loop, and perhaps holes and sketch points, then either calls fit_plane_3
 * followed by build_mesh or uses build, build_face or remesh, which need no separate plane call.
 * Results are read from the builder's mesh, where loop vertices come first, so loop index and mesh
 * index agree. Many tests seed std::rand first so that a run can be repeated. The limit of 150
 * vertices and the refusal of bad input are checked as well.
 */
#include "surface/mesh_builder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <set>
#include <tuple>

#include "triangulation/constrained_delaunay.h"

namespace {

using P = MeshBuilder::Point;

const double kPi = std::acos(-1.0);

// A closed loop round a circle of radius r in z = 0, with the outward-tilted
// normals of a dome when with_normals, each an edge normal of kind 3 for the
// edge to its successor.
void load_circle(MeshBuilder& b, uint32_t n, double r, bool with_normals) {
  // Clearing comes first, so sketch points and holes must be added after this call, not before it.
  b.clear_data();
  for (uint32_t i = 0; i < n; ++i) {
    const double a = 2 * kPi * i / n;
    b.add_outer_loop_vertex(P(r * std::cos(a), r * std::sin(a), 0));
    if (!with_normals) continue;
    MeshBuilder::VertexInfo& v = b.outer_loop[i];
    v.flags |= MeshBuilder::HAS_NORMAL;
    // The squared length before scaling is 0.25 + 1 = 1.25, so dividing by its root gives a unit
    // normal that leans outwards and points to positive z.
    v.normal = P(0.5 * std::cos(a), 0.5 * std::sin(a), 1) / std::sqrt(1.25);
    v.normal_kind = 3;
    // The step is relative to the vertex's own index. With n = 24, vertex 23 stores -23 and so
    // leads back to vertex 0, closing the loop.
    v.edge_step = i + 1 < n ? 1 : -int32_t(n - 1);
  }
}

// Keeps point_infos and sketch_points parallel. The index is read before the push, so the first
// point gets 0, and that number later ties the mesh vertex to its PointInfo.
void add_sketch_point(MeshBuilder& b, const P& p) {
  MeshBuilder::PointInfo info;
  info.position = p;
  info.flags = MeshBuilder::FIXED;
  b.point_infos.push_back(info);
  MeshBuilder::VertexInfo v;
  v.position = p;
  v.flags = MeshBuilder::FIXED;
  v.point_index = int32_t(b.sketch_points.size());
  b.sketch_points.push_back(v);
}

// The triangle normal is an unscaled cross product, whose length is twice the area.
double triangle_area(const MeshBuilder::Mesh& m, uint32_t t) { return vesk::norm(m.get_triangle_normal(t)) / 2; }

// The angle is 3.14 / 6, not pi / 6. The cosines are about 0.866158 and 0.866025, a gap of 1.3e-4,
// so the last check fails if a more exact pi is put in.
TEST(MeshBuilder, ThresholdStartsAtThirtyDegreesTakenWith314) {
  EXPECT_EQ(MeshBuilder::NORMAL_ANGLE_THRESHOLD, std::cos(0.5233333333333333));
  EXPECT_NEAR(MeshBuilder::NORMAL_ANGLE_THRESHOLD, 0.866158, 1e-6);
  EXPECT_GT(MeshBuilder::NORMAL_ANGLE_THRESHOLD - std::cos(kPi / 6), 1e-4);
}

TEST(MeshBuilder, LoopHoldsAtMost150AndClearKeepsTheRequestSettings) {
  MeshBuilder b;
  // The last of the 151 calls is ignored without an error: entry 149 still holds the 150th point.
  // A point_index of -1 marks a vertex that comes from no sketch point.
  for (int i = 0; i < 151; ++i) b.add_outer_loop_vertex(P(i, 0, 0));
  ASSERT_EQ(b.outer_loop.size(), 150u);
  EXPECT_EQ(b.outer_loop[149].position, P(149, 0, 0));
  EXPECT_EQ(b.outer_loop[0].flags, MeshBuilder::FIXED | MeshBuilder::ON_LOOP);
  EXPECT_EQ(b.outer_loop[0].point_index, -1);

  // Tolerance, grid step, constraint edges and plane outlive clear_data, so a reused builder
  // carries them into its next build unless they are set again.
  b.tolerance = 2.5;
  b.grid_step = 0.75;
  b.constraint_edges.push_back({P(0, 0, 0), P(1, 0, 0), 7});
  b.plane.offset = 3;
  b.sketch_points.push_back(MeshBuilder::VertexInfo());
  b.holes.emplace_back();
  b.clear_data();
  EXPECT_EQ(b.outer_loop.size(), 0u);
  EXPECT_EQ(b.sketch_points.size(), 0u);
  EXPECT_TRUE(b.holes.empty());
  EXPECT_EQ(b.tolerance, 2.5);
  EXPECT_EQ(b.grid_step, 0.75);
  EXPECT_EQ(b.constraint_edges.size(), 1u);
  EXPECT_EQ(b.plane.offset, 3.0);
}

TEST(MeshBuilder, TriangulatorTrianglesComeBackReversed) {
  MeshBuilder b;
  // No plane is fitted here, so the axes are set by hand; vertices pushed without a record get
  // their position from them, as (0, 1) becomes (0, 1, 0).
  b.plane.normal = P(0, 0, 1);
  b.plane.axis_u = P(1, 0, 0);
  b.plane.axis_v = P(0, 1, 0);
  ConstrainedDelaunay cdt;
  cdt.begin();
  MeshBuilder::VertexInfo record;
  record.position = P(0, 0, 0);
  record.flags = 7;
  record.normal_kind = 3;
  cdt.push_boundary(0, 0, &record);
  cdt.push_boundary(1, 0, nullptr);
  cdt.push_boundary(0, 1, nullptr);
  ASSERT_TRUE(cdt.end());
  ASSERT_EQ(cdt.triangles.size(), 1u);
  b.tesel_to_mesh(cdt);
  ASSERT_EQ(b.mesh.vertices.size(), 3u);
  // The record came back whole; the others were made at their plane points.
  EXPECT_EQ(b.mesh.vertices[0].flags, 7u);
  EXPECT_EQ(b.mesh.vertices[0].normal_kind, 3);
  EXPECT_EQ(b.mesh.vertices[2].position, P(0, 1, 0));
  EXPECT_EQ(b.mesh.vertices[2].point_index, -1);
  const auto& t = cdt.triangles[0];
  const auto& m = b.mesh.triangles[0];
  // The boundary runs counterclockwise in the plane, and swapping the first and last corners turns
  // the triangle over, so its normal points against the plane normal.
  EXPECT_EQ(m.c[0], uint32_t(t.corners[2]->index));
  EXPECT_EQ(m.c[1], uint32_t(t.corners[1]->index));
  EXPECT_EQ(m.c[2], uint32_t(t.corners[0]->index));
  EXPECT_EQ(m.e[0] | m.e[1] | m.e[2], 0u);
  // Clockwise seen from axis_u x axis_v.
  EXPECT_LT(b.mesh.get_triangle_normal(0).z, 0);
}

// Loop, holes and sketch points count together: 100 + 30 + 21 and 100 + 51 are both 151 and
// refused, while 100 + 30 + 20 is exactly 150 and passes. A refusal leaves the previous mesh in
// place.
TEST(MeshBuilder, BuildMeshRefusesMoreThan150Vertices) {
  struct Case {
    uint32_t loop, hole, sketch;
    bool ok;
  } cases[] = {{100, 30, 21, false}, {100, 51, 0, false}, {100, 30, 20, true}};
  for (const Case& c : cases) {
    MeshBuilder b;
    load_circle(b, c.loop, 10, false);
    b.holes.emplace_back();
    for (uint32_t i = 0; i < c.hole; ++i) {
      MeshBuilder::VertexInfo v;
      const double a = 2 * kPi * i / c.hole;
      v.position = P(2 * std::cos(a), 2 * std::sin(a), 0);
      v.flags = 3;
      b.holes.back().push_back(v);
    }
    // These points run from radius 5 to about 7, between the hole at radius 2 and the loop at
    // radius 10, so they lie in the area to be meshed.
    for (uint32_t i = 0; i < c.sketch; ++i) add_sketch_point(b, P(5 + 0.1 * i, 0.05 * i, 0));
    std::srand(1);
    ASSERT_TRUE(b.fit_plane_3());
    b.mesh.vertices.push_back(MeshBuilder::VertexInfo());  // a previous result
    EXPECT_EQ(b.build_mesh(false, true, nullptr), c.ok) << c.loop << "+" << c.hole << "+" << c.sketch;
    if (!c.ok) {
      EXPECT_EQ(b.mesh.vertices.size(), 1u);
    }
  }
}

TEST(MeshBuilder, TriangleLoopTriangulatesInLoopOrder) {
  MeshBuilder b;
  for (const P& p : {P(0, 0, 1), P(3, 0, 1), P(0, 3, 1)}) b.add_outer_loop_vertex(p);
  std::srand(2);
  ASSERT_TRUE(b.fit_plane_3());
  ASSERT_TRUE(b.build_mesh(false, false, nullptr));
  ASSERT_GE(b.mesh.vertices.size(), 3u);
  for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(b.mesh.vertices[i].position, b.outer_loop[i].position);
  // Equal sizes show that build_mesh has also built the neighbour table, so callers need not do
  // it.
  EXPECT_EQ(b.mesh.vertex_neighbours.size(), b.mesh.vertices.size());
}

// The link must hold both ways: vertex_index leads from the point to its mesh vertex, and that
// vertex's point_index leads back to the point.
TEST(MeshBuilder, PointInfoLinksSketchPointsToTheirVertices) {
  MeshBuilder b;
  load_circle(b, 12, 5, false);
  add_sketch_point(b, P(1, 1, 0));
  add_sketch_point(b, P(-1, 0.5, 0));
  std::srand(3);
  ASSERT_TRUE(b.fit_plane_3());
  ASSERT_TRUE(b.build_mesh(false, false, nullptr));
  for (uint32_t k = 0; k < 2; ++k) {
    const uint32_t v = b.point_infos[k].vertex_index;
    ASSERT_LT(v, b.mesh.vertices.size());
    EXPECT_EQ(b.mesh.vertices[v].position, b.sketch_points[k].position);
    EXPECT_EQ(b.mesh.vertices[v].point_index, int32_t(k));
  }
}

TEST(MeshBuilder, RebuildKeepsVerticesAndPositions) {
  MeshBuilder b;
  load_circle(b, 16, 5, false);
  add_sketch_point(b, P(0.5, 0.5, 0));
  std::srand(4);
  ASSERT_TRUE(b.fit_plane_3());
  ASSERT_TRUE(b.build_mesh(false, false, nullptr));
  b.laplacian_smoothing(10, true);
  // Multisets compare positions whatever their order and still count duplicates. Exact doubles are
  // compared, so a rebuild may renumber the vertices but must not recompute them.
  std::multiset<std::tuple<double, double, double>> before, after;
  for (const auto& v : b.mesh.vertices) before.insert({v.position.x, v.position.y, v.position.z});
  const uint32_t n = b.mesh.vertices.size();
  b.rebuild_mesh();
  ASSERT_EQ(b.mesh.vertices.size(), n);
  for (const auto& v : b.mesh.vertices) after.insert({v.position.x, v.position.y, v.position.z});
  EXPECT_EQ(before, after);
  // Loop first, then the sketch point.
  for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(b.mesh.vertices[i].position, b.outer_loop[i].position);
  EXPECT_EQ(b.mesh.vertices[16].position, P(0.5, 0.5, 0));
  EXPECT_EQ(b.point_infos[0].vertex_index, 16u);
  EXPECT_FALSE(b.mesh.triangles.empty());
}

// The offset is minus the normal's dot product with a point of the plane: (0, 0, 1) with z = 3
// gives -3. Using the length-2 normal unscaled would have given -6.
TEST(MeshBuilder, FaceWithGivenNormal) {
  MeshBuilder b;
  for (const P& p : {P(0, 0, 3), P(1, 0, 3), P(1, 1, 3), P(0, 1, 3)}) b.add_outer_loop_vertex(p);
  // The normal is taken at unit length: the plane is z = 3.
  ASSERT_TRUE(b.build_face(P(0, 0, 2), false, true));
  EXPECT_EQ(b.plane.normal, P(0, 0, 1));
  EXPECT_EQ(b.plane.offset, -3.0);
  EXPECT_EQ(b.mesh.vertices.size(), 4u);
  EXPECT_EQ(b.mesh.triangles.size(), 2u);
  // Oriented: most triangle normals point against the given normal.
  ASSERT_TRUE(b.build_face(P(0, 0, -1), true, true));
  for (uint32_t t = 0; t < b.mesh.triangles.size(); ++t) EXPECT_GT(b.mesh.get_triangle_normal(t).z, 0);
  b.clear_data();
  // An empty loop is refused whichever way the last argument is set.
  EXPECT_FALSE(b.build_face(P(0, 0, 1), false, true));
  EXPECT_FALSE(b.build_face(P(0, 0, 1), false, false));
}

// Squaring 1e-300 or 3e-200 underflows to zero and squaring 1e300 overflows, so a plain root of
// summed squares cannot give these lengths. (3e-200, 0, 4e-200) must still come out as (0.6, 0,
// 0.8).
TEST(MeshBuilder, FaceNormalIsTakenAtUnitLengthOrRefused) {
  // A unit normal is kept to the bit; every other length is scaled, however
  // short or long; a normal in the face's plane or of no length is refused.
  const double third = 1 / std::sqrt(3.0);
  struct Case {
    P normal;
    bool built;
    P unit;
  } cases[] = {
      {P(0, 0, 1), true, P(0, 0, 1)},
      {P(third, third, third), true, P(third, third, third)},
      {P(0, 0, 1e-300), true, P(0, 0, 1)},
      {P(0, 0, -1e300), true, P(0, 0, -1)},
      {P(3e-200, 0, 4e-200), true, P(0.6, 0, 0.8)},
      {P(1, 0, 0), false, P()},
      {P(1, 1, 0), false, P()},
      {P(0, 0, 0), false, P()},
      {P(NAN, 0, 1), false, P()},
  };
  for (const Case& c : cases) {
    MeshBuilder b;
    for (const P& p : {P(0, 0, 3), P(1, 0, 3), P(1, 1, 3), P(0, 1, 3)}) b.add_outer_loop_vertex(p);
    ASSERT_EQ(b.build_face(c.normal, false, true), c.built) << c.normal.x << " " << c.normal.z;
    if (!c.built) continue;
    EXPECT_NEAR(b.plane.normal.x, c.unit.x, 1e-15);
    EXPECT_NEAR(b.plane.normal.y, c.unit.y, 1e-15);
    EXPECT_NEAR(b.plane.normal.z, c.unit.z, 1e-15);
    EXPECT_EQ(b.mesh.triangles.size(), 2u);
  }
  MeshBuilder b;
  for (const P& p : {P(0, 0, 3), P(1, 0, 3), P(1, 1, 3), P(0, 1, 3)}) b.add_outer_loop_vertex(p);
  // The table allows an error of 1e-15; this repeats the case with exact comparison, because
  // scaling an already unit normal again could change its last bits.
  ASSERT_TRUE(b.build_face(P(third, third, third), false, true));
  EXPECT_EQ(b.plane.normal, P(third, third, third));
}

TEST(MeshBuilder, BuildFailsWithTwoLoopVertices) {
  MeshBuilder b;
  b.add_outer_loop_vertex(P(0, 0, 0));
  b.add_outer_loop_vertex(P(1, 0, 0));
  EXPECT_FALSE(b.build({}, 1.0, P(), P()));
  EXPECT_EQ(b.mesh.vertices.size(), 0u);
}

TEST(MeshBuilder, DomeFollowsTheBoundaryNormals) {
  MeshBuilder b;
  load_circle(b, 24, 10, true);
  add_sketch_point(b, P(2, 1, 0.5));
  // Copied before the build, so the boundary is compared with the input and not with whatever the
  // builder holds afterwards.
  const auto loop = b.outer_loop;
  std::srand(11);
  ASSERT_TRUE(b.build({}, 1.0, P(), P()));
  const auto& m = b.mesh;
  // The loop and the sketch point make 25 vertices, so more than that proves that the build added
  // interior points of its own.
  ASSERT_GT(m.vertices.size(), 25u);
  ASSERT_LE(m.vertices.size(), 150u);
  // The boundary is the loop, unmoved, in loop order.
  for (uint32_t i = 0; i < 24; ++i) EXPECT_EQ(m.vertices[i].position, loop[i].position) << i;
  // The sketch point keeps its position.
  EXPECT_EQ(m.vertices[b.point_infos[0].vertex_index].position, P(2, 1, 0.5));
  // Every triangle has area, and the interior rose on the normals' side.
  for (uint32_t t = 0; t < m.triangles.size(); ++t) EXPECT_GT(triangle_area(m, t), 1e-9) << t;
  // The loop lies at z = 0 and its normals lean to positive z, so every vertex after the 24 loop
  // entries must lie above zero, the sketch point at 0.5 included.
  for (uint32_t i = 24; i < m.vertices.size(); ++i) {
    EXPECT_TRUE(vesk::is_finite(m.vertices[i].position));
    EXPECT_GT(m.vertices[i].position.z, 0.0) << i;
  }
  // Wound against the boundary normals.
  for (uint32_t t = 0; t < m.triangles.size(); ++t) EXPECT_LT(m.get_triangle_normal(t).z, 0) << t;
}

TEST(MeshBuilder, BuildIgnoresItsPointArgumentsAndRepeatsWithTheSameSeed) {
  MeshBuilder a, b;
  load_circle(a, 14, 3, true);
  load_circle(b, 14, 3, true);
  std::srand(5);
  ASSERT_TRUE(a.build({}, 1.0, P(), P()));
  // Both builds draw on one global random sequence, so it is seeded again; otherwise the second
  // build would continue where the first stopped. Positions must then match exactly, even with a
  // NaN among the point arguments.
  std::srand(5);
  ASSERT_TRUE(b.build({}, 1.0, P(1e9, -4, 2), P(NAN, 0, 0)));
  ASSERT_EQ(a.mesh.vertices.size(), b.mesh.vertices.size());
  for (uint32_t i = 0; i < a.mesh.vertices.size(); ++i)
    EXPECT_EQ(a.mesh.vertices[i].position, b.mesh.vertices[i].position);
  ASSERT_EQ(a.mesh.triangles.size(), b.mesh.triangles.size());
}

TEST(MeshBuilder, RemeshTriangulatesTheGivenVerticesWithoutAGrid) {
  MeshBuilder b;
  load_circle(b, 10, 4, false);
  std::vector<MeshBuilder::VertexInfo> inner(2);
  inner[0].position = P(0.5, 0.2, 0);
  inner[1].position = P(-1, -0.5, 0);
  std::srand(6);
  ASSERT_TRUE(b.remesh(inner, {}, 2.0));
  EXPECT_EQ(b.tolerance, 2.0);
  // 10 loop vertices plus the 2 given ones: any grid point would raise the count.
  ASSERT_EQ(b.mesh.vertices.size(), 12u);
  EXPECT_EQ(b.mesh.vertices[10].position, inner[0].position);
  // 10 boundary vertices and 2 inside: 2 * 12 - 10 - 2 triangles.
  EXPECT_EQ(b.mesh.triangles.size(), 12u);
  ASSERT_TRUE(b.remesh({}, {}, 1.0));
  EXPECT_EQ(b.mesh.vertices.size(), 10u);
  // The same count without inner vertices: 2 * 10 - 10 - 2 = 8. The second call replaces the first
  // mesh and does not add to it.
  EXPECT_EQ(b.mesh.triangles.size(), 8u);

  b.clear_data();
  b.add_outer_loop_vertex(P(0, 0, 0));
  EXPECT_FALSE(b.remesh(inner, {}, 1.0));
}

// The segment between the inner points crosses the diagonal from (0, 0) to (4, 1) at (2, 0.5).
// Unconstrained, the triangulation would prefer that shorter segment, so finding the diagonal
// shows that the constraint was obeyed.
TEST(MeshBuilder, ConstraintEdgeAppearsInTheRemesh) {
  MeshBuilder b;
  for (const P& p : {P(0, 0, 0), P(4, 0, 0), P(4, 1, 0), P(0, 1, 0)}) b.add_outer_loop_vertex(p);
  std::vector<MeshBuilder::VertexInfo> inner(2);
  inner[0].position = P(1, 0.5, 0);
  inner[1].position = P(3, 0.5, 0);
  std::srand(8);
  ASSERT_TRUE(b.remesh(inner, {{P(0, 0, 0), P(4, 1, 0), -1}}, 1.0));
  bool found = false;
  for (const auto& t : b.mesh.triangles)
    for (unsigned k = 0; k < 3; ++k) {
      const uint32_t a = t.c[k], c = t.c[(k + 1) % 3];
      // The constraint's ends are loop vertices 0 and 2, which keep those indices in the mesh.
      // Both directions are tested because the winding decides which end comes first.
      if ((a == 0 && c == 2) || (a == 2 && c == 0)) found = true;
    }
  EXPECT_TRUE(found);
}

}  // namespace

namespace {

// A build may refuse such input or succeed, but success must mean finite positions. Variant k adds
// the first k + 1 extremes, and even variants also carry boundary normals. Squaring 1e300 already
// gives infinity.
TEST(MeshBuilder, OverflowingInputNeverAnswersNonFinitePositions) {
  // Finite coordinates near the largest double overflow inside the build.
  const P extremes[] = {P(1e-300, 0, 1e300), P(-1e300, 1e-300, 1), P(3, -1e300, 5e-324), P(1e300, 1e-300, 1e-300)};
  int refused = 0;
  for (int variant = 0; variant < 4; ++variant) {
    MeshBuilder b;
    load_circle(b, 17, 1, variant % 2 == 0);
    for (int k = 0; k <= variant; ++k) add_sketch_point(b, extremes[k]);
    add_sketch_point(b, P(0.2, 0.1, 0.3));
    std::srand(unsigned(variant));
    if (!b.build({}, 1.0, P(), P())) {
      ++refused;
      continue;
    }
    for (const auto& v : b.mesh.vertices) EXPECT_TRUE(vesk::is_finite(v.position)) << variant;
  }
  // Without at least one refusal the test would not have reached the overflow handling at all.
  EXPECT_GT(refused, 0);
}

}  // namespace
