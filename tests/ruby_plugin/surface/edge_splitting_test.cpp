// Splitting an edge along the line, a surface and a contour, and sampling
// points onto a contour: the chord points, the placements against values
// worked out by hand or against the exact curve, and the refusals.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <ostream>
#include <vector>

#include "surface/mesh_builder.h"

namespace {

using P = MeshBuilder::Point;
using Points = std::vector<P>;

void expect_near(const P& a, const P& b, double tol) {
  EXPECT_NEAR(a.x, b.x, tol);
  EXPECT_NEAR(a.y, b.y, tol);
  EXPECT_NEAR(a.z, b.z, tol);
}

struct LineCase {
  int32_t count;
  Points expected;
  friend void PrintTo(const LineCase& c, std::ostream* os) { *os << "count " << c.count; }
};

class SplitOnLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(SplitOnLine, BothListsHoldTheChordPoints) {
  const LineCase& c = GetParam();
  Points chord, placed;
  ASSERT_TRUE(MeshBuilder::split_edge_on_line(P(0, 0, 0), P(2, 0, 0), chord, placed, c.count));
  EXPECT_EQ(chord, c.expected);
  EXPECT_EQ(placed, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Counts, SplitOnLine,
                         ::testing::Values(LineCase{0, {{0, 0, 0}, {2, 0, 0}}},
                                           LineCase{1, {{0, 0, 0}, {2, 0, 0}}},
                                           LineCase{2, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}},
                                           LineCase{4, {{0, 0, 0}, {0.5, 0, 0}, {1, 0, 0}, {1.5, 0, 0}, {2, 0, 0}}}));

TEST(SplitOnLine, ChordPointsAreNotAccumulated) {
  Points chord, placed;
  ASSERT_TRUE(MeshBuilder::split_edge_on_line(P(0, 0, 0), P(1, 0, 0), chord, placed, 10));
  ASSERT_EQ(chord.size(), 11u);
  // A running sum of 0.1 drifts (0.7999999999999999 at the eighth step).
  for (int i = 1; i < 10; ++i) EXPECT_EQ(chord[i].x, i * 0.1) << i;
  EXPECT_EQ(chord.back(), P(1, 0, 0));
}

TEST(SplitOnLine, AppendsToTheCallersLists) {
  Points chord = {P(9, 9, 9)}, placed = {P(8, 8, 8), P(7, 7, 7)};
  ASSERT_TRUE(MeshBuilder::split_edge_on_line(P(0, 0, 0), P(0, 0, 3), chord, placed, 3));
  EXPECT_EQ(chord, (Points{{9, 9, 9}, {0, 0, 0}, {0, 0, 1}, {0, 0, 2}, {0, 0, 3}}));
  EXPECT_EQ(placed, (Points{{8, 8, 8}, {7, 7, 7}, {0, 0, 0}, {0, 0, 1}, {0, 0, 2}, {0, 0, 3}}));
}

struct Refusal {
  const char* name;
  P start, end;
  int32_t count;
  friend void PrintTo(const Refusal& c, std::ostream* os) { *os << c.name; }
};

class SplitRefuses : public ::testing::TestWithParam<Refusal> {};

// Every split operation refuses the same input and leaves the lists alone.
TEST_P(SplitRefuses, EveryOperation) {
  const Refusal& c = GetParam();
  const Points before = {P(5, 5, 5)};
  Points chord = before, placed = before;
  EXPECT_FALSE(MeshBuilder::split_edge_on_line(c.start, c.end, chord, placed, c.count));
  EXPECT_FALSE(MeshBuilder::split_edge_on_surface(c.start, c.end, P(0, 0, 1), P(0, 0, 1), chord, placed,
                                                  c.count));
  EXPECT_FALSE(MeshBuilder::split_edge_on_contour(P(-1, 0, 0), c.start, c.end, P(3, 1, 0), true, true, chord,
                                                  placed, c.count));
  EXPECT_EQ(chord, before);
  EXPECT_EQ(placed, before);
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(
    Input, SplitRefuses,
    ::testing::Values(Refusal{"minus_one", {0, 0, 0}, {1, 0, 0}, -1},
                      Refusal{"most_negative", {0, 0, 0}, {1, 0, 0}, INT_MIN},
                      Refusal{"above_a_million", {0, 0, 0}, {1, 0, 0}, 1000001},
                      Refusal{"coincident_ends", {1, 2, 3}, {1, 2, 3}, 4},
                      Refusal{"coincident_ends_no_pieces", {1, 2, 3}, {1, 2, 3}, 0},
                      Refusal{"nan_start", {kNaN, 0, 0}, {1, 0, 0}, 2},
                      Refusal{"infinite_end", {0, 0, 0}, {0, 0, std::numeric_limits<double>::infinity()}, 2}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

// Each split's cap fits what one of its points costs: a contour placement
// costs a hundred times a point on a line or surface.
struct CapCase {
  const char* name;
  uint32_t cap;
  bool (*split)(int32_t count, Points& chord, Points& placed);
  friend void PrintTo(const CapCase& c, std::ostream* os) { *os << c.name; }
};

class SplitCap : public ::testing::TestWithParam<CapCase> {};

TEST_P(SplitCap, AtTheCapWorksAndOneMoreIsRefused) {
  const CapCase& c = GetParam();
  Points chord, placed;
  ASSERT_TRUE(c.split(int32_t(c.cap), chord, placed));
  EXPECT_EQ(chord.size(), std::size_t(c.cap) + 1);
  EXPECT_EQ(placed.size(), std::size_t(c.cap) + 1);
  const Points before = {P(5, 5, 5)};
  chord = placed = before;
  EXPECT_FALSE(c.split(int32_t(c.cap) + 1, chord, placed));
  EXPECT_EQ(chord, before);
  EXPECT_EQ(placed, before);
}

INSTANTIATE_TEST_SUITE_P(
    EachSplit, SplitCap,
    ::testing::Values(CapCase{"line", 1000000,
                              [](int32_t n, Points& chord, Points& placed) {
                                return MeshBuilder::split_edge_on_line(P(0, 0, 0), P(1, 0, 0), chord, placed, n);
                              }},
                      CapCase{"surface", 1000000,
                              [](int32_t n, Points& chord, Points& placed) {
                                return MeshBuilder::split_edge_on_surface(P(0, 0, 0), P(1, 0, 0), P(0, 0.3, 1),
                                                                          P(0.2, 0, 1), chord, placed, n);
                              }},
                      CapCase{"contour", 10000,
                              [](int32_t n, Points& chord, Points& placed) {
                                return MeshBuilder::split_edge_on_contour(P(-1, 0.5, 0), P(0, 0, 0), P(1, 0, 0),
                                                                          P(2, 0.7, 0), true, true, chord, placed,
                                                                          n);
                              }}),
    [](const ::testing::TestParamInfo<CapCase>& info) { return std::string(info.param.name); });

TEST(SplitOnSurface, ShortNormalsLeaveTheChordPoints) {
  // Squared lengths 0.001 and below say nothing about the surface.
  const P tiny(0, 0.0316, 0), tinier(0.01, 0, 0.01);
  Points chord, placed;
  ASSERT_TRUE(MeshBuilder::split_edge_on_surface(P(0, 0, 0), P(3, 1, 2), tiny, tinier, chord, placed, 5));
  EXPECT_EQ(chord.size(), 6u);
  EXPECT_EQ(placed, chord);
}

struct SurfaceCase {
  int32_t count;
  size_t index;
  P expected;
  friend void PrintTo(const SurfaceCase& c, std::ostream* os) {
    *os << "count " << c.count << " point " << c.index;
  }
};

class SplitOnSurface : public ::testing::TestWithParam<SurfaceCase> {};

// Edge (0,0,0)-(2,0,0) with normals (-1,0,1) and (1,0,1): the end tangent
// planes z = x and z = 2 - x meet above the middle. Worked by hand: at the
// middle both projections weigh 1/2; at x = 0.5 the start's projection
// (0.25,0,0.25) weighs 0.5 and the end's (1.25,0,0.75) weighs 1.5.
TEST_P(SplitOnSurface, PlacedPointsBlendTheEndTangentPlanes) {
  const SurfaceCase& c = GetParam();
  Points chord, placed;
  ASSERT_TRUE(MeshBuilder::split_edge_on_surface(P(0, 0, 0), P(2, 0, 0), P(-1, 0, 1), P(1, 0, 1), chord,
                                                 placed, c.count));
  ASSERT_LT(c.index, placed.size());
  expect_near(placed[c.index], c.expected, 1e-15);
  EXPECT_EQ(placed.front(), P(0, 0, 0));
  EXPECT_EQ(placed.back(), P(2, 0, 0));
}

INSTANTIATE_TEST_SUITE_P(HandWorked, SplitOnSurface,
                         ::testing::Values(SurfaceCase{2, 1, {1, 0, 0.275}},
                                           SurfaceCase{4, 1, {0.775, 0, 0.34375}},
                                           SurfaceCase{4, 3, {1.225, 0, 0.34375}}));

// Points on the unit circle in the plane z = 1, seen from (0, 0, 1).
P on_unit_circle(double degrees) {
  const double a = degrees * std::acos(-1.0) / 180.0;
  return P(std::cos(a), std::sin(a), 1.0);
}

TEST(SplitOnContour, OneNeighbourPutsEveryPointOnTheCircle) {
  const P previous = on_unit_circle(-90), start = on_unit_circle(0), end = on_unit_circle(90),
          next = on_unit_circle(180);
  for (const bool use_next : {true, false}) {
    Points chord, placed;
    ASSERT_TRUE(MeshBuilder::split_edge_on_contour(previous, start, end, next, !use_next, use_next, chord,
                                                   placed, 6));
    ASSERT_EQ(placed.size(), 7u);
    for (size_t i = 1; i + 1 < placed.size(); ++i) {
      EXPECT_NEAR(vesk::norm(placed[i] - P(0, 0, 1)), 1.0, 1e-12);
      EXPECT_NEAR(placed[i].z, 1.0, 1e-12);
      // Not left on the chord.
      EXPECT_GT(vesk::norm(placed[i] - chord[i]), 0.05);
    }
  }
}

TEST(SplitOnContour, BothNeighboursFollowTheSmoothCurve) {
  // Four points 30 degrees apart on a circle of radius 10: the cubic through
  // them stays close to the circle, far closer than the chord does.
  auto at = [](double degrees) {
    const double a = degrees * std::acos(-1.0) / 180.0;
    return P(10 * std::cos(a), 10 * std::sin(a), 0);
  };
  Points chord, placed;
  ASSERT_TRUE(MeshBuilder::split_edge_on_contour(at(-30), at(0), at(30), at(60), true, true, chord, placed, 4));
  ASSERT_EQ(placed.size(), 5u);
  for (size_t i = 1; i < 4; ++i) {
    EXPECT_NEAR(vesk::norm(placed[i]), 10.0, 0.02) << i;
    EXPECT_GT(10.0 - vesk::norm(chord[i]), 0.1) << i;
  }
}

TEST(SplitOnContour, StraightWhenNoNeighbourOrTheFitFails) {
  struct Case {
    P previous, next;
    bool has_previous, has_next;
  };
  const P start(0, 0, 0), end(4, 0, 0);
  const std::vector<Case> cases = {
      {{-1, 1, 0}, {5, 1, 0}, false, false},
      // No cubic through a sample that is not a number, no circle through
      // points on one line.
      {{kNaN, 0, 0}, {5, 1, 0}, true, true},
      {{-1, 1, 0}, {8, 0, 0}, false, true},
      {{-3, 0, 0}, {5, 1, 0}, true, false},
  };
  for (const Case& c : cases) {
    Points chord, placed;
    ASSERT_TRUE(MeshBuilder::split_edge_on_contour(c.previous, start, end, c.next, c.has_previous, c.has_next,
                                                   chord, placed, 4));
    EXPECT_EQ(chord.size(), 5u);
    EXPECT_EQ(placed, chord);
  }
}

TEST(SplitOnContour, ChordPointAtTheCircleCentreStays) {
  // The circle through (-1,0,0), (1,0,0), (0,1,0) is centred on the edge's
  // middle, which has no direction to the circle.
  Points chord, placed;
  ASSERT_TRUE(MeshBuilder::split_edge_on_contour(P(), P(-1, 0, 0), P(1, 0, 0), P(0, 1, 0), false, true, chord,
                                                 placed, 2));
  ASSERT_EQ(placed.size(), 3u);
  EXPECT_EQ(placed[1], P(0, 0, 0));
}

TEST(SampleOnContour, MapsEachPointOntoTheSameModel) {
  const P previous = on_unit_circle(-90), start = on_unit_circle(0), end = on_unit_circle(90),
          next = on_unit_circle(180);
  const Points points = {P(0.5, 0.5, 1), P(3, 3, 7), P(-2, 0.1, 1)};
  Points out = {P(1, 1, 1)};
  MeshBuilder::sample_edge_on_contour(previous, start, end, next, false, true, points, out);
  ASSERT_EQ(out.size(), points.size());
  for (size_t i = 0; i < out.size(); ++i) {
    EXPECT_NEAR(vesk::norm(out[i] - P(0, 0, 1)), 1.0, 1e-12);
    EXPECT_NEAR(out[i].z, 1.0, 1e-12);
  }
  expect_near(out[0], P(std::sqrt(0.5), std::sqrt(0.5), 1), 1e-12);

  // The same model as split_edge_on_contour uses for its chord points.
  Points chord, placed;
  ASSERT_TRUE(MeshBuilder::split_edge_on_contour(previous, start, end, next, false, true, chord, placed, 3));
  Points sampled;
  MeshBuilder::sample_edge_on_contour(previous, start, end, next, false, true, chord, sampled);
  ASSERT_EQ(sampled.size(), placed.size());
  // The ends are not mapped by a split; the inner points are the same.
  for (size_t i = 1; i + 1 < placed.size(); ++i) EXPECT_EQ(sampled[i], placed[i]);
}

TEST(SampleOnContour, EmptyInputAndTheStraightModel) {
  Points out = {P(1, 2, 3)};
  MeshBuilder::sample_edge_on_contour(P(), P(0, 0, 0), P(1, 0, 0), P(2, 1, 0), true, true, {}, out);
  EXPECT_TRUE(out.empty());
  const Points points = {P(1, 2, 3), P(-4, 5, 0.5)};
  MeshBuilder::sample_edge_on_contour(P(-1, 1, 0), P(0, 0, 0), P(1, 0, 0), P(2, 1, 0), false, false, points, out);
  EXPECT_EQ(out, points);
}

}  // namespace
