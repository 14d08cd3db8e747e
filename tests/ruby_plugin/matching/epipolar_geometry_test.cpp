/*
 * Checks the two-camera geometry behind face matching against points whose projections are known.
 * Camera pairs yield a fundamental matrix, which a constraint object turns into epipolar lines in
 * either photo and into a local affine map between them. The degenerate setups are covered too: a
 * shared centre, a point on the epipole and a point on the focal plane. The last parts check the
 * residue transform and the perspective form on hand-made numbers, without cameras.
 */
#include "matching/epipolar_geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "matching/face_matching.h"
#include "matching_test_support.h"

using vesk::Coordinate2D;
using vesk::Coordinate3D;
using vesk::FixedMatrix;
using namespace matching_test;

namespace {

// Computes r^T F l with both points extended by 1. The right point multiplies the rows and the
// left one the columns; swapping them would test the transposed matrix.
double epipolar_residual(const FixedMatrix<double, 3, 3>& F, const Coordinate2D<double>& l,
                         const Coordinate2D<double>& r) {
  double sum = 0;
  const double L[3] = {l.x, l.y, 1}, R[3] = {r.x, r.y, 1};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) sum += R[i] * F(i, j) * L[j];
  return sum;
}

// A general pair: different calibrations, rotations and a baseline.
struct GeneralPair {
  BACameraModel left = make_camera(800, 320, 240, {0.05, -0.1, 0.02}, {-0.5, 0.1, -4}, 1.02);
  BACameraModel right = make_camera(900, 300, 250, {-0.04, 0.2, -0.03}, {0.7, -0.2, -3.8});
};

}  // namespace

TEST(EpipolarGeometry, CorrespondingPointsSatisfyTheFundamentalMatrix) {
  GeneralPair pair;
  FixedMatrix<double, 3, 3> F;
  compute_fundamental_matrix(pair.left, pair.right, F);
  // A fixed seed gives the same points on each run with a given library.
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (int k = 0; k < 100; ++k) {
    // The points have z between 1 and 3 and the camera centres lie near z = -4, so every point is
    // well in front of both cameras.
    const Coordinate3D<double> X(u(rng), u(rng), 2 + u(rng));
    const Coordinate2D<double> l = project(pair.left, X), r = project(pair.right, X);
    // Relative to a unit-length line through r: a distance in pixels.
    const CameraPairConstraint constraint(F);
    const Coordinate3D<double> line = constraint.epiline_right(l);
    EXPECT_NEAR(line.x * r.x + line.y * r.y + line.z, 0.0, 1e-8);
    const Coordinate3D<double> back = constraint.epiline_left(r);
    EXPECT_NEAR(back.x * l.x + back.y * l.y + back.z, 0.0, 1e-8);
    EXPECT_NEAR(epipolar_residual(F, l, r), 0.0, 1e-12);
  }
}

TEST(EpipolarGeometry, SideBySideCamerasHaveHorizontalLines) {
  const BACameraModel left = make_camera(500, 200, 150, {0, 0, 0}, {0, 0, 0});
  const BACameraModel right = make_camera(500, 200, 150, {0, 0, 0}, {1, 0, 0});
  FixedMatrix<double, 3, 3> F;
  compute_fundamental_matrix(left, right, F);
  const CameraPairConstraint constraint(F);
  for (float y : {0.0f, 37.5f, 199.0f}) {
    Coordinate3D<double> l = constraint.epiline_right(Coordinate2D<float>(123.0f, y));
    // A line and its negation are the same line, so the sign is fixed before comparing with y =
    // const, written as (0, 1, -y).
    if (l.y < 0) l = Coordinate3D<double>(-l.x, -l.y, -l.z);
    EXPECT_NEAR(l.x, 0.0, 1e-12);
    EXPECT_NEAR(l.y, 1.0, 1e-12);
    EXPECT_NEAR(l.z, -y, 1e-9);
  }
  // The right centroid moves vertically onto the left centroid's row.
  ImagePatch patch;
  set_triangle(patch, 0, {10, 10}, {40, 10}, {10, 40});
  // The right centroid is ((50 + 80 + 50) / 3, (13 + 14 + 45) / 3) = (60, 24), and the left one is
  // (20, 20). The epipolar line through the left centroid is the row y = 20, so only the right y
  // changes, from 24 to 20.
  set_triangle(patch, 1, {50, 13}, {80, 14}, {50, 45});
  Coordinate2D<float> cl, cr;
  FaceMatching::get_left_right_centers(patch, vesk::RawImageBuffer(), constraint, cl, cr);
  EXPECT_FLOAT_EQ(cl.x, 20.0f);
  EXPECT_FLOAT_EQ(cl.y, 20.0f);
  EXPECT_FLOAT_EQ(cr.x, 60.0f);
  EXPECT_NEAR(cr.y, 20.0f, 1e-5);
}

// Without a baseline there is no epipolar plane and the matrix vanishes. Rotations and
// calibrations differ here, so the zero comes from the shared centre alone.
TEST(EpipolarGeometry, CamerasSharingACentreHaveNoFundamentalMatrix) {
  const BACameraModel left = make_camera(500, 200, 150, {0.1, 0, 0}, {1, 2, 3});
  const BACameraModel right = make_camera(600, 210, 140, {0, 0.3, 0}, {1, 2, 3});
  FixedMatrix<double, 3, 3> F;
  compute_fundamental_matrix(left, right, F);
  for (double v : F.values) EXPECT_NEAR(v, 0.0, 1e-12);
}

TEST(EpipolarGeometry, LocalAffineConstraintCarriesTheLeftPointOntoTheRightOne) {
  GeneralPair pair;
  FixedMatrix<double, 3, 3> F;
  compute_fundamental_matrix(pair.left, pair.right, F);
  const CameraPairConstraint constraint(F);
  const Coordinate3D<double> X(0.2, -0.1, 1.5);
  const Coordinate2D<double> l = project(pair.left, X), r = project(pair.right, X);
  const Coordinate2D<float> pl(float(l.x), float(l.y)), pr(float(r.x), float(r.y));
  StereoProjection sp;
  ASSERT_TRUE(constraint.get_local_affine_constraint(pl, pr, sp));
  EXPECT_FALSE(sp.is_perspective);
  // Reads the 2 x 2 matrix as four values in row order: M[0], M[1] give the new x and M[2], M[3]
  // the new y.
  const float* M = &sp.affine_matrix[0][0];
  EXPECT_NEAR(M[0] * pl.x + M[1] * pl.y + sp.affine_translation[0], pr.x, 1e-3 * std::fabs(pr.x));
  EXPECT_NEAR(M[2] * pl.x + M[3] * pl.y + sp.affine_translation[1], pr.y, 1e-3 * std::fabs(pr.y));
  // A point one pixel along the left epipolar line lands on the right one.
  const Coordinate3D<double> ll = constraint.epiline_left(pr);
  // The line's normal (ll.x, ll.y) has unit length, so stepping by (-ll.y, ll.x) moves exactly one
  // pixel along the line.
  const Coordinate2D<float> along(float(pl.x - ll.y), float(pl.y + ll.x));
  const Coordinate2D<float> mapped(M[0] * along.x + M[1] * along.y + sp.affine_translation[0],
                                   M[2] * along.x + M[3] * along.y + sp.affine_translation[1]);
  const Coordinate3D<double> lr = constraint.epiline_right(along);
  EXPECT_NEAR(lr.x * mapped.x + lr.y * mapped.y + lr.z, 0.0, 1e-2);
  // The direction of the right epipolar line is (-d, c).
  const Coordinate3D<double> er = constraint.epiline_right(pl);
  // A direction is perpendicular to its line's normal, so this product vanishes whatever the sign
  // or length of either.
  EXPECT_NEAR(std::fabs(-sp.d * er.x + sp.c * er.y), 0.0, 1e-9);
}

TEST(EpipolarGeometry, TheEpipoleHasNoLocalAffineConstraint) {
  GeneralPair pair;
  FixedMatrix<double, 3, 3> F;
  compute_fundamental_matrix(pair.left, pair.right, F);
  // The left image of the right camera's centre.
  const double(*R)[4] = pair.right.rotation;
  // The centre solves R C + t = 0, so C = -R^T t; the indices therefore run down the columns of R.
  const Coordinate3D<double> C(-(R[0][0] * pair.right.tx + R[1][0] * pair.right.ty + R[2][0] * pair.right.tz),
                               -(R[0][1] * pair.right.tx + R[1][1] * pair.right.ty + R[2][1] * pair.right.tz),
                               -(R[0][2] * pair.right.tx + R[1][2] * pair.right.ty + R[2][2] * pair.right.tz));
  const Coordinate2D<double> e = project(pair.left, C);
  StereoProjection sp;
  // F maps the epipole to the zero vector, so it has no epipolar line to build a constraint from.
  // The right point plays no part in that refusal.
  EXPECT_FALSE(CameraPairConstraint(F).get_local_affine_constraint(e, Coordinate2D<double>(300, 200), sp));
  // A pixel away from it the constraint exists.
  EXPECT_TRUE(CameraPairConstraint(F).get_local_affine_constraint(Coordinate2D<double>(e.x + 1, e.y),
                                                                  Coordinate2D<double>(300, 200), sp));
  // Zero F: every point is an epipole.
  EXPECT_FALSE(CameraPairConstraint().get_local_affine_constraint(Coordinate2D<float>(1, 2),
                                                                  Coordinate2D<float>(3, 4), sp));
}

TEST(EpipolarGeometry, ResidueTransform) {
  PlanarResidueTransform t;
  t.matrix[0][0] = 1.2f, t.matrix[0][1] = -0.3f, t.matrix[1][0] = 0.25f, t.matrix[1][1] = 0.9f;
  t.translation[0] = 5, t.translation[1] = -7;
  // The direction is deliberately not of unit length: (3, 4) is normalised to (0.6, 0.8), the
  // factors expected below.
  t.direction[0] = 3, t.direction[1] = 4;
  t.center[0] = 10, t.center[1] = 20;
  struct Case {
    float offset[2], alpha, beta;
  } cases[] = {{{0, 0}, 0, 0}, {{1.5f, -2}, 0, 0}, {{0.5f, 0.25f}, 0.2f, -0.1f}};
  for (const Case& c : cases) {
    t.offset[0] = c.offset[0], t.offset[1] = c.offset[1];
    t.alpha = c.alpha, t.beta = c.beta;
    // Must run after the fields are set and again after each change, because it prepares the
    // values that map uses, among them the scale, the length of the first matrix row.
    t.initialize();
    EXPECT_FLOAT_EQ(t.scale, std::sqrt(1.2f * 1.2f + 0.09f));
    // The first point is the centre, where the alpha and beta term vanishes. For (-3, 8) in the
    // last case, M (x - center) is (-12, -14.05), so w = 0.2 * -12 + 0.1 * 14.05 = -0.995 and the
    // x result is -6 + 5 + 0.5 - 0.597 = -1.097.
    for (const Coordinate2D<double>& x : {Coordinate2D<double>(10, 20), Coordinate2D<double>(-3, 8)}) {
      // M x + T + offset + u (alpha, beta) . (M (x - center))
      const double mx = t.matrix[0][0] * x.x + t.matrix[0][1] * x.y, my = t.matrix[1][0] * x.x + t.matrix[1][1] * x.y;
      const double dx = x.x - 10, dy = x.y - 20;
      const double w = c.alpha * (t.matrix[0][0] * dx + t.matrix[0][1] * dy) +
                       c.beta * (t.matrix[1][0] * dx + t.matrix[1][1] * dy);
      const Coordinate2D<double> got = t.map(x);
      EXPECT_NEAR(got.x, mx + 5 + c.offset[0] + 0.6 * w, 1e-4);
      EXPECT_NEAR(got.y, my - 7 + c.offset[1] + 0.8 * w, 1e-4);
    }
  }
}

TEST(EpipolarGeometry, PerspectiveFormDirections) {
  StereoProjection::PerspectiveStereoProjection p;
  // The pencils through (0, 0) in the left photo and through (100, 0) in the
  // right one, with corresponding lines x = 0 <-> x = 100 and y = 0 <-> y = 0.
  const double left[2][3] = {{1, 0, 0}, {0, 1, 0}};
  const double right[2][3] = {{1, 0, -100}, {0, 1, 0}};
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 3; ++j) p.left_lines[i][j] = left[i][j], p.right_lines[i][j] = right[i][j];
  // The left point (5, 5) lies on x - y = 0, whose partner is x - y - 100 = 0.
  const Coordinate2D<float> d = p.direction_right(Coordinate2D<float>(5, 5));
  EXPECT_NEAR(std::fabs(d.x - d.y), 0.0, 1e-6);
  EXPECT_NEAR(std::hypot(d.x, d.y), 1.0, 1e-6);
  // With the fundamental matrix of side-by-side cameras every line is horizontal.
  p.use_fundamental_matrix = true;
  const double F[3][3] = {{0, 0, 0}, {0, 0, -1}, {0, 1, 0}};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) p.fundamental_matrix[i][j] = F[i][j];
  EXPECT_NEAR(std::fabs(p.direction_right(Coordinate2D<float>(3, 4)).x), 1.0, 1e-6);
  EXPECT_NEAR(std::fabs(p.direction_left(Coordinate2D<float>(3, 4)).x), 1.0, 1e-6);
}

TEST(EpipolarGeometry, ProjectionOnTheFocalPlaneIsNotFinite) {
  const BACameraModel camera = make_camera(500, 200, 150, {0, 0, 0}, {0, 0, 0});
  Coordinate2D<double> x;
  // Starts at a non-zero value so that the zero checked below must have been written by project.
  double depth = 1;
  camera.project(Coordinate3D<double>(1, 1, 0), x, depth);
  EXPECT_EQ(depth, 0.0);
  // Projection does not refuse a zero depth: the division yields a non-finite coordinate, which
  // callers have to test for.
  EXPECT_FALSE(std::isfinite(x.x));
}
