/*
 * Fits planes to closed loops in several ways and checks the normal, offset, origin, axes and
 * quality that come back. A plane is the set of points where normal * x + offset = 0, and quality
 * is the area of the loop projected onto it. The search in fit_plane_3 draws random planes, so
 * tests seed std::srand before relying on its result. The later tests cover the fit to a bare list
 * of points and the angle threshold shared by all builders.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "surface/mesh_builder.h"

namespace {

using P = MeshBuilder::Point;

// Clears the builder first, so one instance can take several loops in turn without keeping earlier
// points.
void load_loop(MeshBuilder& b, std::initializer_list<P> points) {
  b.clear_data();
  for (const P& p : points) b.add_outer_loop_vertex(p);
}

// The loop of side 2 in z = 5, centred on (1, 1, 5).
void load_square(MeshBuilder& b) { load_loop(b, {P(0, 0, 5), P(2, 0, 5), P(2, 2, 5), P(0, 2, 5)}); }

// A fit may return either side of the plane, so the normal is checked by absolute value and the
// offset against the sign found: -5 for +z, 5 for -z. The quality is the square's own area, 2 * 2
// = 4.
void expect_square_plane(const MeshBuilder::PlaneData& plane, const char* fit) {
  SCOPED_TRACE(fit);
  EXPECT_NEAR(std::fabs(plane.normal.z), 1.0, 1e-12);
  EXPECT_NEAR(plane.normal.x, 0.0, 1e-12);
  EXPECT_NEAR(plane.normal.y, 0.0, 1e-12);
  // The offset's sign follows the normal's.
  EXPECT_NEAR(plane.offset, -5.0 * plane.normal.z, 1e-12);
  EXPECT_NEAR(plane.origin.x, 1.0, 1e-12);
  EXPECT_NEAR(plane.origin.y, 1.0, 1e-12);
  EXPECT_NEAR(plane.origin.z, 5.0, 1e-12);
  EXPECT_NEAR(plane.quality, 4.0, 1e-12);
  EXPECT_NEAR(vesk::norm(plane.axis_u), 1.0, 1e-12);
  EXPECT_NEAR(plane.axis_u * plane.axis_v, 0.0, 1e-12);
  EXPECT_NEAR(plane.axis_u * plane.normal, 0.0, 1e-12);
}

TEST(PlaneFitting, SquareAtHeightFiveGivesTheSamePlaneFromEveryFit) {
  MeshBuilder b;
  load_square(b);
  std::srand(7);
  ASSERT_TRUE(b.fit_plane_3());
  expect_square_plane(b.plane, "fit_plane_3");

  load_square(b);
  ASSERT_TRUE(b.fit_plane_points());
  ASSERT_TRUE(b.set_plane_axis());
  expect_square_plane(b.plane, "fit_plane_points");

  load_square(b);
  ASSERT_TRUE(b.fit_plane_2(P(1, 1, 5)));
  expect_square_plane(b.plane, "fit_plane_2");

  load_square(b);
  ASSERT_TRUE(b.fit_plane_1());
  expect_square_plane(b.plane, "fit_plane_1");
}

TEST(PlaneFitting, TheLargestProjectedAreaWins) {
  // A tilted, bent loop: the chosen plane must project it with more area
  // than any coordinate plane does.
  MeshBuilder b;
  load_loop(b, {P(0, 0, 0), P(4, 0, 1), P(4, 3, 3), P(0, 3, 2), P(-1, 1.5, 0.5)});
  std::srand(1);
  ASSERT_TRUE(b.fit_plane_3());
  // Saved now because the loop below overwrites plane.normal to measure other directions. Seen
  // along z, for instance, the loop covers 13.5: a 4 by 3 rectangle plus a triangle of 1.5.
  const double best = b.plane.quality;
  EXPECT_NEAR(best, b.plane_projection_area_3d(), 1e-9);
  for (const P& n : {P(1, 0, 0), P(0, 1, 0), P(0, 0, 1)}) {
    b.plane.normal = n;
    EXPECT_GE(best + 1e-12, b.plane_projection_area_3d());
  }
}

// No projection of a loop encloses more than half its vector area's length.
// For this skewed loop the decomposition planes reach about 70% of that; the
// random search, which skips only candidates that cannot win, must come close.
TEST(PlaneFitting, RandomPlanesComeCloseToTheLargestPossibleArea) {
  const std::initializer_list<P> loop = {P(4.92, 1.96, 0.6),    P(2.64, 0.926, 0.44), P(-0.34, 1.066, 3.84),
                                         P(-2.3, 0.18, 2.92),   P(-0.52, 0.214, 2.12), P(2.38, 0.634, 3.16)};
  MeshBuilder b;
  load_loop(b, loop);
  P c;
  ASSERT_TRUE(b.get_center_of_mass(c));
  P vector_area;
  const std::vector<P> points(loop);
  for (size_t i = 0; i < points.size(); ++i)
    vector_area += vesk::cross(points[(i + 1) % points.size()] - c, points[i] - c);
  const double largest = vesk::norm(vector_area) / 2;
  ASSERT_TRUE(b.fit_plane_2(c));
  // Shows that the decomposition alone stays under 75% for this loop, so passing the 95% mark
  // below has to come from the random search.
  EXPECT_LT(b.plane.quality, 0.75 * largest);
  for (unsigned seed : {1u, 2u, 3u}) {
    std::srand(seed);
    ASSERT_TRUE(b.fit_plane_3());
    EXPECT_GT(b.plane.quality, 0.95 * largest) << "seed " << seed;
    EXPECT_LE(b.plane.quality, largest * (1 + 1e-12)) << "seed " << seed;
  }
}

TEST(PlaneFitting, AreaIgnoresTheLoopDirection) {
  MeshBuilder b;
  load_loop(b, {P(0, 0, 0), P(3, 0, 0), P(3, 1, 0), P(0, 1, 0)});
  b.fit_plane_points();
  b.set_plane_axis();
  const double forward = b.plane_projection_area();
  load_loop(b, {P(0, 1, 0), P(3, 1, 0), P(3, 0, 0), P(0, 0, 0)});
  // The reversed loop is not fitted again; only its axes are rebuilt. Reversal changes the sign of
  // a signed area, so 3 * 1 = 3 must come back positive both times.
  b.set_plane_axis();
  EXPECT_NEAR(forward, 3.0, 1e-12);
  EXPECT_NEAR(b.plane_projection_area(), 3.0, 1e-12);
  EXPECT_NEAR(b.plane_projection_area_3d(), 3.0, 1e-12);
}

TEST(PlaneFitting, BoundaryNormalsMustShareOneDirection) {
  MeshBuilder b;
  load_square(b);
  for (uint32_t i = 0; i < b.outer_loop.size(); ++i) {
    b.outer_loop[i].normal = P(0, 0, 1);
    b.outer_loop[i].normal_kind = 2;
  }
  ASSERT_TRUE(b.fit_plane_boundary_normals());
  EXPECT_NEAR(std::fabs(b.plane.normal.z), 1.0, 1e-12);

  // Normals spread round a cone of half-angle 60 degrees.
  const double pi = std::acos(-1.0);
  // The four normals stand 90 degrees apart round the z axis, and opposite ones are 120 degrees
  // apart. Their sum still points along z, but its mean length is only cos 60 = 0.5, so a usable
  // average direction is not enough for the fit to succeed.
  for (uint32_t i = 0; i < b.outer_loop.size(); ++i) {
    const double a = 2 * pi * i / b.outer_loop.size();
    b.outer_loop[i].normal = P(std::sin(pi / 3) * std::cos(a), std::sin(pi / 3) * std::sin(a), std::cos(pi / 3));
  }
  EXPECT_FALSE(b.fit_plane_boundary_normals());

  // No normals at all.
  load_square(b);
  EXPECT_FALSE(b.fit_plane_boundary_normals());
}

TEST(PlaneFitting, TooFewPointsOrNonFiniteInputFail) {
  MeshBuilder b;
  EXPECT_FALSE(b.fit_plane_3());
  EXPECT_FALSE(b.fit_plane_points());
  load_loop(b, {P(0, 0, 0), P(1, 0, 0)});
  EXPECT_FALSE(b.fit_plane_3());
  // The decomposition must never see NaN: the fit refuses instead.
  load_loop(b, {P(0, 0, 0), P(1, 0, 0), P(0, std::numeric_limits<double>::quiet_NaN(), 0)});
  EXPECT_FALSE(b.fit_plane_3());
  EXPECT_FALSE(b.fit_plane_points());
}

// Every plane projects this loop to area 0, so no candidate can win. The fit still returns true
// with a finite unit normal and reports on stdout, so callers can't take true to mean a nonzero
// area. The text is compared letter for letter from its start, spelling included.
TEST(PlaneFitting, CoincidentLoopGivesUpWithTheBestPlane) {
  MeshBuilder b;
  load_loop(b, {P(1, 2, 3), P(1, 2, 3), P(1, 2, 3), P(1, 2, 3)});
  testing::internal::CaptureStdout();
  const bool ok = b.fit_plane_3();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(ok);
  EXPECT_EQ(out.rfind("Unexpected behaivour 1256\n plane_data.quality=0\n", 0), 0u) << out;
  EXPECT_TRUE(vesk::is_finite(b.plane.normal));
  EXPECT_NEAR(vesk::norm(b.plane.normal), 1.0, 1e-12);
}

TEST(PlaneFitting, SameSeedSamePlane) {
  MeshBuilder a, b;
  for (MeshBuilder* m : {&a, &b}) {
    load_loop(*m, {P(0, 0, 0), P(4, 0, 1), P(4, 3, 3), P(0, 3, 2), P(-1, 1.5, 0.5), P(2, -1, 0)});
    // Seeding inside the loop gives both builders the same random sequence, which is why the
    // planes can be compared exactly.
    std::srand(42);
    ASSERT_TRUE(m->fit_plane_3());
  }
  EXPECT_EQ(a.plane.normal, b.plane.normal);
  EXPECT_EQ(a.plane.offset, b.plane.offset);
}

TEST(PlaneFitting, ProjectionAndFrameRoundTrip) {
  MeshBuilder b;
  load_loop(b, {P(0, 0, 0), P(4, 0, 1), P(4, 3, 3), P(0, 3, 2)});
  std::srand(3);
  ASSERT_TRUE(b.fit_plane_3());
  const P x(1.5, 2.0, 7.0);
  const auto uv = b.plane.to_2d(x);
  const P back = b.plane.to_3d(uv.x, uv.y);
  // Back in the plane, at the foot of x.
  EXPECT_NEAR(b.plane.normal * back + b.plane.offset, 0.0, 1e-12);
  // Subtracting the signed height along the normal gives the foot only because the fitted normal
  // has length 1.
  const P foot = x - (b.plane.normal * x + b.plane.offset) * b.plane.normal;
  EXPECT_NEAR(vesk::norm(back - foot), 0.0, 1e-12);
}

TEST(PlaneFitting, FaceNormalAndFastAxes) {
  MeshBuilder b;
  load_square(b);
  // The given normal is kept at its own length, so the offset is -(2 * 5) = -10. The unit normal
  // is set by hand before the axes are built.
  ASSERT_TRUE(b.fit_plane_using_face_normal(P(0, 0, 2)));
  EXPECT_EQ(b.plane.normal, P(0, 0, 2));
  EXPECT_EQ(b.plane.offset, -10.0);
  b.plane.normal = P(0, 0, 1);
  b.plane.offset = -5;
  // Both arguments are brought into the plane z = 5: the point (7, 7, 9) drops to (7, 7, 5), and
  // the direction (1, 0, 3) loses its z part. An origin outside the square does not alter the area
  // of 4.
  b.set_plane_axis_fast(P(7, 7, 9), P(1, 0, 3));
  EXPECT_NEAR(vesk::norm(b.plane.axis_u - P(1, 0, 0)), 0.0, 1e-12);
  // Right-handed frame.
  EXPECT_NEAR(vesk::norm(vesk::cross(b.plane.axis_u, b.plane.axis_v) - b.plane.normal), 0.0, 1e-12);
  EXPECT_EQ(b.plane.origin, P(7, 7, 5));
  EXPECT_NEAR(b.plane.quality, 4.0, 1e-12);
}

}  // namespace

#include "surface/point_plane_fit.h"

namespace {

TEST(PointPlaneFit, UnitTriangleAndRefusals) {
  double plane[4];
  ASSERT_TRUE(surface::fit_plane_to_points({P(0, 0, 0), P(1, 0, 0), P(0, 1, 0)}, plane));
  EXPECT_NEAR(std::fabs(plane[2]), 1.0, 1e-12);
  EXPECT_NEAR(plane[0], 0.0, 1e-12);
  EXPECT_NEAR(plane[1], 0.0, 1e-12);
  EXPECT_NEAR(plane[3], 0.0, 1e-12);
  // Offset measured at the centroid: the plane z = 2.
  ASSERT_TRUE(surface::fit_plane_to_points({P(0, 0, 2), P(3, 0, 2), P(0, 3, 2), P(3, 3, 2)}, plane));
  EXPECT_NEAR(plane[3], -2.0 * plane[2], 1e-12);
  EXPECT_FALSE(surface::fit_plane_to_points({P(0, 0, 0), P(1, 0, 0)}, plane));
  EXPECT_FALSE(surface::fit_plane_to_points({P(0, 0, 0), P(1, 0, 0), P(0, INFINITY, 0)}, plane));
  // Collinear points still answer a unit normal.
  ASSERT_TRUE(surface::fit_plane_to_points({P(0, 0, 0), P(1, 1, 1), P(2, 2, 2)}, plane));
  EXPECT_NEAR(plane[0] * plane[0] + plane[1] * plane[1] + plane[2] * plane[2], 1.0, 1e-12);
}

// The threshold is static, so its starting value is saved first and the last call puts it back for
// other tests. The angle 0.52333 is 30 * 3.14 / 180; a conversion with a more exact pi gives
// 0.52360 and would fail these exact comparisons.
TEST(CurveSmoothness, ThirtyDegreesReproducesTheLoadValue) {
  const double at_load = MeshBuilder::NORMAL_ANGLE_THRESHOLD;
  MeshBuilder::set_curve_smoothness_threshold(0);
  EXPECT_EQ(MeshBuilder::NORMAL_ANGLE_THRESHOLD, 1.0);
  MeshBuilder::set_curve_smoothness_threshold(NAN);
  EXPECT_EQ(MeshBuilder::NORMAL_ANGLE_THRESHOLD, 1.0);
  MeshBuilder::set_curve_smoothness_threshold(30);
  EXPECT_EQ(MeshBuilder::NORMAL_ANGLE_THRESHOLD, std::cos(0.5233333333333333));
  EXPECT_EQ(MeshBuilder::NORMAL_ANGLE_THRESHOLD, at_load);
}

}  // namespace
