// Incremental constrained triangulation: normalisation, insertion, hole and
// polygon extraction, and the documented behaviour on constrained edges.
#include "triangulation/constrained_mesh.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <vector>

namespace {

using Triangulator2D::triangle;
using Triangulator2D::vertex;
using Mesh = QuadEdgeMesh::TriangulatorMesh;

// Half the cross product of the two sides leaving corner 0, so the sign gives the orientation:
// (0,0), (3,0), (1,2) yields 0.5 * (3 * 2 - 0 * 1) = 3, and the same corners listed clockwise
// yield -3.
double signed_area(const triangle& t) {
  const vertex& a = *t.corners[0];
  const vertex& b = *t.corners[1];
  const vertex& c = *t.corners[2];
  return 0.5 * ((b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x));
}

// Areas are summed with their sign, so a clockwise triangle would lower the total and an overlap
// would raise it. Comparing the sum with the known area of the domain therefore catches gaps and
// overlaps, unless they happen to cancel.
double total_area(const std::vector<triangle>& triangles) {
  double sum = 0;
  for (const triangle& t : triangles) sum += signed_area(t);
  return sum;
}

// Matches by address, not by coordinates: a vertex at the same place as a used one still counts as
// unused. This works because triangle corners point at the caller's own vertices, not at the
// mesh's normalised copies.
bool uses(const std::vector<triangle>& triangles, const vertex* v) {
  for (const triangle& t : triangles) {
    if (std::count(t.corners.begin(), t.corners.end(), v)) return true;
  }
  return false;
}

// Owns the vertices that the resulting triangles point into. It must outlive those triangles, and
// its vectors must not be resized while they are in use.
struct Input {
  std::vector<vertex> polygon;
  std::vector<std::vector<vertex>> holes;
  std::vector<vertex> free;
};

// Takes the input by reference because the returned corners point into it; the mesh itself is gone
// on return. Every triangle is checked for counterclockwise order here, so the tests that use this
// helper need not repeat it.
std::vector<triangle> triangulate(Input& in) {
  Mesh mesh;
  mesh.set_polygon(in.polygon.data(), in.polygon.data() + in.polygon.size());
  for (auto& hole : in.holes) mesh.add_hole(hole.data(), hole.data() + hole.size());
  mesh.set_vertices(in.free.data(), in.free.data() + in.free.size());
  // The list starts with one leftover element. If triangulate appended instead of replacing the
  // contents, the exact counts expected by the tests would be one too high.
  std::vector<triangle> triangles{triangle()};
  EXPECT_TRUE(mesh.triangulate(triangles));
  for (const triangle& t : triangles) EXPECT_GT(signed_area(t), 0) << "corners counterclockwise";
  return triangles;
}

// Each side is padded by a tenth of that axis's extent: x spans 30, so 10 - 3 = 7 and 40 + 3 = 43;
// y spans 10, so 19 and 31. The normalised x is then (10 - 7) / 36 and (40 - 7) / 36. The copy's
// data field holds the address of the caller's vertex.
TEST(ConstrainedMesh, NormalisationKeepsThePolygonInsideTheUnitSquare) {
  std::vector<vertex> polygon{{10, 20}, {40, 20}, {40, 30}, {10, 30}};
  Mesh mesh;
  mesh.set_polygon(polygon.data(), polygon.data() + polygon.size());
  EXPECT_DOUBLE_EQ(mesh.bounds.min_x, 7);
  EXPECT_DOUBLE_EQ(mesh.bounds.max_x, 43);
  EXPECT_DOUBLE_EQ(mesh.bounds.min_y, 19);
  EXPECT_DOUBLE_EQ(mesh.bounds.max_y, 31);
  EXPECT_DOUBLE_EQ(mesh.polygon[0].x, 3.0 / 36);
  EXPECT_DOUBLE_EQ(mesh.polygon[2].x, 33.0 / 36);
  EXPECT_EQ(mesh.polygon[1].data, &polygon[1]);
  EXPECT_EQ(mesh.tolerance, 1.0);
}

TEST(ConstrainedMesh, TriangleComesOutCounterclockwiseInEitherOrientation) {
  for (bool reversed : {false, true}) {
    Input in{{{0, 0}, {3, 0}, {1, 2}}, {}, {}};
    if (reversed) std::reverse(in.polygon.begin(), in.polygon.end());
    const std::vector<triangle> triangles = triangulate(in);
    ASSERT_EQ(triangles.size(), 1u);
    EXPECT_DOUBLE_EQ(total_area(triangles), 3.0);
  }
}

// Without inner points a quadrilateral gives two triangles; the centre is joined to all four
// corners and gives four.
TEST(ConstrainedMesh, SquareAndSquareWithCentre) {
  Input square{{{0, 0}, {1, 0}, {1, 1}, {0, 1}}, {}, {}};
  EXPECT_EQ(triangulate(square).size(), 2u);
  Input centred{{{0, 0}, {1, 0}, {1, 1}, {0, 1}}, {}, {{0.5, 0.5}}};
  const std::vector<triangle> triangles = triangulate(centred);
  EXPECT_EQ(triangles.size(), 4u);
  EXPECT_DOUBLE_EQ(total_area(triangles), 1.0);
  EXPECT_TRUE(uses(triangles, &centred.free[0]));
}

// The free vertex coincides with the third corner. The polygon's own vertex keeps its place in the
// mesh, which only the address comparison in uses can tell apart.
TEST(ConstrainedMesh, DuplicateOfAPolygonVertexIsInNoTriangle) {
  Input in{{{0, 0}, {1, 0}, {1, 1}, {0, 1}}, {}, {{1, 1}}};
  const std::vector<triangle> triangles = triangulate(in);
  EXPECT_EQ(triangles.size(), 2u);
  EXPECT_FALSE(uses(triangles, &in.free[0]));
}

// The expected area is 100 - 2 * 2 = 96. Area alone would not show that the right region was
// removed, hence the centroid test.
TEST(ConstrainedMesh, HoleLeavesARing) {
  Input in{{{0, 0}, {10, 0}, {10, 10}, {0, 10}}, {{{4, 4}, {6, 4}, {6, 6}, {4, 6}}}, {}};
  const std::vector<triangle> triangles = triangulate(in);
  EXPECT_NEAR(total_area(triangles), 96.0, 1e-9);
  for (const triangle& t : triangles) {
    const double cx = (t.corners[0]->x + t.corners[1]->x + t.corners[2]->x) / 3;
    const double cy = (t.corners[0]->y + t.corners[1]->y + t.corners[2]->y) / 3;
    EXPECT_FALSE(cx > 4 && cx < 6 && cy > 4 && cy < 6) << cx << ", " << cy;
  }
  for (const vertex& v : in.holes[0]) EXPECT_TRUE(uses(triangles, &v));
}

// The area is 4 * 1 for the foot plus 1 * 3 for the upright. A centroid with both coordinates
// above 1 would lie in the notch.
TEST(ConstrainedMesh, LShapeKeepsOnlyInsideTriangles) {
  Input in{{{0, 0}, {4, 0}, {4, 1}, {1, 1}, {1, 4}, {0, 4}}, {}, {}};
  const std::vector<triangle> triangles = triangulate(in);
  EXPECT_NEAR(total_area(triangles), 7.0, 1e-9);
  for (const triangle& t : triangles) {
    const double cx = (t.corners[0]->x + t.corners[1]->x + t.corners[2]->x) / 3;
    const double cy = (t.corners[0]->y + t.corners[1]->y + t.corners[2]->y) / 3;
    EXPECT_FALSE(cx > 1 && cy > 1) << cx << ", " << cy;
  }
}

// With x spanning 0 to 4 the padding reaches 4.4, so the vertex at 4.2 is within the bounds
// although it is outside the polygon. No triangle touching it may remain, and the square must
// still be covered completely.
TEST(ConstrainedMesh, OutsideVertexShapesButIsDropped) {
  Input in{{{0, 0}, {4, 0}, {4, 4}, {0, 4}}, {}, {{4.2, 2}}};
  const std::vector<triangle> triangles = triangulate(in);
  EXPECT_NEAR(total_area(triangles), 16.0, 1e-9);
  EXPECT_FALSE(uses(triangles, &in.free[0]));
}

TEST(ConstrainedMesh, TrianglesAreSortedByKey) {
  Input in{{{0, 0}, {4, 0}, {4, 4}, {0, 4}}, {}, {{1, 1}, {3, 1.2}, {2.1, 3}, {1.5, 2}, {3.2, 2.9}}};
  const std::vector<triangle> triangles = triangulate(in);
  EXPECT_TRUE(std::is_sorted(triangles.begin(), triangles.end(), Triangulator2D::compare_triangles()));
  for (const triangle& t : triangles) EXPECT_TRUE(std::is_sorted(t.key.begin(), t.key.end()));
  EXPECT_NEAR(total_area(triangles), 16.0, 1e-9);
}

// No polygon, coincident corners, collinear corners and a NaN coordinate all count as a successful
// run with no triangles, so a true result does not imply that there is any output.
TEST(ConstrainedMesh, DegenerateInputFinishesEmpty) {
  const double nan = std::nan("");
  Input cases[] = {
      {{}, {}, {}},
      {{{1, 1}, {1, 1}, {1, 1}}, {}, {}},
      {{{0, 0}, {1, 0}, {2, 0}}, {}, {{0.5, 0}}},
      {{{0, 0}, {1, 0}, {1, nan}}, {}, {}},
  };
  for (Input& in : cases) {
    Mesh mesh;
    mesh.set_polygon(in.polygon.data(), in.polygon.data() + in.polygon.size());
    mesh.set_vertices(in.free.data(), in.free.data() + in.free.size());
    std::vector<triangle> triangles;
    EXPECT_TRUE(mesh.triangulate(triangles));
    EXPECT_TRUE(triangles.empty());
  }
}

// Only the last free vertex is usable, so the result equals that of a square with its centre.
// (-40, 3) is finite but far beyond the padded bounds.
TEST(ConstrainedMesh, FarAndNotANumberVerticesAreSkipped) {
  const double nan = std::nan("");
  Input in{{{0, 0}, {1, 0}, {1, 1}, {0, 1}}, {}, {{1e300, -1e300}, {nan, 0.5}, {0.5, nan}, {-40, 3}, {0.5, 0.5}}};
  const std::vector<triangle> triangles = triangulate(in);
  EXPECT_EQ(triangles.size(), 4u);
  EXPECT_TRUE(uses(triangles, &in.free[4]));
}

// A point close to a boundary edge puts the bounding vertices beyond that
// edge inside its circumcircle. The edge must survive the later Delaunay
// swaps whichever direction the edge walk stores it in, so every rotation
// and orientation of the polygon is tried.
TEST(ConstrainedMesh, PointNearABoundaryEdgeKeepsTheEdge) {
  const vertex corners[3] = {{0, 0}, {8, 0}, {4, 6}};
  for (int rotation = 0; rotation < 3; ++rotation) {
    for (bool reversed : {false, true}) {
      // Both points lie just inside the edge from (0,0) to (4,6), whose line is y = 1.5x: at x =
      // 0.1 it passes y = 0.15, and at x = 0.4 it passes y = 0.6. Five vertices with three on the
      // hull give 2 * 5 - 2 - 3 = 5 triangles.
      Input in{{}, {}, {{0.1, 0.14}, {0.4, 0.54}}};
      for (int i = 0; i < 3; ++i) in.polygon.push_back(corners[(rotation + i) % 3]);
      if (reversed) std::reverse(in.polygon.begin(), in.polygon.end());
      const std::vector<triangle> triangles = triangulate(in);
      EXPECT_NEAR(total_area(triangles), 24.0, 1e-9) << rotation << " " << reversed;
      EXPECT_EQ(triangles.size(), 5u) << rotation << " " << reversed;
      for (const vertex& v : in.free) EXPECT_TRUE(uses(triangles, &v));
    }
  }
}

// A vertex that lands exactly on a constrained edge still splits it: the
// edge is deleted and the vertex joined to both of its ends.
TEST(ConstrainedMesh, InsertionOnAConstrainedEdgeSplitsIt) {
  std::vector<vertex> polygon{{0, 0}, {2, 0}, {2, 2}, {0, 2}};
  Mesh mesh;
  mesh.set_polygon(polygon.data(), polygon.data() + polygon.size());
  std::vector<triangle> triangles;
  mesh.triangulate(triangles);
  ASSERT_EQ(triangles.size(), 2u);

  QuadEdgeMesh::QuadEdge<vertex>* bottom = nullptr;
  for (auto* q : mesh.container.quad_edges) {
    if (q->deleted()) continue;
    const vertex* a = q->e[0].org();
    const vertex* b = q->e[0].dest();
    // An edge may be stored in either direction, so both orders of its ends are accepted.
    if ((a == &mesh.polygon[0] && b == &mesh.polygon[1]) || (a == &mesh.polygon[1] && b == &mesh.polygon[0])) {
      bottom = q;
    }
  }
  ASSERT_NE(bottom, nullptr);
  // Set by hand so that the insertion meets a constrained edge whatever state the triangulation
  // left it in.
  bottom->constrained = true;

  // Works in normalised coordinates, as insert_vertex is called directly. Both ends share the same
  // y, so copying one and averaging x puts the vertex exactly on the edge.
  vertex middle = mesh.polygon[0];
  middle.x = (mesh.polygon[0].x + mesh.polygon[1].x) / 2;
  middle.data = nullptr;
  mesh.insert_vertex(middle);
  // A deleted edge stays in the container and can still be queried, which is why the loops over
  // quad_edges skip deleted entries.
  EXPECT_TRUE(bottom->deleted());
  int joined = 0;
  for (auto* q : mesh.container.quad_edges) {
    if (q->deleted()) continue;
    const vertex* a = q->e[0].org();
    const vertex* b = q->e[0].dest();
    if ((a == &middle && (b == &mesh.polygon[0] || b == &mesh.polygon[1])) ||
        (b == &middle && (a == &mesh.polygon[0] || a == &mesh.polygon[1]))) {
      ++joined;
      // The two halves do not inherit the constraint of the edge they replace.
      EXPECT_FALSE(q->constrained);
    }
  }
  EXPECT_EQ(joined, 2);
}

TEST(ConstrainedMesh, CollectAllEdgesReachesEveryLiveEdge) {
  std::vector<vertex> polygon{{0, 0}, {4, 0}, {4, 4}, {0, 4}};
  std::vector<vertex> free{{1, 1}, {3, 1}, {2, 3}};
  Mesh mesh;
  mesh.set_polygon(polygon.data(), polygon.data() + polygon.size());
  mesh.set_vertices(free.data(), free.data() + free.size());
  std::vector<triangle> triangles;
  mesh.triangulate(triangles);
  Mesh::EdgeMap map;
  mesh.collect_all_edges(map);
  std::size_t live = 0;
  for (auto* q : mesh.container.quad_edges) live += q->deleted() ? 0 : 1;
  EXPECT_EQ(map.size(), live);
  // 10 vertices with 3 on the hull of a triangulation: 3 * 10 - 3 - 3 edges.
  EXPECT_EQ(live, 24u);
}

// The edge list in ascending id order, each edge in the direction in which
// a flood fill over an id-keyed map first reaches it: the start edge's
// neighbours first, then passes in id order until one adds nothing, where
// an edge entered ahead of a pass's position is taken in the same pass and
// one entered behind it in the next. Extraction starts each triangle at the
// corner this direction gives, so the list must follow the map exactly.
TEST(ConstrainedMesh, EdgesInOrderFollowTheFillOverAnIdKeyedMap) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<vertex> polygon;
  for (int i = 0; i < 40; ++i) {
    const double angle = 2 * 3.14159265358979 * i / 40;
    const double r = 8 + 2 * unit(rng);
    polygon.emplace_back(r * std::cos(angle), r * std::sin(angle));
  }
  std::vector<vertex> hole{{-1, -1}, {-1, 1}, {1, 1}, {1, -1}};
  std::vector<vertex> free;
  for (int i = 0; i < 150; ++i) free.emplace_back(14 * unit(rng) - 7, 14 * unit(rng) - 7);
  Mesh mesh;
  mesh.set_polygon(polygon.data(), polygon.data() + polygon.size());
  mesh.add_hole(hole.data(), hole.data() + hole.size());
  mesh.set_vertices(free.data(), free.data() + free.size());
  std::vector<triangle> triangles;
  mesh.triangulate(triangles);

  using EdgeT = Mesh::EdgeT;
  // Both directions of an edge share one quad edge and so one id, which lets the map hold a single
  // direction for each edge.
  auto id = [](EdgeT* e) { return static_cast<std::uint32_t>(e->quad_edge()->id); };
  std::map<std::uint32_t, EdgeT*> fill;
  std::set<std::uint32_t> done;
  auto take = [&](EdgeT* d) {
    // emplace leaves an existing entry alone, so the direction that arrives first is kept and a
    // later arrival from the other side is ignored.
    for (EdgeT* n : {d->onext, d->oprev(), d->dnext()}) fill.emplace(id(n), n);
    done.insert(id(d));
  };
  EdgeT* start = mesh.container.starting_edge;
  fill.emplace(id(start), start);
  take(start);
  for (bool more = true; more;) {
    more = false;
    // Inserting into a std::map keeps iterators valid, so the fill may grow during the walk. At id
    // 10, a new entry 12 is still reached in this pass, while a new entry 7 has to wait for the
    // next.
    for (auto it = fill.begin(); it != fill.end(); ++it) {
      if (done.count(it->first)) continue;
      take(it->second);
      more = true;
    }
  }
  std::vector<EdgeT*> expected;
  for (const auto& entry : fill) expected.push_back(entry.second);

  std::vector<EdgeT*> edges;
  mesh.collect_edges_in_order(edges);
  ASSERT_GT(edges.size(), 200u);
  // Compares pointers to directed edges, so a correct set of edges in another order, or with one
  // edge reversed, fails.
  EXPECT_EQ(edges, expected);
}

}  // namespace
