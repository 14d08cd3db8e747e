// The self-test scene: alternating point and camera-group adjustments end
// within 3 % of the cost Ceres reaches adjusting poses, the shared
// principal point and the points jointly from the same start. A point
// whose fit would raise its mean error keeps its place, and between
// camera runs that move little about half of them do (the steps lower the
// squared error, not the mean), so the alternation stops short of the
// joint minimum: 1.9 % above it in this scene.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "ba_ceres_model.h"
#include "ba_self_test.h"

namespace {

struct PosePrincipalPoint {
  BACameraModel camera;
  double ox, oy;

  template <typename T>
  bool operator()(const T* pose, const T* principal, const T* point, T* residual) const {
    const T q[11] = {T(camera.k1), T(camera.k2), T(camera.f), principal[0], principal[1], pose[0],
                     pose[1],      pose[2],      pose[3],     pose[4],      pose[5]};
    ba_ceres::ObservationResidual r{camera.a1, camera.a2, camera.ar, ox, oy};
    r.evaluate(q, point, residual);
    return true;
  }
};

TEST(CeresSelfTestScene, AlternatingAdjustmentsReachTheJointCost) {
  srand(5);
  ba_self_test::Scene s = ba_self_test::make_scene();
  ReferenceVector<BACameraModel> cameras(s.cameras);
  ReferenceVector<BAObservation> tracks(s.tracks);
  ::testing::internal::CaptureStdout();
  bundle_adjust_points(cameras, tracks, ba_self_test::settings(50000, 1e-10), true);
  for (BACameraModel& c : s.cameras) ba_self_test::disturb(c);
  const ba_self_test::Scene start = s;
  for (int k = 0; k < 1000; ++k) ba_self_test::round(s, k, cameras, tracks);
  ::testing::internal::GetCapturedStdout();
  const double ours = ba_ceres::scene_rms(s.cameras, s.tracks);

  ba_self_test::Scene peer = start;
  ceres::Problem problem;
  std::vector<double> poses(18), points(4 * peer.tracks.size());
  double principal[2] = {peer.cameras[0].px, peer.cameras[0].py};
  for (int c = 0; c < 3; ++c) {
    ba_ceres::pose_of(peer.cameras[c], &poses[6 * c]);
  }
  for (size_t t = 0; t < peer.tracks.size(); ++t) {
    ba_ceres::point_of(peer.tracks[t].point, &points[4 * t]);
    for (int c = 0; c < 3; ++c) {
      const ObservedProjection& o = peer.tracks[t].projections[c];
      auto* r = new PosePrincipalPoint{peer.cameras[c], o.x, o.y};
      problem.AddResidualBlock(new ceres::AutoDiffCostFunction<PosePrincipalPoint, 2, 6, 2, 4>(r), nullptr,
                               &poses[6 * c], principal, &points[4 * t]);
    }
    problem.SetManifold(&points[4 * t], new ceres::SphereManifold<4>());
  }
  ba_ceres::run_ceres(problem, ceres::DENSE_SCHUR, 500);
  for (int c = 0; c < 3; ++c) {
    BACameraModel& k = peer.cameras[c];
    ba_ceres::set_pose(k, &poses[6 * c]);
    k.px = principal[0];
    k.py = principal[1];
    k.refresh_rotation();
  }
  for (size_t t = 0; t < peer.tracks.size(); ++t) ba_ceres::set_point(peer.tracks[t].point, &points[4 * t]);
  const double theirs = ba_ceres::scene_rms(peer.cameras, peer.tracks);
  std::printf("self-test scene after 1000 rounds: RMS ours %.6f px, Ceres joint %.6f px (%.3g%%); principal point "
              "ours (%.3f, %.3f), Ceres (%.3f, %.3f)\n",
              ours, theirs, 100.0 * (ours - theirs) / theirs, s.cameras[0].px, s.cameras[0].py, principal[0],
              principal[1]);
  EXPECT_LE(ours, 1.03 * theirs);
}

}  // namespace
