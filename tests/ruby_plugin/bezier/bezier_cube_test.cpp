// The tricubic cube built from twelve edge curves.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bezier/bezier_cube.h"
#include "bezier_test_support.h"

namespace {

using P = BezierPoint;

// Corner k at parameter position (i, j, k), and the corners each edge curve
// runs between.
constexpr int kCornerPosition[8][3] = {{0, 0, 0}, {0, 1, 0}, {0, 1, 1}, {0, 0, 1},
                                       {1, 0, 0}, {1, 1, 0}, {1, 1, 1}, {1, 0, 1}};
// The order within a pair is the direction of the curve. Edge 6 runs from corner 2 at (0, 1, 1) to
// corner 3 at (0, 0, 1), so v falls along it.
constexpr int kEdgeEnds[12][2] = {{0, 1}, {0, 4}, {0, 3}, {1, 5}, {1, 2}, {2, 6},
                                  {2, 3}, {3, 7}, {4, 7}, {4, 5}, {5, 6}, {6, 7}};

// A skewed box: origin plus one edge vector per parameter direction.
const P kOrigin{10, -5, 3}, kU{4, 1, 0.5}, kV{-1, 3, 0.2}, kW{0.3, 0.4, 5};

// The expected result for straight edges. For example, (1, 1, 1) gives 10 + 4 - 1 + 0.3 = 13.3 in
// x.
P box_map(double u, double v, double w) { return kOrigin + u * kU + v * kV + w * kW; }

P corner(int c) { return box_map(kCornerPosition[c][0], kCornerPosition[c][1], kCornerPosition[c][2]); }

// Two samples per edge, listed in the direction of kEdgeEnds, are enough to give a straight curve.
std::vector<BezierSamples> straight_edges() {
  std::vector<BezierSamples> lists(12);
  for (int e = 0; e < 12; ++e) {
    lists[e].push_back(corner(kEdgeEnds[e][0]));
    lists[e].push_back(corner(kEdgeEnds[e][1]));
  }
  return lists;
}

// Edges bowed outwards in the middle, still meeting exactly at the corners.
std::vector<BezierSamples> bowed_edges() {
  std::vector<BezierSamples> lists(12);
  for (int e = 0; e < 12; ++e) {
    const P a = corner(kEdgeEnds[e][0]), b = corner(kEdgeEnds[e][1]);
    // The offset varies with the edge, and its z part is never zero, so no edge stays straight:
    // edge 0 gets (0, 0, -0.25) and edge 1 gets (0.3, 0.2, 0.25).
    const P bow = P(0.3 * (e % 3), 0.2 * (e % 4), 0.25 * (e % 2 ? 1 : -1));
    for (int i = 0; i <= 4; ++i) {
      const double s = i / 4.0;
      // The factor 4s(1 - s) is 0 at both ends, 0.75 at s = 0.25 and 1 at s = 0.5, so the corners
      // stay in place and the middle sample takes the full bow.
      lists[e].push_back(a + s * (b - a) + (4 * s * (1 - s)) * bow);
    }
  }
  return lists;
}

TEST(BezierCube, StraightEdgesReproduceTheAffineMapOfTheBox) {
  BezierCube3D cube;
  ASSERT_TRUE(cube.create(straight_edges()));
  for (double u : {0.0, 0.1, 0.5, 0.77, 1.0})
    for (double v : {0.0, 0.33, 0.5, 1.0})
      for (double w : {0.0, 0.25, 0.6, 1.0}) expect_near(cube.value(u, v, w), box_map(u, v, w), 1e-12);
  // Corners 0 and 6 are opposite ends of a diagonal, so their midpoint is the centre of the box.
  expect_near(cube.value(0.5, 0.5, 0.5), (corner(0) + corner(6)) / 2.0, 1e-12);
}

TEST(BezierCube, CornersAndEdgesFollowTheCurves) {
  BezierCube3D cube;
  ASSERT_TRUE(cube.create(bowed_edges()));
  for (int c = 0; c < 8; ++c)
    expect_near(cube.value(kCornerPosition[c][0], kCornerPosition[c][1], kCornerPosition[c][2]), cube.V[c], 1e-12);
  EXPECT_EQ(cube.V[0], corner(0));
  EXPECT_EQ(cube.V[7], corner(7));
  for (double t : {0.0, 0.2, 0.5, 0.9}) {
    expect_near(cube.value(t, 0, 0), Bezier3D::value(cube.curves[1].cpts(), t), 1e-12);
    expect_near(cube.value(0, t, 0), Bezier3D::value(cube.curves[0].cpts(), t), 1e-12);
    expect_near(cube.value(0, 0, t), Bezier3D::value(cube.curves[2].cpts(), t), 1e-12);
    // Curves 6 and 11 run from v = 1 to v = 0, so their parameter t belongs to v = 1 - t on the
    // cube.
    expect_near(cube.value(0, 1 - t, 1), Bezier3D::value(cube.curves[6].cpts(), t), 1e-12);
    expect_near(cube.value(1, 1 - t, 1), Bezier3D::value(cube.curves[11].cpts(), t), 1e-12);
    expect_near(cube.value(1, 1, t), Bezier3D::value(cube.curves[10].cpts(), t), 1e-12);
  }
}

TEST(BezierCube, WrongListCountsAreRefused) {
  for (size_t count : {0u, 11u, 13u}) {
    std::vector<BezierSamples> lists = straight_edges();
    // For 13 the added list is a copy of edge 0 and valid in itself, so only the count can cause
    // the refusal.
    lists.resize(count, lists.empty() ? BezierSamples() : lists[0]);
    BezierCube3D cube;
    EXPECT_FALSE(cube.create(lists));
  }
}

TEST(BezierCube, TooLongAnEdgeListFailsWithTheFlagSet) {
  std::vector<BezierSamples> lists = straight_edges();
  const P a = corner(4), b = corner(5);
  lists[9].clear();
  // Eighteen evenly spaced points on the same straight edge, with the right ends, leave the length
  // of the list as the only reason to fail.
  for (int i = 0; i < 18; ++i) lists[9].push_back(a + (i / 17.0) * (b - a));
  BezierCube3D cube;
  EXPECT_FALSE(cube.create(lists));
  EXPECT_TRUE(Bezier3D::sample_limit_exceeded);
  // The flag is static and outlives the cube, so it is cleared for the tests that follow.
  Bezier3D::reset_sample_limit_exceeded();
}

TEST(BezierCube, EdgesMissingACornerAreReportedAndStillBuild) {
  std::vector<BezierSamples> lists = straight_edges();
  // Curves 0 and 2 still start at the corner, and the last check shows that the cube keeps their
  // point there.
  lists[1][0] = lists[1][0] + P(0, 0, 0.5);  // curve 1 no longer starts at V[0]
  BezierCube3D cube;
  testing::internal::CaptureStderr();
  const bool built = cube.create(lists);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(built);
  EXPECT_EQ(err,
            "ruby_plugin/Bezier3D:382  ASSERT failed "
            "V[0] == curves[1].cpts()[0] && V[0] == curves[2].cpts()[0]\n");
  EXPECT_EQ(cube.value(0, 0, 0), corner(0));
}

}  // namespace
