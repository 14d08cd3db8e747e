// Single-camera resection beside Ceres: the same residual, the same free
// parameters, the same start, over noisy observations of the synthetic
// three-camera scene.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "ba_ceres_model.h"
#include "ba_scene.h"
#include "bundle_adjustment/single_camera_drivers.h"

namespace {

// A seed counts as agreeing only when all three of its cameras do, and 48 of the 50 seeds must
// agree in each mode. Each camera is adjusted alone, and both solvers begin from identical copies
// of its start.
TEST(CeresResection, RmsWithinHalfAPercentOfCeres) {
  for (uint16_t mode : {0, 4, 5, 12, 14, 20}) {
    int agreeing = 0;
    double worst = 0.0, signed_sum = 0.0;
    for (unsigned seed = 1; seed <= 50; ++seed) {
      ba_test::Scene scene = ba_test::make_scene(seed, 100, 1.0, mode);
      bool all = true;
      for (int c = 0; c < 3; ++c) {
        BACameraModel start = scene.cameras[c];
        // The mode decides which parameters leave the scene's values: mode 14 keeps the pose,
        // modes 5, 12 and 14 the principal point, and modes 5 and 20 the focal length.
        const bool pose = mode != 14;
        const bool principal = mode == 0 || mode == 4 || mode == 20;
        const bool focal = mode != 5 && mode != 20;
        ba_test::disturb(start, pose ? 0.005 : 0.0, pose ? 0.01 : 0.0, principal ? 5.0 : 0.0, focal ? 0.02 : 0.0);
        ReferenceVector<BACameraModel> cameras;
        BACameraModel ours = start;
        cameras.push_back(&ours);
        ReferenceVector<BAObservation> tracks(scene.tracks);
        DummyRunnable task;
        bool failed = false;
        bundle_adjust_cameras_nogrouping(task, cameras, tracks, ba_test::adjustment_settings(), failed, nullptr);
        BACameraModel peer = start;
        ba_ceres::resect(peer, scene.tracks, mode);
        const double a = ba_ceres::rms(ours, scene.tracks);
        const double b = ba_ceres::rms(peer, scene.tracks);
        const double difference = std::fabs(a - b) / b;
        worst = std::max(worst, difference);
        signed_sum += (a - b) / b;
        // The negated comparison also counts a NaN difference as disagreement; testing for greater
        // than 0.005 would let NaN pass.
        if (failed || !(difference <= 0.005)) all = false;
      }
      if (all) ++agreeing;
    }
    // The signed mean divides by 150, which is 50 seeds times 3 cameras, and shows a bias that the
    // absolute differences hide.
    std::printf("mode %d: %d of 50 seeds within 0.5%% of Ceres, largest difference %.3g%%, mean (ours - Ceres) %.3g%%\n",
                mode, agreeing, 100.0 * worst, 100.0 * signed_sum / 150.0);
    EXPECT_GE(agreeing, 48) << mode;
  }
}

}  // namespace
