// How promptly the full adjustment and a camera group sharing its focal
// length answer a stop at the size limit, and what one iteration of each
// costs at a size where both are dense enough to matter:
//
//   stop_bench stops [no-huge-pages]
//                           stops at the limit (16,384 and 16,381 unknowns):
//                           right after the run's first question, right
//                           after the full adjustment's sizing of its
//                           reduced system, and from another thread 0.5, 3,
//                           8 and 20 s into the run; each with the time
//                           from stop to return, the answer, the flag and
//                           whether anything moved. no-huge-pages runs them
//                           in a process without transparent huge pages, as
//                           on a system that has them off
//   stop_bench stretches [8191|16384 [full|group]]
//                           the longest stretch between two questions to
//                           the task over two iterations at 8,191 unknowns
//                           and one at the limit (or at one size, of one
//                           adjustment), and when in the run it fell
//   stop_bench iterations   one iteration of each at 4,093 unknowns (682
//                           cameras), wall time, and the group's against
//                           the full adjustment's
//
// With no argument it runs all three, the long ones last. Every scene is a
// ring of cameras round a ball of points (ring_scene.h), disturbed.
#include <pthread.h>
#include <sys/prctl.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ba_scene.h"
#include "bundle_adjustment/camera_group_drivers.h"
#include "bundle_adjustment/full_adjuster.h"
#include "ring_scene.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_between(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// CPU time of a thread so far: on a machine shared with other work the wall
// time of a stretch counts the waits for a core too.
double cpu_seconds(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}
double own_cpu_seconds() { return cpu_seconds(CLOCK_THREAD_CPUTIME_ID); }

// A task that clocks every question: the longest stretch between two in
// wall time (and how far into the run it ended) and in the asking thread's
// CPU time, and the last question. When stop_after
// is above 0 it stops itself right after answering that question (the
// first: where the run goes on longest without asking at its start).
class ClockedTask : public Runnable {
 public:
  explicit ClockedTask(long stop_after) : stop_after_(stop_after) {}
  bool run() override { return true; }
  bool isStopped() const override {
    const Clock::time_point now = Clock::now();
    const double cpu = own_cpu_seconds();
    const bool answer = Runnable::isStopped();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (asked > 0 && !answer) {
        const double gap = seconds_between(last, now);
        if (gap > longest) {
          longest = gap;
          longest_ended = seconds_between(started, now);
        }
        longest_cpu = std::max(longest_cpu, cpu - last_cpu);
      }
      last = now;
      last_cpu = cpu;
      ++asked;
    }
    if (stop_after_ > 0 && asked == stop_after_) {
      stopped_at = Clock::now();
      stopped_at_cpu = own_cpu_seconds();
      const_cast<ClockedTask*>(this)->stop();
    }
    return answer;
  }
  Clock::time_point started = Clock::now();
  mutable Clock::time_point stopped_at;
  mutable Clock::time_point last;
  mutable double longest = 0.0;
  mutable double longest_ended = 0.0;
  mutable double last_cpu = 0.0;
  mutable double longest_cpu = 0.0;
  // CPU time of the adjusting thread when the stop was made.
  mutable double stopped_at_cpu = 0.0;
  mutable long asked = 0;

 private:
  long stop_after_;
  mutable std::mutex mutex_;
};

// A disturbed ring of `cameras` cameras sharing a focal length round
// `points` points, each seen by 3 cameras drawn anywhere on the ring (the
// reduced system of the full adjustment is then dense); `groups` focal
// length groups and a scale camera for the full adjustment when asked.
ba_test::Scene ring(unsigned seed, int cameras, int points, int groups, bool scale_camera, bool scattered) {
  ba_test::Scene scene = ba_bench::make_ring_scene(seed, cameras, points, 1.0, 0.02, 4, scattered);
  ba_bench::disturb_ring_scene(scene, 0.001, 0.02, 0.01, 0.01);
  for (int c = 0; c < cameras; ++c) scene.cameras[c].group_id = 1 + groups * c / cameras;
  if (scale_camera) scene.cameras[0].pose_flags |= kPoseFlagScaleCamera;
  return scene;
}

using Adjustment = std::function<double(Runnable&, ba_test::Scene&, const BAParameters&, bool&)>;

double full_adjustment(Runnable& task, ba_test::Scene& scene, const BAParameters& settings, bool& failed) {
  ReferenceVector<BACameraModel> cameras(scene.cameras);
  ReferenceVector<BAObservation> tracks(scene.tracks);
  return bundle_adjust_full_t(task, cameras, tracks, settings, failed, nullptr);
}

double group_adjustment(Runnable& task, ba_test::Scene& scene, const BAParameters& settings, bool& failed) {
  ReferenceVector<BACameraModel> cameras(scene.cameras);
  ReferenceVector<BAObservation> tracks(scene.tracks);
  return bundle_adjust_same_focal_length_cameras_t(task, cameras, tracks, settings, failed, nullptr);
}

bool same_state(const ba_test::Scene& a, const ba_test::Scene& b) {
  for (size_t c = 0; c < a.cameras.size(); ++c) {
    const BACameraModel &p = a.cameras[c], &q = b.cameras[c];
    if (p.tx != q.tx || p.ty != q.ty || p.tz != q.tz || p.emx != q.emx || p.emy != q.emy || p.emz != q.emz ||
        p.f != q.f) {
      return false;
    }
  }
  for (size_t t = 0; t < a.tracks.size(); ++t) {
    const BAPointH &p = a.tracks[t].point, &q = b.tracks[t].point;
    if (p.X != q.X || p.Y != q.Y || p.Z != q.Z || p.W != q.W) return false;
  }
  return true;
}

// Runs adjust on a copy of the scene, stopped right after its question-th
// question (stop_after < 0) or from this thread stop_after seconds into
// the run, and prints the time from the stop to the return.
void time_stop(const char* what, const ba_test::Scene& start, const Adjustment& adjust, double stop_after,
               long question = 1) {
  ba_test::Scene scene = start;
  const BAParameters settings = ba_test::adjustment_settings();
  ClockedTask task(stop_after < 0.0 ? question : 0);
  bool failed = false;
  double answer = 0.0;
  Clock::time_point returned;
  double returned_cpu = 0.0;
  task.started = Clock::now();
  std::thread run([&] {
    answer = adjust(task, scene, settings, failed);
    returned = Clock::now();
    returned_cpu = own_cpu_seconds();
  });
  if (stop_after >= 0.0) {
    clockid_t run_clock;
    pthread_getcpuclockid(run.native_handle(), &run_clock);
    std::this_thread::sleep_for(std::chrono::duration<double>(stop_after));
    task.stopped_at = Clock::now();
    task.stopped_at_cpu = cpu_seconds(run_clock);
    task.stop();
  }
  run.join();
  char when[64];
  if (stop_after < 0.0) {
    std::snprintf(when, sizeof when, "right after question %ld (%.2f s in)", question,
                  seconds_between(task.started, task.stopped_at));
  } else {
    std::snprintf(when, sizeof when, "%.1f s into the run", stop_after);
  }
  std::printf("%s, stop %s: answered after %.3f s (%.3f s of CPU) with %.0f (failed %s, %s)\n", what, when,
              seconds_between(task.stopped_at, returned), returned_cpu - task.stopped_at_cpu, answer,
              failed ? "set" : "clear", same_state(scene, start) ? "nothing moved" : "STATE MOVED");
  std::fflush(stdout);
}

// iterations iterations unstopped, clocking every question.
void time_stretches(const char* what, const ba_test::Scene& start, const Adjustment& adjust, uint32_t iterations) {
  ba_test::Scene scene = start;
  BAParameters settings = ba_test::adjustment_settings();
  settings.max_iterations = iterations;
  ClockedTask task(0);
  bool failed = false;
  task.started = Clock::now();
  const double answer = adjust(task, scene, settings, failed);
  const Clock::time_point returned = Clock::now();
  std::printf("%s: %u iteration(s) in %.1f s (answer %.6f), %ld questions, longest stretch between two %.3f s "
              "(ending %.1f s into the run; %.3f s of CPU at most), last question to return %.3f s\n",
              what, iterations, seconds_between(task.started, returned), answer, task.asked, task.longest,
              task.longest_ended, task.longest_cpu, seconds_between(task.last, returned));
  std::fflush(stdout);
}

// One iteration, unstopped: wall time of the whole call.
double time_iteration(const char* what, const ba_test::Scene& start, const Adjustment& adjust) {
  ba_test::Scene scene = start;
  BAParameters settings = ba_test::adjustment_settings();
  settings.max_iterations = 1;
  DummyRunnable task;
  bool failed = false;
  const Clock::time_point t0 = Clock::now();
  const double answer = adjust(task, scene, settings, failed);
  const double elapsed = seconds_between(t0, Clock::now());
  std::printf("%s: one iteration %.2f s (answer %.9f, failed %s)\n", what, elapsed, answer, failed ? "set" : "clear");
  std::fflush(stdout);
  return elapsed;
}

// 2,730 cameras: with three groups and a scale camera the full
// adjustment's reduced system has 16,384 unknowns, one group sharing a
// focal length 16,381.
constexpr int kLimitCameras = 2730;
constexpr int kLimitPoints = 10000;

// The questions of the full adjustment's sizing at the limit: one between
// every two bands of 256 of its 16,384 rows.
constexpr long kLimitSizingQuestions = 63;

void stops() {
  {
    const char* what = "full adjustment at the limit (16,384 unknowns)";
    const ba_test::Scene scene = ring(47, kLimitCameras, kLimitPoints, 3, true, true);
    time_stop(what, scene, full_adjustment, -1.0);
    time_stop(what, scene, full_adjustment, -1.0, kLimitSizingQuestions);
    for (double after : {0.5, 3.0, 8.0, 20.0}) time_stop(what, scene, full_adjustment, after);
  }
  const ba_test::Scene scene = ring(48, kLimitCameras, kLimitPoints, 1, false, true);
  for (double after : {-1.0, 0.5, 3.0, 8.0, 20.0}) {
    time_stop("camera group at the limit (16,381 unknowns)", scene, group_adjustment, after);
  }
}

// size: "8191", "16384" or both when empty; which: "full", "group" or
// both when empty. Two iterations at 8,191 unknowns, one at the limit (a
// factorization of the full adjustment there takes minutes).
void stretches(const std::string& size, const std::string& which) {
  const bool full = which != "group", group = which != "full";
  if (size != "16384") {
    // 1,365 cameras in one group: 8,191 unknowns for either adjustment.
    const ba_test::Scene scene = ring(49, 1365, 5000, 1, false, true);
    if (full) time_stretches("full adjustment, 8,191 unknowns", scene, full_adjustment, 2);
    if (group) time_stretches("camera group, 8,191 unknowns", scene, group_adjustment, 2);
  }
  if (size != "8191") {
    if (full) {
      time_stretches("full adjustment, 16,384 unknowns", ring(47, kLimitCameras, kLimitPoints, 3, true, true),
                     full_adjustment, 1);
    }
    if (group) {
      time_stretches("camera group, 16,381 unknowns", ring(48, kLimitCameras, kLimitPoints, 1, false, true),
                     group_adjustment, 1);
    }
  }
}

void iterations() {
  // 682 cameras in one group: 4,093 unknowns for either adjustment; points
  // seen by runs of neighbours (a banded reduced system) and by cameras
  // anywhere (a dense one).
  for (bool scattered : {false, true}) {
    const ba_test::Scene scene = ring(50, 682, 4000, 1, false, scattered);
    const char* views = scattered ? "views anywhere" : "neighbouring views";
    std::printf("4,093 unknowns, %s:\n", views);
    const double full = time_iteration("   full adjustment", scene, full_adjustment);
    const double group = time_iteration("   camera group", scene, group_adjustment);
    std::printf("   camera group / full adjustment %.2f\n", group / full);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string what = argc > 1 ? argv[1] : "";
  if (what.empty() || what == "iterations") iterations();
  if (what.empty() || what == "stretches") stretches(argc > 2 ? argv[2] : "", argc > 3 ? argv[3] : "");
  if (what.empty() || what == "stops") {
    if (argc > 2 && std::string(argv[2]) == "no-huge-pages" && prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0) != 0) {
      std::perror("prctl(PR_SET_THP_DISABLE)");
      return 1;
    }
    stops();
  }
  if (!what.empty() && what != "iterations" && what != "stretches" && what != "stops") {
    std::fprintf(stderr,
                 "usage: stop_bench [stops [no-huge-pages]|stretches [8191|16384 [full|group]]|iterations]\n");
    return 2;
  }
  return 0;
}
