// Full adjustment (poses, points and a shared intrinsic block) beside Ceres
// solving the same model: unit-norm homogeneous points on Ceres' sphere
// manifold, the same shared block, the same start.
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <cstdio>

#include "ba_ceres_model.h"
#include "ba_scene.h"
#include "bundle_adjustment/full_adjuster.h"

namespace {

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
      const double e = bundle_adjust_full_t(task, cameras, tracks, ba_test::adjustment_settings(), failed, nullptr);
      ASSERT_GT(e, 0.0);
      std::vector<BACameraModel> peer = scene.cameras;
      std::vector<BAObservation> peer_tracks = scene.tracks;
      if (mode == 0) {
        ba_ceres::full<3>(peer, peer_tracks);
      } else {
        ba_ceres::full<1>(peer, peer_tracks);
      }
      const double a = ba_ceres::scene_rms(ours, our_tracks);
      const double b = ba_ceres::scene_rms(peer, peer_tracks);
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
