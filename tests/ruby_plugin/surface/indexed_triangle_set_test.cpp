/*
 * Checks the adjacency lists, normals, containment test and hard-edge query of an indexed triangle
 * mesh on small meshes whose answers can be worked out by hand. Most tests go through make_set,
 * which fills vertices and triangles before it builds the neighbour tables that the queries rely
 * on. The tables are snapshots: a test that replaces the triangles builds them again before
 * reading them.
 */
#include "surface/indexed_triangle_set.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "surface/mesh_builder.h"

namespace {

using ::testing::ElementsAre;
using P = vesk::Coordinate3D<double>;

// Any record with a position serves as the vertex type.
struct PlainVertex {
  P position;
  bool matched = false;
};
using Set = MeshModel::IndexedTriangleSet<PlainVertex>;

Set make_set(std::initializer_list<P> positions, std::initializer_list<MeshModel::TriangleIndices> tris) {
  Set s;
  for (const P& p : positions) s.vertices.push_back(PlainVertex{p, false});
  s.triangles.assign(tris.begin(), tris.end());
  s.build_vertex_neighbours();
  s.build_triangle_neighbours();
  return s;
}

// The constructor sorts the two ends, so (7, 3) and (3, 7) both become 3, 7 and a std::set takes
// them for one edge. The triangle list plays no part in the comparison: inserting b finds a's
// record and leaves it with 11, so 22 is not merged in.
TEST(IndexedTriangleSet, EdgeInfoIsUndirectedAndKeepsFirstInserted) {
  MeshModel::EdgeInfo a(7, 3), b(3, 7);
  EXPECT_EQ(a.first, 3u);
  EXPECT_EQ(a.second, 7u);
  EXPECT_FALSE(a < b);
  EXPECT_FALSE(b < a);
  a.triangles.push_back(11);
  b.triangles.push_back(22);
  std::set<MeshModel::EdgeInfo> edges;
  edges.insert(a);
  edges.insert(b);
  ASSERT_EQ(edges.size(), 1u);
  EXPECT_EQ(edges.begin()->triangles, std::vector<uint32_t>{11});
  // Order by first, then second.
  EXPECT_TRUE(MeshModel::EdgeInfo(1, 9) < MeshModel::EdgeInfo(2, 3));
  EXPECT_TRUE(MeshModel::EdgeInfo(2, 3) < MeshModel::EdgeInfo(2, 4));
}

// The triangles share edge 1-2, so both give vertex 1 the neighbour 2, which is listed once.
// Vertex 4 is in no triangle but still has empty entries, which lets the tables be indexed by any
// vertex.
TEST(IndexedTriangleSet, AdjacencyOfTwoTrianglesAndAnIsolatedVertex) {
  Set s = make_set({P(0, 0, 0), P(1, 0, 0), P(0, 1, 0), P(1, 1, 0), P(5, 5, 5)},
                   {MeshModel::TriangleIndices(0, 1, 2), MeshModel::TriangleIndices(2, 1, 3)});
  EXPECT_THAT(s.vertex_neighbours[1], ElementsAre(0u, 2u, 3u));
  EXPECT_THAT(s.vertex_triangles[1], ElementsAre(0u, 1u));
  EXPECT_THAT(s.vertex_neighbours[0], ElementsAre(1u, 2u));
  EXPECT_TRUE(s.vertex_neighbours[4].empty());
  EXPECT_TRUE(s.vertex_triangles[4].empty());

  // No unit normal has this value, so finding it again proves that the failed call left the output
  // alone.
  P out(9, 9, 9);
  EXPECT_FALSE(s.get_vertex_normal(4, out));
  EXPECT_EQ(out, P(9, 9, 9));
}

// A triangle normal is the plain cross product of two sides, twice the area long: 16 in z for the
// large triangle, 1 in x for the small one. The vertex normal scales their sum (1, 0, 16) by 1 /
// sqrt(257); averaging unit normals would make x and z equal.
TEST(IndexedTriangleSet, NormalsFollowWindingAndWeighByArea) {
  // A large triangle in z = 0 and a small one standing in x = 0 share vertex 0.
  Set s = make_set({P(0, 0, 0), P(4, 0, 0), P(0, 4, 0), P(0, 0, 1), P(0, 1, 0)},
                   {MeshModel::TriangleIndices(0, 1, 2), MeshModel::TriangleIndices(0, 4, 3)});
  EXPECT_EQ(s.get_triangle_normal(0), P(0, 0, 16));
  EXPECT_EQ(s.get_triangle_normal(1), P(1, 0, 0));
  P n;
  ASSERT_TRUE(s.get_vertex_normal(0, n));
  EXPECT_NEAR(n.x, 1 / std::sqrt(257.0), 1e-12);
  EXPECT_NEAR(n.z, 16 / std::sqrt(257.0), 1e-12);
}

// A vertex that has triangles can still fail, because (0, 0, 1) + (0, 0, -1) has no direction.
// Callers must check the result before using the output.
TEST(IndexedTriangleSet, CancellingNormalsGiveNoVertexNormal) {
  // The same triangle wound both ways: the normals sum to zero.
  Set s = make_set({P(0, 0, 0), P(1, 0, 0), P(0, 1, 0)},
                   {MeshModel::TriangleIndices(0, 1, 2), MeshModel::TriangleIndices(0, 2, 1)});
  P out(7, 7, 7);
  EXPECT_FALSE(s.get_vertex_normal(0, out));
  EXPECT_EQ(out, P(7, 7, 7));
}

// The normal is (-2, -2, 4), so (1, 1, 1) lies in the plane and the 1e-6 step crosses the long
// edge without leaving the plane. Corners and edges count as inside.
TEST(IndexedTriangleSet, InsideTriangle) {
  // Tilted so that the plane mapping is exercised.
  const P p0(0, 0, 0), p1(2, 0, 1), p2(0, 2, 1);
  Set s = make_set({p0, p1, p2}, {MeshModel::TriangleIndices(0, 1, 2)});
  const P n = s.get_triangle_normal(0);
  const P lift = (1.0 / vesk::norm(n)) * n;
  struct Case {
    P point;
    bool inside;
  } cases[] = {
      {p0, true},
      {p1, true},
      {p2, true},
      {0.5 * (p0 + p1), true},
      {0.5 * (p1 + p2), true},
      {0.5 * (p2 + p0), true},
      {(1.0 / 3) * (p0 + p1 + p2), true},
      // Just beyond the long edge.
      {0.5 * (p1 + p2) + 1e-6 * P(1, 1, 1), false},
      {P(-0.01, 0.5, 0.25), false},
      // Above the plane: judged by where it projects.
      {(1.0 / 3) * (p0 + p1 + p2) + 3.0 * lift, true},
      {P(3, 3, 2) + 3.0 * lift, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(s.inside_triangle(0, c.point), c.inside) << c.point.x << " " << c.point.y << " " << c.point.z;
  // Three collinear corners enclose nothing, not even their own corners.
  Set flat = make_set({P(0, 0, 0), P(1, 0, 0), P(2, 0, 0)}, {MeshModel::TriangleIndices(0, 1, 2)});
  EXPECT_FALSE(flat.inside_triangle(0, P(1, 0, 0)));
  EXPECT_FALSE(flat.inside_triangle(0, P(0, 0, 0)));
}

// Both marks fit one rule: a word belongs to the edge ending at its corner, so e[0] wraps round to
// the edge from c[2] to c[0]. The ends may be given in either order. Edge 1-2 has only zero words,
// 0-3 is no edge and vertex 99 does not exist; all three answer false.
TEST(IndexedTriangleSet, HardEdgeQueryReadsTheWordOfThatEdge) {
  MeshBuilder::Mesh s;
  for (const P& p : {P(0, 0, 0), P(1, 0, 0), P(0, 1, 0), P(1, 1, 0)}) {
    MeshBuilder::VertexInfo v;
    v.position = p;
    s.vertices.push_back(v);
  }
  s.triangles = {MeshModel::TriangleIndices(0, 1, 2), MeshModel::TriangleIndices(2, 1, 3)};
  s.build_triangle_neighbours();
  // Word e1 belongs to the edge from corner c0 to corner c1, here 0-1.
  s.triangles[0].e[1] = 1;
  // Word e0 of the second triangle belongs to the edge 3-2.
  s.triangles[1].e[0] = 3;
  struct Case {
    uint32_t a, b;
    bool hard;
  } cases[] = {{0, 1, true}, {1, 0, true}, {1, 2, false}, {2, 0, false},
               {3, 2, true}, {2, 3, true}, {1, 3, false}, {0, 3, false}, {99, 0, false}};
  for (const Case& c : cases) EXPECT_EQ(MeshBuilder::is_hard_edge(s, c.a, c.b), c.hard) << c.a << "-" << c.b;
}

// Repeated and degenerate triangles must not repeat a neighbour, and a
// rebuild over fewer triangles must not keep entries from the last one.
TEST(IndexedTriangleSet, AdjacencyListsEachNeighbourOnceAndRebuildsCleanly) {
  using T = MeshModel::TriangleIndices;
  using L = std::vector<uint32_t>;
  // In "repeats", triangle 2 names vertex 3 twice. Vertex 3 becomes its own neighbour, once, but
  // lists triangle 2 twice, once for each corner: neighbour lists drop repeats, triangle lists do
  // not.
  struct Case {
    const char* name;
    std::vector<T> triangles;
    std::vector<L> neighbours, triangles_of;
  } cases[] = {
      {"repeats", {T(2, 0, 1), T(1, 0, 2), T(3, 3, 0)},
       {{1, 2, 3}, {0, 2}, {0, 1}, {0, 3}}, {{0, 1, 2}, {0, 1}, {0, 1}, {2, 2}}},
      {"one triangle", {T(2, 1, 0)}, {{1, 2}, {0, 2}, {0, 1}, {}}, {{0}, {0}, {0}, {}}},
      {"none", {}, {{}, {}, {}, {}}, {{}, {}, {}, {}}},
  };
  // One set serves all cases, shrinking from three triangles to one to none, so leftovers of an
  // earlier build would show.
  Set s = make_set({P(0, 0, 0), P(1, 0, 0), P(0, 1, 0), P(1, 1, 0)}, {});
  for (const Case& c : cases) {
    s.triangles = c.triangles;
    s.build_vertex_neighbours();
    s.build_triangle_neighbours();
    ASSERT_EQ(s.vertex_neighbours.size(), 4u) << c.name;
    ASSERT_EQ(s.vertex_triangles.size(), 4u) << c.name;
    for (uint32_t v = 0; v < 4; ++v) {
      EXPECT_EQ(L(s.vertex_neighbours[v].begin(), s.vertex_neighbours[v].end()), c.neighbours[v]) << c.name << v;
      EXPECT_EQ(L(s.vertex_triangles[v].begin(), s.vertex_triangles[v].end()), c.triangles_of[v]) << c.name << v;
    }
  }
  // Clearing removes the tables themselves, whereas a build without triangles keeps one empty list
  // for each vertex.
  s.clear();
  EXPECT_TRUE(s.vertex_neighbours.empty());
  EXPECT_TRUE(s.vertex_triangles.empty());

  // Indices far apart in a full table keep their order.
  for (uint32_t i = 0; i < 150; ++i) s.vertices.push_back(PlainVertex{P(i, 0, 0), false});
  // The pairs 63, 64 and 127, 128 each straddle a multiple of 64, and 149 is the last valid index.
  // Vertex 149 meets 70, 0, 63 and 64 in that order, yet its list comes out ascending.
  s.triangles = {T(149, 70, 0), T(63, 64, 149), T(128, 127, 1)};
  s.build_vertex_neighbours();
  EXPECT_EQ(L(s.vertex_neighbours[149].begin(), s.vertex_neighbours[149].end()), (L{0, 63, 64, 70}));
  EXPECT_EQ(L(s.vertex_neighbours[64].begin(), s.vertex_neighbours[64].end()), (L{63, 149}));
  EXPECT_EQ(L(s.vertex_neighbours[1].begin(), s.vertex_neighbours[1].end()), (L{127, 128}));
  EXPECT_EQ(L(s.vertex_neighbours[127].begin(), s.vertex_neighbours[127].end()), (L{1, 128}));
  EXPECT_TRUE(s.vertex_neighbours[2].empty());
}

// Storage shared with the original would show here as a moved vertex, a missing triangle or an
// emptied neighbour list in the copy.
TEST(IndexedTriangleSet, CopyIsIndependent) {
  Set s = make_set({P(0, 0, 0), P(1, 0, 0), P(0, 1, 0)}, {MeshModel::TriangleIndices(0, 1, 2)});
  s.edges.insert(MeshModel::EdgeInfo(0, 1));
  Set copy = s;
  s.vertices[0].position = P(9, 9, 9);
  s.triangles.clear();
  s.build_vertex_neighbours();
  EXPECT_EQ(copy.vertices.size(), 3u);
  EXPECT_EQ(copy.vertices[0].position, P(0, 0, 0));
  EXPECT_EQ(copy.triangles.size(), 1u);
  EXPECT_THAT(copy.vertex_neighbours[0], ElementsAre(1u, 2u));
  EXPECT_EQ(copy.edges.size(), 1u);
}

// With 3 vertices, index 200 is out of range and the whole triangle is skipped, not just that
// corner; otherwise vertex 0 would list triangles 0 and 1.
TEST(IndexedTriangleSet, TriangleNamingAMissingVertexTakesNoPartInAdjacency) {
  Set s = make_set({P(0, 0, 0), P(1, 0, 0), P(0, 1, 0)},
                   {MeshModel::TriangleIndices(0, 1, 2), MeshModel::TriangleIndices(0, 1, 200)});
  EXPECT_THAT(s.vertex_triangles[0], ElementsAre(0u));
  EXPECT_THAT(s.vertex_neighbours[0], ElementsAre(1u, 2u));
}

}  // namespace
