#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "ba_bits.h"
#include "ba_scene.h"
#include "ba_track_kinds.h"
#include "bundle_adjustment/camera_group_drivers.h"
#include "ring_scene.h"
#include "stop_on_question.h"

namespace {

using ba_test::adjustment_settings;
using ba_test::same_bits;
using ba_test::StopAfterAnswering;
using ba_test::StopOnQuestion;

template <typename Obs>
using Driver = double (*)(Runnable&, ReferenceVector<BACameraModel>&, ReferenceVector<Obs>&, const BAParameters&,
                          bool&, std::vector<uint32_t>*);

// A camera operation and the cameras it runs over.
template <typename Obs>
struct StoppedOperation {
  const char* name;
  Driver<Obs> driver;
  ba_test::Scene scene;
};

// Three cameras sharing a focal length, three sharing an aspect ratio, two
// groups of two and two cameras alone (a principal point shared within the
// groups), and three cameras one by one, their poses moved.
template <typename Obs>
std::vector<StoppedOperation<Obs>> stopped_operations() {
  const auto scene = [](uint16_t mode, int copies, std::vector<int32_t> group_ids) {
    ba_test::Scene s = ba_test::make_scene(61, 30, 0.5, mode);
    const std::vector<BACameraModel> three = s.cameras;
    s.cameras.clear();
    for (int k = 0; k < copies; ++k) s.cameras.insert(s.cameras.end(), three.begin(), three.end());
    srand(7);
    for (size_t c = 0; c < s.cameras.size(); ++c) {
      ba_test::disturb(s.cameras[c], 0.002, 0.005, 0.0, 0.0);
      s.cameras[c].group_id = group_ids[c];
      s.cameras[c].pixel_size = 0.01;
    }
    return s;
  };
  return {
      {"same focal length", &bundle_adjust_same_focal_length_cameras_t<Obs>, scene(4, 1, {1, 1, 1})},
      {"same aspect ratio", &bundle_adjust_same_aspect_ratio_cameras_t<Obs>, scene(0, 1, {1, 1, 1})},
      {"groups and cameras alone", &bundle_adjust_cameras_t<Obs>, scene(20, 2, {2, 2, 0, 3, 3, 0})},
      {"one by one", &bundle_adjust_cameras_t<Obs>, scene(20, 1, {0, 0, 0})},
  };
}

struct StoppedRun {
  double answer = 0.0;
  bool failed = false;
  std::vector<uint32_t> ids = {9};
  ba_test::Scene scene;
};

template <typename Obs>
StoppedRun run_with(const StoppedOperation<Obs>& op, Runnable& task) {
  StoppedRun r;
  r.scene = op.scene;
  std::vector<Obs> tracks = ba_test::tracks_of<Obs>(r.scene);
  ReferenceVector<BACameraModel> cameras(r.scene.cameras);
  ReferenceVector<Obs> list(tracks);
  BAParameters p = adjustment_settings();
  p.robust_weights = true;  // tuplets only
  srand(3);
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  r.answer = op.driver(task, cameras, list, p, r.failed, &r.ids);
  ::testing::internal::GetCapturedStderr();
  ::testing::internal::GetCapturedStdout();
  for (size_t t = 0; t < tracks.size(); ++t) r.scene.tracks[t].point = tracks[t].point;
  return r;
}

::testing::AssertionResult nothing_moved(const StoppedRun& run, const ba_test::Scene& start) {
  for (size_t c = 0; c < start.cameras.size(); ++c) {
    if (!same_bits(run.scene.cameras[c], start.cameras[c])) return ::testing::AssertionFailure() << "camera " << c;
  }
  for (size_t t = 0; t < start.tracks.size(); ++t) {
    if (!same_bits(run.scene.tracks[t].point, start.tracks[t].point)) {
      return ::testing::AssertionFailure() << "track " << t;
    }
  }
  if (run.ids != std::vector<uint32_t>{9}) return ::testing::AssertionFailure() << "failed ids";
  return ::testing::AssertionSuccess();
}

// Questions an operation asks its task, stopped at in turn (the first two
// dozen, a dozen further in and the last six), and a stop that lands
// after the adjuster's last question: each answers -1
// with the flag set, and the cameras, the points and the failed list are
// as they were.
template <typename Obs>
void expect_stops_honoured(const StoppedOperation<Obs>& op) {
  StopOnQuestion patient(INT_MAX);
  const StoppedRun whole = run_with(op, patient);
  ASSERT_FALSE(whole.failed);
  ASSERT_GT(whole.answer, 0.0);
  const int questions = patient.asked;
  ASSERT_GT(questions, 3);
  // The first questions (the start, the first search and solve), some
  // further in, and the last ones.
  std::vector<int> chosen;
  for (int q = 1; q <= questions; ++q) {
    if (q <= 24 || q > questions - 6 || q % (1 + questions / 12) == 0) chosen.push_back(q);
  }
  for (int question : chosen) {
    StopOnQuestion task(question);
    const StoppedRun run = run_with(op, task);
    EXPECT_EQ(run.answer, -1.0) << "question " << question;
    EXPECT_TRUE(run.failed) << "question " << question;
    EXPECT_TRUE(nothing_moved(run, op.scene)) << "question " << question;
    // On the way out the search, the loop, the driver and the dispatcher
    // each ask once more; no more work is done.
    EXPECT_LE(task.asked, question + 4) << "question " << question;
  }
  // A stop that comes after the run's last question but one: the driver
  // still sees it before it writes anything back.
  StopAfterAnswering late(questions - 1);
  const StoppedRun run = run_with(op, late);
  EXPECT_EQ(run.answer, -1.0);
  EXPECT_TRUE(run.failed);
  EXPECT_TRUE(nothing_moved(run, op.scene));
}

template <typename Obs>
void expect_every_stop_honoured(const char* kind) {
  for (const StoppedOperation<Obs>& op : stopped_operations<Obs>()) {
    SCOPED_TRACE(std::string(kind) + ", " + op.name);
    expect_stops_honoured(op);
  }
}

TEST(CameraGroupStop, AStopAtAnyQuestionAnswersFailureWithNothingMoved) {
  expect_every_stop_honoured<BAObservation>("observations");
  expect_every_stop_honoured<MatchingTupletObservation>("tuplets");
}

TEST(CameraGroupStop, AStopAtAnyQuestionOfAGroupFactoredByBlocksAnswersFailureWithNothingMoved) {
  // 180 cameras sharing a focal length: 1,081 unknowns, a system large
  // enough for the blocked factorization and its row-by-row substitutions.
  StoppedOperation<BAObservation> op{"180 cameras", &bundle_adjust_same_focal_length_cameras_t<BAObservation>,
                                     ba_bench::make_ring_scene(65, 180, 1500, 1.0, 0.0, 4)};
  ba_bench::disturb_ring_scene(op.scene, 0.001, 0.02, 0.01, 0.0);
  expect_stops_honoured(op);
}

TEST(CameraGroupStop, AStopBeforeTheCallMovesNothing) {
  for (const StoppedOperation<MultiVertex>& op : stopped_operations<MultiVertex>()) {
    SCOPED_TRACE(op.name);
    DummyRunnable task;
    task.stop();
    const StoppedRun run = run_with(op, task);
    EXPECT_EQ(run.answer, -1.0);
    EXPECT_TRUE(run.failed);
    EXPECT_TRUE(nothing_moved(run, op.scene));
  }
}

TEST(CameraGroupStop, AGroupOfTwoHundredCamerasStoppedMidRunAnswersPromptly) {
  // 200 cameras sharing a focal length: a dense system of 1,201 unknowns,
  // solved many times. stop() from this thread 300 ms into the run; the
  // time it takes to be answered is printed, and only a generous guard
  // tests it.
  ba_test::Scene scene = ba_bench::make_ring_scene(62, 200, 4000, 1.0, 0.0, 4);
  ba_bench::disturb_ring_scene(scene, 0.001, 0.02, 0.01, 0.0);
  const ba_test::Scene start = scene;
  ReferenceVector<BACameraModel> cameras(scene.cameras);
  ReferenceVector<BAObservation> tracks(scene.tracks);
  DummyRunnable task;
  bool failed = false;
  double answer = 0.0;
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  std::thread run([&] {
    answer = bundle_adjust_same_focal_length_cameras_t(task, cameras, tracks, adjustment_settings(), failed, nullptr);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto stopped = std::chrono::steady_clock::now();
  task.stop();
  run.join();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - stopped).count();
  ::testing::internal::GetCapturedStderr();
  ::testing::internal::GetCapturedStdout();
  std::printf("a group of 200 cameras stopped 300 ms into its run answered %.3f s after the stop\n", seconds);
  EXPECT_EQ(answer, -1.0);
  EXPECT_TRUE(failed);
  for (size_t c = 0; c < start.cameras.size(); ++c) EXPECT_TRUE(same_bits(scene.cameras[c], start.cameras[c]));
  for (size_t t = 0; t < start.tracks.size(); ++t) EXPECT_TRUE(same_bits(scene.tracks[t].point, start.tracks[t].point));
  EXPECT_LT(seconds, 30.0);
}

}  // namespace
