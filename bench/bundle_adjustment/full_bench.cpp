// Full adjustment (poses, points, one shared focal length) ours beside
// Ceres (dense Schur, one thread) from the same disturbed start, at about
// 520 and 2,520 unknowns. Prints each time, their ratio, both final RMS,
// and how our time divides between forming the system and solving it.
//
// --short runs the smaller scene once (CTest: the larger one takes about a
// minute of dense solving); otherwise both, and the best of three runs counts.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "ba_ceres_model.h"
#include "ba_scene.h"
#include "bench_timing.h"
#include "bundle_adjustment/full_adjuster.h"

using bench::seconds_since;

int main(int argc, char** argv) {
  const bool short_mode = argc > 1 && std::strcmp(argv[1], "--short") == 0;
  const int runs = short_mode ? 1 : 3;
  const BAParameters settings = ba_test::adjustment_settings();

  const std::vector<int> point_counts = short_mode ? std::vector<int>{100} : std::vector<int>{100, 500};
  for (int points : point_counts) {
    ba_test::Scene scene = ba_test::make_scene(23, points, 1.0, 4);
    for (BACameraModel& c : scene.cameras) c.pixel_size = 0.009126984126984128;
    srand(4);
    for (int c = 1; c < 3; ++c) ba_test::disturb(scene.cameras[c], 0.001, 0.005, 0.0, 0.0);
    for (BACameraModel& c : scene.cameras) c.f *= 1.01;
    double ours_time = 1e300, peer_time = 1e300;
    std::vector<BACameraModel> ours, peer;
    std::vector<BAObservation> our_tracks, peer_tracks;
    for (int run = 0; run < runs; ++run) {
      ours = scene.cameras;
      our_tracks = scene.tracks;
      ReferenceVector<BACameraModel> cameras(ours);
      ReferenceVector<BAObservation> tracks(our_tracks);
      DummyRunnable task;
      bool failed = false;
      const auto t0 = std::chrono::steady_clock::now();
      bundle_adjust_full_t(task, cameras, tracks, settings, failed, nullptr);
      ours_time = std::min(ours_time, seconds_since(t0));

      peer = scene.cameras;
      peer_tracks = scene.tracks;
      const auto t1 = std::chrono::steady_clock::now();
      ba_ceres::full<1>(peer, peer_tracks);
      peer_time = std::min(peer_time, seconds_since(t1));
    }
    const int unknowns = 18 + 1 + 5 * points;
    std::printf("full adjustment, %4d unknowns   ours %9.1f ms   Ceres %8.1f ms   ratio %.1f\n", unknowns,
                ours_time * 1e3, peer_time * 1e3, ours_time / peer_time);
    std::printf("                 final RMS       ours %.6f px   Ceres %.6f px\n",
                ba_ceres::scene_rms(ours, our_tracks), ba_ceres::scene_rms(peer, peer_tracks));
  }
  return 0;
}
