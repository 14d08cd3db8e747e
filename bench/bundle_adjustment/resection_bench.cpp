// Single-camera resection, ours beside Ceres: 500 noisy observations of one
// camera of the synthetic scene, the camera disturbed, then refined with
// the pose, focal length and principal point free (mode 4) by both from the
// same start. Prints the time of each, their ratio and both final RMS.
//
// --short runs each once (CTest); otherwise the best of five runs counts.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "ba_ceres_model.h"
#include "ba_scene.h"
#include "bench_timing.h"
#include "bundle_adjustment/single_camera_drivers.h"

using bench::seconds_since;

int main(int argc, char** argv) {
  const bool short_mode = argc > 1 && std::strcmp(argv[1], "--short") == 0;
  const int runs = short_mode ? 1 : 5;
  const BAParameters settings = ba_test::adjustment_settings();

  for (uint16_t mode : {4, 0}) {
    ba_test::Scene scene = ba_test::make_scene(17, 500, 1.0, mode);
    BACameraModel start = scene.cameras[1];
    ba_test::disturb(start, 0.005, 0.01, 5.0, 0.02);
    double ours_time = 1e300, peer_time = 1e300;
    BACameraModel ours, peer;
    for (int run = 0; run < runs; ++run) {
      ReferenceVector<BAObservation> tracks(scene.tracks);
      DummyRunnable task;
      const auto t0 = std::chrono::steady_clock::now();
      if (mode == 4) {
        bundle_adjust_camera_internal<BAIntExtOnly, BAObservation>(task, start, tracks, settings, ours);
      } else {
        bundle_adjust_camera_internal<BAFullEstimator, BAObservation>(task, start, tracks, settings, ours);
      }
      ours_time = std::min(ours_time, seconds_since(t0));
      peer = start;
      const auto t1 = std::chrono::steady_clock::now();
      ba_ceres::resect(peer, scene.tracks, mode);
      peer_time = std::min(peer_time, seconds_since(t1));
    }
    std::printf("resection mode %-2d (500 points)   ours %8.2f ms   Ceres %8.2f ms   ratio %.2f\n", mode,
                ours_time * 1e3, peer_time * 1e3, ours_time / peer_time);
    std::printf("                  final RMS      ours %.6f px   Ceres %.6f px\n",
                ba_ceres::rms(ours, scene.tracks), ba_ceres::rms(peer, scene.tracks));
  }
  return 0;
}
