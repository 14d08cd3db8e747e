// Every parameter block's Jacobian, the homogeneous point's Jacobian and
// the reprojection residual beside Ceres' automatic differentiation of one
// written-out residual, at random camera and point states.
#include <gtest/gtest.h>

#include <ceres/autodiff_cost_function.h>
#include <ceres/rotation.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "bundle_adjustment/adjuster_core.h"
#include "bundle_adjustment/parameter_blocks.h"

using vesk::Coordinate2D;
using vesk::FixedMatrix;

namespace {

constexpr double kPi = 3.141592653589793;

// Corrected observation minus projection, as a function of the eleven
// camera parameters k1 k2 f px py emx emy emz tx ty tz; k0 follows k1, k2.
struct CameraResidual {
  // Values held constant during differentiation. They are not part of q, so the Jacobian has no
  // columns for them.
  double a1, a2, ar;
  double ox, oy;
  double P[4];

  template <typename T>
  bool operator()(const T* q, T* residual) const {
    const T& k1 = q[0];
    const T& k2 = q[1];
    const T& f = q[2];
    const T& px = q[3];
    const T& py = q[4];
    // k0 is computed in T so that its dependence on k1 and k2 reaches the derivatives: F changes
    // with k1 by a1 + r2, not by r2 alone.
    const T k0 = a1 * k1 + a2 * k2;
    const T dx = ox - px, dy = oy - py;
    const T r2 = dx * dx + dy * dy;
    const T F = T(1) + k0 + k1 * r2 + k2 * r2 * r2;
    const T X[3] = {T(P[0]), T(P[1]), T(P[2])};
    T c[3];
    ceres::AngleAxisRotatePoint(q + 5, X, c);
    for (int i = 0; i < 3; ++i) c[i] += q[8 + i] * P[3];
    // The two px terms cancel in value, so px acts on the residual only through dx and r2; py does
    // the same in the second row.
    residual[0] = (px + dx * F) - (f * c[0] / c[2] + px);
    residual[1] = (py + dy * F) - (ar * f * c[1] / c[2] + py);
    return true;
  }
};

// The projection as a function of the homogeneous point.
struct PointProjection {
  // Not owned; the camera must outlive the functor. Its rotation matrix is read directly, so
  // refresh_rotation must have run after the last change of the angles.
  const BACameraModel* camera;

  template <typename T>
  bool operator()(const T* P, T* uv) const {
    const BACameraModel& C = *camera;
    T c[3];
    const double t[3] = {C.tx, C.ty, C.tz};
    for (int i = 0; i < 3; ++i) c[i] = C.rotation[i][0] * P[0] + C.rotation[i][1] * P[1] + C.rotation[i][2] * P[2] + t[i] * P[3];
    uv[0] = C.f * c[0] / c[2] + C.px;
    uv[1] = C.ar * C.f * c[1] / c[2] + C.py;
    return true;
  }
};

// One random test case. q repeats the camera's eleven parameters in the order CameraResidual reads
// them, so the two must stay equal.
struct State {
  BAFullEstimator camera;
  BAPointH point;
  Coordinate2D<float> observation;
  double q[11];
};

// Builds the point backwards from a chosen position in the camera frame, which guarantees a
// positive depth and keeps the division by c[2] well away from zero.
State random_state(std::mt19937& rng) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  State s;
  BACameraModel& c = s.camera;
  c.f = 1800.0 + 1200.0 * u(rng);
  c.ar = 1.0 + 0.05 * u(rng);
  c.px = 1000.0 + 100.0 * u(rng);
  c.py = 750.0 + 100.0 * u(rng);
  // The ranges keep the correction small. With a1 = -5e5 and k1 = 5e-8 the k1 share of k0 is
  // -0.025, and at 1000 pixels from the principal point k1 * r2 is 0.05.
  c.a1 = -5e5 * (1.0 + 0.5 * u(rng));
  c.a2 = -3e11 * (1.0 + 0.5 * u(rng));
  c.k1 = 5e-8 * u(rng);
  c.k2 = 2e-14 * u(rng);
  c.k0 = c.a1 * c.k1 + c.a2 * c.k2;
  double axis[3] = {u(rng), u(rng), u(rng)};
  const double n = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
  // Maps u from [-1, 1) to an angle from 0 up to just under pi. At pi itself a rotation vector and
  // its opposite describe the same rotation.
  const double angle = (u(rng) + 1.0) * 0.5 * (kPi - 1e-3);
  c.emx = axis[0] / n * angle;
  c.emy = axis[1] / n * angle;
  c.emz = axis[2] / n * angle;
  c.tx = u(rng);
  c.ty = u(rng);
  c.tz = u(rng);
  c.refresh_rotation();
  // A point 4 to 12 units in front of the camera, in homogeneous form.
  const double xc[3] = {2.0 * u(rng), 1.5 * u(rng), 8.0 + 4.0 * u(rng)};
  // Inverts the camera motion: X is the transposed rotation applied to xc - t. It needs the matrix
  // refreshed just above.
  double X[3];
  for (int j = 0; j < 3; ++j) {
    X[j] = c.rotation[0][j] * (xc[0] - c.tx) + c.rotation[1][j] * (xc[1] - c.ty) + c.rotation[2][j] * (xc[2] - c.tz);
  }
  // w runs from 0.2 to 1, so it is never zero; u = 0 gives 0.6. Scaling all four coordinates by it
  // leaves the projection unchanged.
  const double w = 0.2 + 0.8 * (u(rng) + 1.0) / 2;
  s.point = BAPointH(X[0] * w, X[1] * w, X[2] * w, w);
  s.point.normalize();
  // Up to 20 pixels of offset in each axis keep the residual from being trivially zero. The value
  // is rounded to float here, and both sides later read that same rounded value.
  s.observation = Coordinate2D<float>(static_cast<float>(c.f * xc[0] / xc[2] + c.px + 20.0 * u(rng)),
                                      static_cast<float>(c.ar * c.f * xc[1] / xc[2] + c.py + 20.0 * u(rng)));
  const double q[11] = {c.k1, c.k2, c.f, c.px, c.py, c.emx, c.emy, c.emz, c.tx, c.ty, c.tz};
  std::copy(q, q + 11, s.q);
  return s;
}

// Ceres' 2 x 11 Jacobian of the residual at the state.
void autodiff_jacobian(const State& s, double residual[2], double jacobian[22]) {
  // The cost function takes ownership of the functor and deletes it on return. Its Jacobian is
  // stored by rows: entries 0 to 10 belong to the x residual, 11 to 21 to the y residual.
  auto* functor = new CameraResidual{s.camera.a1, s.camera.a2, s.camera.ar, s.observation.x, s.observation.y,
                                     {s.point.X, s.point.Y, s.point.Z, s.point.W}};
  ceres::AutoDiffCostFunction<CameraResidual, 2, 11> cost(functor);
  const double* parameters[] = {s.q};
  double* jacobians[] = {jacobian};
  cost.Evaluate(parameters, residual, jacobians);
}

// Largest relative difference between a block's J and the negated
// autodiff columns of its parameters.
template <typename Block>
double block_against_autodiff(const State& s, const double* ad, const std::vector<BAParameter>& order) {
  // The block gets its parameters from the full camera, so each block type is tested at the same
  // state. order[i] names the parameter in the block's column i and doubles as the column index
  // into ad.
  Block block;
  block.copy(s.camera);
  FixedMatrix<double, 2, Block::N> J;
  block.jacobian(s.point, s.observation, J);
  double worst = 0.0;
  for (int i = 0; i < Block::N; ++i) {
    const int column = order[i];
    // Both rows of a column share the larger magnitude as scale, so an entry near zero is not
    // judged against itself. The 1e-300 floor below avoids dividing by zero when the whole column
    // vanishes.
    const double scale = std::max(std::fabs(ad[column]), std::fabs(ad[11 + column]));
    for (int row = 0; row < 2; ++row) {
      const double peer = -ad[row * 11 + column];
      worst = std::max(worst, std::fabs(J[row][i] - peer) / std::max(scale, 1e-300));
    }
  }
  return worst;
}

// Each list must follow the column order of its block; two swapped names would compare unrelated
// derivatives. The kParam values must also match the positions in q, for example f at index 2.
TEST(CeresBlocks, EveryBlockJacobianIsTheNegatedAutodiffJacobian) {
  const BAParameter k1 = kParamK1, k2 = kParamK2, f = kParamF, px = kParamPX, py = kParamPY;
  const BAParameter ex = kParamEMX, ey = kParamEMY, ez = kParamEMZ, tx = kParamTX, ty = kParamTY, tz = kParamTZ;
  std::mt19937 rng(1234);
  double worst = 0.0;
  for (int trial = 0; trial < 1000; ++trial) {
    const State s = random_state(rng);
    double residual[2], ad[22];
    autodiff_jacobian(s, residual, ad);
    const double results[] = {
        block_against_autodiff<BAFullEstimator>(s, ad, {k1, k2, f, px, py, ex, ey, ez, tx, ty, tz}),
        block_against_autodiff<BAFixedInternal>(s, ad, {k1, k2, ex, ey, ez, tx, ty, tz}),
        block_against_autodiff<BAIntRadOnly>(s, ad, {k1, k2, f, px, py}),
        block_against_autodiff<BARadialOnly>(s, ad, {k1, k2}),
        block_against_autodiff<BAIntExtOnly>(s, ad, {f, px, py, ex, ey, ez, tx, ty, tz}),
        block_against_autodiff<BAExternalOnly>(s, ad, {ex, ey, ez, tx, ty, tz}),
        block_against_autodiff<BAInternalOnly>(s, ad, {f, px, py}),
        block_against_autodiff<BAFreezePrincipal>(s, ad, {k1, k2, f, ex, ey, ez, tx, ty, tz}),
        block_against_autodiff<BAFreezePrinExt>(s, ad, {k1, k2, f}),
        block_against_autodiff<BAFocExtOnly>(s, ad, {f, ex, ey, ez, tx, ty, tz}),
        block_against_autodiff<BAFocalOnly>(s, ad, {f}),
        block_against_autodiff<BAPrincExt>(s, ad, {px, py, ex, ey, ez, tx, ty, tz}),
    };
    for (double r : results) worst = std::max(worst, r);
  }
  std::printf("parameter blocks: largest relative difference from autodiff %.3g\n", worst);
  EXPECT_LT(worst, 1e-7);
}

// No sign change here, unlike the camera blocks: the functor returns the projection itself, not
// observation minus projection. One scale, the largest of the eight entries, serves the whole
// Jacobian.
TEST(CeresBlocks, HomogeneousPointJacobianMatchesAutodiff) {
  std::mt19937 rng(77);
  double worst = 0.0;
  for (int trial = 0; trial < 1000; ++trial) {
    const State s = random_state(rng);
    FixedMatrix<double, 2, 4> J;
    s.point.jacobian(s.camera, J);
    ceres::AutoDiffCostFunction<PointProjection, 2, 4> cost(new PointProjection{&s.camera});
    const double P[4] = {s.point.X, s.point.Y, s.point.Z, s.point.W};
    const double* parameters[] = {P};
    double uv[2], ad[8];
    double* jacobians[] = {ad};
    cost.Evaluate(parameters, uv, jacobians);
    double scale = 0.0;
    for (double v : ad) scale = std::max(scale, std::fabs(v));
    for (int row = 0; row < 2; ++row) {
      for (int k = 0; k < 4; ++k) worst = std::max(worst, std::fabs(J[row][k] - ad[row * 4 + k]) / scale);
    }
  }
  std::printf("homogeneous point: largest relative difference from autodiff %.3g\n", worst);
  EXPECT_LT(worst, 1e-9);
}

// Runs the adjuster's own error routine on a problem of one camera and one track, then compares
// both components and the length with the functor's residual.
TEST(CeresBlocks, ResidualEqualsTheFunctorsResidual) {
  std::mt19937 rng(4321);
  double worst = 0.0;
  for (int trial = 0; trial < 1000; ++trial) {
    State s = random_state(rng);
    std::vector<BAFullEstimator> cameras(1, s.camera);
    // The single camera takes id 0 to match the only entry in the track's projections.
    cameras[0].camera_id = 0;
    std::vector<BAObservation> tracks(1);
    tracks[0].point = s.point;
    ObservedProjection o;
    o.x = s.observation.x;
    o.y = s.observation.y;
    o.weight = 1.0f;
    o.inlier = true;
    tracks[0].projections = {o};
    ReferenceVector<BAFullEstimator> camera_list(cameras);
    ReferenceVector<BAObservation> track_list(tracks);
    BundleAdjustBase<BAFullEstimator, BAPointH, BAObservation, BundleAdjustSingleCameraParams<11>> core(
        camera_list, track_list, BAParameters());
    // This call must come before errors[0] is read below, since it fills in rx and ry as well as
    // returning the length.
    const double length = core.set_error(0, 0, o, false, false);
    double residual[2], ad[22];
    autodiff_jacobian(s, residual, ad);
    const double peer_length = std::hypot(residual[0], residual[1]);
    // Below one pixel the comparison becomes absolute: a difference of 1e-10 on a 0.01 pixel
    // residual counts as 1e-10, not 1e-8.
    const double scale = std::max(peer_length, 1.0);
    worst = std::max(worst, std::fabs(core.errors[0].rx - residual[0]) / scale);
    worst = std::max(worst, std::fabs(core.errors[0].ry - residual[1]) / scale);
    worst = std::max(worst, std::fabs(length - peer_length) / scale);
  }
  std::printf("residual: largest relative difference from the functor %.3g\n", worst);
  EXPECT_LT(worst, 1e-9);
}

}  // namespace
