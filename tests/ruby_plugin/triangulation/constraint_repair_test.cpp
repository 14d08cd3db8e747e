// Repair passes: constraint edges restored by swapping, crossing constraints,
// and the curve-bend swap.
#include "triangulation/constrained_mesh.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

using Triangulator2D::triangle;
using Triangulator2D::vertex;
using Mesh = QuadEdgeMesh::TriangulatorMesh;

bool has_edge(const std::vector<triangle>& triangles, const vertex* a, const vertex* b) {
  for (const triangle& t : triangles) {
    for (int i = 0; i < 3; ++i) {
      const vertex* p = t.corners[i];
      const vertex* q = t.corners[(i + 1) % 3];
      if ((p == a && q == b) || (p == b && q == a)) return true;
    }
  }
  return false;
}

std::vector<triangle> run(std::vector<vertex>& polygon, std::vector<vertex>& free,
                          const std::vector<Triangulator2D::Edge>& edges) {
  Mesh mesh;
  mesh.set_polygon(polygon.data(), polygon.data() + polygon.size());
  mesh.set_vertices(free.data(), free.data() + free.size());
  mesh.set_constraint_edges(edges);
  std::vector<triangle> triangles;
  mesh.triangulate(triangles);
  return triangles;
}

TEST(ConstraintRepair, ConstraintAcrossTheDelaunayDiagonalBecomesAnEdge) {
  std::vector<vertex> polygon{{0, 0}, {2, -1}, {4, 0}, {2, 1}};
  std::vector<vertex> free;
  const std::vector<triangle> plain = run(polygon, free, {});
  ASSERT_EQ(plain.size(), 2u);
  EXPECT_TRUE(has_edge(plain, &polygon[1], &polygon[3]));

  const std::vector<triangle> constrained = run(polygon, free, {{0, 0, 4, 0, -1}});
  ASSERT_EQ(constrained.size(), 2u);
  EXPECT_TRUE(has_edge(constrained, &polygon[0], &polygon[2]));
  EXPECT_FALSE(has_edge(constrained, &polygon[1], &polygon[3]));
}

TEST(ConstraintRepair, CrossingConstraintsAddNoVertex) {
  std::vector<vertex> polygon{{0, 0}, {4, 0}, {4, 4}, {0, 4}};
  std::vector<vertex> free{{1, 1}, {3, 3}, {1, 3}, {3, 1.2}};
  const std::vector<triangle> triangles = run(polygon, free, {{1, 1, 3, 3, -1}, {1, 3, 3, 1.2, -1}});
  // 8 vertices, 4 on the hull: 2 * 8 - 4 - 2 triangles, so no vertex was added.
  EXPECT_EQ(triangles.size(), 10u);
  const int present = has_edge(triangles, &free[0], &free[1]) + has_edge(triangles, &free[2], &free[3]);
  EXPECT_EQ(present, 1);
}

TEST(ConstraintRepair, ShouldSwapTriangleNeedsTwoSidesOfOneCurve) {
  using P = vesk::Coordinate2D<double>;
  vertex a(0.2, 0.2), b(0.4, 0.5), c(0.6, 0.2);
  struct Case {
    std::int32_t first_curve, second_curve;
    vertex *p0, *p1, *p2;
    bool expected;
  } cases[] = {
      {5, 5, &c, &a, &b, true},   {5, 5, &a, &b, &c, false}, {5, 5, &b, &c, &a, false},
      {5, 6, &c, &a, &b, false},  {-1, -1, &c, &a, &b, false},
  };
  Mesh mesh;
  for (const Case& k : cases) {
    QuadEdgeMesh::ConstraintLineSegments registry;
    registry.insert(QuadEdgeMesh::LineSegment(P(a.x, a.y), P(b.x, b.y), k.first_curve));
    registry.insert(QuadEdgeMesh::LineSegment(P(b.x, b.y), P(c.x, c.y), k.second_curve));
    triangle t;
    t.corners = {{k.p0, k.p1, k.p2}};
    EXPECT_EQ(mesh.should_swap_triangle(registry, t), k.expected) << k.first_curve << " " << k.second_curve;
  }
}

// A chord across the bend of a curve is turned towards the bend's apex; with
// no curve id the Delaunay chord stays. Which side of the chord is examined
// follows the direction in which the edge walk stores it, so the fixture is
// one where the chord runs from c to a with the bend on its left.
TEST(ConstraintRepair, CurveBendChordIsSwapped) {
  std::vector<vertex> polygon{{0, 0}, {4, 0}, {4, 4}, {0, 4}};
  std::vector<vertex> free{{1, 2}, {3, 2}, {2, 3.1}, {2, 1}};
  const vertex* a = &free[0];
  const vertex* c = &free[1];
  const vertex* d = &free[2];
  const vertex* b = &free[3];
  const std::vector<triangle> plain = run(polygon, free, {{1, 2, 2, 1, -1}, {2, 1, 3, 2, -1}});
  EXPECT_TRUE(has_edge(plain, a, c));
  EXPECT_FALSE(has_edge(plain, b, d));
  const std::vector<triangle> curved = run(polygon, free, {{1, 2, 2, 1, 5}, {2, 1, 3, 2, 5}});
  EXPECT_FALSE(has_edge(curved, a, c));
  EXPECT_TRUE(has_edge(curved, b, d));
  EXPECT_TRUE(has_edge(curved, a, b) && has_edge(curved, b, c));
  EXPECT_EQ(curved.size(), plain.size());
}

}  // namespace
