#include "bundle_adjustment/adjustment_operations.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iostream>
#include <limits>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "ba_bits.h"
#include "ba_scene.h"
#include "ba_track_kinds.h"
#include "ring_scene.h"

namespace {

using ba_test::adjustment_settings;

TEST(AdjustmentOperations, EmptyListsAnswerMinusOneAndKeepTheFlag) {
  ba_test::Scene scene = ba_test::make_scene(40, 10, 0.0);
  ReferenceVector<BACameraModel> cameras(scene.cameras);
  ReferenceVector<BACameraModel> no_cameras;
  std::vector<BAObservation> none;
  ReferenceVector<BAObservation> no_tracks(none);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(bundle_adjust_points(cameras, no_tracks, adjustment_settings(), false), -1.0);
  ::testing::internal::GetCapturedStdout();
  bool failed = true;
  ReferenceVector<BAObservation> tracks(scene.tracks);
  EXPECT_EQ(bundle_adjust_cameras(no_cameras, tracks, adjustment_settings(), failed, nullptr), -1.0);
  EXPECT_TRUE(failed);
  EXPECT_EQ(bundle_adjust_full(no_cameras, tracks, adjustment_settings(), failed, nullptr), -1.0);
  EXPECT_TRUE(failed);
}

TEST(AdjustmentOperations, UncertaintyListHasOneMatrixPerTrack) {
  ba_test::Scene scene = ba_test::make_scene(41, 4, 0.5);
  std::vector<MatchingTupletObservation> tuplets(scene.tracks.size());
  for (size_t t = 0; t < tuplets.size(); ++t) {
    static_cast<BAPointH&>(tuplets[t].point) = scene.tracks[t].point;
    for (int c = 0; c < 3; ++c) {
      TupletCameraRecord r;
      r.flags = 1;
      r.x = scene.tracks[t].projections[c].x;
      r.y = scene.tracks[t].projections[c].y;
      tuplets[t].records.push_back(r);
    }
  }
  ReferenceVector<BACameraModel> cameras(scene.cameras);
  ReferenceVector<MatchingTupletObservation> tracks(tuplets);
  DummyRunnable task;
  for (size_t start : {10u, 0u}) {
    std::vector<vesk::FixedMatrix<double, 4, 4>> uncertainties(start);
    ::testing::internal::CaptureStdout();
    bundle_adjust_points(task, cameras, tracks, adjustment_settings(), uncertainties);
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(uncertainties.size(), 4u);
  }
}

TEST(AdjustmentOperations, FocalRadialFormIsTheAspectRatioAdjustment) {
  std::vector<double> results;
  std::vector<double> ratios;
  std::vector<std::string> outputs;
  for (int form = 0; form < 2; ++form) {
    ba_test::Scene scene = ba_test::make_scene(42, 20, 0.5);
    for (BACameraModel& c : scene.cameras) c.ar = 1.01;
    ReferenceVector<BACameraModel> cameras(scene.cameras);
    ReferenceVector<BAObservation> tracks(scene.tracks);
    bool failed = false;
    srand(8);
    const BAParameters p = adjustment_settings();
    ::testing::internal::CaptureStdout();
    results.push_back(form == 0 ? bundle_adjust_same_focal_radial_cameras(cameras, tracks, p, failed, nullptr)
                                : bundle_adjust_same_aspect_ratio_cameras(cameras, tracks, p, failed, nullptr));
    outputs.push_back(::testing::internal::GetCapturedStdout());
    ratios.push_back(scene.cameras[2].ar);
  }
  EXPECT_GE(results[0], 0.0);
  EXPECT_EQ(results[0], results[1]);
  EXPECT_EQ(ratios[0], ratios[1]);
  EXPECT_EQ(outputs[0], outputs[1]);
  EXPECT_NE(ratios[0], 1.01);
}

// Runs one public camera adjustment on a disturbed 20-point scene in which
// camera 1's view of track 7 is given by edit. Answers the result, the
// flag, the cameras and the text printed.
struct AdjustedScene {
  double result = 0.0;
  bool failed = true;
  std::vector<BACameraModel> cameras;
  std::string output;
};

using CameraAdjustment = double (*)(BACameraList&, ReferenceVector<BAObservation>&, const BAParameters&, bool&,
                                    std::vector<uint32_t>*);

AdjustedScene adjust_with(CameraAdjustment adjust, void (*edit)(ObservedProjection&)) {
  ba_test::Scene scene = ba_test::make_scene(43, 20, 0.5, 0);
  srand(5);
  for (int c = 1; c < 3; ++c) ba_test::disturb(scene.cameras[c], 0.002, 0.01, 0.0, 0.0);
  for (BACameraModel& c : scene.cameras) c.f *= 1.01;
  edit(scene.tracks[7].projections[1]);
  ReferenceVector<BACameraModel> cameras(scene.cameras);
  ReferenceVector<BAObservation> tracks(scene.tracks);
  AdjustedScene out;
  srand(8);
  ::testing::internal::CaptureStdout();
  out.result = adjust(cameras, tracks, adjustment_settings(), out.failed, nullptr);
  out.output = ::testing::internal::GetCapturedStdout();
  out.cameras = scene.cameras;
  return out;
}

TEST(AdjustmentOperations, AnObservationThatIsNotANumberCountsAsNotSeen) {
  // One bad position among 60 observations must not stop the adjustment:
  // every camera adjustment runs exactly as when that camera does not see
  // the track at all.
  const struct {
    const char* name;
    CameraAdjustment adjust;
  } adjustments[] = {
      {"cameras", bundle_adjust_cameras},
      {"same focal length", bundle_adjust_same_focal_length_cameras},
      {"full", bundle_adjust_full},
  };
  const struct {
    const char* name;
    void (*edit)(ObservedProjection&);
  } bad_positions[] = {
      {"x NaN", [](ObservedProjection& o) { o.x = std::numeric_limits<float>::quiet_NaN(); }},
      {"y infinite", [](ObservedProjection& o) { o.y = std::numeric_limits<float>::infinity(); }},
      {"x -infinite", [](ObservedProjection& o) { o.x = -std::numeric_limits<float>::infinity(); }},
  };
  for (const auto& a : adjustments) {
    const AdjustedScene unseen = adjust_with(a.adjust, [](ObservedProjection& o) { o.weight = -1.0f; });
    ASSERT_FALSE(unseen.failed) << a.name;
    ASSERT_GT(unseen.result, 0.0) << a.name;
    for (const auto& b : bad_positions) {
      const AdjustedScene bad = adjust_with(a.adjust, b.edit);
      EXPECT_FALSE(bad.failed) << a.name << ", " << b.name;
      EXPECT_EQ(bad.result, unseen.result) << a.name << ", " << b.name;
      EXPECT_EQ(bad.output.find("BAD JACOBIAN"), std::string::npos) << a.name << ", " << b.name;
      for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(bad.cameras[c].f, unseen.cameras[c].f) << a.name << ", " << b.name;
        EXPECT_EQ(bad.cameras[c].tx, unseen.cameras[c].tx) << a.name << ", " << b.name;
        EXPECT_EQ(bad.cameras[c].emy, unseen.cameras[c].emy) << a.name << ", " << b.name;
      }
    }
  }
}

TEST(AdjustmentOperations, FixedWindowOutlierDetectionWithoutCamerasAcceptsNothing) {
  ba_test::Scene scene = ba_test::make_scene(44, 5, 0.0);
  ReferenceVector<BACameraModel> no_cameras;
  ReferenceVector<BAObservation> tracks(scene.tracks);
  double mean = 0.0;
  EXPECT_EQ(detect_outliers_fixed(no_cameras, tracks, 0.0, 0.0, 2, mean), 0u);
  EXPECT_EQ(mean, -1.0);
  for (const BAObservation& t : scene.tracks) {
    for (const ObservedProjection& o : t.projections) EXPECT_TRUE(o.inlier);
  }
}

TEST(AdjustmentOperations, TheTupletFormsHonourATaskStoppedBeforeTheCall) {
  // Every camera operation that takes a task answers -1 with the flag set
  // and moves nothing when the task is already stopped.
  using TaskAdjustment = double (*)(Runnable&, BACameraList&, ReferenceVector<MatchingTupletObservation>&,
                                    const BAParameters&, bool&, std::vector<uint32_t>*);
  const struct {
    const char* name;
    TaskAdjustment adjust;
  } adjustments[] = {
      {"cameras", bundle_adjust_cameras},
      {"same focal and radial", bundle_adjust_same_focal_radial_cameras},
      {"same aspect ratio", bundle_adjust_same_aspect_ratio_cameras},
      {"full", bundle_adjust_full},
  };
  for (const auto& a : adjustments) {
    ba_test::Scene scene = ba_test::make_scene(45, 20, 0.5, 0);
    for (BACameraModel& c : scene.cameras) c.ar = 1.01;
    const ba_test::Scene before = scene;
    std::vector<MatchingTupletObservation> tuplets = ba_test::tracks_of<MatchingTupletObservation>(scene);
    ReferenceVector<BACameraModel> cameras(scene.cameras);
    ReferenceVector<MatchingTupletObservation> tracks(tuplets);
    DummyRunnable task;
    task.stop();
    bool failed = false;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(a.adjust(task, cameras, tracks, adjustment_settings(), failed, nullptr), -1.0) << a.name;
    ::testing::internal::GetCapturedStderr();
    ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(failed) << a.name;
    for (int c = 0; c < 3; ++c) EXPECT_TRUE(ba_test::same_bits(scene.cameras[c], before.cameras[c])) << a.name;
    for (size_t t = 0; t < tuplets.size(); ++t) {
      EXPECT_TRUE(ba_test::same_bits(tuplets[t].point, before.tracks[t].point)) << a.name << ", track " << t;
    }
  }
}

// The three ways a caller adjusts cameras: each camera on its own (the
// single-camera adjuster), the cameras as one calibration group (the group
// adjuster the first mode selects) and the full adjustment.
enum class Adjustment { kEachCamera, kGroup, kFull };

// The adjustment's answer; what it prints is dropped.
template <typename Obs>
double adjust(Adjustment how, std::vector<BACameraModel>& cameras, std::vector<Obs>& tracks,
              const BAParameters& settings, bool& failed) {
  ReferenceVector<BACameraModel> camera_list(cameras);
  ReferenceVector<Obs> track_list(tracks);
  DummyRunnable task;
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  double e;
  if constexpr (std::is_same<Obs, MatchingTupletObservation>::value) {
    e = how == Adjustment::kFull ? bundle_adjust_full(task, camera_list, track_list, settings, failed, nullptr)
                                 : bundle_adjust_cameras(task, camera_list, track_list, settings, failed, nullptr);
  } else {
    e = how == Adjustment::kFull ? bundle_adjust_full(camera_list, track_list, settings, failed, nullptr)
                                 : bundle_adjust_cameras(camera_list, track_list, settings, failed, nullptr);
  }
  ::testing::internal::GetCapturedStderr();
  ::testing::internal::GetCapturedStdout();
  return e;
}

// Adjusts the cameras of one run (all of them, or one alone) from where the
// last run left them and checks the answer against the run's start error,
// the answer of the same call without iterations. A success is never above
// it; a failure leaves cameras and points bit for bit as they were. True
// for a success.
template <typename Obs>
bool rerun_is_honest(Adjustment how, std::vector<BACameraModel>& cameras, std::vector<Obs>& tracks,
                     const BAParameters& settings) {
  BAParameters no_iterations = settings;
  no_iterations.max_iterations = 0;
  std::vector<BACameraModel> start_cameras = cameras;
  std::vector<Obs> start_tracks = tracks;
  bool failed = false;
  const double start = adjust(how, start_cameras, start_tracks, no_iterations, failed);
  EXPECT_GT(start, 0.0);
  const std::vector<BACameraModel> before = cameras;
  const std::vector<Obs> tracks_before = tracks;
  const double e = adjust(how, cameras, tracks, settings, failed);
  if (!failed) {
    EXPECT_GT(e, 0.0);
    EXPECT_LE(e, start) << "a success above the start error";
    return true;
  }
  EXPECT_EQ(e, -1.0);
  for (size_t c = 0; c < cameras.size(); ++c) EXPECT_TRUE(ba_test::same_bits(cameras[c], before[c])) << "camera " << c;
  for (size_t t = 0; t < tracks.size(); ++t) {
    EXPECT_TRUE(ba_test::same_bits(tracks[t].point, tracks_before[t].point)) << "track " << t;
  }
  return false;
}

template <typename Obs>
class AdjustmentRerun : public ::testing::Test {};
using TrackKinds = ::testing::Types<BAObservation, MultiVertex, MatchingTupletObservation>;
TYPED_TEST_SUITE(AdjustmentRerun, TrackKinds);

TYPED_TEST(AdjustmentRerun, NoRunFromItsOwnResultAnswersSuccessAboveItsStartError) {
  using Obs = TypeParam;
  // Every try may raise the error by up to 0.1 %, so a run from a result
  // close to its minimum often ends a little above where it began: three
  // re-runs from each result, over rings of 4 to 6 cameras and 80 points,
  // disturbed, and over the three-camera scene whose aspect ratios start
  // 1 % off; one pixel of noise in both.
  const struct {
    const char* name;
    ba_test::Scene (*make)(unsigned seed, uint16_t mode);
  } scenes[] = {
      {"ring",
       [](unsigned seed, uint16_t mode) {
         ba_test::Scene s = ba_bench::make_ring_scene(1000 + seed, 4 + static_cast<int>(seed), 80, 1.0, 0.0, mode);
         ba_bench::disturb_ring_scene(s, 0.002, 0.02, 0.01, 0.01);
         return s;
       }},
      {"three cameras",
       [](unsigned seed, uint16_t mode) {
         ba_test::Scene s = ba_test::make_scene(30 + seed, 40, 1.0, mode);
         for (BACameraModel& c : s.cameras) c.ar = 1.01;
         return s;
       }},
  };
  const struct {
    Adjustment how;
    const char* name;
    std::vector<uint16_t> modes;  // mode 16 names no single-camera block
  } adjustments[] = {
      {Adjustment::kEachCamera, "each camera", {4, 0, 20}},
      {Adjustment::kGroup, "group", {4, 0, 20, 16}},
      {Adjustment::kFull, "full", {4, 0, 20, 16}},
  };
  // Tuplets are weighted robustly, so that the error the tries are judged
  // by is furthest from the mean error answered.
  BAParameters settings = adjustment_settings();
  settings.robust_weights = std::is_same<Obs, MatchingTupletObservation>::value;
  settings.max_iterations = 100;
  for (const auto& a : adjustments) {
    for (uint16_t mode : a.modes) {
      SCOPED_TRACE(std::string(a.name) + ", mode " + std::to_string(mode));
      int refused = 0;
      for (const auto& k : scenes) {
        for (unsigned seed = 0; seed < 3; ++seed) {
          SCOPED_TRACE(std::string(k.name) + ", seed " + std::to_string(seed));
          ba_test::Scene scene = k.make(seed, mode);
          std::vector<Obs> tracks = ba_test::tracks_of<Obs>(scene);
          for (int round = 0; round < 4; ++round) {
            SCOPED_TRACE("round " + std::to_string(round));
            std::vector<bool> lowered;
            if (a.how == Adjustment::kEachCamera) {
              for (BACameraModel& camera : scene.cameras) {
                std::vector<BACameraModel> alone = {camera};
                lowered.push_back(rerun_is_honest(a.how, alone, tracks, settings));
                camera = alone[0];
              }
            } else {
              lowered.push_back(rerun_is_honest(a.how, scene.cameras, tracks, settings));
            }
            for (bool l : lowered) {
              // Both starts are far from the minimum: every first run
              // lowers its error.
              if (round == 0) {
                EXPECT_TRUE(l);
              }
              if (!l) ++refused;
            }
          }
        }
      }
      // Every adjuster meets re-runs that would end above their start.
      EXPECT_GT(refused, 0);
    }
  }
}

// What a point operation left: its answer, the RANSAC count, the error
// stream, and every track's point, inlier flags and uncertainty matrix.
struct PointRun {
  double answer = 0.0;
  uint32_t accepted = 7;
  std::string err;
  std::vector<BAPointH> points;
  std::vector<std::string> flags;
  std::vector<vesk::FixedMatrix<double, 4, 4>> uncertainties;
};

template <typename Obs>
struct PointOperation {
  const char* name;
  // Whether the scene's outlier views take part (their camera is read).
  bool reads_outliers;
  std::function<double(BACameraList&, ReferenceVector<Obs>&, const BAParameters&, PointRun&)> run;
};

template <typename Obs>
std::vector<PointOperation<Obs>> point_operations() {
  using Run = PointRun;
  if constexpr (std::is_same<Obs, MatchingTupletObservation>::value) {
    return {
        {"points", false,
         [](BACameraList& c, ReferenceVector<Obs>& t, const BAParameters& p, Run&) {
           DummyRunnable task;
           return bundle_adjust_points(task, c, t, p, false);
         }},
        {"points with outliers", true,
         [](BACameraList& c, ReferenceVector<Obs>& t, const BAParameters& p, Run&) {
           DummyRunnable task;
           return bundle_adjust_points(task, c, t, p, true);
         }},
        {"points with uncertainties", false,
         [](BACameraList& c, ReferenceVector<Obs>& t, const BAParameters& p, Run& r) {
           DummyRunnable task;
           r.uncertainties.assign(1, vesk::FixedMatrix<double, 4, 4>());
           r.uncertainties[0][1][2] = 7.0;
           return bundle_adjust_points(task, c, t, p, r.uncertainties);
         }},
    };
  } else {
    return {
        {"points", false,
         [](BACameraList& c, ReferenceVector<Obs>& t, const BAParameters& p, Run&) {
           return bundle_adjust_points(c, t, p, false);
         }},
        {"points with outliers", true,
         [](BACameraList& c, ReferenceVector<Obs>& t, const BAParameters& p, Run&) {
           return bundle_adjust_points(c, t, p, true);
         }},
        {"RANSAC", true,
         [](BACameraList& c, ReferenceVector<Obs>& t, const BAParameters& p, Run& r) {
           return bundle_adjust_points_RANSAC(c, t, p, 3.0, 2, r.accepted, false);
         }},
        {"depend", true,
         [](BACameraList& c, ReferenceVector<Obs>& t, const BAParameters& p, Run& r) {
           return bundle_adjust_points_depend(c, t, p, 3.0, 2, r.accepted, false);
         }},
    };
  }
}

// The inlier flags of the track's views, camera by camera (a tuplet's
// visible records read as inliers).
template <typename Obs>
std::string inlier_flags(const BACameraList& cameras, const Obs& t) {
  std::string s;
  for (const BACameraModel* c : cameras) s += observation_of(t, c->camera_id).inlier ? '1' : '0';
  return s;
}

// Runs op on the first `count` tracks of the scene, as tracks of kind Obs.
template <typename Obs>
PointRun run_points(const PointOperation<Obs>& op, const ba_test::Scene& scene, size_t count,
                    bool tolerate_negative_depth) {
  ba_test::Scene copy = scene;
  copy.tracks.resize(count);
  std::vector<Obs> tracks = ba_test::tracks_of<Obs>(copy);
  ReferenceVector<BACameraModel> cameras(copy.cameras);
  ReferenceVector<Obs> list(tracks);
  BAParameters p = adjustment_settings();
  p.max_iterations = 50;
  p.tolerate_negative_depth = tolerate_negative_depth;
  PointRun r;
  std::ostringstream out, err;
  std::streambuf* const cout_buffer = std::cout.rdbuf(out.rdbuf());
  std::streambuf* const cerr_buffer = std::cerr.rdbuf(err.rdbuf());
  srand(4);
  r.answer = op.run(cameras, list, p, r);
  std::cout.rdbuf(cout_buffer);
  std::cerr.rdbuf(cerr_buffer);
  r.err = err.str();
  for (const Obs& t : tracks) {
    r.points.push_back(t.point);
    r.flags.push_back(inlier_flags(cameras, t));
  }
  return r;
}

// Twelve tracks of the three-camera scene, each starting off its point;
// camera (t mod 3)'s view of every fourth track t is an outlier, which the
// selections find to be an inlier.
ba_test::Scene displaced_scene() {
  ba_test::Scene scene = ba_test::make_scene(60, 12, 0.5);
  for (size_t t = 0; t < scene.tracks.size(); ++t) {
    const vesk::Coordinate3D<double>& X = scene.points[t];
    scene.tracks[t].point = BAPointH(X.x + 0.3, X.y - 0.2, X.z + 0.25, 1.0);
    scene.tracks[t].point.normalize();
    if (t % 4 == 0) scene.tracks[t].projections[t % 3].inlier = false;
  }
  return scene;
}

size_t error_lines(const std::string& text) {
  size_t n = 0;
  for (size_t at = text.find("ERROR:: "); at != std::string::npos; at = text.find("ERROR:: ", at + 1)) ++n;
  return n;
}

bool same_point_bits(const std::vector<BAPointH>& a, const std::vector<BAPointH>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!ba_test::same_bits(a[i], b[i])) return false;
  }
  return true;
}

// The points, flags and answer of a call that found nothing to refuse.
void expect_same_run(const PointRun& a, const PointRun& b) {
  EXPECT_TRUE(std::memcmp(&a.answer, &b.answer, sizeof a.answer) == 0) << a.answer << " vs " << b.answer;
  EXPECT_EQ(a.accepted, b.accepted);
  EXPECT_TRUE(same_point_bits(a.points, b.points));
  EXPECT_EQ(a.flags, b.flags);
}

// Camera 1 of the scene with one value spoilt.
struct SpoiltCamera {
  const char* name;
  double BACameraModel::*field;
  double value;
};

std::vector<SpoiltCamera> spoilt_cameras() {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  return {{"f", &BACameraModel::f, nan},
          {"px", &BACameraModel::px, nan},
          {"tx", &BACameraModel::tx, inf},
          {"f", &BACameraModel::f, 1e300},
          {"f", &BACameraModel::f, 0.0},
          {"ar", &BACameraModel::ar, -1.0}};
}

template <typename Obs>
void expect_spoilt_camera_refused(const char* kind) {
  const ba_test::Scene sound = displaced_scene();
  for (const PointOperation<Obs>& op : point_operations<Obs>()) {
    for (bool tolerate : {true, false}) {
      for (size_t count : {sound.tracks.size(), size_t{1}}) {
        const std::string where = std::string(kind) + ", " + op.name + (tolerate ? ", depths tolerated" : "") +
                                  (count == 1 ? ", one track" : ", every track");
        SCOPED_TRACE(where);
        const PointRun reference = run_points(op, sound, count, tolerate);
        ASSERT_GE(reference.answer, 0.0);
        ASSERT_TRUE(std::isfinite(reference.answer));
        PointRun start;
        {
          ba_test::Scene copy = sound;
          copy.tracks.resize(count);
          const std::vector<Obs> tracks = ba_test::tracks_of<Obs>(copy);
          const ReferenceVector<BACameraModel> cameras(copy.cameras);
          for (const Obs& t : tracks) {
            start.points.push_back(t.point);
            start.flags.push_back(inlier_flags(cameras, t));
          }
        }
        // The sound run moves the points: an untouched point shows the
        // refusal, not a fit that found nothing.
        ASSERT_FALSE(same_point_bits(reference.points, start.points));
        for (const SpoiltCamera& c : spoilt_cameras()) {
          SCOPED_TRACE(std::string(c.name) + " = " + std::to_string(c.value));
          ba_test::Scene scene = sound;
          scene.cameras[1].*c.field = c.value;
          const PointRun run = run_points(op, scene, count, tolerate);
          EXPECT_EQ(run.answer, -1.0);
          EXPECT_EQ(error_lines(run.err), 1u) << run.err;
          EXPECT_EQ(run.err.rfind("ERROR:: 0 ", 0), 0u) << run.err;
          EXPECT_NE(run.err.find("camera 1 (id 1) has " + std::string(c.name) + " = "), std::string::npos) << run.err;
          EXPECT_TRUE(same_point_bits(run.points, start.points));
          EXPECT_EQ(run.flags, start.flags);
          if (reference.accepted != 7u) {
            EXPECT_EQ(run.accepted, 0u);
          }
          for (const vesk::FixedMatrix<double, 4, 4>& u : run.uncertainties) {
            for (int r = 0; r < 4; ++r) {
              for (int k = 0; k < 4; ++k) EXPECT_EQ(u[r][k], 0.0);
            }
          }
        }
      }
    }
  }
}

TEST(PointOperationsStart, ACameraTheCameraAdjustmentsRefuseIsRefusedAndNoPointMoves) {
  expect_spoilt_camera_refused<BAObservation>("observations");
  expect_spoilt_camera_refused<MultiVertex>("multi-view vertices");
  expect_spoilt_camera_refused<MatchingTupletObservation>("tuplets");
}

template <typename Obs>
void expect_unread_camera_not_checked(const char* kind) {
  // Camera 1's views of every track unseen, or all outliers: only the
  // operations that read outlier views read the camera. One that does not
  // answers exactly as with the camera sound.
  const struct {
    const char* name;
    bool outlier;  // still visible, as an outlier (a tuplet has no such view)
  } views[] = {{"unseen", false}, {"outliers", true}};
  for (const PointOperation<Obs>& op : point_operations<Obs>()) {
    for (const auto& v : views) {
      SCOPED_TRACE(std::string(kind) + ", " + op.name + ", camera 1's views " + v.name);
      ba_test::Scene sound = displaced_scene();
      for (BAObservation& t : sound.tracks) {
        for (ObservedProjection& o : t.projections) o.inlier = true;
        t.projections[1].inlier = false;
        if (!v.outlier) t.projections[1].weight = -1.0f;
      }
      const PointRun reference = run_points(op, sound, sound.tracks.size(), true);
      ASSERT_GE(reference.answer, 0.0);
      ba_test::Scene spoilt = sound;
      spoilt.cameras[1].f = std::numeric_limits<double>::quiet_NaN();
      const PointRun run = run_points(op, spoilt, sound.tracks.size(), true);
      const bool read = v.outlier && op.reads_outliers && !std::is_same<Obs, MatchingTupletObservation>::value;
      if (read) {
        EXPECT_EQ(run.answer, -1.0);
        EXPECT_EQ(error_lines(run.err), 1u) << run.err;
      } else {
        EXPECT_EQ(error_lines(run.err), 0u) << run.err;
        expect_same_run(run, reference);
      }
    }
  }
}

TEST(PointOperationsStart, ACameraNoFitReadsIsNotChecked) {
  expect_unread_camera_not_checked<BAObservation>("observations");
  expect_unread_camera_not_checked<MultiVertex>("multi-view vertices");
  expect_unread_camera_not_checked<MatchingTupletObservation>("tuplets");
}

}  // namespace
