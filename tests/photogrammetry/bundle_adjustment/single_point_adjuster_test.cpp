#include "bundle_adjustment/single_point_adjuster.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "ba_scene.h"
#include "point_scene.h"
#include "quiet_streams.h"
#include "ring_scene.h"

namespace {

using namespace point_scene;
using vesk::FixedMatrix;

BAParameters point_settings(uint32_t iterations = 50) {
  BAParameters p;
  p.step_factor = 1.0;
  p.max_iterations = iterations;
  p.absolute_tolerance = 1e-9;
  return p;
}

double unit_length_error(const BAPointH& p) {
  return std::fabs(std::sqrt(p.X * p.X + p.Y * p.Y + p.Z * p.Z + p.W * p.W) - 1.0);
}

// The same scene as each of the three track types.
template <typename Obs>
Obs convert(const BAObservation& t);
template <>
BAObservation convert<BAObservation>(const BAObservation& t) {
  return t;
}
template <>
MultiVertex convert<MultiVertex>(const BAObservation& t) {
  return as_multi_vertex(t);
}
template <>
MatchingTupletObservation convert<MatchingTupletObservation>(const BAObservation& t) {
  return as_tuplet(t);
}

template <typename Obs>
class PointDriver : public ::testing::Test {};
using TrackTypes = ::testing::Types<BAObservation, MultiVertex, MatchingTupletObservation>;
TYPED_TEST_SUITE(PointDriver, TrackTypes);

TYPED_TEST(PointDriver, ExactObservationsBringEveryPointBackFromADisplacedStart) {
  std::mt19937 rng(5);
  std::vector<BACameraModel> camera_store = arc_cameras(4);
  ReferenceVector<BACameraModel> cameras(camera_store);
  const std::vector<Coordinate3D<double>> truth = box_points(rng, 20);
  std::vector<TypeParam> store;
  for (const Coordinate3D<double>& X : truth) {
    const Coordinate3D<double> start = X + Coordinate3D<double>(0.3, -0.2, 0.25);
    store.push_back(convert<TypeParam>(track_of(camera_store, X, start, rng, 0.0)));
  }
  ReferenceVector<TypeParam> tracks(store);
  DummyRunnable task;
  const double e = bundle_adjust_points_t(task, cameras, tracks, point_settings(), false, nullptr);
  // Observations are stored as float: a few thousandths of a pixel remain.
  EXPECT_GE(e, 0.0);
  EXPECT_LT(e, 5e-3);
  for (size_t i = 0; i < truth.size(); ++i) {
    const Coordinate3D<double> X = euclidean(store[i].point);
    EXPECT_NEAR(X.x, truth[i].x, 1e-5);
    EXPECT_NEAR(X.y, truth[i].y, 1e-5);
    EXPECT_NEAR(X.z, truth[i].z, 1e-5);
    EXPECT_LT(unit_length_error(store[i].point), 1e-12);
  }
}

// Three cameras of an arc, a point at `X`, its track with the first
// `usable` cameras visible inliers and the rest visible outliers.
struct SmallScene {
  std::vector<BACameraModel> camera_store = arc_cameras(3);
  ReferenceVector<BACameraModel> cameras{camera_store};
  std::vector<BAObservation> store;
  ReferenceVector<BAObservation> tracks;

  SmallScene(int usable, const Coordinate3D<double>& start = {0.2, 0.1, -0.1}) {
    std::mt19937 rng(1);
    store.push_back(track_of(camera_store, {0.0, 0.0, 0.0}, start, rng, 0.0));
    for (int c = usable; c < 3; ++c) store[0].projections[static_cast<size_t>(c)].inlier = false;
    tracks = ReferenceVector<BAObservation>(store);
  }
  double run(const BAParameters& p, bool include_outliers,
             std::vector<FixedMatrix<double, 4, 4>>* uncertainties = nullptr) {
    DummyRunnable task;
    return bundle_adjust_points_t(task, cameras, tracks, p, include_outliers, uncertainties);
  }
};

TEST(PointAdjuster, TwoUsableViewsSufficeOneOnlyWithAnOutlierToCompleteTheCount) {
  struct Case {
    int usable;
    bool include_outliers;
    bool succeeds;
  };
  const Case cases[] = {{3, false, true}, {2, false, true}, {1, false, false}, {1, true, true}, {0, true, true},
                        {0, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.usable << " usable, outliers " << c.include_outliers);
    SmallScene s(c.usable);
    const BAPointH before = s.store[0].point;
    const double e = s.run(point_settings(), c.include_outliers);
    if (c.succeeds) {
      EXPECT_GE(e, 0.0);
    } else {
      EXPECT_EQ(e, -1.0);
      EXPECT_EQ(s.store[0].point.X, before.X);
      EXPECT_EQ(s.store[0].point.W, before.W);
    }
  }
}

TEST(PointAdjuster, TwoViewsFitTheirPointAndIgnoreTheOutlierView) {
  SmallScene s(2);
  // The third view is far off; as an outlier it must not pull the point.
  s.store[0].projections[2].x += 80.0f;
  EXPECT_LT(s.run(point_settings(), false), 1e-3);
  const Coordinate3D<double> X = euclidean(s.store[0].point);
  EXPECT_NEAR(vesk::norm(X), 0.0, 1e-5);
}

TEST(PointAdjuster, NoIterationsLeaveThePointAndReportItsError) {
  SmallScene s(3, {0.0, 0.0, 0.0});
  // An unnormalised caller point: the error is still of that point.
  s.store[0].point = BAPointH(0.0, 0.0, 0.0, 7.0);
  s.store[0].projections[0].x += 3.0f;
  s.store[0].projections[1].y -= 4.0f;
  std::vector<FixedMatrix<double, 4, 4>> u;
  const double e = s.run(point_settings(0), false, &u);
  EXPECT_NEAR(e, 7.0 / 3.0, 1e-6);
  EXPECT_EQ(s.store[0].point.W, 7.0);
  ASSERT_EQ(u.size(), 1u);
  for (double v : u[0].values) EXPECT_EQ(v, 0.0);
}

TEST(PointAdjuster, AnUnnormalisedStartEndsAtUnitLength) {
  SmallScene s(3);
  s.store[0].point = BAPointH(0.4, 0.2, -0.2, 2.0);
  EXPECT_GE(s.run(point_settings(1), false), 0.0);
  EXPECT_LT(unit_length_error(s.store[0].point), 1e-12);
}

TEST(PointAdjuster, ConvergedPointStopsAfterOneStep) {
  SmallScene s(3, {0.0, 0.0, 0.0});
  BAParameters p = point_settings(1000);
  p.absolute_tolerance = 1e-3;
  // One iteration and a thousand give the same point: the loop stopped.
  SmallScene t(3, {0.0, 0.0, 0.0});
  s.run(p, false);
  t.run(point_settings(1), false);
  EXPECT_EQ(s.store[0].point.X, t.store[0].point.X);
  EXPECT_EQ(s.store[0].point.Z, t.store[0].point.Z);
}

TEST(PointAdjuster, UncertaintiesAreNormalBlocksForSuccessesAndZeroForFailures) {
  std::mt19937 rng(3);
  std::vector<BACameraModel> camera_store = arc_cameras(3);
  ReferenceVector<BACameraModel> cameras(camera_store);
  std::vector<BAObservation> store;
  for (int i = 0; i < 3; ++i) store.push_back(track_of(camera_store, {0.1 * i, 0.0, 0.2}, {0.0, 0.0, 0.0}, rng, 0.3));
  store[1].projections[0].inlier = false;
  store[1].projections[1].inlier = false;
  ReferenceVector<BAObservation> tracks(store);
  // Shorter than the track list: grown rather than written past its end.
  std::vector<FixedMatrix<double, 4, 4>> u(1);
  DummyRunnable task;
  const double e = bundle_adjust_points_t(task, cameras, tracks, point_settings(), false, &u);
  EXPECT_GT(e, 0.0);
  ASSERT_EQ(u.size(), 3u);
  for (double v : u[1].values) EXPECT_EQ(v, 0.0);
  for (int i : {0, 2}) {
    double largest = 0.0;
    for (int r = 0; r < 4; ++r) {
      for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(u[i][r][k], u[i][k][r]);
        largest = std::max(largest, std::fabs(u[i][r][k]));
      }
    }
    EXPECT_GT(largest, 1e3);
  }
}

TEST(PointAdjuster, DriverMeansTheSuccessesAndLeavesCamerasAlone) {
  std::mt19937 rng(9);
  std::vector<BACameraModel> camera_store = arc_cameras(3);
  const std::vector<BACameraModel> original = camera_store;
  ReferenceVector<BACameraModel> cameras(camera_store);
  std::vector<BAObservation> store;
  for (int i = 0; i < 4; ++i) store.push_back(track_of(camera_store, {0.0, 0.3 * i, 0.0}, {0.0, 0.0, 0.0}, rng, 1.0));
  store[2].projections.clear();  // sees nothing: fails, keeps its point
  const BAPointH kept = store[2].point;
  std::vector<BAObservation> single_store;
  double sum = 0.0;
  for (int i : {0, 1, 3}) {
    std::vector<BAObservation> one{store[static_cast<size_t>(i)]};
    ReferenceVector<BAObservation> list(one);
    DummyRunnable task;
    sum += bundle_adjust_points_t(task, cameras, list, point_settings(), false, nullptr);
  }
  ReferenceVector<BAObservation> tracks(store);
  DummyRunnable task;
  EXPECT_DOUBLE_EQ(bundle_adjust_points_t(task, cameras, tracks, point_settings(), false, nullptr), sum / 3.0);
  EXPECT_EQ(store[2].point.X, kept.X);
  for (size_t c = 0; c < original.size(); ++c) {
    EXPECT_EQ(camera_store[c].tx, original[c].tx);
    EXPECT_EQ(camera_store[c].emz, original[c].emz);
    EXPECT_EQ(camera_store[c].mode, original[c].mode);
  }

  std::vector<BAObservation> none;
  ReferenceVector<BAObservation> empty(none);
  EXPECT_EQ(bundle_adjust_points_t(task, cameras, empty, point_settings(), false, nullptr), -1.0);
}

TEST(PointAdjuster, ObservationsThatAreNotNumbersOrNameNoEntryFail) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  for (float bad : {nan, inf}) {
    SmallScene s(3);
    s.store[0].projections[1].y = bad;
    const BAPointH before = s.store[0].point;
    EXPECT_EQ(s.run(point_settings(), false), -1.0);
    EXPECT_EQ(s.store[0].point.Y, before.Y);
  }
  // Camera ids past the track's list: those cameras do not see it.
  SmallScene s(3);
  s.camera_store[0].camera_id = 7;
  s.camera_store[1].camera_id = -3;
  EXPECT_EQ(s.run(point_settings(), false), -1.0);
}

TEST(PointAdjuster, FixedTupletIsEvaluatedWithOneViewAndNotMoved) {
  std::mt19937 rng(2);
  std::vector<BACameraModel> camera_store = arc_cameras(2);
  ReferenceVector<BACameraModel> cameras(camera_store);
  BAObservation plain = track_of(camera_store, {0.0, 0.0, 0.0}, {0.1, 0.0, 0.0}, rng, 0.0);
  plain.projections[1].inlier = false;
  MatchingTupletObservation fixed = as_tuplet(plain);
  fixed.fixed_point = true;
  std::vector<MatchingTupletObservation> store{fixed};
  ReferenceVector<MatchingTupletObservation> tracks(store);
  DummyRunnable task;
  const double e = bundle_adjust_points_t(task, cameras, tracks, point_settings(), false, nullptr);
  EXPECT_GT(e, 0.0);
  EXPECT_EQ(store[0].point.X, fixed.point.X);
}

TEST(PointAdjuster, FixedTupletDoesNotInheritThePreviousTracksDepths) {
  // Track 0 is refined in front of both cameras (depth state 1 in each
  // record); the fixed track 1 lies behind camera 0. Evaluated on records
  // of its own, it counts that view instead of failing as a point that
  // moved behind a camera.
  std::vector<BACameraModel> camera_store = arc_cameras(2);
  ReferenceVector<BACameraModel> cameras(camera_store);
  std::mt19937 rng(4);
  MatchingTupletObservation seen_in_front = as_tuplet(track_of(camera_store, {0, 0, 0}, {0.1, 0, 0}, rng, 0.0));
  const Coordinate3D<double> behind(0.0, -30.0, 1.0);
  MatchingTupletObservation fixed = as_tuplet(track_of(camera_store, {0, 0, 0}, behind, rng, 0.0));
  fixed.fixed_point = true;
  std::vector<MatchingTupletObservation> store{seen_in_front, fixed};
  ReferenceVector<MatchingTupletObservation> tracks(store);
  DummyRunnable task;
  testing::internal::CaptureStderr();
  std::vector<FixedMatrix<double, 4, 4>> u;
  const double e = bundle_adjust_points_t(task, cameras, tracks, point_settings(), false, &u);
  const std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_EQ(errors.find("NEGATIVE DEPTH"), std::string::npos);
  ASSERT_EQ(u.size(), 2u);
  double largest = 0.0;
  for (double v : u[1].values) largest = std::max(largest, std::fabs(v));
  EXPECT_GT(largest, 0.0) << "the fixed track failed";
  EXPECT_GT(e, 0.0);
}

}  // namespace

namespace {

// Starts for the point fits: scenes whose noisy tracks begin at their true
// points, where the least-squares fit that the steps seek may have a
// larger mean error, or shifted off their place, as a poor triangulation
// would leave them, where undamped steps overshoot.
struct StartScene {
  const char* name;
  std::vector<BACameraModel> cameras;
  std::vector<BAObservation> tracks;
};

void shift_points(std::vector<BAObservation>& tracks, double shift) {
  for (BAObservation& t : tracks) {
    const Coordinate3D<double> X = euclidean(t.point);
    t.point = homogeneous({X.x + shift * (2.0 * drand() - 1.0), X.y + shift * (2.0 * drand() - 1.0),
                           X.z + shift * (2.0 * drand() - 1.0)});
  }
}

std::vector<StartScene> start_scenes() {
  std::vector<StartScene> scenes;
  // A ring of 24 cameras around a ball of points, each seen by 3 to 8
  // neighbours, with a few outlier observations.
  for (double shift : {0.0, 3.0}) {
    ba_test::Scene ring = ba_bench::make_ring_scene(11, 24, 300, 0.5, 0.05, 0);
    ba_bench::disturb_ring_scene(ring, 0.0, 0.0, 0.0, shift);
    scenes.push_back({shift == 0.0 ? "ring, true points" : "ring, shifted", ring.cameras, ring.tracks});
  }
  // Three cameras, two of them turned 45 degrees, points far and near.
  ba_test::Scene three = ba_test::make_scene(5, 300, 1.0);
  scenes.push_back({"three cameras, true points", three.cameras, three.tracks});
  // Five cameras of an arc around a box of points.
  std::mt19937 rng(17);
  StartScene arc{"arc, shifted", arc_cameras(5), {}};
  for (const Coordinate3D<double>& X : box_points(rng, 300)) {
    arc.tracks.push_back(track_of(arc.cameras, X, X, rng, 0.5));
  }
  srand(17);
  shift_points(arc.tracks, 1.5);
  scenes.push_back(arc);
  return scenes;
}

// Every fifth tuplet holds a fixed point, which is evaluated, never moved.
template <typename Obs>
std::vector<Obs> as_kind(const std::vector<BAObservation>& tracks) {
  std::vector<Obs> out;
  for (size_t i = 0; i < tracks.size(); ++i) {
    out.push_back(convert<Obs>(tracks[i]));
    if constexpr (std::is_same<Obs, MatchingTupletObservation>::value) out.back().fixed_point = i % 5 == 0;
  }
  return out;
}

template <typename Obs>
double run_one(std::vector<BACameraModel>& camera_store, Obs& track, const BAParameters& p, bool include_outliers) {
  ReferenceVector<BACameraModel> cameras(camera_store);
  std::vector<Obs> one{track};
  ReferenceVector<Obs> list(one);
  DummyRunnable task;
  const QuietStreams quiet;
  const double e = bundle_adjust_points_t(task, cameras, list, p, include_outliers, nullptr);
  track = one[0];
  return e;
}

bool same_point(const BAPointH& a, const BAPointH& b) {
  return a.X == b.X && a.Y == b.Y && a.Z == b.Z && a.W == b.W;
}

TYPED_TEST(PointDriver, NoTrackAnswersSuccessAboveItsStartError) {
  using Obs = TypeParam;
  struct Case {
    uint32_t iterations;
    bool include_outliers;
    bool tolerate_negative_depth;
  };
  // One to three undamped steps from far off overshoot; from the true
  // points, a few tracks end a little above where they began at every
  // count.
  const Case cases[] = {{1, false, true}, {2, false, true}, {3, false, true}, {100, false, true},
                        {1, true, true},  {3, true, false}, {100, true, false}};
  for (StartScene& scene : start_scenes()) {
    const std::vector<Obs> start = as_kind<Obs>(scene.tracks);
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << scene.name << ", " << c.iterations << " iterations, outliers "
                                      << c.include_outliers << ", tolerate " << c.tolerate_negative_depth);
      BAParameters p = point_settings(c.iterations);
      p.absolute_tolerance = 1e-8;
      p.tolerate_negative_depth = c.tolerate_negative_depth;
      BAParameters none = p;
      none.max_iterations = 0;
      double sum = 0.0;
      uint32_t succeeded = 0, above = 0;
      std::vector<Obs> expected = start;
      std::vector<double> answers(start.size());
      for (size_t i = 0; i < start.size(); ++i) {
        Obs at_start = start[i];
        const double s = run_one(scene.cameras, at_start, none, c.include_outliers);
        const double e = answers[i] = run_one(scene.cameras, expected[i], p, c.include_outliers);
        if (e >= 0.0 && s >= 0.0 && e > s) ++above;
        if (e >= 0.0) {
          sum += e;
          ++succeeded;
        } else {
          EXPECT_TRUE(same_point(expected[i].point, start[i].point)) << "track " << i;
        }
        if constexpr (std::is_same<Obs, MatchingTupletObservation>::value) {
          if (start[i].fixed_point) {
            EXPECT_EQ(e, s) << "track " << i;
            EXPECT_TRUE(same_point(expected[i].point, start[i].point)) << "track " << i;
          }
        }
      }
      EXPECT_EQ(above, 0u) << "of " << start.size() << " tracks";
      ASSERT_GT(succeeded, start.size() / 2);

      // The whole list at once: the same points, the mean of the same
      // successes, and no uncertainty for a track that was not adjusted.
      std::vector<Obs> all = start;
      ReferenceVector<BACameraModel> cameras(scene.cameras);
      ReferenceVector<Obs> tracks(all);
      std::vector<FixedMatrix<double, 4, 4>> u;
      DummyRunnable task;
      const QuietStreams quiet;
      const double mean = bundle_adjust_points_t(task, cameras, tracks, p, c.include_outliers, &u);
      EXPECT_NEAR(mean, sum / succeeded, 1e-9 * mean);
      ASSERT_EQ(u.size(), all.size());
      for (size_t i = 0; i < all.size(); ++i) {
        EXPECT_TRUE(same_point(all[i].point, expected[i].point)) << "track " << i;
        double largest = 0.0;
        for (double v : u[i].values) largest = std::max(largest, std::fabs(v));
        EXPECT_EQ(largest > 0.0, answers[i] >= 0.0) << "track " << i;
      }
    }
  }
}

TYPED_TEST(PointDriver, ATrackWhoseErrorIsNotFiniteFailsAlone) {
  using Obs = TypeParam;
  // Camera 1 is sound, but corrected for its tiny r^4 term its view of
  // track 5 (a fixed tuplet) or 7, far off the image, has a residual whose
  // square overflows: that track's error is infinite from the start and
  // it fails; every other track answers as in the list without it.
  std::mt19937 rng(23);
  std::vector<BACameraModel> camera_store = arc_cameras(4);
  camera_store[1].k2 = 1e-20;
  std::vector<BAObservation> tracks;
  for (const Coordinate3D<double>& X : box_points(rng, 10)) {
    tracks.push_back(track_of(camera_store, X, X + Coordinate3D<double>(0.1, 0.05, -0.1), rng, 0.5));
  }
  for (uint32_t iterations : {0u, 50u}) {
    for (size_t spoilt : {size_t{5}, size_t{7}}) {
      SCOPED_TRACE(testing::Message() << iterations << " iterations, track " << spoilt);
      std::vector<BAObservation> start = tracks;
      start[spoilt].projections[1].x = 3e38f;
      std::vector<BAObservation> others = start;
      others.erase(others.begin() + static_cast<std::ptrdiff_t>(spoilt));
      std::vector<Obs> all = as_kind<Obs>(start), rest = as_kind<Obs>(others);
      if constexpr (std::is_same<Obs, MatchingTupletObservation>::value) {
        // The fixed points of the list without the spoilt track.
        for (size_t i = 0; i < rest.size(); ++i) rest[i].fixed_point = all[i < spoilt ? i : i + 1].fixed_point;
      }
      const std::vector<Obs> all_start = all;
      BAParameters p = point_settings(iterations);
      p.tolerate_negative_depth = true;
      ReferenceVector<BACameraModel> cameras(camera_store);
      ReferenceVector<Obs> all_list(all), rest_list(rest), one_list;
      std::vector<Obs> one{all_start[spoilt]};
      one_list = ReferenceVector<Obs>(one);
      std::vector<FixedMatrix<double, 4, 4>> u;
      DummyRunnable task;
      const QuietStreams quiet;
      EXPECT_EQ(bundle_adjust_points_t(task, cameras, one_list, p, false, nullptr), -1.0);
      EXPECT_TRUE(same_point(one[0].point, all_start[spoilt].point));
      const double mean = bundle_adjust_points_t(task, cameras, all_list, p, false, &u);
      const double expected = bundle_adjust_points_t(task, cameras, rest_list, p, false, nullptr);
      ASSERT_GE(expected, 0.0);
      EXPECT_EQ(mean, expected);
      EXPECT_TRUE(same_point(all[spoilt].point, all_start[spoilt].point));
      for (double v : u[spoilt].values) EXPECT_EQ(v, 0.0);
    }
  }
}

}  // namespace
