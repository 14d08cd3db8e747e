/*
 * Checks the camera parameter blocks and the homogeneous point of the bundle adjuster, both their
 * derivatives and their update steps. The derivative tests take one fixed point and observation,
 * compare the full eleven-column Jacobian with differences of residuals computed by the error
 * layer, and then use that Jacobian as the reference for the smaller blocks. The update tests feed
 * hand-made steps to a block and check the stored parameters, the quantities derived from them and
 * the returned convergence answer. The point tests compare two derivative routines and check
 * normalisation.
 */
#include "bundle_adjustment/parameter_blocks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <sstream>
#include <string>

#include "ba_scene.h"
#include "bundle_adjustment/adjuster_core.h"
#include "camera/exp_map.h"

using vesk::Coordinate2D;
using vesk::FixedMatrix;

namespace {

using ba_test::busy_camera;

constexpr double kPi = 3.141592653589793;

// W is neither 0 nor 1, so the translation columns do not vanish and a dropped factor W would
// show.
const BAPointH kPoint(0.2, -0.35, 0.8, 0.45);
const Coordinate2D<float> kObservation(1290.5f, 402.25f);

// The residual (corrected observation minus projection) through the error
// layer, which shares no code with the Jacobians.
Coordinate2D<double> residual(const BACameraModel& camera, const BAPointH& point, Coordinate2D<float> o) {
  // Builds a problem of one camera and one track, so both indices passed to set_error are 0 and
  // the result is read from errors[0]. The camera is copied, which leaves the caller's nudged
  // model untouched.
  std::vector<BAFullEstimator> cameras(1);
  cameras[0].copy(camera);
  std::vector<BAObservation> tracks(1);
  tracks[0].point = point;
  ReferenceVector<BAFullEstimator> camera_list(cameras);
  ReferenceVector<BAObservation> track_list(tracks);
  BundleAdjustBase<BAFullEstimator, BAPointH, BAObservation, BundleAdjustSingleCameraParams<11>> core(
      camera_list, track_list, BAParameters());
  ObservedProjection projection;
  projection.x = o.x;
  projection.y = o.y;
  projection.weight = 1.0f;
  core.set_error(0, 0, projection, false, false);
  return {core.errors[0].rx, core.errors[0].ry};
}

// Moves parameter p of the camera by h, keeping k0 tied and the rotation
// matrices current.
void nudge(BACameraModel& c, BAParameter p, double h) {
  // The enum value is the index into this table, so its order must match BAParameter. k0 has no
  // entry because it is derived from k1 and k2.
  double* fields[] = {&c.k1, &c.k2, &c.f, &c.px, &c.py, &c.emx, &c.emy, &c.emz, &c.tx, &c.ty, &c.tz};
  *fields[p] += h;
  // Without this line the difference quotients for k1 and k2 would hold k0 fixed and miss its
  // share of the derivative.
  c.k0 = c.a1 * c.k1 + c.a2 * c.k2;
  c.refresh_rotation();
}

TEST(ParameterBlocks, FullJacobianIsTheNegatedResidualDerivative) {
  BAFullEstimator camera = busy_camera<BAFullEstimator>();
  FixedMatrix<double, 2, 11> J;
  camera.jacobian(kPoint, kObservation, J);
  // The call leaves the addresses of its camera and point in jac, so these checks compare
  // identity, not values.
  EXPECT_EQ(camera.jac.camera, &camera);
  EXPECT_EQ(camera.jac.point, &kPoint);
  // Indexed by parameter like the Jacobian columns. The radial coefficients get far smaller steps
  // than the focal length or the pose.
  const double steps[] = {1e-12, 1e-18, 1e-3, 1e-3, 1e-3, 1e-6, 1e-6, 1e-6, 1e-6, 1e-6, 1e-6};
  for (int p = 0; p < 11; ++p) {
    // Fresh copies for each column keep one parameter's nudge out of the next column.
    BACameraModel plus = camera, minus = camera;
    nudge(plus, static_cast<BAParameter>(p), steps[p]);
    nudge(minus, static_cast<BAParameter>(p), -steps[p]);
    const Coordinate2D<double> rp = residual(plus, kPoint, kObservation);
    const Coordinate2D<double> rm = residual(minus, kPoint, kObservation);
    // The residual is observation minus projection, so the minus sign turns its central difference
    // into the derivative of the projection, which is what J holds. For f the step is 1e-3 and the
    // divisor 2e-3.
    const double du = -(rp.x - rm.x) / (2 * steps[p]);
    const double dv = -(rp.y - rm.y) / (2 * steps[p]);
    // The tolerance is relative for derivatives above 1 and absolute below: a value of 500 may be
    // off by 5e-4, a value of 0.01 by 1e-6.
    EXPECT_NEAR(J[0][p], du, 1e-6 * std::fmax(1.0, std::fabs(du))) << "column " << p;
    EXPECT_NEAR(J[1][p], dv, 1e-6 * std::fmax(1.0, std::fabs(dv))) << "column " << p;
  }
}

// Every block's columns are the full estimator's columns of its parameters.
template <typename Block>
void expect_columns_of(const std::vector<BAParameter>& order) {
  // Both cameras come from busy_camera, so they are meant to hold equal parameters and the columns
  // can be compared exactly, without a tolerance.
  BAFullEstimator full = busy_camera<BAFullEstimator>();
  FixedMatrix<double, 2, 11> reference;
  full.jacobian(kPoint, kObservation, reference);
  Block block = busy_camera<Block>();
  FixedMatrix<double, 2, Block::N> J;
  block.jacobian(kPoint, kObservation, J);
  // Must stop the function on failure, since the loop reads order[i] up to Block::N and a shorter
  // list would be overrun.
  ASSERT_EQ(order.size(), static_cast<size_t>(Block::N));
  for (int i = 0; i < Block::N; ++i) {
    EXPECT_EQ(J[0][i], reference[0][order[i]]) << Block::N << " column " << i;
    EXPECT_EQ(J[1][i], reference[1][order[i]]) << Block::N << " column " << i;
  }
}

TEST(ParameterBlocks, EveryBlockKeepsItsParameterOrder) {
  const BAParameter k1 = kParamK1, k2 = kParamK2, f = kParamF, px = kParamPX, py = kParamPY;
  const BAParameter ex = kParamEMX, ey = kParamEMY, ez = kParamEMZ, tx = kParamTX, ty = kParamTY, tz = kParamTZ;
  // Position in the list is the block's column and the value is the full estimator's column. Here
  // column 2 of the block must equal column 5 of the reference, emx.
  expect_columns_of<BAFixedInternal>({k1, k2, ex, ey, ez, tx, ty, tz});
  expect_columns_of<BAIntRadOnly>({k1, k2, f, px, py});
  expect_columns_of<BARadialOnly>({k1, k2});
  expect_columns_of<BAIntExtOnly>({f, px, py, ex, ey, ez, tx, ty, tz});
  expect_columns_of<BAExternalOnly>({ex, ey, ez, tx, ty, tz});
  expect_columns_of<BAInternalOnly>({f, px, py});
  expect_columns_of<BAFreezePrincipal>({k1, k2, f, ex, ey, ez, tx, ty, tz});
  expect_columns_of<BAFreezePrinExt>({k1, k2, f});
  expect_columns_of<BAFocExtOnly>({f, ex, ey, ez, tx, ty, tz});
  expect_columns_of<BAFocalOnly>({f});
  expect_columns_of<BAPrincExt>({px, py, ex, ey, ez, tx, ty, tz});
}

TEST(ParameterBlocks, UndistortedPrincipalPointColumnsAndPointsAtInfinity) {
  BAFullEstimator camera;
  camera.f = 800.0;
  camera.tz = 3.0;
  FixedMatrix<double, 2, 11> J;
  // With W = 0 the translation is multiplied by zero in the projection, so moving the camera
  // cannot shift the image point and the three translation columns are exactly 0.
  camera.jacobian(BAPointH(0.1, 0.2, 1.0, 0.0), Coordinate2D<float>(30.0f, -40.0f), J);
  EXPECT_EQ(J[0][kParamPX], 1.0);
  EXPECT_EQ(J[0][kParamPY], 0.0);
  for (BAParameter t : {kParamTX, kParamTY, kParamTZ}) {
    EXPECT_EQ(J[0][t], 0.0);
    EXPECT_EQ(J[1][t], 0.0);
  }
}

struct ModeCase {
  unsigned mode;
  BABlockKind kind;
};

TEST(ParameterBlocks, ModesSelectBlocks) {
  const ModeCase cases[] = {
      {0, BABlockKind::kFullEstimator},  {1, BABlockKind::kFixedInternal},  {2, BABlockKind::kIntRadOnly},
      {3, BABlockKind::kRadialOnly},     {4, BABlockKind::kIntExtOnly},     {5, BABlockKind::kExternalOnly},
      {6, BABlockKind::kInternalOnly},   {7, BABlockKind::kSkipped},        {8, BABlockKind::kFreezePrincipal},
      {9, BABlockKind::kNone},           {10, BABlockKind::kFreezePrinExt}, {11, BABlockKind::kNone},
      {12, BABlockKind::kFocExtOnly},    {13, BABlockKind::kNone},          {14, BABlockKind::kFocalOnly},
      {15, BABlockKind::kNone},          {16, BABlockKind::kNone},          {19, BABlockKind::kNone},
      {20, BABlockKind::kPrincExt},      {21, BABlockKind::kNone},          {65535, BABlockKind::kNone},
  };
  for (const ModeCase& c : cases) EXPECT_EQ(ba_block_for_mode(c.mode), c.kind) << c.mode;
  // A default-constructed block carries the number that selects it in the table above.
  EXPECT_EQ(BAFocExtOnly().mode, 12);
  EXPECT_EQ(BAPrincExt().mode, 20);
  EXPECT_EQ(BAFullEstimator().mode, 0);
}

// The default bound is so large that the radial limit does not interfere; tests of that limit pass
// their own.
BAParameters settings(double radial_bound = 1e300) {
  BAParameters p;
  p.step_factor = 1.0;
  p.radial_bound = radial_bound;
  return p;
}

struct FocalCase {
  double step;
  double f_after;
};

TEST(ParameterBlockUpdate, FocalStepsAreLimitedToThirtyPercent) {
  // The limit is 0.3 * 1000 = 300 in either direction: 500 is cut to 300 and -500 to -300, while
  // 250 and the borderline 300 pass whole.
  const FocalCase cases[] = {{500.0, 1300.0}, {-500.0, 700.0}, {250.0, 1250.0}, {300.0, 1300.0}};
  for (const FocalCase& c : cases) {
    BAFocalOnly camera;
    camera.f = 1000.0;
    const double step[1] = {c.step};
    camera.update(step, 1.0, settings(), 1e-9);
    EXPECT_DOUBLE_EQ(camera.f, c.f_after) << c.step;
  }
  // The limit shrinks the whole step: here by 0.6.
  BAIntExtOnly camera;
  camera.f = 1000.0;
  // Ordered f, px, py, the three rotation components, then tx, ty, tz. The factor is 300 / 500 =
  // 0.6, so px moves by 6 instead of 10 and emz by 0.3 instead of 0.5.
  const double step[9] = {500.0, 10.0, -20.0, 0.0, 0.0, 0.5, 1.0, 2.0, 3.0};
  camera.update(step, 1.0, settings(), 1e-9);
  EXPECT_DOUBLE_EQ(camera.f, 1300.0);
  EXPECT_DOUBLE_EQ(camera.px, 6.0);
  EXPECT_DOUBLE_EQ(camera.py, -12.0);
  EXPECT_DOUBLE_EQ(camera.emz, 0.3);
  EXPECT_DOUBLE_EQ(camera.tz, 1.8);
  // The matrix must be rebuilt from the limited angle 0.3, not from the 0.5 asked for.
  EXPECT_NEAR(camera.rotation[1][0], std::sin(0.3), 1e-15);
}

TEST(ParameterBlockUpdate, RadialStepBeyondTheBoundIsHalved) {
  BAFreezePrinExt camera;
  camera.a1 = -0.5;
  camera.radial_scale = 1.0;
  // Figure = 1000 * (1e6 * k1 + k0) = 1000 * 1e6 * k1 (k0 negligible):
  // a k1 step of 1e-9 gives 1.0, half of it 0.5.
  const double step[3] = {1e-9, 0.0, 0.0};
  // The bound 0.75 lies between the two figures, so one halving is enough. k0 must follow the
  // halved k1.
  camera.update(step, 1.0, settings(0.75), 1e-9);
  EXPECT_DOUBLE_EQ(camera.k1, 0.5e-9);
  EXPECT_DOUBLE_EQ(camera.k0, -0.5 * 0.5e-9);
  EXPECT_EQ(camera.f, 1.0);
}

TEST(ParameterBlockUpdate, RadialStepThatNeverFitsIsUndone) {
  BARadialOnly camera;
  camera.a1 = 0.25;
  camera.a2 = 0.5;
  camera.k1 = 1e-5;  // figure about 1e4, above the bound already
  camera.k2 = 0.0;
  camera.k0 = 123.0;  // stale: recomputed from the entry values
  const double zero[2] = {0.0, 0.0};
  // Halving a zero step cannot lower the figure, so the entry values come back and the call still
  // answers true.
  EXPECT_TRUE(camera.update(zero, 1.0, settings(10.0), 1e-9));
  EXPECT_EQ(camera.k1, 1e-5);
  EXPECT_EQ(camera.k2, 0.0);
  EXPECT_DOUBLE_EQ(camera.k0, 0.25e-5);

  // A zero step within the bound changes nothing; its relative changes are
  // 0 / 0, which fail (the adjuster's absolute test converges instead).
  BARadialOnly calm;
  EXPECT_FALSE(calm.update(zero, 1.0, settings(10.0), 1e-9));
  EXPECT_EQ(calm.k1, 0.0);
  EXPECT_EQ(calm.k0, 0.0);
}

TEST(ParameterBlockUpdate, RelativeTestsPerBlock) {
  // BARadialOnly: the accepted try's relative changes decide.
  BARadialOnly radial;
  radial.k1 = 1.0;
  radial.k2 = 1.0;
  const double small[2] = {1e-12, 1e-12};
  const double large[2] = {1e-3, 1e-12};
  EXPECT_TRUE(radial.update(small, 1.0, settings(), 1e-9));
  EXPECT_FALSE(radial.update(large, 1.0, settings(), 1e-9));

  // BAExternalOnly tests every pose component; a new value of 0 fails.
  BAExternalOnly pose;
  pose.emx = pose.emy = pose.emz = 0.1;
  pose.tx = pose.ty = pose.tz = 1.0;
  const double tiny[6] = {1e-13, 1e-13, 1e-13, 1e-13, 1e-13, 1e-13};
  EXPECT_TRUE(pose.update(tiny, 1.0, settings(), 1e-9));
  // The previous update added 1e-13; starting again from exactly 1 lets the step of -1 land on
  // exactly 0.
  pose.tz = 1.0;
  const double to_zero[6] = {0.0, 0.0, 0.0, 0.0, 0.0, -1.0};
  EXPECT_FALSE(pose.update(to_zero, 1.0, settings(), 1e-9));
  EXPECT_EQ(pose.tz, 0.0);

  // BAFixedInternal tests nothing: never converged by this test.
  BAFixedInternal fixed;
  fixed.tz = 1.0;
  const double none[8] = {};
  EXPECT_FALSE(fixed.update(none, 1.0, settings(), 1e-9));

  // A ratio exactly at the tolerance fails; just below passes.
  BAFocalOnly focal;
  focal.f = 1.0;
  const double quarter[1] = {0.25};
  EXPECT_FALSE(focal.update(quarter, 1.0, settings(), 0.2));  // 0.25 / 1.25 = 0.2
  // The failed test still applied its step and left f at 1.25, so f is reset. A step of 0.25 stays
  // under the thirty percent limit and is not shortened.
  focal.f = 1.0;
  EXPECT_TRUE(focal.update(quarter, 1.0, settings(), 0.2000001));

  // BAPrincExt tests px and py only.
  BAPrincExt principal;
  principal.px = principal.py = 100.0;
  // Entry 2 is emx: a large rotation step does not prevent convergence while px and py stand
  // still.
  const double pose_only[8] = {0.0, 0.0, 0.5, 0.0, 0.0, 0.0, 0.0, 0.0};
  EXPECT_TRUE(principal.update(pose_only, 1.0, settings(), 1e-9));
}

TEST(ParameterBlockUpdate, RotationBeyondPiIsStoredReparametrised) {
  BAFullEstimator camera;
  camera.f = 1000.0;
  const double step[11] = {0, 0, 0, 0, 0, 4.0, 0, 0, 0, 0, 0};
  camera.update(step, 1.0, settings(), 1e-9);
  // An angle of 4 about x is the same rotation as 4 - 2 * pi, about -2.283, whose size is below
  // pi.
  EXPECT_NEAR(camera.emx, 4.0 - 2 * kPi, 1e-15);
  double R[4][4];
  const double v[3] = {4.0, 0.0, 0.0};
  EM3_To_R(v, R);
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) EXPECT_EQ(camera.rotation[i][j], R[i][j]);
  }
}

TEST(HomogeneousPoint, AnalyticJacobianMatchesItsNumericalCheck) {
  const BACameraModel camera = busy_camera<BAFullEstimator>();
  BAPointH point = kPoint;
  FixedMatrix<double, 2, 4> J;
  point.jacobian(camera, J);
  // Kept aside because jacobian_diff writes its own result into J.
  const FixedMatrix<double, 2, 4> analytic = J;
  ::testing::internal::CaptureStdout();
  point.jacobian_diff(camera, J);
  const std::string out = ::testing::internal::GetCapturedStdout();
  for (int k = 0; k < 4; ++k) {
    EXPECT_NEAR(J[0][k], analytic[0][k], 1e-3 * std::fabs(analytic[0][k]) + 1e-6);
    EXPECT_NEAR(J[1][k], analytic[1][k], 1e-3 * std::fabs(analytic[1][k]) + 1e-6);
  }
  std::istringstream lines(out);
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    // Searching backwards from position 0 can only match at the start, so this is a prefix test.
    EXPECT_EQ(line.rfind("BAPointH  p= " + std::to_string(count) + " norm(jac_diff)= ", 0), 0u) << line;
    ++count;
  }
  EXPECT_EQ(count, 4);
  EXPECT_EQ(point.X, kPoint.X);  // coordinates restored
  EXPECT_EQ(point.W, kPoint.W);
}

TEST(HomogeneousPoint, NormalizeToUnitLength) {
  BAPointH p(2, 0, 0, 0);
  p.normalize();
  EXPECT_EQ(p.X, 1.0);
  EXPECT_EQ(p.W, 0.0);
  // The length runs over all four coordinates: sqrt(1 + 4 + 4 + 16) = 5, so Z becomes 2 / 5 and W
  // 4 / 5. A zero vector has no direction and stays zero instead of becoming 0 / 0.
  BAPointH q(1, 2, 2, 4);
  q.normalize();
  EXPECT_DOUBLE_EQ(q.Z, 0.4);
  EXPECT_DOUBLE_EQ(q.W, 0.8);
  BAPointH zero;
  zero.normalize();
  EXPECT_EQ(zero.X, 0.0);
  EXPECT_FALSE(std::isnan(zero.W));
}

}  // namespace
