// A calibration group sharing its principal point beside Ceres solving the
// same model with one principal-point block shared by the three poses.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "ba_ceres_model.h"
#include "ba_scene.h"
#include "bundle_adjustment/camera_group_drivers.h"

namespace {

// Residual of one observation as a function of the camera's pose (rotation
// vector, translation) and the shared principal point; the rest fixed.
struct PoseAndPrincipal {
  BACameraModel camera;
  double ox, oy;
  double P[4];

  template <typename T>
  bool operator()(const T* pose, const T* principal, T* residual) const {
    T q[11] = {T(camera.k1), T(camera.k2), T(camera.f), principal[0], principal[1], pose[0], pose[1], pose[2],
               pose[3],      pose[4],      pose[5]};
    const T point[4] = {T(P[0]), T(P[1]), T(P[2]), T(P[3])};
    ba_ceres::ObservationResidual r{camera.a1, camera.a2, camera.ar, ox, oy};
    r.evaluate(q, point, residual);
    return true;
  }
};

double group_rms(const std::vector<BACameraModel>& cameras, const std::vector<BAObservation>& tracks) {
  double sum = 0.0;
  for (const BACameraModel& c : cameras) {
    const double r = ba_ceres::rms(c, tracks);
    sum += r * r;
  }
  return std::sqrt(sum / cameras.size());
}

TEST(CeresCameraGroup, SharedPrincipalPointMatchesCeres) {
  int agreeing = 0, near_truth = 0;
  double worst_principal = 0.0, worst_difference = 0.0, worst_gap = 0.0;
  for (unsigned seed = 1; seed <= 10; ++seed) {
    ba_test::Scene scene = ba_test::make_scene(seed, 500, 1.0, 20);
    std::vector<BACameraModel> start = scene.cameras;
    for (BACameraModel& c : start) {
      ba_test::disturb(c, 0.0008726646259971648, 0.001, 0.0, 0.0);
      c.px += 10.0 + 3.0 * drand();
      c.py += 10.0 + 3.0 * drand();
    }
    // Ceres from the first camera's principal point, as our group starts
    // from the last one's: both then share one value.
    std::vector<BACameraModel> ours = start;
    for (BACameraModel& c : ours) {
      c.px = start[2].px;
      c.py = start[2].py;
    }
    ReferenceVector<BACameraModel> cameras(ours);
    ReferenceVector<BAObservation> tracks(scene.tracks);
    DummyRunnable task;
    bool failed = false;
    const double e = bundle_adjust_cameras_t(task, cameras, tracks, ba_test::adjustment_settings(), failed, nullptr);
    ASSERT_GE(e, 0.0);

    std::vector<BACameraModel> peer = ours;
    ceres::Problem problem;
    double poses[3][6];
    double principal[2] = {start[2].px, start[2].py};
    for (int c = 0; c < 3; ++c) {
      const BACameraModel& k = start[c];
      ba_ceres::pose_of(k, poses[c]);
      for (const BAObservation& t : scene.tracks) {
        auto* r = new PoseAndPrincipal{k, t.projections[c].x, t.projections[c].y,
                                       {t.point.X, t.point.Y, t.point.Z, t.point.W}};
        problem.AddResidualBlock(new ceres::AutoDiffCostFunction<PoseAndPrincipal, 2, 6, 2>(r), nullptr, poses[c],
                                 principal);
      }
    }
    ba_ceres::run_ceres(problem, ceres::DENSE_QR, 200);
    for (int c = 0; c < 3; ++c) {
      ba_ceres::set_pose(peer[c], poses[c]);
      peer[c].px = principal[0];
      peer[c].py = principal[1];
      peer[c].refresh_rotation();
    }
    const double a = group_rms(ours, scene.tracks);
    const double b = group_rms(peer, scene.tracks);
    const double difference = std::fabs(a - b) / b;
    double principal_error = 0.0;
    for (const BACameraModel& c : ours) {
      principal_error = std::max(principal_error, std::hypot(c.px - 100.0, c.py - 200.0));
    }
    // How far the least-squares principal point lies from the truth is the
    // estimator's own precision under the noise; both solvers reach it.
    const double gap = std::hypot(ours[0].px - principal[0], ours[0].py - principal[1]);
    worst_principal = std::max(worst_principal, principal_error);
    worst_difference = std::max(worst_difference, difference);
    worst_gap = std::max(worst_gap, gap);
    EXPECT_EQ(ours[0].px, ours[2].px);
    if (gap < 1e-3 && difference < 0.01) ++agreeing;
    if (principal_error < 0.5) ++near_truth;
  }
  std::printf("shared principal point, 500 points, +-1 px noise: %d of 10 seeds agree with Ceres (principal points "
              "%.2g px apart, RMS within %.3g%%); %d of 10 within 0.5 px of the truth, farthest %.3f px\n",
              agreeing, worst_gap, 100.0 * worst_difference, near_truth, worst_principal);
  EXPECT_EQ(agreeing, 10);
}

}  // namespace
