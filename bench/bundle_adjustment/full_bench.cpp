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
// runs (one for the 100-camera ring), and both Ceres solvers, then the
// cost of the largest reduced systems: one factorization of a dense
// random system of 4,096 and of 16,384 unknowns (the limit) by the
// unblocked LU, by the blocked one the adjuster uses and by Eigen's
// PartialPivLU (thread CPU time, one run each), and how long a stop()
// from another thread 20 s into a run at the limit takes to be answered,
// for the full adjustment and for a camera group sharing its focal length.
#include <sys/resource.h>

#include <Eigen/LU>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ba_ceres_model.h"
#include "ba_scene.h"
#include "bench_timing.h"
#include "bundle_adjustment/camera_group_drivers.h"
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

// One factorization of the same dense random n x n system by each LU.
void time_factorizations(int n) {
  std::vector<double> system(static_cast<size_t>(n) * n), work;
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (double& v : system) v = u(rng);
  std::vector<int> pivots(n);
  work = system;
  double t0 = bench::thread_seconds();
  const bool unblocked_ok = lu_factor(work.data(), n, pivots.data());
  const double unblocked = bench::thread_seconds() - t0;
  work = system;
  t0 = bench::thread_seconds();
  const bool blocked_ok = lu_factor_blocked(work.data(), n, pivots.data(), nullptr) == LuOutcome::kFactored;
  const double blocked = bench::thread_seconds() - t0;
  work = system;
  // The row-major system read as a column-major one is its transpose: the
  // same work for an LU.
  Eigen::Map<Eigen::MatrixXd> matrix(work.data(), n, n);
  t0 = bench::thread_seconds();
  Eigen::PartialPivLU<Eigen::Ref<Eigen::MatrixXd>> peer(matrix);
  const double eigen = bench::thread_seconds() - t0;
  std::printf("reduced factorization, %5d unknowns: unblocked %8.2f s   blocked (kept) %8.2f s   "
              "Eigen PartialPivLU %8.2f s   blocked/Eigen %.2f   unblocked/blocked %.2f%s\n",
              n, unblocked, blocked, eigen, blocked / eigen, unblocked / blocked,
              unblocked_ok && blocked_ok ? "" : "   (a factorization failed)");
}

// The task of the stop measurement: notes when the run first sees the stop.
class TimedStop : public Runnable {
 public:
  bool run() override { return true; }
  bool isStopped() const override {
    const bool answer = Runnable::isStopped();
    if (answer && !seen.exchange(true)) seen_at = std::chrono::steady_clock::now();
    return answer;
  }
  mutable std::atomic<bool> seen{false};
  mutable std::chrono::steady_clock::time_point seen_at;
};

// Runs adjust(task, failed) on a thread of its own, stop()s the task from
// this thread 20 s into the run and prints how long the run took to see the
// stop and to answer.
template <typename Adjust>
void time_stop(const char* what, Adjust adjust) {
  TimedStop task;
  bool failed = false;
  double result = 0.0;
  const auto start = std::chrono::steady_clock::now();
  std::thread run([&] { result = adjust(task, failed); });
  std::this_thread::sleep_for(std::chrono::seconds(20));
  const auto stopped = std::chrono::steady_clock::now();
  task.stop();
  run.join();
  const double answered = seconds_since(stopped);
  const double seen = task.seen ? std::chrono::duration<double>(task.seen_at - stopped).count() : -1.0;
  std::printf("%s, %.1f s into the run: seen after %.3f s, answered after %.3f s with %.0f (failed %s)\n", what,
              std::chrono::duration<double>(stopped - start).count(), seen, answered, result, failed ? "set" : "clear");
}

// 2,730 cameras in three focal-length groups with a scale camera (16,384
// reduced unknowns, the limit), 10,000 points each seen by 3 cameras drawn
// anywhere on the ring: the stop lands in the first factorization.
void time_stop_at_the_limit(const BAParameters& settings) {
  const int cameras = 2730;
  ba_test::Scene scene = ba_bench::make_ring_scene(47, cameras, 10000, 1.0, 0.02, 4, true);
  ba_bench::disturb_ring_scene(scene, 0.001, 0.02, 0.01, 0.01);
  for (int c = 0; c < cameras; ++c) scene.cameras[c].group_id = 1 + 3 * c / cameras;
  scene.cameras[0].pose_flags |= kPoseFlagScaleCamera;
  ReferenceVector<BACameraModel> list(scene.cameras);
  ReferenceVector<BAObservation> tracks(scene.tracks);
  time_stop("stop at the limit (16,384 reduced unknowns)", [&](Runnable& task, bool& failed) {
    return bundle_adjust_full_t(task, list, tracks, settings, failed, nullptr);
  });
}

// One group of 2,730 cameras sharing a focal length (a dense system of
// 16,381 unknowns, the limit) over the same kind of scene.
void time_group_stop_at_the_limit(const BAParameters& settings) {
  const int cameras = 2730;
  ba_test::Scene scene = ba_bench::make_ring_scene(48, cameras, 10000, 1.0, 0.02, 4, true);
  ba_bench::disturb_ring_scene(scene, 0.001, 0.02, 0.01, 0.0);
  ReferenceVector<BACameraModel> list(scene.cameras);
  ReferenceVector<BAObservation> tracks(scene.tracks);
  time_stop("stop of a camera group at the limit (16,381 unknowns)", [&](Runnable& task, bool& failed) {
    return bundle_adjust_same_focal_length_cameras_t(task, list, tracks, settings, failed, nullptr);
  });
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
  if (short_mode) return 0;
  std::fflush(stdout);
  for (int n : {4096, 16384}) {
    time_factorizations(n);
    std::fflush(stdout);
  }
  time_stop_at_the_limit(settings);
  std::fflush(stdout);
  time_group_stop_at_the_limit(settings);
  return 0;
}
