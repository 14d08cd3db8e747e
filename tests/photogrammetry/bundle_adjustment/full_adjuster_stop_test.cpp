#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ba_scene.h"
#include "bundle_adjustment/full_adjuster.h"
#include "ring_scene.h"
#include "stop_on_question.h"

namespace {

using ba_test::StopAfterAnswering;
using ba_test::StopOnQuestion;
using FocalFull = BundleAdjustFull<BAExternalOnly, BAPointH, BAObservation, BACCDFocalOnly, BACCDFocalOnlyUpdater>;

// 400 cameras on a ring, one focal length: a reduced system of 2401
// unknowns, whose factorization is 38 blocks of columns. Fewer than 1024
// tracks, so no question comes from the point eliminations.
ba_test::Scene ring_of_400() {
  ba_test::Scene s = ba_bench::make_ring_scene(7, 400, 1000, 1.0, 0.02, 4);
  ba_bench::disturb_ring_scene(s, 0.001, 0.02, 0.01, 0.01);
  return s;
}

bool same_points(const std::vector<BAObservation>& a, const std::vector<BAObservation>& b) {
  for (size_t t = 0; t < a.size(); ++t) {
    const BAPointH &p = a[t].point, &q = b[t].point;
    if (p.X != q.X || p.Y != q.Y || p.Z != q.Z || p.W != q.W) return false;
  }
  return true;
}

template <typename Camera>
bool same_cameras(const std::vector<Camera>& a, const std::vector<Camera>& b) {
  for (size_t c = 0; c < a.size(); ++c) {
    if (a[c].tx != b[c].tx || a[c].ty != b[c].ty || a[c].tz != b[c].tz || a[c].emx != b[c].emx ||
        a[c].emy != b[c].emy || a[c].emz != b[c].emz || a[c].f != b[c].f) {
      return false;
    }
  }
  return true;
}

// The ring of 400 as pose blocks in one focal-length group, and its start.
struct RingBlocks {
  RingBlocks() : scene(ring_of_400()), tracks(scene.tracks), groups(1) {
    for (const BACameraModel& c : scene.cameras) {
      blocks.emplace_back();
      blocks.back().copy(c);
    }
    blocks_before = blocks;
    tracks_before = scene.tracks;
    cameras = ReferenceVector<BAExternalOnly>(blocks);
    for (uint32_t c = 0; c < blocks.size(); ++c) groups[0].push_back(c);
  }
  bool nothing_moved() const { return same_cameras(blocks, blocks_before) && same_points(scene.tracks, tracks_before); }

  ba_test::Scene scene;
  std::vector<BAExternalOnly> blocks, blocks_before;
  std::vector<BAObservation> tracks_before;
  ReferenceVector<BAExternalOnly> cameras;
  ReferenceVector<BAObservation> tracks;
  std::vector<std::vector<uint32_t>> groups;
};

// Records how each solve of the damped system ended, and counts the task's
// questions only while a solve runs.
class WatchedFull : public FocalFull {
 public:
  WatchedFull(StopOnQuestion& task, ReferenceVector<BAExternalOnly>& cameras, ReferenceVector<BAObservation>& tracks,
              const std::vector<std::vector<uint32_t>>& groups)
      : FocalFull(task, cameras, tracks, ba_test::adjustment_settings(), groups), watcher_(task) {}
  StepSolve solve_step(double lambda, std::vector<double>& x) override {
    watcher_.counting = true;
    const StepSolve outcome = FocalFull::solve_step(lambda, x);
    watcher_.counting = false;
    stopped_solves += outcome == StepSolve::kStopped;
    ++solves;
    return outcome;
  }
  int solves = 0;
  int stopped_solves = 0;

 private:
  StopOnQuestion& watcher_;
};

// Counts the task's questions before the first solve and inside the solves.
class CountedFull : public FocalFull {
 public:
  CountedFull(StopOnQuestion& task, ReferenceVector<BAExternalOnly>& cameras, ReferenceVector<BAObservation>& tracks,
              const std::vector<std::vector<uint32_t>>& groups, const BAParameters& settings)
      : FocalFull(task, cameras, tracks, settings, groups), counter_(task) {}
  StepSolve solve_step(double lambda, std::vector<double>& x) override {
    const int before = counter_.asked;
    if (solves == 0) asked_before_first_solve = before;
    const StepSolve outcome = FocalFull::solve_step(lambda, x);
    if (solves == 0) asked_in_first_solve = counter_.asked - before;
    asked_in_solves += counter_.asked - before;
    stopped_solves += outcome == StepSolve::kStopped;
    ++solves;
    return outcome;
  }
  int solves = 0;
  int stopped_solves = 0;
  int asked_before_first_solve = 0;
  int asked_in_first_solve = 0;
  int asked_in_solves = 0;

 private:
  const StopOnQuestion& counter_;
};

// One run of the ring of 400 cameras, stopped at the given question of the
// run (INT_MAX: not stopped) with the cameras and points checked against
// the start.
struct CountedRun {
  double answer = 0.0;
  int asked = 0;
  int solves = 0, stopped_solves = 0;
  int asked_before_first_solve = 0, asked_in_first_solve = 0, asked_in_solves = 0;
  std::string text;
  bool nothing_moved = false;
};

CountedRun run_ring_of_400(int question, uint32_t iterations) {
  RingBlocks ring;
  BAParameters settings = ba_test::adjustment_settings();
  settings.max_iterations = iterations;
  StopOnQuestion task(question);
  CountedFull adjuster(task, ring.cameras, ring.tracks, ring.groups, settings);
  CountedRun r;
  ::testing::internal::CaptureStdout();
  r.answer = adjuster.optimize(nullptr);
  r.text = ::testing::internal::GetCapturedStdout();
  r.asked = task.asked;
  r.solves = adjuster.solves;
  r.stopped_solves = adjuster.stopped_solves;
  r.asked_before_first_solve = adjuster.asked_before_first_solve;
  r.asked_in_first_solve = adjuster.asked_in_first_solve;
  r.asked_in_solves = adjuster.asked_in_solves;
  r.nothing_moved = ring.nothing_moved();
  return r;
}

TEST(FullAdjusterStop, AStopWhileTheEquationsAreFormedIsAnsweredBeforeTheSolveAsksAnything) {
  // Clearing, assembling and mirroring the reduced matrix are a pass over
  // it each (2 GiB at the size limit): they ask the task as they go, and a
  // stop seen there ends the run without a solve.
  const CountedRun whole = run_ring_of_400(INT_MAX, 1);
  ASSERT_GT(whole.answer, 0.0);
  ASSERT_GE(whole.solves, 1);
  // The sizing of the reduced system and the loop's first question come
  // before the forming of the equations.
  const int forming = whole.asked_before_first_solve;
  EXPECT_GT(forming, 1);
  for (int question : {2, 3, forming / 2, forming - 1, forming}) {
    if (question < 2) continue;
    const CountedRun run = run_ring_of_400(question, 1);
    EXPECT_EQ(run.answer, -1.0) << question;
    EXPECT_EQ(run.text, "") << question;
    EXPECT_EQ(run.asked_in_solves, 0) << question;
    EXPECT_EQ(run.stopped_solves, run.solves) << question;
    // The search and the loop ask once more each on the way out.
    EXPECT_LE(run.asked, question + 2) << question;
    EXPECT_TRUE(run.nothing_moved) << question;
  }
}

TEST(FullAdjusterStop, AStopWhileTheReducedSystemIsSizedLeavesItUnreadyAndTheRunAnswersFailure) {
  // The first write of the reduced matrix (2 GiB at the size limit) asks
  // the task every 256 rows: the 2401 rows here ask 9 times. A stop seen
  // there leaves the system unready, and the run answers -1 at once,
  // without an error line and with nothing moved.
  for (int question : {1, 5, 9}) {
    RingBlocks ring;
    StopOnQuestion task(question);
    FocalFull adjuster(task, ring.cameras, ring.tracks, ba_test::adjustment_settings(), ring.groups);
    EXPECT_EQ(task.asked, question) << question;
    EXPECT_FALSE(adjuster.system_ready()) << question;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const double e = adjuster.optimize(nullptr);
    const std::string text = ::testing::internal::GetCapturedStdout() + ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(e, -1.0) << question;
    EXPECT_EQ(text, "") << question;
    EXPECT_TRUE(ring.nothing_moved()) << question;
  }
  // Unstopped, the sizing asks as often and leaves the system ready.
  RingBlocks ring;
  StopOnQuestion patient(INT_MAX);
  FocalFull adjuster(patient, ring.cameras, ring.tracks, ba_test::adjustment_settings(), ring.groups);
  EXPECT_EQ(patient.asked, 9);
  EXPECT_TRUE(adjuster.system_ready());
  EXPECT_EQ(adjuster.reduced_matrix.size(), 2401u * 2401u);
}

// Stops itself right after answering its question-th question, and notes
// whether the question that saw the stop came once the run had evaluated
// its start: every residual record of an evaluated pair holds the 1e-12
// offset, so a start evaluated leaves no record of the table it watches
// all zero.
class StartWatch : public StopAfterAnswering {
 public:
  using StopAfterAnswering::StopAfterAnswering;
  bool isStopped() const override {
    const bool answer = StopAfterAnswering::isStopped();
    if (answer && seen_at == 0) {
      seen_at = asked;
      seen_evaluated = evaluated();
    }
    return answer;
  }
  bool evaluated() const {
    if (errors == nullptr) return false;
    for (const ObservationError& e : *errors) {
      if (e.rx != 0.0) return true;
    }
    return false;
  }
  const std::vector<ObservationError>* errors = nullptr;
  mutable int seen_at = 0;
  mutable bool seen_evaluated = false;
};

struct WatchedStart {
  double answer = 0.0;
  int sizing_questions = 0;
  int seen_at = 0;
  bool seen_evaluated = false;
  std::string text;
  bool nothing_moved = false;
};

WatchedStart stop_ring_of_400_after(int question) {
  RingBlocks ring;
  StartWatch task(question);
  FocalFull adjuster(task, ring.cameras, ring.tracks, ba_test::adjustment_settings(), ring.groups);
  WatchedStart w;
  w.sizing_questions = task.asked;
  task.errors = &adjuster.errors;
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  w.answer = adjuster.optimize(nullptr);
  w.text = ::testing::internal::GetCapturedStdout() + ::testing::internal::GetCapturedStderr();
  w.seen_at = task.seen_at;
  w.seen_evaluated = task.seen_evaluated;
  w.nothing_moved = ring.nothing_moved();
  return w;
}

TEST(FullAdjusterStop, AStopWhileTheRunPreparesItsStartIsSeenBeforeTheStartIsEvaluated) {
  // Between the sizing of the reduced system and the first iteration the
  // run indexes its pairs, checks its start, clears its residual records
  // and evaluates the start: at the size limit a third of a second. A stop
  // that lands right after the sizing's last question, or after any later
  // question before the last one ahead of the start's evaluation, is seen
  // by the next question, before anything is evaluated.
  const WatchedStart first = stop_ring_of_400_after(9);
  ASSERT_EQ(first.sizing_questions, 9);
  EXPECT_EQ(first.seen_at, 10);
  EXPECT_FALSE(first.seen_evaluated);
  EXPECT_EQ(first.answer, -1.0);
  EXPECT_EQ(first.text, "");
  EXPECT_TRUE(first.nothing_moved);
  // Later stops, until the one seen by the iteration's first question.
  int question = 10;
  for (; question < 100; ++question) {
    const WatchedStart w = stop_ring_of_400_after(question);
    EXPECT_EQ(w.seen_at, question + 1) << question;
    EXPECT_EQ(w.answer, -1.0) << question;
    EXPECT_EQ(w.text, "") << question;
    EXPECT_TRUE(w.nothing_moved) << question;
    if (w.seen_evaluated) break;
  }
  EXPECT_LT(question, 100) << "no stop was seen once the start was evaluated";
}

TEST(FullAdjusterStop, AStopAtAnyQuestionOfTheFirstSolveEndsItThereWithNothingMoved) {
  // The copy, the factorization, the substitutions and the refinement
  // passes of the first solve, stopped at every few questions and at the
  // last ones (the refinement's substitutions).
  const CountedRun whole = run_ring_of_400(INT_MAX, 1);
  ASSERT_GT(whole.answer, 0.0);
  const int first = whole.asked_before_first_solve + 1;
  const int last = whole.asked_before_first_solve + whole.asked_in_first_solve;
  ASSERT_GT(last, first);
  for (int question = first; question <= last; ++question) {
    if (question > first + 3 && question < last - 5 && (question - first) % 11 != 0) continue;
    const CountedRun run = run_ring_of_400(question, 1);
    EXPECT_EQ(run.answer, -1.0) << question;
    EXPECT_EQ(run.text, "") << question;
    EXPECT_EQ(run.solves, 1) << question;
    EXPECT_EQ(run.stopped_solves, 1) << question;
    EXPECT_LE(run.asked, question + 2) << question;
    EXPECT_TRUE(run.nothing_moved) << question;
  }
}

TEST(FullAdjusterStop, AStopDuringTheReducedFactorizationEndsTheSolveAtTheNextBlock) {
  RingBlocks ring;

  // Before it factors, the solve asks 9 times while it copies the 2401
  // rows, 38 while it mirrors them and 9 while the factorization checks
  // them: the 58th question is the factorization's second, when it has done
  // its first block of columns and not yet begun that block's update.
  StopOnQuestion task(58);
  task.counting = false;
  WatchedFull adjuster(task, ring.cameras, ring.tracks, ring.groups);
  ASSERT_TRUE(adjuster.system_ready());
  ASSERT_EQ(adjuster.reduced_count(), 2401u);
  ::testing::internal::CaptureStdout();
  const double e = adjuster.optimize(nullptr);
  const std::string text = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(e, -1.0);
  EXPECT_TRUE(task.isStopped());
  EXPECT_EQ(text, "");
  // The first solve was the one stopped, and it asked nothing more after
  // the question that saw the stop.
  EXPECT_EQ(adjuster.solves, 1);
  EXPECT_EQ(adjuster.stopped_solves, 1);
  EXPECT_EQ(task.asked, 58);
  EXPECT_TRUE(ring.nothing_moved());
}

TEST(FullAdjusterStop, AStopDuringTheFirstSolveAnswersFailureWithNothingMoved) {
  ba_test::Scene scene = ring_of_400();
  const std::vector<BACameraModel> cameras_before = scene.cameras;
  const std::vector<BAObservation> tracks_before = scene.tracks;
  ReferenceVector<BACameraModel> cameras(scene.cameras);
  ReferenceVector<BAObservation> tracks(scene.tracks);
  // The sizing of the system, the loop and the forming of the equations
  // ask first; the second question of the first solve comes before any
  // step has been applied to the points.
  const int before_solve = run_ring_of_400(INT_MAX, 1).asked_before_first_solve;
  StopOnQuestion task(before_solve + 2);
  bool untouched_at_stop = false;
  task.seen = [&] { untouched_at_stop = same_points(scene.tracks, tracks_before); };
  bool failed = false;
  ::testing::internal::CaptureStdout();
  const double e = bundle_adjust_full_t(task, cameras, tracks, ba_test::adjustment_settings(), failed, nullptr);
  const std::string text = ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(untouched_at_stop);
  EXPECT_EQ(e, -1.0);
  EXPECT_TRUE(failed);
  EXPECT_EQ(text, "");
  EXPECT_TRUE(same_cameras(scene.cameras, cameras_before));
  EXPECT_TRUE(same_points(scene.tracks, tracks_before));
}

TEST(FullAdjusterStop, AStopAfterTheRunsLastQuestionIsNoSuccess) {
  // The stop lands after the adjuster's last question, while it resets the
  // weights, evaluates the final error and hands the cameras back: the
  // adjustment still answers -1 and writes nothing back.
  ba_test::Scene scene = ba_test::make_scene(63, 60, 1.0, 4);
  scene.cameras[0].pose_flags = kPoseFlagFixed;
  scene.cameras[1].pose_flags = kPoseFlagScaleCamera;
  srand(4);
  for (int c = 1; c < 3; ++c) ba_test::disturb(scene.cameras[c], 0.002, 0.01, 0.0, 0.01);
  const std::vector<BACameraModel> cameras_before = scene.cameras;
  const std::vector<BAObservation> tracks_before = scene.tracks;

  // The questions of the adjuster's own run.
  int questions = 0;
  {
    ba_test::Scene s = scene;
    std::vector<BAExternalOnly> blocks(s.cameras.size());
    for (size_t c = 0; c < blocks.size(); ++c) blocks[c].copy(s.cameras[c]);
    ReferenceVector<BAExternalOnly> cameras(blocks);
    ReferenceVector<BAObservation> tracks(s.tracks);
    StopAfterAnswering patient(INT_MAX);
    const std::vector<std::vector<uint32_t>> groups = {{0, 1, 2}};
    FocalFull adjuster(patient, cameras, tracks, ba_test::adjustment_settings(), groups);
    srand(8);
    ::testing::internal::CaptureStdout();
    EXPECT_GT(adjuster.optimize(nullptr), 0.0);
    ::testing::internal::GetCapturedStdout();
    questions = patient.asked;
  }
  ASSERT_GT(questions, 1);
  ReferenceVector<BACameraModel> cameras(scene.cameras);
  ReferenceVector<BAObservation> tracks(scene.tracks);
  StopAfterAnswering task(questions);
  bool failed = false;
  srand(8);
  ::testing::internal::CaptureStdout();
  const double e = bundle_adjust_full_t(task, cameras, tracks, ba_test::adjustment_settings(), failed, nullptr);
  ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(task.isStopped());
  EXPECT_EQ(e, -1.0);
  EXPECT_TRUE(failed);
  EXPECT_TRUE(same_cameras(scene.cameras, cameras_before));
  EXPECT_TRUE(same_points(scene.tracks, tracks_before));
}

}  // namespace
