// Full adjustment (poses, points and a shared intrinsic block) beside Ceres
// solving the same model: unit-norm homogeneous points on Ceres' sphere
// manifold, the same shared block, the same start.
#include <gtest/gtest.h>

#include <ceres/sphere_manifold.h>

#include <Eigen/Dense>
#include <cmath>
#include <cstdio>

#include "ba_ceres_model.h"
#include "ba_scene.h"
#include "bundle_adjustment/full_adjuster.h"

namespace {

// Residual of one observation from a pose, the shared block (F in mm, then
// K1, K2 when the radial part is shared) and the homogeneous point.
template <int M>
struct SharedResidual {
  BACameraModel camera;
  double ox, oy;

  template <typename T>
  bool operator()(const T* pose, const T* shared, const T* point, T* residual) const {
    const double s2 = camera.radial_scale * camera.radial_scale;
    const T k1 = M == 3 ? shared[1] * s2 : T(camera.k1);
    const T k2 = M == 3 ? shared[2] * (s2 * s2) : T(camera.k2);
    const T q[11] = {k1,      k2,      shared[0] / camera.pixel_size, T(camera.px), T(camera.py), pose[0], pose[1],
                     pose[2], pose[3], pose[4],                       pose[5]};
    ba_ceres::ObservationResidual r{camera.a1, camera.a2, camera.ar, ox, oy};
    r.evaluate(q, point, residual);
    return true;
  }
};

BAParameters full_settings() {
  BAParameters p;
  p.step_factor = 1.0;
  p.max_iterations = 1000;
  p.absolute_tolerance = 1e-8;
  p.relative_tolerance = 1e-8;
  p.radial_bound = 10000.0;
  p.tolerate_negative_depth = true;
  return p;
}

// Camera centres and Euclidean points of a reconstruction.
Eigen::MatrixXd positions(const std::vector<BACameraModel>& cameras, const std::vector<BAObservation>& tracks) {
  Eigen::MatrixXd X(3, cameras.size() + tracks.size());
  int k = 0;
  for (const BACameraModel& c : cameras) {
    for (int j = 0; j < 3; ++j) {
      X(j, k) = -(c.rotation[0][j] * c.tx + c.rotation[1][j] * c.ty + c.rotation[2][j] * c.tz);
    }
    ++k;
  }
  for (const BAObservation& t : tracks) {
    X.col(k++) << t.point.X / t.point.W, t.point.Y / t.point.W, t.point.Z / t.point.W;
  }
  return X;
}

// Largest distance between B and the similarity image of A that fits it
// best (Umeyama), relative to the extent of B.
double aligned_gap(const Eigen::MatrixXd& A, const Eigen::MatrixXd& B) {
  const Eigen::Matrix4d T = Eigen::umeyama(A, B, true);
  const Eigen::MatrixXd moved = (T.topLeftCorner<3, 3>() * A).colwise() + T.topRightCorner<3, 1>();
  const double extent = (B.rowwise().maxCoeff() - B.rowwise().minCoeff()).norm();
  return (moved - B).colwise().norm().maxCoeff() / extent;
}

template <int M>
void ceres_full(std::vector<BACameraModel>& cameras, std::vector<BAObservation>& tracks) {
  ceres::Problem problem;
  std::vector<double> poses(6 * cameras.size());
  double shared[3] = {cameras[0].f * cameras[0].pixel_size, 0.0, 0.0};
  if (M == 3) {
    const double s2 = cameras[0].radial_scale * cameras[0].radial_scale;
    shared[1] = cameras[0].k1 / s2;
    shared[2] = cameras[0].k2 / (s2 * s2);
  }
  std::vector<double> points(4 * tracks.size());
  for (size_t c = 0; c < cameras.size(); ++c) {
    const BACameraModel& k = cameras[c];
    const double pose[6] = {k.emx, k.emy, k.emz, k.tx, k.ty, k.tz};
    std::copy(pose, pose + 6, &poses[6 * c]);
  }
  for (size_t t = 0; t < tracks.size(); ++t) {
    const BAPointH& p = tracks[t].point;
    const double x[4] = {p.X, p.Y, p.Z, p.W};
    std::copy(x, x + 4, &points[4 * t]);
    for (size_t c = 0; c < cameras.size(); ++c) {
      const ObservedProjection& o = tracks[t].projections[c];
      if (!is_usable(o)) continue;
      auto* r = new SharedResidual<M>{cameras[c], o.x, o.y};
      problem.AddResidualBlock(new ceres::AutoDiffCostFunction<SharedResidual<M>, 2, 6, M, 4>(r), nullptr,
                               &poses[6 * c], shared, &points[4 * t]);
    }
    problem.SetManifold(&points[4 * t], new ceres::SphereManifold<4>());
  }
  ceres::Solver::Options options;
  options.linear_solver_type = ceres::DENSE_SCHUR;
  options.num_threads = 1;
  options.max_num_iterations = 500;
  options.function_tolerance = 1e-14;
  options.gradient_tolerance = 1e-16;
  options.parameter_tolerance = 1e-14;
  ceres::Solver::Summary summary;
  ceres::Solve(options, &problem, &summary);
  for (size_t c = 0; c < cameras.size(); ++c) {
    BACameraModel& k = cameras[c];
    k.emx = poses[6 * c];
    k.emy = poses[6 * c + 1];
    k.emz = poses[6 * c + 2];
    k.tx = poses[6 * c + 3];
    k.ty = poses[6 * c + 4];
    k.tz = poses[6 * c + 5];
    k.f = shared[0] / k.pixel_size;
    if (M == 3) {
      const double s2 = k.radial_scale * k.radial_scale;
      k.k1 = shared[1] * s2;
      k.k2 = shared[2] * s2 * s2;
      k.k0 = k.a1 * k.k1 + k.a2 * k.k2;
    }
    k.refresh_rotation();
  }
  for (size_t t = 0; t < tracks.size(); ++t) {
    BAPointH& p = tracks[t].point;
    p.X = points[4 * t];
    p.Y = points[4 * t + 1];
    p.Z = points[4 * t + 2];
    p.W = points[4 * t + 3];
  }
}

double scene_rms(const std::vector<BACameraModel>& cameras, const std::vector<BAObservation>& tracks) {
  double sum = 0.0;
  for (const BACameraModel& c : cameras) {
    const double r = ba_ceres::rms(c, tracks);
    sum += r * r;
  }
  return std::sqrt(sum / cameras.size());
}

TEST(CeresFullAdjustment, ThreeCamerasHundredPointsMatchCeres) {
  for (uint16_t mode : {4, 0}) {
    double worst_rms = 0.0, worst_gap = 0.0;
    for (unsigned seed = 1; seed <= 5; ++seed) {
      ba_test::Scene scene = ba_test::make_scene(seed, 100, 1.0, mode);
      for (BACameraModel& c : scene.cameras) c.pixel_size = 0.009126984126984128;
      for (int c = 1; c < 3; ++c) ba_test::disturb(scene.cameras[c], 0.001, 0.005, 0.0, 0.0);
      for (BACameraModel& c : scene.cameras) c.f *= 1.01;
      std::vector<BACameraModel> ours = scene.cameras;
      std::vector<BAObservation> our_tracks = scene.tracks;
      ReferenceVector<BACameraModel> cameras(ours);
      ReferenceVector<BAObservation> tracks(our_tracks);
      DummyRunnable task;
      bool failed = false;
      const double e = bundle_adjust_full_t(task, cameras, tracks, full_settings(), failed, nullptr);
      ASSERT_GT(e, 0.0);
      std::vector<BACameraModel> peer = scene.cameras;
      std::vector<BAObservation> peer_tracks = scene.tracks;
      if (mode == 0) {
        ceres_full<3>(peer, peer_tracks);
      } else {
        ceres_full<1>(peer, peer_tracks);
      }
      const double a = scene_rms(ours, our_tracks);
      const double b = scene_rms(peer, peer_tracks);
      worst_rms = std::max(worst_rms, std::fabs(a - b) / b);
      worst_gap = std::max(worst_gap, aligned_gap(positions(ours, our_tracks), positions(peer, peer_tracks)));
      EXPECT_LE(std::fabs(a - b), 0.01 * b) << mode << " " << seed;
    }
    std::printf("full adjustment mode %d, 3 cameras x 100 points: RMS within %.3g%% of Ceres, aligned points and "
                "centres within %.3g of the scene size\n",
                mode, 100.0 * worst_rms, worst_gap);
    EXPECT_LE(worst_gap, 1e-3) << mode;
  }
}

}  // namespace
