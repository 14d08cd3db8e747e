/*
 * Tests the RANSAC driver that fits track points to samples of views and flags the inliers,
 * together with the two selectors that choose those samples. The driver tests build synthetic
 * cameras and tracks, plant known errors or unusable settings, and check the flags, the refitted
 * point, the count of accepted tracks and the returned error, where -1 means that nothing was
 * accepted. The selector tests call the selection steps directly: finding the base view, counting
 * trials, drawing samples and validating dependencies. Views are visible, invisible or the base
 * view according to their weight, and that convention is shared by the scenes here.
 */
#include "bundle_adjustment/ransac_inlier_selection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "ba_scene.h"
#include "bundle_adjustment/outlier_detection.h"
#include "bundle_adjustment/single_point_adjuster.h"
#include "point_scene.h"
#include "quiet_streams.h"
#include "ring_scene.h"

namespace {

using namespace point_scene;

BAParameters point_settings() {
  BAParameters p;
  p.step_factor = 1.0;
  p.max_iterations = 30;
  p.absolute_tolerance = 1e-6;
  return p;
}

// One character per projection in storage order, so "0111" means that view 0 is an outlier and the
// other three are inliers.
std::string flags(const BAObservation& t) {
  std::string s;
  for (const ObservedProjection& o : t.projections) s += o.inlier ? '1' : '0';
  return s;
}

// Runs the driver with S while capturing its summary line.
template <typename S>
double run_ransac(ReferenceVector<BACameraModel>& cameras, ReferenceVector<BAObservation>& tracks, double threshold,
                  uint32_t min_views, uint32_t& accepted, bool use_camera_thresholds = false,
                  std::string* line = nullptr) {
  // The driver prints its summary to stdout, so the capture also keeps the test log quiet when the
  // caller passes no line.
  testing::internal::CaptureStdout();
  const double e = bundle_adjust_points_RANSAC_t<BAObservation, S>(cameras, tracks, point_settings(), threshold,
                                                                    min_views, accepted, use_camera_thresholds);
  const std::string out = testing::internal::GetCapturedStdout();
  if (line) *line = out;
  return e;
}

// Cameras of an arc and tracks of box points seen by all of them with
// 0.5 pixel noise; `outlier_rate` of the observations moved 30 to 80
// pixels in a random direction (recorded in `planted`).
struct NoisyScene {
  std::vector<BACameraModel> camera_store;
  std::vector<Coordinate3D<double>> truth;
  std::vector<BAObservation> store;
  std::vector<std::vector<bool>> planted;

  // One generator with a fixed seed feeds the points, the start offsets, the image noise and the
  // outliers, so adding or removing a draw changes everything generated after it. camera_store is
  // declared first and is ready when the body uses it.
  NoisyScene(int cameras, int points, double outlier_rate, unsigned seed) : camera_store(arc_cameras(cameras)) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::normal_distribution<double> start_noise(0.0, 0.05);
    truth = box_points(rng, points);
    for (const Coordinate3D<double>& X : truth) {
      // The track starts near its true point but not on it, so a good final point has to come from
      // the fitting.
      const Coordinate3D<double> start(X.x + start_noise(rng), X.y + start_noise(rng), X.z + start_noise(rng));
      BAObservation t = track_of(camera_store, X, start, rng, 0.5);
      std::vector<bool> moved(static_cast<size_t>(cameras), false);
      for (int c = 0; c < cameras; ++c) {
        // Skipped views keep false in `moved`, which makes `planted` parallel to the projections
        // of the track.
        if (unit(rng) >= outlier_rate) continue;
        // The shortest move of 30 pixels is 60 times the image noise of 0.5, so a planted outlier
        // cannot pass for noise.
        const double length = 30.0 + 50.0 * unit(rng), angle = 6.283185307179586 * unit(rng);
        t.projections[static_cast<size_t>(c)].x += static_cast<float>(length * std::cos(angle));
        t.projections[static_cast<size_t>(c)].y += static_cast<float>(length * std::sin(angle));
        moved[static_cast<size_t>(c)] = true;
      }
      store.push_back(t);
      planted.push_back(moved);
    }
  }
};

TEST(RansacDriver, FlagsEveryPlantedOutlierAndKeepsTheInliers) {
  NoisyScene s(8, 300, 0.15, 21);
  ReferenceVector<BACameraModel> cameras(s.camera_store);
  ReferenceVector<BAObservation> tracks(s.store);
  // Fixes the sequence of rand, so that samples drawn from it repeat from run to run.
  srand(1234);
  uint32_t accepted = 0;
  std::string line;
  const double e = run_ransac<InlierSelector<BAObservation>>(cameras, tracks, 3.0, 2, accepted, false, &line);
  int planted = 0, flagged_outliers = 0, inliers = 0, kept_inliers = 0;
  for (size_t i = 0; i < s.store.size(); ++i) {
    for (size_t c = 0; c < s.camera_store.size(); ++c) {
      const bool inlier = s.store[i].projections[c].inlier;
      if (s.planted[i][c]) {
        ++planted;
        flagged_outliers += !inlier;
      } else {
        ++inliers;
        kept_inliers += inlier;
      }
    }
  }
  std::printf("planted %d outliers, %d flagged; %d of %d inliers kept; mean fit error %.3f px\n", planted,
              flagged_outliers, kept_inliers, inliers, e);
  // About 8 * 300 * 0.15 = 360 outliers are expected. This bound makes sure the checks below are
  // not met by an almost empty set.
  EXPECT_GT(planted, 300);
  // No planted outlier may survive, while up to 2 percent of the good observations may be lost.
  EXPECT_EQ(flagged_outliers, planted);
  EXPECT_GE(kept_inliers, 0.98 * inliers);
  EXPECT_GT(e, 0.0);
  EXPECT_LT(e, 1.0);
  EXPECT_EQ(accepted, 300u);
  EXPECT_EQ(line.rfind("BA RANSAC:  visibility_count= 2 time: ", 0), 0u) << line;
  EXPECT_NE(line.find(" count= 300 point_error / count= "), std::string::npos) << line;
  EXPECT_NE(line.find(" observations.size()= 300\n"), std::string::npos) << line;
  // The winning points were refitted to their inliers.
  double worst = 0.0;
  // Compares in Euclidean coordinates, since the stored point is homogeneous and its scale is
  // arbitrary. The bound of 0.02 is tighter than the 0.05 spread of the start offsets, so
  // unrefined starts would fail it.
  for (size_t i = 0; i < s.store.size(); ++i) worst = std::max(worst, vesk::norm(euclidean(s.store[i].point) - s.truth[i]));
  EXPECT_LT(worst, 0.02);
}

TEST(RansacDriver, DependentSelectionFlagsPlantedOutliersOfMultiVertexTracks) {
  NoisyScene s(6, 40, 0.15, 8);
  std::vector<MultiVertex> multi;
  // The same scene in the other track type, so `planted` still applies by track and view index.
  for (const BAObservation& t : s.store) multi.push_back(as_multi_vertex(t));
  ReferenceVector<BACameraModel> cameras(s.camera_store);
  ReferenceVector<MultiVertex> tracks(multi);
  srand(99);
  uint32_t accepted = 0;
  testing::internal::CaptureStdout();
  const double e = bundle_adjust_points_RANSAC_t<MultiVertex, DependentInlierSelector<MultiVertex>>(
      cameras, tracks, point_settings(), 3.0, 3, accepted, false);
  testing::internal::GetCapturedStdout();
  EXPECT_GT(e, 0.0);
  EXPECT_EQ(accepted, 40u);
  for (size_t i = 0; i < multi.size(); ++i) {
    for (size_t c = 0; c < s.camera_store.size(); ++c) {
      if (s.planted[i][c]) {
        // Only the first vertex of a view is looked at. Good views that get flagged as outliers
        // are not counted here.
        EXPECT_FALSE(multi[i].views[c][0].inlier);
      }
    }
  }
}

// Four cameras seeing a point exactly; view `bad` moved 50 pixels across
// the epipolar lines (which run along the image rows here), so that no
// pair fit can absorb the move.
struct FourViews {
  // Must be declared before `cameras`, whose initialiser refers to it. The lists refer to the
  // elements of these vectors rather than holding copies, which is why tests read the driver's
  // results from `store`.
  std::vector<BACameraModel> camera_store = arc_cameras(4);
  std::vector<BAObservation> store;
  ReferenceVector<BACameraModel> cameras{camera_store};
  ReferenceVector<BAObservation> tracks;
  explicit FourViews(int bad = -1) {
    std::mt19937 rng(6);
    store.push_back(track_of(camera_store, {0.3, 0.2, 0.1}, {0.35, 0.2, 0.1}, rng, 0.0));
    // The default of -1 leaves all four views exact.
    if (bad >= 0) store[0].projections[static_cast<size_t>(bad)].y += 50.0f;
    // Assigned only after the track has been added and changed, because the list is built from the
    // elements present at that moment.
    tracks = ReferenceVector<BAObservation>(store);
  }
};

TEST(RansacDriver, DependentSelectionRefusesInliersThatDependOnAnOutlier) {
  // View 1 is the base view, so the pairs (1, 0), (1, 2), (1, 3) are tried
  // in order. View 3 depends on view 0, which is off: every fit that makes
  // view 3 an inlier leaves view 0 out and does not count.
  FourViews plain(0), dependent(0);
  for (FourViews* f : {&plain, &dependent}) {
    // Weight 0 marks the base view, and a dependency holds the index of the view relied on.
    f->store[0].projections[1].weight = 0.0f;
    f->store[0].projections[3].dependency = 0;
  }
  // A start value that neither run should answer shows that the driver really writes the count,
  // both on success and on failure.
  uint32_t accepted = 7;
  EXPECT_GT(run_ransac<InlierSelector<BAObservation>>(plain.cameras, plain.tracks, 2.0, 2, accepted), 0.0);
  EXPECT_EQ(accepted, 1u);
  // The plain selector ignores the dependency and keeps view 3 although view 0 is an outlier.
  EXPECT_EQ(flags(plain.store[0]), "0111");
  const BAPointH before = dependent.store[0].point;
  EXPECT_EQ(run_ransac<DependentInlierSelector<BAObservation>>(dependent.cameras, dependent.tracks, 2.0, 2, accepted),
            -1.0);
  EXPECT_EQ(accepted, 0u);
  EXPECT_EQ(flags(dependent.store[0]), "0000");
  // A refused track keeps the point it came with; only its flags are cleared.
  EXPECT_EQ(dependent.store[0].point.X, before.X);
}

TEST(RansacDriver, SettingsThatCannotSucceedAcceptNothing) {
  struct Case {
    const char* what;
    uint32_t min_views;
    bool camera_thresholds;
  };
  const Case cases[] = {
      {"one view per sample cannot fit a point", 1, false},
      {"no view per sample", 0, false},
      {"camera thresholds at their default 0", 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FourViews f;
    // Flags set beforehand show that a failed run clears them instead of leaving them as they
    // were.
    for (ObservedProjection& o : f.store[0].projections) o.inlier = true;
    const BAPointH before = f.store[0].point;
    uint32_t accepted = 7;
    srand(1);
    // In the last case the thresholds come from the cameras, so the 5.0 given here does not help.
    EXPECT_EQ(run_ransac<InlierSelector<BAObservation>>(f.cameras, f.tracks, 5.0, c.min_views, accepted,
                                                        c.camera_thresholds),
              -1.0);
    EXPECT_EQ(accepted, 0u);
    EXPECT_EQ(flags(f.store[0]), "0000");
    EXPECT_EQ(f.store[0].point.Y, before.Y);
  }
}

TEST(RansacDriver, EmptyListsAnswerFailureAndLeaveTheCountAlone) {
  FourViews f;
  std::vector<BAObservation> none;
  ReferenceVector<BAObservation> no_tracks(none);
  std::vector<BACameraModel> no_camera_store;
  ReferenceVector<BACameraModel> no_cameras(no_camera_store);
  uint32_t accepted = 7;
  std::string line;
  EXPECT_EQ(run_ransac<InlierSelector<BAObservation>>(f.cameras, no_tracks, 3.0, 2, accepted, false, &line), -1.0);
  EXPECT_EQ(run_ransac<InlierSelector<BAObservation>>(no_cameras, f.tracks, 3.0, 2, accepted, false, &line), -1.0);
  // With nothing to work on the driver returns before touching the count, unlike the failures
  // above, which set it to 0.
  EXPECT_EQ(accepted, 7u);
  EXPECT_EQ(line, "");
}

// The unused pointer only selects the overload, since a return type cannot. Templated tests pass a
// null T* to get the track type they need.
BAObservation as_kind(const BAObservation& t, BAObservation*) { return t; }
MultiVertex as_kind(const BAObservation& t, MultiVertex*) { return as_multi_vertex(t); }

// The point fit of the driver over the track's flagged views.
template <typename T>
double fit(ReferenceVector<BACameraModel>& cameras, T& track, const BAParameters& p) {
  // Fits a copy in a list of its own and writes it back, so the caller's track receives the new
  // point.
  std::vector<T> one{track};
  ReferenceVector<T> list(one);
  DummyRunnable task;
  const double e = bundle_adjust_points_t(task, cameras, list, p, false, nullptr);
  track = one[0];
  return e;
}

// The mean error of the track's point over its flagged views, as a point
// fit of no iterations answers it.
template <typename T>
double error_over_inliers(ReferenceVector<BACameraModel>& cameras, const T& track, BAParameters p) {
  // Zero iterations evaluate the error without moving the point. Settings and track are both
  // copies, so the caller sees no change.
  p.max_iterations = 0;
  T copy = track;
  return fit(cameras, copy, p);
}

void set_weight(BAObservation& t, int32_t id, float w) { t.projections[static_cast<size_t>(id)].weight = w; }
void set_weight(MultiVertex& t, int32_t id, float w) { t.views[static_cast<size_t>(id)][0].weight = w; }

// Each point fit of the selection, the trials' and the final one over all
// inliers, starts from a point and must not end above it. A ring of
// cameras whose tracks start at their true points or shifted off them.
template <typename T, typename S>
void no_fit_ends_above_its_start(uint32_t iterations, double shift) {
  ba_test::Scene ring = ba_bench::make_ring_scene(11, 24, 300, 0.5, 0.05, 0);
  ba_bench::disturb_ring_scene(ring, 0.0, 0.0, 0.0, shift);
  ReferenceVector<BACameraModel> cameras(ring.cameras);
  std::vector<T> start;
  // Kept as the untouched starting state: both halves below copy from it, so neither sees a point
  // moved by an earlier fit.
  for (const BAObservation& t : ring.tracks) start.push_back(as_kind(t, static_cast<T*>(nullptr)));
  BAParameters p = point_settings();
  p.max_iterations = iterations;
  p.tolerate_negative_depth = true;
  // The driver runs once or twice per track here and prints a summary each time.
  const QuietStreams quiet;

  // One sample of every visible view and a threshold nothing exceeds: the
  // one trial's fit is the answer, with no refit.
  uint32_t above = 0, accepted_tracks = 0;
  for (const T& track : start) {
    T all = track;
    // Flags exactly the views that the single sample will hold, so the error at the start is
    // measured over the same views as the trial's fit.
    for (const BACameraModel& c : ring.cameras) {
      if (is_visible(observation_of(all, c.camera_id))) set_inlier_flag(all, c.camera_id, true);
    }
    const double s = error_over_inliers(cameras, all, p);
    std::vector<T> one{track};
    ReferenceVector<T> list(one);
    uint32_t accepted = 0;
    // A sample as large as the number of visible views can be chosen in one way only, which gives
    // one trial.
    const double e = bundle_adjust_points_RANSAC_t<T, S>(cameras, list, p, 1e9, track.visible_count(cameras),
                                                         accepted, false);
    if (e >= 0.0) {
      ++accepted_tracks;
      // A negative value means failure. A start without a valid error has nothing to compare with,
      // so it is not counted as a violation.
      above += s >= 0.0 && e > s;
    } else {
      // A track that was not accepted must keep its starting point.
      EXPECT_EQ(one[0].point.X, track.point.X);
      EXPECT_EQ(one[0].point.W, track.point.W);
    }
  }
  EXPECT_EQ(above, 0u) << "of " << accepted_tracks << " accepted trial fits";

  // A base view makes the samples the pairs with it in list order; with a
  // threshold nothing exceeds, the first pair whose fit succeeds wins
  // with every visible view and the point is refitted to all of them from
  // that pair's point.
  uint32_t refits = 0, worse = 0;
  for (const T& track : start) {
    // With two views the first pair already holds all of them, and a refit to more views could not
    // be tested.
    if (track.visible_count(cameras) < 3) continue;
    T based = track;
    int32_t base = -1, other = -1;
    // Walks the cameras in list order, as the selector does, so base and other are the first pair
    // it will try.
    for (const BACameraModel& c : ring.cameras) {
      if (!is_visible(observation_of(based, c.camera_id))) continue;
      if (base < 0) {
        base = c.camera_id;
      } else if (other < 0) {
        other = c.camera_id;
      }
    }
    // Done before the copies are made, so that `pair`, `all` and the track given to the driver
    // have the same base view.
    set_weight(based, base, 0.0f);
    T pair = based, all = based;
    for (const BACameraModel& c : ring.cameras) {
      const bool visible = is_visible(observation_of(based, c.camera_id));
      // `pair` repeats the driver's first sample; `all` carries the inlier set that this sample
      // wins with under the huge threshold.
      set_inlier_flag(pair, c.camera_id, c.camera_id == base || c.camera_id == other);
      set_inlier_flag(all, c.camera_id, visible);
    }
    // If this pair fails, the driver goes on to another one and its winning point is not known
    // here, so the track is left out. The negated comparison also catches NaN.
    if (!(fit(cameras, pair, p) >= 0.0)) continue;
    // Puts the pair's point into the track that flags all visible views, so `winner` is the error
    // from which the driver's refit starts.
    copy_point_part(pair, all);
    const double winner = error_over_inliers(cameras, all, p);
    std::vector<T> one{based};
    ReferenceVector<T> list(one);
    uint32_t accepted = 0;
    // The extra parentheses keep the comma between the template arguments from splitting the macro
    // argument.
    ASSERT_GE((bundle_adjust_points_RANSAC_t<T, S>(cameras, list, p, 1e9, 2, accepted, false)), 0.0);
    ++refits;
    const double refitted = error_over_inliers(cameras, one[0], p);
    if (refitted > winner) ++worse;
    // A refit that found nothing leaves the winning point.
    if (refitted == winner) {
      EXPECT_EQ(one[0].point.X, pair.point.X);
      EXPECT_EQ(one[0].point.W, pair.point.W);
    }
  }
  EXPECT_EQ(worse, 0u) << "of " << refits << " refits";
}

TEST(RansacDriver, NoPointFitEndsAboveItsStart) {
  struct Case {
    uint32_t iterations;
    double shift;
  };
  // Low iteration counts stop fits before they settle, and the shift of 3 starts them far away;
  // both make an end above the start more likely to show.
  const Case cases[] = {{1, 0.0}, {3, 0.0}, {30, 0.0}, {1, 3.0}, {2, 3.0}, {3, 3.0}, {30, 3.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.iterations << " iterations, points shifted by up to " << c.shift);
    no_fit_ends_above_its_start<BAObservation, InlierSelector<BAObservation>>(c.iterations, c.shift);
    no_fit_ends_above_its_start<MultiVertex, DependentInlierSelector<MultiVertex>>(c.iterations, c.shift);
  }
}

TEST(InlierSelectorTest, BaseViewIsTheOnlyWeightZero) {
  struct Case {
    std::vector<float> weights;
    int32_t base;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // One zero of either sign names its view, two zeros name none, and NaN does not compare equal to
  // zero.
  const Case cases[] = {
      {{1, 0, 1, 1}, 1}, {{1, -0.0f, 1, 1}, 1}, {{0, 1, 0, 1}, -1}, {{1, nan, 1, 1}, -1}, {{1, 1, 1, 1}, -1},
  };
  for (const Case& c : cases) {
    FourViews f;
    for (size_t i = 0; i < 4; ++i) f.store[0].projections[i].weight = c.weights[i];
    EXPECT_EQ(InlierSelector<BAObservation>::get_base_frame(f.cameras, f.store[0]), c.base);
  }
}

TEST(InlierSelectorTest, TrialCounts) {
  struct Case {
    int32_t base;
    int32_t n;
    int visible;
    int64_t trials;
  };
  // Without a base view the count is the binomial of visible views over sample size: C(5, 2) = 10,
  // and 0 when the sample is larger than what is visible. With a base view it is 2 * C(visible -
  // 1, n - 1) * ln(visible), cut to an integer.
  const Case cases[] = {
      {-1, 2, 5, 10}, {-1, 3, 5, 10}, {-1, 5, 5, 1}, {-1, 0, 5, 1}, {-1, 3, 2, 0},
      {0, 2, 5, 12},   // 2 * C(4, 1) * ln 5 = 12.87
      {0, 3, 5, 19},   // 2 * C(4, 2) * ln 5 = 19.31
      {0, 1, 5, 3},    // 2 * 1 * ln 5 = 3.22
      {0, 2, 2, 1},    // 2 * 1 * ln 2 = 1.39
  };
  for (const Case& c : cases) {
    std::vector<BACameraModel> camera_store = arc_cameras(5);
    ReferenceVector<BACameraModel> cameras(camera_store);
    BAObservation t;
    t.projections.resize(5);
    // Only these views get a positive weight. The base index goes straight to the constructor, so
    // no weight of 0 is needed.
    for (int i = 0; i < c.visible; ++i) t.projections[static_cast<size_t>(i)].weight = 1.0f;
    InlierSelector<BAObservation> selector(c.base, c.n);
    EXPECT_EQ(selector.get_maximum_number_of_trials(cameras, t), c.trials) << c.base << " " << c.n << " " << c.visible;
  }
  // Counts that leave 32 bits stay exact, then saturate; never negative.
  EXPECT_EQ(saturated_binomial(40, 20), 137846528820);
  // The result fits 64 bits, but the last step of a multiply-then-divide loop would not: 31 times
  // this value is about 1.44e19, above the limit of about 9.22e18.
  EXPECT_EQ(saturated_binomial(62, 31), 465428353255261088);
  EXPECT_EQ(saturated_binomial(200, 100), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(saturated_binomial(3, 5), 0);
}

TEST(InlierSelectorTest, PairsWithTheBaseViewAreEnumeratedInListOrder) {
  FourViews f;
  BAObservation& t = f.store[0];
  t.projections[2].weight = 0.0f;  // the base view
  t.projections[1].weight = -1.0f;  // invisible: skipped
  InlierSelector<BAObservation> selector(2, 2);
  std::vector<std::string> samples;
  while (selector.select_inliers(f.cameras, t)) samples.push_back(flags(t));
  // View 0 pairs with the base view 2 first, view 1 is invisible, view 2 is the base itself, and
  // view 3 gives the second pair.
  EXPECT_EQ(samples, (std::vector<std::string>{"1010", "0011"}));
  // The cursor counts list positions, not samples, so it ends at the number of cameras once the
  // call that finds no further pair has returned false.
  EXPECT_EQ(selector.cursor, 4u);
}

TEST(InlierSelectorTest, RandomSamplesHoldDistinctVisibleViewsAlsoPast120Cameras) {
  std::vector<BACameraModel> camera_store;
  for (int i = 0; i < 150; ++i) {
    camera_store.emplace_back();
    // Ids run against list positions, so using one for the other shows: positions divisible by 3
    // have ids such as 149 and 146, which are invisible.
    camera_store.back().camera_id = 149 - i;
  }
  ReferenceVector<BACameraModel> cameras(camera_store);
  BAObservation t;
  t.projections.resize(150);
  for (size_t i = 0; i < 150; i += 3) t.projections[i].weight = 1.0f;  // 50 visible
  t.projections[7].inlier = true;  // an invisible flag the sample clears
  srand(77);
  InlierSelector<BAObservation> selector(-1, 4);
  for (int trial = 0; trial < 200; ++trial) {
    // Repeated calls on one track also show that a new sample replaces the last one; leftover
    // flags would push the count above 4.
    ASSERT_TRUE(selector.select_inliers(cameras, t));
    int flagged = 0;
    for (size_t i = 0; i < 150; ++i) {
      if (!t.projections[i].inlier) continue;
      ++flagged;
      // Visible ids are the multiples of 3, so another remainder means an invisible view was
      // chosen.
      EXPECT_EQ(i % 3, 0u);
    }
    EXPECT_EQ(flagged, 4);
  }
  // Fewer visible views than the sample: no sample.
  InlierSelector<BAObservation> too_big(-1, 51);
  EXPECT_FALSE(too_big.select_inliers(cameras, t));
}

TEST(InlierSelectorTest, ARandomPickGivesUpAfter999Draws) {
  // One visible view among 1000 cameras: a second pick almost surely fails.
  std::vector<BACameraModel> camera_store(1000);
  for (int i = 0; i < 1000; ++i) camera_store[static_cast<size_t>(i)].camera_id = i;
  ReferenceVector<BACameraModel> cameras(camera_store);
  BAObservation t;
  t.projections.resize(1001);
  // Two views are visible, just enough for a sample of two. After the first pick, a uniform draw
  // hits the remaining view once in 1000 tries, so 999 draws all miss with probability of about
  // 0.37.
  t.projections[0].weight = 1.0f;
  t.projections[1].weight = 1.0f;
  t.projections[1000].inlier = true;  // outside the listed cameras, cleared too
  srand(2);
  InlierSelector<BAObservation> selector(-1, 2);
  bool gave_up = false;
  // A single trial may well succeed, so up to 20 are made and the loop ends at the first one that
  // gives up.
  for (int trial = 0; trial < 20 && !gave_up; ++trial) gave_up = !selector.select_inliers(cameras, t);
  EXPECT_TRUE(gave_up);
  // A failed selection must leave no half-made sample, including the view picked before the draws
  // ran out.
  for (const ObservedProjection& o : t.projections) EXPECT_FALSE(o.inlier);
}

TEST(DependentInlierSelectorTest, InliersMayOnlyDependOnInliers) {
  struct Case {
    const char* flags;
    std::vector<int16_t> dependencies;
    int32_t base;
    bool valid;
  };
  // A dependency of -1 means none. In the first case views 2, 1 and 0 form a chain of inliers; in
  // the fourth, 9 lies outside the four entries and must be refused, not read.
  const Case cases[] = {
      {"1110", {-1, 0, 1, -1}, -1, true},
      {"0110", {-1, 0, 1, -1}, -1, false},  // 1 depends on the outlier 0
      {"1001", {-1, 0, 1, 2}, -1, false},   // 3 depends on the outlier 2
      {"1101", {-1, 0, 1, 9}, -1, false},   // 3 names no entry
      {"0111", {-1, -1, -1, -1}, 0, false},  // the base view is an outlier
      {"1111", {-1, -1, -1, -1}, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    FourViews f;
    for (size_t i = 0; i < 4; ++i) {
      f.store[0].projections[i].inlier = c.flags[i] == '1';
      f.store[0].projections[i].dependency = c.dependencies[i];
    }
    // The base view is passed in directly, so the flag of view 0 decides the last two cases
    // without a weight of 0.
    DependentInlierSelector<BAObservation> selector(c.base, 3);
    EXPECT_EQ(selector.is_valid_reconstruction(f.cameras, f.store[0]), c.valid);
  }
}

}  // namespace
