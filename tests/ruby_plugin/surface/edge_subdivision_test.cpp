// Cutting the edges of a mesh being resampled: piece counts, what boundary
// edges put into the outer loop and the split records, and what interior
// edges hand to the triangulator (free points, or chains of constraint edges
// along contours).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <list>
#include <memory>
#include <ostream>
#include <vector>

#include "surface/mesh_builder.h"
#include "triangulation/constrained_delaunay.h"

namespace {

using P = MeshBuilder::Point;
using VertexInfo = MeshBuilder::VertexInfo;
using SplitInfo = MeshBuilder::SplitInfo;

// The two flag bits are ORed together in the tests, so one vertex can carry a surface normal and
// lie on a contour at once.
constexpr uint32_t kSurface = MeshBuilder::HAS_SURFACE_NORMAL;
constexpr uint32_t kContour = MeshBuilder::ON_CONTOUR;

// The normal and the flags are set independently. A test can therefore give a vertex a normal
// without HAS_SURFACE_NORMAL and show that the flag, not the stored vector, decides the placement.
VertexInfo vertex(const P& p, uint32_t flags = 0, const P& surface_normal = P()) {
  VertexInfo v;
  v.position = p;
  v.flags = flags;
  v.surface_normal = surface_normal;
  return v;
}

// A builder projecting onto the plane z = 0 with the x and y axes.
std::unique_ptr<MeshBuilder> builder_in_xy_plane() {
  // With these axes the projected coordinates equal the x and y of the 3D position, so tests
  // compare triangulator coordinates with positions exactly, without projecting them first.
  auto b = std::make_unique<MeshBuilder>();
  b->plane.normal = P(0, 0, 1);
  b->plane.axis_u = P(1, 0, 0);
  b->plane.axis_v = P(0, 1, 0);
  return b;
}

// Everything one split reads or writes. The triangulator's data pointers refer to elements of
// vertices, so that container is a list, whose nodes keep their addresses as it grows. The table
// holds the existing corners that the index arguments name; new boundary vertices go to the
// builder's outer_loop instead.
struct Fixture {
  std::unique_ptr<MeshBuilder> builder = builder_in_xy_plane();
  std::list<VertexInfo> vertices;
  ConstrainedDelaunay triangulator;
  std::vector<SplitInfo> splits;
  MeshBuilder::Loop table;
};

struct PieceCase {
  double fraction;  // edge length over the target length
  // Both 0 and 1 insert nothing, but the split record still tells them apart.
  uint32_t pieces;
  friend void PrintTo(const PieceCase& c, std::ostream* os) { *os << c.fraction << "T"; }
};

class PieceCount : public ::testing::TestWithParam<PieceCase> {};

TEST_P(PieceCount, BoundaryRecordAndLoop) {
  const PieceCase& c = GetParam();
  const double target = 2.0;
  Fixture f;
  f.table.push_back(vertex(P(0, 0, 0)));
  f.table.push_back(vertex(P(c.fraction * target, 0, 0)));
  // Indices 0 and 1 name the ends, and -1, -1 says there is no previous or next neighbour. The
  // true after the target marks a boundary edge, which is what sends the result to splits and
  // outer_loop rather than to vertices and the triangulator.
  f.builder->split_edge_xxx(f.vertices, f.triangulator, f.splits, f.table, 0, 1, -1, -1, target, true, false);
  ASSERT_EQ(f.splits.size(), 1u);
  EXPECT_EQ(f.splits[0].start, 0u);
  EXPECT_EQ(f.splits[0].end, 1u);
  EXPECT_EQ(f.splits[0].pieces, c.pieces);
  EXPECT_FALSE(f.splits[0].contour);
  EXPECT_TRUE(f.splits[0].split_vertices.empty());
  // The test for more than one piece is needed because the count is unsigned: 0 - 1 would wrap to
  // 4294967295 expected vertices.
  const uint32_t inserted = c.pieces > 1 ? c.pieces - 1 : 0;
  ASSERT_EQ(f.builder->outer_loop.size(), inserted);
  for (uint32_t i = 0; i < inserted; ++i) {
    EXPECT_NEAR(f.builder->outer_loop[i].position.x, (i + 1) * c.fraction * target / c.pieces, 1e-15);
    EXPECT_EQ(f.builder->outer_loop[i].flags, MeshBuilder::FIXED | MeshBuilder::ON_LOOP);
    EXPECT_EQ(f.builder->outer_loop[i].point_index, -1);
  }
}

// The divisor is 0.495 T and the count is rounded half up.
INSTANTIATE_TEST_SUITE_P(Lengths, PieceCount,
                         ::testing::Values(PieceCase{0.0, 0}, PieceCase{0.2, 0}, PieceCase{0.247, 0},
                                           PieceCase{0.248, 1}, PieceCase{0.3, 1}, PieceCase{0.742, 1},
                                           PieceCase{0.99, 2}, PieceCase{1.5, 3}, PieceCase{4.0, 8}));

// 0.99 / 0.495 + 0.5 = 2.5 gives two pieces, hence one new vertex near the midpoint x = (1 + 1.99)
// / 2 = 1.495.
TEST(SplitEdge, NearlyTargetLengthInteriorEdgeGetsOneJitteredMiddle) {
  Fixture f;
  f.table.push_back(vertex(P(1, 1, 0)));
  f.table.push_back(vertex(P(1 + 0.99, 1, 0)));
  // The bounds below hold for any seed; fixing one makes a failure repeatable.
  std::srand(7);
  f.builder->split_edge_xxx(f.vertices, f.triangulator, f.splits, f.table, 0, 1, -1, -1, 1.0, false, true);
  EXPECT_TRUE(f.splits.empty());
  ASSERT_EQ(f.vertices.size(), 1u);
  const VertexInfo& v = f.vertices.front();
  // A free interior point carries no flags, unlike points on a contour or surface split, which are
  // FIXED and SPLIT.
  EXPECT_EQ(v.flags, 0u);
  EXPECT_EQ(v.point_index, -1);
  const P offset = v.position - P(1.495, 1, 0);
  for (double d : {offset.x, offset.y, offset.z}) {
    EXPECT_GE(d, 0.0);
    EXPECT_LE(d, 1e-4);
  }
  ASSERT_EQ(f.triangulator.vertices.size(), 1u);
  // The triangulator entry must point at the list element itself, not at a copy, so that a
  // triangle corner leads back to its 3D vertex.
  EXPECT_EQ(f.triangulator.vertices[0].data, &v);
  EXPECT_EQ(f.triangulator.vertices[0].x, v.position.x);
  EXPECT_EQ(f.triangulator.vertices[0].y, v.position.y);
  EXPECT_TRUE(f.triangulator.constraint_edges.empty());
}

// Replays the generator to pin the order in which the split consumes it. Swapping two draws would
// keep each offset within range but change the meshes produced from a given seed.
TEST(SplitEdge, JitterDrawsZThenYThenX) {
  Fixture f;
  f.table.push_back(vertex(P(0, 0, 0)));
  f.table.push_back(vertex(P(2, 0, 0)));
  std::srand(11);
  // Each draw has its own statement because the order in which function arguments are evaluated is
  // unspecified. The divisor maps a draw from 0..2147483647 to an offset between 0 and 0.0001.
  const double z = std::rand() / 2147483647.0 * 0.0001;
  const double y = std::rand() / 2147483647.0 * 0.0001;
  const double x = std::rand() / 2147483647.0 * 0.0001;
  // Seeding again rewinds the sequence, so the split sees the same three numbers that were just
  // drawn.
  std::srand(11);
  f.builder->split_edge_uniform_xxx(f.vertices, f.triangulator, f.table, 0, 1, 2);
  ASSERT_EQ(f.vertices.size(), 1u);
  EXPECT_EQ(f.vertices.front().position, P(1 + x, y, z));
}

// Four pieces give five entries, both ends included, and three new loop vertices. The record must
// match the static split function exactly, which ties the stored points to the same placement
// rule.
TEST(SplitBoundarySurface, WithNormalsListsEveryEntry) {
  const P s(0, 0, 0), e(2, 0, 0), ns(-1, 0, 1), ne(1, 0, 1);
  Fixture f;
  f.table.push_back(vertex(s, kSurface | kContour, ns));
  f.table.push_back(vertex(e, kSurface | kContour, ne));
  // A vertex already in the loop shows that new ones are appended and that entries store positions
  // in the whole loop. The inner entries 1, 2 and 3 land at loop indices 1, 2 and 3 because index
  // 0 is taken.
  f.builder->outer_loop.push_back(vertex(P(-5, -5, -5)));
  f.builder->split_boundary_surface_xxx(f.table, 0, 1, 4, f.splits);
  ASSERT_EQ(f.splits.size(), 1u);
  const SplitInfo& r = f.splits[0];
  EXPECT_EQ(r.pieces, 4u);
  EXPECT_TRUE(r.contour);
  // The same placement the plug-in gets from split_edge_on_surface.
  std::vector<P> chord, placed;
  ASSERT_TRUE(MeshBuilder::split_edge_on_surface(s, e, ns, ne, chord, placed, 4));
  ASSERT_EQ(r.split_vertices.size(), 5u);
  for (size_t k = 0; k < 5; ++k) {
    // The end entries describe corners that exist already. They add nothing to the loop and carry
    // -1 for the index.
    const bool end_entry = k == 0 || k == 4;
    EXPECT_EQ(r.split_vertices[k].outer_loop_index, end_entry ? -1 : int32_t(k)) << k;
    EXPECT_EQ(r.split_vertices[k].chord_point, chord[k]) << k;
    EXPECT_EQ(r.split_vertices[k].placed_point, placed[k]) << k;
    if (!end_entry) {
      EXPECT_EQ(f.builder->outer_loop[uint32_t(k)].position, placed[k]);
    }
  }
  EXPECT_EQ(f.builder->outer_loop.size(), 4u);
}

// With one piece the record still lists both ends, so a reader of split_vertices sees pieces + 1
// entries here as well, while the loop gains no vertex.
TEST(SplitBoundarySurface, OnePieceListsOnlyTheEnds) {
  Fixture f;
  f.table.push_back(vertex(P(0, 0, 0), kSurface, P(0, 0, 1)));
  f.table.push_back(vertex(P(1, 0, 0), kSurface, P(0, 0, 1)));
  f.builder->split_boundary_surface_xxx(f.table, 0, 1, 1, f.splits);
  ASSERT_EQ(f.splits.size(), 1u);
  ASSERT_EQ(f.splits[0].split_vertices.size(), 2u);
  EXPECT_EQ(f.splits[0].split_vertices[0].placed_point, P(0, 0, 0));
  EXPECT_EQ(f.splits[0].split_vertices[1].placed_point, P(1, 0, 0));
  EXPECT_FALSE(f.splits[0].contour);
  EXPECT_EQ(f.builder->outer_loop.size(), 0u);
}

TEST(SplitBoundarySurface, WithoutNormalsTheChordPointsGoToTheLoop) {
  Fixture f;
  f.table.push_back(vertex(P(0, 0, 0), kSurface, P(0, 0, 1)));
  // This end has a normal but lacks the flag. One missing flag is enough to fall back to even
  // points on the chord, here x = 1 and 2 on a length of 3.
  f.table.push_back(vertex(P(3, 0, 0), 0, P(0, 0, 1)));
  f.builder->split_boundary_surface_xxx(f.table, 0, 1, 3, f.splits);
  ASSERT_EQ(f.splits.size(), 1u);
  EXPECT_TRUE(f.splits[0].split_vertices.empty());
  ASSERT_EQ(f.builder->outer_loop.size(), 2u);
  EXPECT_EQ(f.builder->outer_loop[0].position, P(1, 0, 0));
  EXPECT_EQ(f.builder->outer_loop[1].position, P(2, 0, 0));
}

// When the loop has no room the split still records 3 pieces and 4 entries. An inner entry whose
// vertex was dropped gets -1, so it cannot be taken for the index of some unrelated vertex.
TEST(SplitBoundarySurface, FullLoopDropsTheVertexAndItsEntryCarriesMinusOne) {
  Fixture f;
  f.table.push_back(vertex(P(0, 0, 0), kSurface, P(0, 1, 1)));
  f.table.push_back(vertex(P(3, 0, 0), kSurface, P(0, 1, 1)));
  while (!f.builder->outer_loop.full()) f.builder->outer_loop.push_back(vertex(P(7, 7, 7)));
  f.builder->split_boundary_surface_xxx(f.table, 0, 1, 3, f.splits);
  ASSERT_EQ(f.splits.size(), 1u);
  EXPECT_EQ(f.splits[0].pieces, 3u);
  ASSERT_EQ(f.splits[0].split_vertices.size(), 4u);
  for (const MeshBuilder::SplitVertex& v : f.splits[0].split_vertices) EXPECT_EQ(v.outer_loop_index, -1);
  EXPECT_EQ(f.builder->outer_loop[149].position, P(7, 7, 7));
}

// A contour along a circle of radius 10 about the origin, 20 degrees apart.
MeshBuilder::Loop circle_contour() {
  // Four corners at 0, 20, 40 and 60 degrees. The tests split the middle edge, 1 to 2, with 0 and
  // 3 as its neighbours.
  MeshBuilder::Loop table;
  for (int k = 0; k < 4; ++k) {
    const double a = (k * 20.0) * std::acos(-1.0) / 180.0;
    table.push_back(vertex(P(10 * std::cos(a), 10 * std::sin(a), 0), kContour));
  }
  return table;
}

TEST(SplitBoundaryContour, SmoothCornersPlaceOnTheCurve) {
  Fixture f;
  f.table = circle_contour();
  // The index order is start, end, previous, next, followed by the number of pieces.
  f.builder->split_boundary_contour_xxx(f.table, 1, 2, 0, 3, 4, f.splits);
  ASSERT_EQ(f.splits.size(), 1u);
  const SplitInfo& r = f.splits[0];
  EXPECT_TRUE(r.contour);
  ASSERT_EQ(r.split_vertices.size(), 5u);
  EXPECT_EQ(r.split_vertices[0].placed_point, f.table[1].position);
  EXPECT_EQ(r.split_vertices[4].placed_point, f.table[2].position);
  for (size_t k = 1; k < 4; ++k) {
    // The tolerance separates the curve from the chord. The chord's midpoint lies 10 * cos(10
    // degrees) = 9.848 from the origin, and its quarter points about 9.886, so points left on the
    // chord would fail.
    EXPECT_NEAR(vesk::norm(r.split_vertices[k].placed_point), 10.0, 0.01);
    EXPECT_EQ(f.builder->outer_loop[uint32_t(k - 1)].position, r.split_vertices[k].placed_point);
  }
}

TEST(SplitBoundaryContour, OneSharpCornerPlacesOnTheCircleThroughTheOtherNeighbour) {
  Fixture f;
  f.table = circle_contour();
  // Turn the previous vertex back on itself: the corner at the start is sharp.
  f.table[0].position = P(20, 5, 0);
  f.builder->split_boundary_contour_xxx(f.table, 1, 2, 0, 3, 3, f.splits);
  ASSERT_EQ(f.splits[0].split_vertices.size(), 4u);
  // Start, end and next all lie on the original circle, so the circle through them has radius 10
  // exactly. That allows a far tighter tolerance than the two-sided curve above.
  for (size_t k = 1; k < 3; ++k) EXPECT_NEAR(vesk::norm(f.splits[0].split_vertices[k].placed_point), 10.0, 1e-12);
}

// The contour turns 90 degrees at both ends, which leaves no smooth neighbour to bend towards. The
// record stays marked as a contour, but its entry list is empty and the loop gets the even chord
// points x = 1, 2 and 3.
TEST(SplitBoundaryContour, SharpCornersAtBothEndsGoStraight) {
  Fixture f;
  f.table.push_back(vertex(P(0, 5, 0), kContour));
  f.table.push_back(vertex(P(0, 0, 0), kContour));
  f.table.push_back(vertex(P(4, 0, 0), kContour));
  f.table.push_back(vertex(P(4, 5, 0), kContour));
  f.builder->split_boundary_contour_xxx(f.table, 1, 2, 0, 3, 4, f.splits);
  ASSERT_EQ(f.splits.size(), 1u);
  EXPECT_TRUE(f.splits[0].contour);
  EXPECT_TRUE(f.splits[0].split_vertices.empty());
  ASSERT_EQ(f.builder->outer_loop.size(), 3u);
  for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(f.builder->outer_loop[i].position, P(i + 1.0, 0, 0));
}

TEST(SplitEdgeContour, NoNeighboursGiveAJitteredChainOfConstraintEdges) {
  Fixture f;
  f.table.push_back(vertex(P(0, 0, 0), kContour));
  f.table.push_back(vertex(P(4, 0, 0), kContour));
  std::srand(3);
  f.builder->split_edge_xxx(f.vertices, f.triangulator, f.splits, f.table, 0, 1, -1, -1, 2.0, false, false);
  // 4 / 0.99 + 0.5: 4 pieces, 3 new vertices, 4 links.
  ASSERT_EQ(f.vertices.size(), 3u);
  ASSERT_EQ(f.triangulator.constraint_edges.size(), 4u);
  // Each link is stored twice, in 2D for the triangulator and in 3D for the builder, and both
  // lists must stay in the same order.
  ASSERT_EQ(f.builder->constraint_edges.size(), 4u);
  // Rebuilds the expected path from the exact first corner through the jittered vertices to the
  // exact last corner. Only new vertices are moved, and neighbouring links must share identical
  // end points or the chain would have gaps.
  std::vector<P> chain = {P(0, 0, 0)};
  size_t k = 0;
  for (const VertexInfo& v : f.vertices) {
    EXPECT_EQ(v.flags, MeshBuilder::FIXED | MeshBuilder::SPLIT);
    EXPECT_EQ(f.triangulator.vertices[k].data, &v);
    const P offset = v.position - P(k + 1.0, 0, 0);
    EXPECT_GE(std::min({offset.x, offset.y, offset.z}), 0.0);
    EXPECT_LE(std::max({offset.x, offset.y, offset.z}), 1e-4);
    chain.push_back(v.position);
    ++k;
  }
  chain.push_back(P(4, 0, 0));
  for (size_t i = 0; i < 4; ++i) {
    const Triangulator2D::Edge& e2 = f.triangulator.constraint_edges[i];
    const MeshBuilder::ConstraintEdge3D& e3 = f.builder->constraint_edges[i];
    EXPECT_EQ(e3.start_point, chain[i]);
    EXPECT_EQ(e3.end_point, chain[i + 1]);
    EXPECT_EQ(e3.curve_id, -1);
    EXPECT_EQ(e2.curve_id, -1);
    EXPECT_EQ(e2.x1, chain[i].x);
    EXPECT_EQ(e2.y1, chain[i].y);
    EXPECT_EQ(e2.x2, chain[i + 1].x);
    EXPECT_EQ(e2.y2, chain[i + 1].y);
  }
}

// 0.5 / 0.495 + 0.5 = 1.51 gives one piece. No vertex is needed, yet the edge must still be
// constrained, or the triangulation could cross the contour.
TEST(SplitEdgeContour, OnePieceIsASingleConstraintEdge) {
  Fixture f;
  f.table.push_back(vertex(P(1, 2, 0), kContour));
  f.table.push_back(vertex(P(1.5, 2, 0), kContour));
  f.builder->split_edge_xxx(f.vertices, f.triangulator, f.splits, f.table, 0, 1, -1, -1, 1.0, false, false);
  EXPECT_TRUE(f.vertices.empty());
  EXPECT_TRUE(f.triangulator.vertices.empty());
  ASSERT_EQ(f.triangulator.constraint_edges.size(), 1u);
  ASSERT_EQ(f.builder->constraint_edges.size(), 1u);
  EXPECT_EQ(f.builder->constraint_edges[0].start_point, P(1, 2, 0));
  EXPECT_EQ(f.builder->constraint_edges[0].end_point, P(1.5, 2, 0));
  EXPECT_EQ(f.triangulator.constraint_edges[0].x2, 1.5);
}

TEST(SplitEdgeContour, SmoothInteriorContourFollowsTheCurveWithoutJitter) {
  Fixture f;
  f.table = circle_contour();
  f.builder->split_edge_contour_xxx(f.vertices, f.triangulator, f.table, 1, 2, 0, 3, 3);
  ASSERT_EQ(f.vertices.size(), 2u);
  for (const VertexInfo& v : f.vertices) {
    EXPECT_NEAR(vesk::norm(v.position), 10.0, 0.01);
    // An exact zero shows that no jitter was added, since jitter also shifts z.
    EXPECT_EQ(v.position.z, 0.0);
  }
  EXPECT_EQ(f.builder->constraint_edges.size(), 3u);
}

// Both ends must be on the contour for a constrained chain. With one end off it, 3 / 0.495 + 0.5 =
// 6.56 gives 6 pieces and 5 free points.
TEST(SplitEdge, InteriorEdgeWithOneEndOffTheContourIsUniform) {
  Fixture f;
  f.table.push_back(vertex(P(0, 0, 0), kContour));
  f.table.push_back(vertex(P(3, 0, 0), 0));
  f.builder->split_edge_xxx(f.vertices, f.triangulator, f.splits, f.table, 0, 1, -1, -1, 1.0, false, true);
  EXPECT_EQ(f.vertices.size(), 5u);
  for (const VertexInfo& v : f.vertices) EXPECT_EQ(v.flags, 0u);
  EXPECT_TRUE(f.triangulator.constraint_edges.empty());
}

TEST(SplitEdgeSurface, PlacesOnTheSurfaceWhenBothEndsCarryNormals) {
  // The normals lean away from each other, as on a bulge, so the midpoint rises above the chord to
  // z = 0.275. Their mirror symmetry keeps it at x = 1.
  const P s(0, 0, 0), e(2, 0, 0), ns(-1, 0, 1), ne(1, 0, 1);
  Fixture f;
  f.table.push_back(vertex(s, kSurface, ns));
  f.table.push_back(vertex(e, kSurface, ne));
  f.builder->split_edge_surface_xxx(f.vertices, f.triangulator, f.table, 0, 1, 2);
  ASSERT_EQ(f.vertices.size(), 1u);
  EXPECT_EQ(f.vertices.front().flags, MeshBuilder::FIXED | MeshBuilder::SPLIT);
  EXPECT_NEAR(vesk::norm(f.vertices.front().position - P(1, 0, 0.275)), 0.0, 1e-15);
  EXPECT_EQ(f.triangulator.vertices.size(), 1u);
}

TEST(SplitEdge, IndicesPastTheTableAndUnusableTargetsAreIgnored) {
  Fixture f;
  f.table.push_back(vertex(P(0, 0, 0)));
  f.table.push_back(vertex(P(3, 0, 0)));
  // Valid indices are 0 and 1. A boundary edge is used because an accepted split would leave a
  // record even without new vertices.
  f.builder->split_edge_xxx(f.vertices, f.triangulator, f.splits, f.table, 0, 2, -1, -1, 1.0, true, false);
  // The NaN fails every ordered comparison, and 1e-300 is positive but would ask for about 6e300
  // pieces, far beyond a 32-bit count. Rejecting only zero and negative targets would not cover
  // these two.
  for (double target : {0.0, -1.0, std::nan(""), 1e-300})
    f.builder->split_edge_xxx(f.vertices, f.triangulator, f.splits, f.table, 0, 1, -1, -1, target, false, false);
  EXPECT_TRUE(f.splits.empty());
  EXPECT_TRUE(f.vertices.empty());
  EXPECT_EQ(f.builder->outer_loop.size(), 0u);
}

}  // namespace
