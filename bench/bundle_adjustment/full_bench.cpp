// Full adjustment (poses, points, one shared focal length) ours beside
// Ceres (one thread, dense or sparse Schur, whichever is faster for the
// scene) from the same disturbed start: the three-camera scene with 100 and
// 500 points, a ring of 30 cameras round 5,000 points and one of 100
// cameras round 20,000 points (each point seen by 3 to 8 cameras, 1 pixel
// noise, 2% outliers marked before adjusting). Prints each time, their
// ratio, both final RMS, and the process's peak resident memory after our
// run of the largest scene.
//
// --short (CTest) runs the three-camera scenes and the 30-camera ring once,
// Ceres with dense Schur only; otherwise every scene, the best of three
// runs (one for the 100-camera ring), and both Ceres solvers.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ba_ceres_model.h"
#include "ba_scene.h"
#include "bench_timing.h"
#include "bundle_adjustment/full_adjuster.h"
#include "ring_scene.h"

using bench::seconds_since;

namespace {

struct BenchScene {
  std::string name;
  ba_test::Scene scene;
};

BenchScene three_camera_scene(int points) {
  BenchScene b;
  b.name = "3 cameras x " + std::to_string(points) + " points";
  b.scene = ba_test::make_scene(23, points, 1.0, 4);
  for (BACameraModel& c : b.scene.cameras) c.pixel_size = 0.009126984126984128;
  srand(4);
  for (int c = 1; c < 3; ++c) ba_test::disturb(b.scene.cameras[c], 0.001, 0.005, 0.0, 0.0);
  for (BACameraModel& c : b.scene.cameras) c.f *= 1.01;
  return b;
}

BenchScene ring_scene(int cameras, int points) {
  BenchScene b;
  b.name = std::to_string(cameras) + " cameras x " + std::to_string(points) + " points";
  b.scene = ba_bench::make_ring_scene(46, cameras, points, 1.0, 0.02, 4);
  ba_bench::disturb_ring_scene(b.scene, 0.001, 0.02, 0.01, 0.01);
  return b;
}

double peak_resident_mib() {
  rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
  const bool short_mode = argc > 1 && std::strcmp(argv[1], "--short") == 0;
  const BAParameters settings = ba_test::adjustment_settings();

  std::vector<BenchScene> scenes;
  scenes.push_back(three_camera_scene(100));
  scenes.push_back(three_camera_scene(500));
  scenes.push_back(ring_scene(30, 5000));
  if (!short_mode) scenes.push_back(ring_scene(100, 20000));

  double previous_time = 0.0;
  for (size_t s = 0; s < scenes.size(); ++s) {
    const ba_test::Scene& scene = scenes[s].scene;
    const bool largest = s + 1 == scenes.size();
    const int runs = short_mode || scene.tracks.size() > 10000 ? 1 : 3;
    double ours_time = 1e300, peer_time = 1e300;
    std::string peer_solver;
    std::vector<BACameraModel> ours, peer;
    std::vector<BAObservation> our_tracks, peer_tracks;
    double peak = 0.0;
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
      if (largest) peak = peak_resident_mib();

      std::vector<ceres::LinearSolverType> solvers = {ceres::DENSE_SCHUR};
      if (!short_mode) solvers.push_back(ceres::SPARSE_SCHUR);
      for (ceres::LinearSolverType solver : solvers) {
        std::vector<BACameraModel> c = scene.cameras;
        std::vector<BAObservation> t = scene.tracks;
        const auto t1 = std::chrono::steady_clock::now();
        ba_ceres::full<1>(c, t, solver);
        const double elapsed = seconds_since(t1);
        if (elapsed < peer_time) {
          peer_time = elapsed;
          peer_solver = solver == ceres::DENSE_SCHUR ? "dense Schur" : "sparse Schur";
          peer = c;
          peer_tracks = t;
        }
      }
    }
    const double ours_rms = ba_ceres::scene_rms(ours, our_tracks);
    const double peer_rms = ba_ceres::scene_rms(peer, peer_tracks);
    std::printf("full adjustment, %-26s ours %9.1f ms   Ceres (%s) %9.1f ms   ratio %.2f\n", scenes[s].name.c_str(),
                ours_time * 1e3, peer_solver.c_str(), peer_time * 1e3, ours_time / peer_time);
    std::printf("   final RMS ours %.6f px   Ceres %.6f px   (difference %.4f%%)\n", ours_rms, peer_rms,
                100.0 * (ours_rms - peer_rms) / peer_rms);
    if (s >= 3) {
      std::printf("   time against the %s scene: %.2f\n", scenes[s - 1].name.c_str(), ours_time / previous_time);
    }
    if (largest) std::printf("   peak resident memory after our run: %.0f MiB\n", peak);
    previous_time = ours_time;
  }
  return 0;
}
