#include "transport/depth_search.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using vesk::Coordinate3D;

// A view at `eye` looking along +z with image x along +x and y along +y,
// plane distance 1, half extents (0.5, 0.25); with a 100 x 50 image a
// point (X, Y, Z) in front projects to (100 X / Z, 100 Y / Z).
CameraView along_z(const Coordinate3D<double>& eye = {0, 0, 0}) {
  CameraView v;
  v.frame[0][0] = v.frame[1][1] = v.frame[2][2] = 1.0;
  v.eye = eye;
  v.half_extent = {0.5, 0.25};
  return v;
}
const ImageSize kSize(100.0f, 50.0f);

TEST(Projection, TheLowEdgesBelongToTheImageTheHighEdgesAndDepthZeroDoNot) {
  struct Case {
    Coordinate3D<double> P;
    bool valid;
  };
  const Case cases[] = {
      {{0.1, 0.1, 1.0}, true},   {{0.5, 0.0, 1.0}, false}, {{-0.5, 0.0, 1.0}, true},
      {{0.0, 0.25, 1.0}, false}, {{0.0, -0.25, 1.0}, true}, {{1.0, 0.0, 0.0}, false},
      {{0.0, 0.0, -1.0}, false},  {{0.0, 0.0, 1e-300}, true},
  };
  for (const Case& c : cases) {
    const ProjectionPoint p = project_to_view(c.P, along_z(), kSize);
    EXPECT_EQ(p.valid(), c.valid) << c.P.x << " " << c.P.y << " " << c.P.z;
  }
  const ProjectionPoint p = project_to_view({0.2, -0.1, 2.0}, along_z(), kSize);
  EXPECT_DOUBLE_EQ(p.x, 10.0);
  EXPECT_DOUBLE_EQ(p.y, -5.0);
  EXPECT_DOUBLE_EQ(p.depth, 2.0);
  EXPECT_DOUBLE_EQ(p.centre_distance, std::sqrt(125.0));
}

TEST(Projection, RayPointsProjectBackToTheirPixel) {
  CameraView v = make_camera_view({1, 2, 3}, {4, 0, 2}, {0, 0, 1}, 2.5, 40.0, 1.5);
  // Make the up vector orthogonal to the view for a proper frame.
  const Coordinate3D<double> d(v.frame[2][0], v.frame[2][1], v.frame[2][2]);
  Coordinate3D<double> side = vesk::cross(d, Coordinate3D<double>(0, 0, 1));
  side /= vesk::norm(side);
  v = make_camera_view({1, 2, 3}, {4, 0, 2}, vesk::cross(side, d), 2.5, 40.0, 1.5);
  const ImageSize size(1200.0f, 800.0f);
  const Coordinate3D<double> P = ray_point(v, 123.0, -77.0, size, 3.0);
  const ProjectionPoint p = project_to_view(P, v, size);
  EXPECT_NEAR(p.x, 123.0, 1e-9);
  EXPECT_NEAR(p.y, -77.0, 1e-9);
  EXPECT_NEAR(p.depth, 3.0, 1e-12);
  const Coordinate3D<double> A = axis_point(v, 2.0);
  EXPECT_NEAR(vesk::norm(A - v.eye), 5.0, 1e-12);
}

TEST(DepthDistance, WithoutChecksADepthZeroPointCountsAsTheCentre) {
  const CameraView Aa = along_z({0.1, 0.0, 0.0}), Ab = along_z(), Ba = along_z(), Bb = along_z({0.0, 0.0, 5.0});
  Coordinate3D<double> pa, pb;
  EXPECT_DOUBLE_EQ(get_depth_distance_no_check(Aa, Ab, Ba, Bb, kSize, kSize, 1.0, 5.0, pa, pb), 10.0);
  EXPECT_EQ(get_depth_distance(Aa, Ab, Ba, Bb, kSize, kSize, 1.0, 5.0, pa, pb), -1.0);
  EXPECT_DOUBLE_EQ(get_depth_distance(Aa, Ab, Ba, Bb, kSize, kSize, 1.0, 6.0, pa, pb), 10.0);
}

// A single-depth search over the ray of Ba = the view at the origin through
// pixel (10, 0), matched in a view 1 unit to the right: the point (0.1 L,
// 0, L) shows at 100 (0.1 L - 1) / L there.
struct RaySearch {
  CameraView Ba = along_z(), Bb = along_z({1.0, 0.0, 0.0});
  ProjectionPoint pa, pb;
  Coordinate3D<double> point;
  RaySearch(double target_depth) {
    pa.x = 10.0;
    pb.x = 100.0 * (0.1 * target_depth - 1.0) / target_depth;
  }
  double step(SearchState& s, double T = 2.0) {
    return single_depth_search(Ba, Bb, kSize, kSize, T, pa, pb, point, s);
  }
};

TEST(SearchStep, ACurrentValueWithinTheThresholdEndsAtOnce) {
  RaySearch r(4.0);
  SearchState s = SearchState::around(4.05, 0.5, 1.7);
  EXPECT_LT(r.step(s), 2.0);
  EXPECT_EQ(s.best, 4.05);
  EXPECT_EQ(s.upper_error, -1.0);
  EXPECT_EQ(s.lower_error, -1.0);
}

TEST(SearchStep, SearchesFindTheDepthFromAFarStart) {
  // From depth 3 (8 pixels off) towards depth 4.
  RaySearch r(4.0);
  SearchState s = SearchState::around(3.0, 0.5, 1.7);
  double e = -1.0;
  for (int i = 0; i < 10; ++i) {
    e = r.step(s);
    if (e < 2.0) break;
  }
  ASSERT_GE(e, 0.0);
  EXPECT_LT(e, 2.0);
  const double shown = 100.0 * (0.1 * s.best - 1.0) / s.best;
  EXPECT_NEAR(shown, r.pb.x, 2.0);
}

TEST(SearchStep, NoValidEndGivesUp) {
  RaySearch r(4.0);
  // Depths that never reach the image of Bb, which is behind them.
  r.Bb = along_z({0.0, 0.0, 100.0});
  SearchState s = SearchState::around(4.0, 0.5, 1.7);
  EXPECT_EQ(r.step(s), -1.0);
}

TEST(SearchStep, AValleyFirstRaisesTheLevelThenBisects) {
  RaySearch r(4.0);
  SearchState s = SearchState::around(1.0, 0.5, 1.7);
  // Errors given: nothing is evaluated, the candidates fall outside.
  s.current_error = 2.2;
  s.upper_error = 2.3;
  s.lower_error = 2.3;
  EXPECT_EQ(r.step(s), 2.2);
  EXPECT_EQ(s.level, 2.0);
  EXPECT_FALSE(s.bisect);
  EXPECT_EQ(s.best, 1.0);
  EXPECT_EQ(r.step(s), 2.2);
  EXPECT_TRUE(s.bisect);
  EXPECT_EQ(s.upper, 1.0);
  EXPECT_EQ(s.current, 0.75);
  EXPECT_EQ(s.current_error, -1.0);
}

}  // namespace
