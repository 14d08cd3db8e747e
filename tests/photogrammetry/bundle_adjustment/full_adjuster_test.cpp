#include "bundle_adjustment/full_adjuster.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "ba_scene.h"
#include "ba_track_kinds.h"
#include "ba_tuplet_points.h"
#include "group_start.h"
#include "ring_scene.h"

namespace {

using ba_test::adjustment_settings;

using FocalRadialFull =
    BundleAdjustFull<BAExternalOnly, BAPointH, BAObservation, BACCDFocalScaledRadialOnly,
                     BACCDFocalScaledRadialOnlyUpdater>;
using FocalFull = BundleAdjustFull<BAExternalOnly, BAPointH, BAObservation, BACCDFocalOnly, BACCDFocalOnlyUpdater>;
const std::vector<std::vector<uint32_t>> kNoGroups;

TEST(FullAdjusterLayout, PosesSharedBlocksPointsAndMultipliers) {
  ba_test::Scene scene = ba_test::make_scene(1, 10, 0.0);
  std::vector<BAExternalOnly> blocks(3);
  for (int c = 0; c < 3; ++c) blocks[c].copy(scene.cameras[c]);
  ReferenceVector<BAExternalOnly> cameras(blocks);
  ReferenceVector<BAObservation> tracks(scene.tracks);
  DummyRunnable task;
  const std::vector<std::vector<uint32_t>> groups = {{0, 1, 2}};
  FocalRadialFull full(task, cameras, tracks, adjustment_settings(), groups);
  ASSERT_TRUE(full.system_ready());
  EXPECT_EQ(full.parameter_count, 71u);
  // Only poses and the shared block are solved densely.
  EXPECT_EQ(full.reduced_count(), 21u);
  EXPECT_EQ(full.reduced_matrix.size(), 21u * 21u);
  EXPECT_EQ(full.gradient.size(), 71u);
  EXPECT_EQ(full.reduced_index(20), 20);
  EXPECT_EQ(full.reduced_index(21), -1);
  EXPECT_EQ(full.reduced_index(70), -1);
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(full.camera_indices[c].pose_start, 6 * c);
    EXPECT_EQ(full.camera_indices[c].shared_start, 18);
  }
  for (int p = 0; p < 10; ++p) {
    EXPECT_EQ(full.point_indices[p].point_start, 21 + 4 * p);
    EXPECT_EQ(full.point_indices[p].multiplier_index, 61 + p);
  }
  EXPECT_EQ(full.shared_offset, 18u);
  EXPECT_EQ(full.point_offset, 21u);
  EXPECT_EQ(full.point_constraint_offset, 61u);
  EXPECT_EQ(full.scale_constraint_offset, 71u);
  EXPECT_EQ(full.errors.size(), 30u);
  EXPECT_EQ(full.scale_multiplier_index, -1);

  // Camera 1's pose held fixed, camera 2 the scale camera, a group in
  // which camera 0 sits twice (the later group wins) and an empty group,
  // which takes no unknowns.
  blocks[1].pose_flags = kPoseFlagFixed | kPoseFlagScaleCamera;  // held: not the scale camera
  blocks[2].pose_flags = kPoseFlagScaleCamera;
  const std::vector<std::vector<uint32_t>> odd = {{0, 1}, {}, {0}};
  FocalRadialFull second(task, cameras, tracks, adjustment_settings(), odd);
  EXPECT_EQ(second.camera_indices[0].pose_start, 0);
  EXPECT_EQ(second.camera_indices[1].pose_start, -1);
  EXPECT_EQ(second.camera_indices[2].pose_start, 6);
  EXPECT_EQ(second.camera_indices[0].shared_start, 15);
  EXPECT_EQ(second.camera_indices[1].shared_start, 12);
  EXPECT_EQ(second.camera_indices[2].shared_start, -1);
  EXPECT_EQ(second.point_indices[0].point_start, 18);
  EXPECT_EQ(second.scale_camera, 2);
  EXPECT_EQ(second.scale_multiplier_index, 68);
  EXPECT_EQ(second.parameter_count, 69u);
  EXPECT_EQ(second.reduced_count(), 19u);
  EXPECT_EQ(second.reduced_index(68), 18);
  const BACameraModel& s = blocks[2];
  EXPECT_EQ(second.scale_reference, s.tx * s.tx + s.ty * s.ty + s.tz * s.tz);
}

TEST(FullAdjusterLayout, AnEmptyGroupTakesNoUnknowns) {
  // An empty group has no member to share with: the layout and the run are
  // those of the same groups without it.
  ba_test::Scene scene = ba_test::make_scene(3, 12, 0.5, 4);
  scene.cameras[0].pose_flags = kPoseFlagFixed;
  scene.cameras[1].pose_flags = kPoseFlagScaleCamera;
  for (BACameraModel& c : scene.cameras) c.f *= 1.01;
  const std::vector<std::vector<uint32_t>> plain = {{0, 1, 2}};
  const std::vector<std::vector<uint32_t>> with_empty = {{}, {0, 1, 2}, {}};
  double answers[2];
  uint32_t unknowns[2];
  std::vector<BAExternalOnly> cameras_after[2];
  for (int k = 0; k < 2; ++k) {
    ba_test::Scene s = scene;
    std::vector<BAExternalOnly> blocks(3);
    for (int c = 0; c < 3; ++c) blocks[c].copy(s.cameras[c]);
    ReferenceVector<BAExternalOnly> cameras(blocks);
    ReferenceVector<BAObservation> tracks(s.tracks);
    DummyRunnable task;
    FocalFull full(task, cameras, tracks, adjustment_settings(), k == 0 ? plain : with_empty);
    unknowns[k] = full.reduced_count();
    srand(4);
    ::testing::internal::CaptureStdout();
    answers[k] = full.optimize(nullptr);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("BAD JACOBIAN"), std::string::npos) << out;
    cameras_after[k] = blocks;
  }
  EXPECT_EQ(unknowns[0], 14u);
  EXPECT_EQ(unknowns[1], unknowns[0]);
  EXPECT_GT(answers[0], 0.0);
  EXPECT_EQ(answers[1], answers[0]);
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(cameras_after[1][c].f, cameras_after[0][c].f);
    EXPECT_EQ(cameras_after[1][c].tz, cameras_after[0][c].tz);
  }
}

TEST(FullAdjusterLayout, FixedTupletPointsGetNoUnknowns) {
  std::vector<MatchingTupletObservation> tuplets(5);
  for (MatchingTupletObservation& t : tuplets) {
    t.records.resize(1);
    t.records[0].flags = 1;
  }
  tuplets[3].fixed_point = true;
  std::vector<BAExternalOnly> blocks(1);
  blocks[0].camera_id = 0;
  ReferenceVector<BAExternalOnly> cameras(blocks);
  ReferenceVector<MatchingTupletObservation> tracks(tuplets);
  DummyRunnable task;
  const std::vector<std::vector<uint32_t>> none;
  BundleAdjustFull<BAExternalOnly, BAPointH, MatchingTupletObservation, BACCDFocalOnly, BACCDFocalOnlyUpdater> full(
      task, cameras, tracks, adjustment_settings(), none);
  EXPECT_EQ(full.point_indices[3].point_start, -1);
  EXPECT_EQ(full.point_indices[3].multiplier_index, -1);
  EXPECT_EQ(full.point_indices[4].point_start, 6 + 12);
  EXPECT_EQ(full.point_indices[0].multiplier_index, 6 + 16);
  EXPECT_EQ(full.parameter_count, 6u + 16u + 4u);
}

// The equations of one scene for each track kind: gradient, reduced
// matrix, and every point's block and couplings flattened in order.
struct Equations {
  std::vector<double> gradient;
  std::vector<double> reduced;
  std::vector<double> points;
  uint32_t reduced_count = 0;
};

template <typename Obs>
Equations system_of(std::vector<Obs>& tracks, const ba_test::Scene& scene) {
  std::vector<BAExternalOnly> blocks(3);
  for (int c = 0; c < 3; ++c) blocks[c].copy(scene.cameras[c]);
  blocks[0].pose_flags = kPoseFlagScaleCamera;
  ReferenceVector<BAExternalOnly> cameras(blocks);
  ReferenceVector<Obs> list(tracks);
  DummyRunnable task;
  const std::vector<std::vector<uint32_t>> groups = {{0, 1, 2}};
  BundleAdjustFull<BAExternalOnly, BAPointH, Obs, BACCDFocalScaledRadialOnly, BACCDFocalScaledRadialOnlyUpdater>
      full(task, cameras, list, adjustment_settings(), groups);
  full.compute_error(false, false, true, 2);
  full.compute_jacobian_and_gradient();
  Equations e;
  e.gradient = full.gradient;
  e.reduced = full.reduced_matrix;
  e.reduced_count = full.reduced_count();
  for (const auto& q : full.point_equations) {
    for (const auto& row : q.block) e.points.insert(e.points.end(), row, row + 4);
    for (uint32_t k = 0; k < q.count; ++k) {
      const auto& c = full.couplings[full.point_couplings[q.first + k]];
      e.points.push_back(c.row);
      for (const auto& row : c.pose) e.points.insert(e.points.end(), row, row + 4);
      for (const auto& row : c.shared) e.points.insert(e.points.end(), row, row + 4);
    }
  }
  return e;
}

TEST(FullAdjusterNormalEquations, EveryTrackKindGivesTheSameSymmetricSystem) {
  ba_test::Scene scene = ba_test::make_scene(4, 12, 1.0);
  for (BACameraModel& c : scene.cameras) {
    c.radial_scale = 0.9;
    c.pixel_size = 0.009;
    c.k1 = 3e-9;
    c.a1 = -2e-7;
    c.k0 = c.a1 * c.k1;
  }
  scene.tracks[2].projections[1].weight = -1.0f;  // not seen there
  scene.tracks[5].projections[0].inlier = false;  // an outlier there
  std::vector<BAObservation> observations = scene.tracks;
  std::vector<MultiVertex> vertices(scene.tracks.size());
  std::vector<MatchingTupletObservation> tuplets(scene.tracks.size());
  for (size_t t = 0; t < scene.tracks.size(); ++t) {
    vertices[t].point = scene.tracks[t].point;
    static_cast<BAPointH&>(tuplets[t].point) = scene.tracks[t].point;
    tuplets[t].point.weights = {1.0, 1.0, 1.0};
    for (int c = 0; c < 3; ++c) {
      const ObservedProjection& o = scene.tracks[t].projections[c];
      Location2D l;
      l.x = o.x;
      l.y = o.y;
      l.weight = o.weight;
      l.inlier = o.inlier;
      vertices[t].views.push_back({l});
      TupletCameraRecord r;
      r.flags = is_usable(o) ? 1 : 0;
      r.x = o.x;
      r.y = o.y;
      tuplets[t].records.push_back(r);
    }
  }
  const Equations e1 = system_of(observations, scene);
  const Equations e2 = system_of(vertices, scene);
  const Equations e3 = system_of(tuplets, scene);
  const uint32_t r = e1.reduced_count;
  ASSERT_EQ(r, 6u * 3 + 3 + 1);
  ASSERT_EQ(e1.gradient.size(), 6u * 3 + 3 + 5 * 12 + 1);
  EXPECT_EQ(e1.gradient, e2.gradient);
  EXPECT_EQ(e1.gradient, e3.gradient);
  EXPECT_EQ(e1.reduced, e2.reduced);
  EXPECT_EQ(e1.reduced, e3.reduced);
  EXPECT_EQ(e1.points, e2.points);
  EXPECT_EQ(e1.points, e3.points);
  // 12 blocks of 16, 34 observations of one row number and 4 x (6 + 3).
  EXPECT_EQ(e1.points.size(), 12u * 16 + 34u * (1 + 36));
  for (uint32_t a = 0; a < r; ++a) {
    for (uint32_t b = 0; b < r; ++b) ASSERT_EQ(e1.reduced[a * r + b], e1.reduced[b * r + a]);
  }
  // The scale multiplier: zero diagonal, 2 t_k against the scale camera's
  // translation, and its residual 0 at the start. A unit point's unit-norm
  // residual is 0.
  const uint32_t sm = r - 1;
  EXPECT_EQ(e1.reduced[sm * r + sm], 0.0);
  EXPECT_EQ(e1.reduced[3 * r + sm], 2.0 * scene.cameras[0].tx);
  EXPECT_EQ(e1.gradient.back(), 0.0);
  EXPECT_NEAR(e1.gradient[21 + 48], 0.0, 1e-15);
}

TEST(FullAdjusterOptimisation, NoiseFreeSceneReturnsToTheTruthUpToScale) {
  ba_test::Scene scene = ba_test::make_scene(9, 40, 0.0, 4);
  const std::vector<BACameraModel> truth = scene.cameras;
  const std::vector<BAObservation> true_tracks = scene.tracks;
  srand(2);
  // Cameras 1 and 2 disturbed; camera 0 keeps its pose and camera 1 the
  // length of its translation, which fixes the frame and the scale.
  scene.cameras[0].pose_flags = kPoseFlagFixed;
  scene.cameras[1].pose_flags = kPoseFlagScaleCamera;
  for (int c = 1; c < 3; ++c) ba_test::disturb(scene.cameras[c], 0.002, 0.0, 0.0, 0.0);
  for (BACameraModel& c : scene.cameras) c.f *= 1.01;
  for (BAObservation& t : scene.tracks) {
    t.point.X *= 1.001;
    t.point.normalize();
  }
  ReferenceVector<BACameraModel> cameras(scene.cameras);
  ReferenceVector<BAObservation> tracks(scene.tracks);
  DummyRunnable task;
  bool failed = true;
  ::testing::internal::CaptureStdout();
  const double e = bundle_adjust_full_t(task, cameras, tracks, adjustment_settings(), failed, nullptr);
  ::testing::internal::GetCapturedStdout();
  EXPECT_FALSE(failed);
  EXPECT_GT(e, 0.0);
  EXPECT_LT(e, 1e-3);
  for (int c = 0; c < 3; ++c) {
    EXPECT_NEAR(scene.cameras[c].f, truth[c].f, 1e-5 * truth[c].f);
    EXPECT_NEAR(scene.cameras[c].emy, truth[c].emy, 1e-6);
  }
  for (size_t t = 0; t < scene.tracks.size(); ++t) {
    const BAPointH& p = scene.tracks[t].point;
    const BAPointH& q = true_tracks[t].point;
    EXPECT_NEAR(p.X / p.W, q.X / q.W, 1e-4 * std::fabs(q.Z / q.W) + 1e-6);
    EXPECT_NEAR(p.Z / p.W, q.Z / q.W, 1e-4 * std::fabs(q.Z / q.W));
  }
}

TEST(FullAdjusterOptimisation, FailedRunLeavesCamerasAndPointsAsTheyWere) {
  ba_test::Scene scene = ba_test::make_scene(10, 20, 0.0, 4);
  // One camera sees only one track: the first error pass finds fewer than
  // two samples for nothing, but a point behind a camera with a seeded
  // positive depth state fails the run.
  BAParameters p = adjustment_settings();
  p.tolerate_negative_depth = false;
  p.initial_depth_state = 1;
  scene.tracks[0].point.Z = -scene.tracks[0].point.Z;
  scene.cameras[1].f *= 1.01;
  const std::vector<BACameraModel> before = scene.cameras;
  const std::vector<BAObservation> tracks_before = scene.tracks;
  ReferenceVector<BACameraModel> cameras(scene.cameras);
  ReferenceVector<BAObservation> tracks(scene.tracks);
  DummyRunnable task;
  bool failed = false;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(bundle_adjust_full_t(task, cameras, tracks, p, failed, nullptr), -1.0);
  ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(failed);
  for (int c = 0; c < 3; ++c) EXPECT_EQ(scene.cameras[c].f, before[c].f);
  for (size_t t = 0; t < scene.tracks.size(); ++t) EXPECT_EQ(scene.tracks[t].point.X, tracks_before[t].point.X);

  ReferenceVector<BACameraModel> empty;
  failed = true;
  EXPECT_EQ(bundle_adjust_full_t(task, empty, tracks, p, failed, nullptr), -1.0);
  EXPECT_TRUE(failed);
}

// Tracks that every camera of the list (ids 0..cameras-1) sees.
std::vector<BAObservation> tracks_seen_by_all(size_t count, int cameras) {
  std::vector<BAObservation> tracks(count);
  ObservedProjection seen;
  seen.weight = 1.0f;
  seen.inlier = true;
  for (BAObservation& t : tracks) t.projections.assign(static_cast<size_t>(cameras), seen);
  return tracks;
}

TEST(FullAdjusterLayout, OversizedReducedSystemIsRefusedAndPointsAreNot) {
  // 2731 free poses and the scale multiplier need 16387 reduced unknowns.
  std::vector<BAObservation> tracks = tracks_seen_by_all(3, 2731);
  std::vector<BAExternalOnly> blocks(2731);
  for (int c = 0; c < 2731; ++c) blocks[c].camera_id = c;
  blocks[0].pose_flags = kPoseFlagScaleCamera;
  ReferenceVector<BAExternalOnly> cameras(blocks);
  ReferenceVector<BAObservation> list(tracks);
  DummyRunnable task;
  const std::vector<std::vector<uint32_t>> none;
  BundleAdjustFull<BAExternalOnly, BAPointH, BAObservation, BACCDFocalOnly, BACCDFocalOnlyUpdater> full(
      task, cameras, list, adjustment_settings(), none);
  EXPECT_FALSE(full.system_ready());
  EXPECT_EQ(full.reduced_matrix.size(), 0u);
  EXPECT_EQ(full.gradient.size(), 0u);
  EXPECT_EQ(full.optimize(nullptr), -1.0);

  // 20,000 points, 100,001 unknowns in all, once refused: only the 7
  // reduced unknowns of one pose and a focal length are dense.
  std::vector<BAObservation> many = tracks_seen_by_all(20000, 1);
  ReferenceVector<BAObservation> many_list(many);
  std::vector<BAExternalOnly> one(1);
  one[0].camera_id = 0;
  ReferenceVector<BAExternalOnly> one_camera(one);
  const std::vector<std::vector<uint32_t>> group = {{0}};
  BundleAdjustFull<BAExternalOnly, BAPointH, BAObservation, BACCDFocalOnly, BACCDFocalOnlyUpdater> large(
      task, one_camera, many_list, adjustment_settings(), group);
  EXPECT_TRUE(large.system_ready());
  EXPECT_EQ(large.parameter_count, 7u + 100000u);
  EXPECT_EQ(large.reduced_matrix.size(), 49u);
}

}  // namespace

namespace {

TEST(FullAdjusterLayout, AResidualTableOverItsCapIsRefusedWithALine) {
  // 16384 x 8193 records are 16384 more than the cap; every pose is held,
  // so only the table refuses.
  std::vector<BAExternalOnly> blocks(16384);
  for (BAExternalOnly& b : blocks) b.pose_flags = kPoseFlagFixed;
  std::vector<BAObservation> tracks(8193);
  ReferenceVector<BAExternalOnly> cameras(blocks);
  ReferenceVector<BAObservation> list(tracks);
  DummyRunnable task;
  FocalFull full(task, cameras, list, adjustment_settings(), kNoGroups);
  EXPECT_FALSE(full.residual_table_ready());
  EXPECT_FALSE(full.system_ready());
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(full.optimize(nullptr), -1.0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "ERROR:: 0 BundleAdjustFull: 16384 cameras x 8193 tracks need more than the 134217728 residual records "
            "allowed\n");
}

TEST(FullAdjusterOptimisation, TupletsWithRobustWeightsConvergeAndEndWithUnitWeights) {
  ba_test::Scene scene = ba_test::make_scene(15, 30, 0.0, 20);
  std::vector<MatchingTupletObservation> tuplets(scene.tracks.size());
  for (size_t t = 0; t < tuplets.size(); ++t) {
    static_cast<BAPointH&>(tuplets[t].point) = scene.tracks[t].point;
    tuplets[t].point.weights = {7.0};
    tuplets[t].tuplet_weight = 2.0;
    const BAPointH& p = scene.tracks[t].point;
    tuplets[t].first_point = vesk::Coordinate3D<double>(p.X / p.W, p.Y / p.W, p.Z / p.W);
    tuplets[t].second_point = vesk::Coordinate3D<double>(p.X / p.W + 0.1, p.Y / p.W, p.Z / p.W);
    for (int c = 0; c < 3; ++c) {
      TupletCameraRecord r;
      r.flags = 1;
      r.x = scene.tracks[t].projections[c].x;
      r.y = scene.tracks[t].projections[c].y;
      tuplets[t].records.push_back(r);
    }
  }
  tuplets[3].fixed_point = true;
  const BAPointH held = tuplets[3].point;
  for (BACameraModel& c : scene.cameras) c.px += 2.0;
  ReferenceVector<BACameraModel> cameras(scene.cameras);
  ReferenceVector<MatchingTupletObservation> tracks(tuplets);
  DummyRunnable task;
  BAParameters p = adjustment_settings();
  p.robust_weights = true;
  bool failed = true;
  ::testing::internal::CaptureStdout();
  const double e = bundle_adjust_full_t(task, cameras, tracks, p, failed, nullptr);
  ::testing::internal::GetCapturedStdout();
  EXPECT_FALSE(failed);
  EXPECT_GT(e, 0.0);
  EXPECT_LT(e, 1e-3);
  // One shared principal point for the group, back at the truth.
  EXPECT_EQ(scene.cameras[0].px, scene.cameras[2].px);
  EXPECT_NEAR(scene.cameras[0].px, 100.0, 0.01);
  for (const MatchingTupletObservation& t : tuplets) EXPECT_EQ(t.point.weights, std::vector<double>(3, 1.0));
  EXPECT_EQ(tuplets[3].point.X, held.X);
  EXPECT_EQ(tuplets[3].point.W, held.W);
}

}  // namespace

namespace {

using ba_test::adjustment_settings;

// The whole bordered system of every unknown, assembled and solved densely
// by LU: the reference the eliminated solve must reproduce.
template <typename Obs, typename S, typename U>
class DenseReference : public BundleAdjustFull<BAExternalOnly, BAPointH, Obs, S, U> {
 public:
  using Full = BundleAdjustFull<BAExternalOnly, BAPointH, Obs, S, U>;
  using Full::Full;
  using typename Full::StepSolve;
  static constexpr int K = S::parameter_count;
  // The undamped system and gradient of the last solve.
  vesk::DynamicMatrix<double> system, gradient_copy;
  // The eliminated solve of the same adjuster, for comparison.
  StepSolve eliminated(double lambda, std::vector<double>& x) { return Full::solve_step(lambda, x); }

  StepSolve solve_step(double lambda, std::vector<double>& x) override {
    const int n = static_cast<int>(this->parameter_count);
    vesk::DynamicMatrix<double> A(n, n), g(n, 1), solution;
    for (int r = 0; r < n; ++r) {
      for (int c = 0; c < n; ++c) A[r][c] = 0.0;
      g[r][0] = 0.0;
    }
    vesk::FixedMatrix<double, 2, 6> C;
    vesk::FixedMatrix<double, 2, 4> P;
    vesk::FixedMatrix<double, 2, K> Sj;
    S shared;
    const auto add = [&A](int bu, const double* Uu, const double* Uv, int lu, int bv, const double* Vu,
                          const double* Vv, int lv, double w) {
      for (int a = 0; a < lu; ++a) {
        for (int e = 0; e < lv; ++e) {
          if (bu + a <= bv + e) A[bu + a][bv + e] += w * (Uu[a] * Vu[e] + Uv[a] * Vv[e]);
        }
      }
    };
    const auto add_g = [&g](int b, const double* Ju, const double* Jv, int l, double w, const ObservationError& e) {
      for (int a = 0; a < l; ++a) g[b + a][0] += w * (Ju[a] * e.rx + Jv[a] * e.ry);
    };
    for (uint32_t i = 0; i < this->rows(); ++i) {
      BAExternalOnly& camera = *this->cameras[i];
      const auto& ci = this->camera_indices[i];
      for (uint32_t j = 0; j < this->tracks(); ++j) {
        Obs& track = *this->observations[j];
        const ObservedProjection o = observation_of(track, camera.camera_id);
        if (!is_adjustable(o)) continue;
        const vesk::Coordinate2D<float> at(o.x, o.y);
        const ObservationError& e = this->errors[this->record(i, j)];
        const double w = ba_detail::row_weight(track, i);
        const int pose = ci.pose_start, point = this->point_indices[j].point_start, sh = ci.shared_start;
        if (pose >= 0) {
          camera.jacobian(track.point, at, C);
          add(pose, C[0], C[1], 6, pose, C[0], C[1], 6, w);
          add_g(pose, C[0], C[1], 6, w, e);
        }
        if (point >= 0) {
          track.point.jacobian(camera, P);
          add(point, P[0], P[1], 4, point, P[0], P[1], 4, w);
          add_g(point, P[0], P[1], 4, w, e);
        }
        if (sh >= 0) {
          shared.load(camera);
          shared.jacobian(track.point, at, Sj);
          add(sh, Sj[0], Sj[1], K, sh, Sj[0], Sj[1], K, w);
          add_g(sh, Sj[0], Sj[1], K, w, e);
        }
        if (sh >= 0 && point >= 0) add(sh, Sj[0], Sj[1], K, point, P[0], P[1], 4, w);
        if (pose >= 0 && point >= 0) add(pose, C[0], C[1], 6, point, P[0], P[1], 4, w);
        if (pose >= 0 && sh >= 0) add(pose, C[0], C[1], 6, sh, Sj[0], Sj[1], K, w);
      }
    }
    for (uint32_t j = 0; j < this->tracks(); ++j) {
      const auto& pi = this->point_indices[j];
      if (pi.point_start < 0) continue;
      const BAPointH& X = this->observations[j]->point;
      const double v[4] = {X.X, X.Y, X.Z, X.W};
      for (int k = 0; k < 4; ++k) A[pi.point_start + k][pi.multiplier_index] += 2.0 * v[k];
      g[pi.multiplier_index][0] = 1.0 - (v[0] * v[0] + v[1] * v[1] + v[2] * v[2] + v[3] * v[3]);
    }
    if (this->scale_multiplier_index >= 0) {
      const BAExternalOnly& camera = *this->cameras[this->scale_camera];
      const int ps = this->camera_indices[this->scale_camera].pose_start;
      const double t[3] = {camera.tx, camera.ty, camera.tz};
      for (int k = 0; k < 3; ++k) A[ps + 3 + k][this->scale_multiplier_index] += 2.0 * t[k];
      g[this->scale_multiplier_index][0] = this->scale_reference - (t[0] * t[0] + t[1] * t[1] + t[2] * t[2]);
    }
    for (int r = 0; r < n; ++r) {
      for (int c = 0; c < r; ++c) A[r][c] = A[c][r];
    }
    system = vesk::DynamicMatrix<double>(n, n);
    for (int r = 0; r < n; ++r) {
      for (int c = 0; c < n; ++c) system[r][c] = A[r][c];
    }
    gradient_copy = g;
    for (int i = 0; i < n; ++i) A[i][i] = A[i][i] + lambda * A[i][i];
    if (!solve(A, g, solution)) return StepSolve::kSingular;
    x.assign(n, 0.0);
    for (int i = 0; i < n; ++i) x[i] = solution[i][0];
    return StepSolve::kSolved;
  }
};

// |a[i] - b[i]| within tolerance of the larger magnitude (or of 1e-3 of
// the largest entry, for entries near zero), entries from `loose` on
// within loose_tolerance.
::testing::AssertionResult close(const std::vector<double>& a, const std::vector<double>& b, double tolerance,
                                 size_t loose = SIZE_MAX, size_t loose_end = 0, double loose_tolerance = 0.0) {
  if (a.size() != b.size()) return ::testing::AssertionFailure() << a.size() << " against " << b.size() << " values";
  double scale = 0.0;
  for (double v : b) scale = std::max(scale, std::fabs(v));
  for (size_t i = 0; i < a.size(); ++i) {
    const double t = i >= loose && i < loose_end ? loose_tolerance : tolerance;
    const double bound = t * std::max(std::max(std::fabs(a[i]), std::fabs(b[i])), 1e-3 * scale);
    if (!(std::fabs(a[i] - b[i]) <= bound)) {
      return ::testing::AssertionFailure() << "entry " << i << ": " << a[i] << " against " << b[i];
    }
  }
  return ::testing::AssertionSuccess();
}

// What a configuration changes in the shared scene.
struct Scenario {
  const char* name;
  bool first_held;    // camera 0 is held
  bool scale_camera;  // camera 1 keeps the length of its translation
  bool second_held;   // camera 2 is held
  bool two_groups;    // cameras {0, 1} and {2}; otherwise one group of all
  bool no_groups;     // no shared block at all
  bool robust;        // robust weights (tuplets)
};

// Every scenario fixes the frame: camera 0 held, and the scale by a second
// held camera or by the scale camera. Where the frame is left free the
// step along its free directions is rounding amplified by 1 / lambda, in
// the dense solve as much as in the eliminated one, and two runs part
// after a few tries; such a scene is compared by its final error only
// (below).
const Scenario kScenarios[] = {
    {"one group, scale camera", true, true, false, false, false, false},
    {"two groups, scale camera, robust", true, true, false, true, false, true},
    {"two groups, two poses held", true, false, true, true, false, false},
    {"one group, two poses held", true, false, true, false, false, false},
    {"no shared block, two poses held, robust", true, false, true, false, true, true},
};

// Every track kind from one scene (ba_track_kinds.h): 14 points, some
// views missing or outliers, one tuplet point fixed.
using ba_test::tracks_of;

// Distortion, a radial scale and a pixel size on every camera, so that the
// shared blocks' conversions take part.
void give_distortion(ba_test::Scene& scene) {
  for (BACameraModel& c : scene.cameras) {
    c.radial_scale = 0.9;
    c.pixel_size = 0.009;
    c.k1 = 3e-9;
    c.a1 = -2e-7;
    c.k0 = c.a1 * c.k1;
  }
}

ba_test::Scene reference_scene() {
  ba_test::Scene scene = ba_test::make_scene(31, 14, 1.0, 4);
  give_distortion(scene);
  scene.tracks[2].projections[1].weight = -1.0f;
  scene.tracks[6].projections[0].inlier = false;
  srand(12);
  for (int c = 0; c < 3; ++c) ba_test::disturb(scene.cameras[c], 0.002, 0.01, 1.0, 0.01);
  for (BAObservation& t : scene.tracks) {
    t.point.X *= 1.002;
    t.point.normalize();
  }
  return scene;
}

// Backward error of x for the damped system: the largest |A x - g| over
// the largest |A| |x| + |g| of any row.
double backward_error(const vesk::DynamicMatrix<double>& A, const vesk::DynamicMatrix<double>& g, double lambda,
                      const std::vector<double>& x) {
  double worst = 0.0, scale = 0.0;
  for (int i = 0; i < A.rows(); ++i) {
    long double r = -g[i][0];
    double size = std::fabs(g[i][0]);
    for (int j = 0; j < A.rows(); ++j) {
      const double a = i == j ? A[i][j] + lambda * A[i][j] : A[i][j];
      r += static_cast<long double>(a) * x[j];
      size += std::fabs(a * x[j]);
    }
    worst = std::max(worst, static_cast<double>(std::fabs(r)));
    scale = std::max(scale, size);
  }
  return worst / scale;
}

// At the equations of the disturbed scene, for small, medium and large
// damping: the eliminated step solves the whole system as well as the
// dense LU does (backward error at rounding level), and both agree.
// Poses, shared values and points agree to 1e-9 once the damping holds
// the system together; at the smallest damping the scenes are conditioned
// near 1e7 and the two solves, each exact to rounding, part by that much.
// A unit-norm multiplier is what is left of a gradient orthogonal to its
// point (J X = 0) after the damping: it carries rounding near
// 1e-10 / lambda in either solve.
template <typename Obs, typename S, typename U>
void expect_same_steps(const char* kind, const char* block) {
  for (const Scenario& setup : kScenarios) {
    SCOPED_TRACE(std::string(kind) + ", " + block + ", " + setup.name);
    const ba_test::Scene scene = reference_scene();
    std::vector<BAExternalOnly> blocks(3);
    for (int c = 0; c < 3; ++c) blocks[c].copy(scene.cameras[c]);
    if (setup.first_held) blocks[0].pose_flags |= kPoseFlagFixed;
    if (setup.second_held) blocks[2].pose_flags |= kPoseFlagFixed;
    if (setup.scale_camera) blocks[1].pose_flags |= kPoseFlagScaleCamera;
    std::vector<Obs> tracks = tracks_of<Obs>(scene);
    ReferenceVector<BAExternalOnly> cameras(blocks);
    ReferenceVector<Obs> list(tracks);
    std::vector<std::vector<uint32_t>> groups;
    if (setup.two_groups) {
      groups = {{0, 1}, {2}};
    } else if (!setup.no_groups) {
      groups = {{0, 1, 2}};
    }
    BAParameters p = adjustment_settings();
    p.robust_weights = setup.robust;
    DummyRunnable task;
    DenseReference<Obs, S, U> adjuster(task, cameras, list, p, groups);
    ba_detail::reset_row_weights(list, 3);
    adjuster.compute_error(false, false, true, 2);
    for (uint32_t c = 0; c < 3; ++c) adjuster.set_observation_weight(c);
    adjuster.compute_jacobian_and_gradient();
    const size_t mu = adjuster.point_constraint_offset;
    const size_t mu_end = mu + adjuster.point_constraint_count;
    const struct {
      double lambda;
      double tolerance;
    } dampings[] = {{1.1e-6, 1e-6}, {1e-3, 1e-9}, {1.0, 1e-9}};
    for (const auto& d : dampings) {
      std::vector<double> dense, ours;
      using Solve = typename DenseReference<Obs, S, U>::StepSolve;
      ASSERT_TRUE(adjuster.solve_step(d.lambda, dense) == Solve::kSolved);
      ASSERT_TRUE(adjuster.eliminated(d.lambda, ours) == Solve::kSolved);
      EXPECT_LT(backward_error(adjuster.system, adjuster.gradient_copy, d.lambda, ours), 1e-14) << d.lambda;
      EXPECT_TRUE(close(ours, dense, d.tolerance, mu, mu_end, 1e-4)) << d.lambda;
    }
  }
}

template <typename Obs>
void expect_same_steps_for_every_block(const char* kind) {
  expect_same_steps<Obs, BACCDFocalOnly, BACCDFocalOnlyUpdater>(kind, "focal");
  expect_same_steps<Obs, BAPrincipalOnly, BAPrincipalOnlyUpdater>(kind, "principal point");
  expect_same_steps<Obs, BAScaledRadialOnly, BAScaledRadialOnlyUpdater>(kind, "radial");
  expect_same_steps<Obs, BACCDFocalScaledRadialOnly, BACCDFocalScaledRadialOnlyUpdater>(kind, "focal and radial");
}

TEST(FullAdjusterElimination, ObservationTracksTakeTheDenseSolvesSteps) {
  expect_same_steps_for_every_block<BAObservation>("observations");
}

TEST(FullAdjusterElimination, MultiViewVerticesTakeTheDenseSolvesSteps) {
  expect_same_steps_for_every_block<MultiVertex>("vertices");
}

TEST(FullAdjusterElimination, TupletsTakeTheDenseSolvesSteps) {
  expect_same_steps_for_every_block<MatchingTupletObservation>("tuplets");
}

// The full adjuster with its list of observed pairs in reach.
template <typename Obs>
class IndexedFull : public BundleAdjustFull<BAExternalOnly, BAPointH, Obs, BACCDFocalOnly, BACCDFocalOnlyUpdater> {
 public:
  using Full = BundleAdjustFull<BAExternalOnly, BAPointH, Obs, BACCDFocalOnly, BACCDFocalOnlyUpdater>;
  using Full::Full;
  using Full::index_adjustable_pairs;
  using Full::pairs_indexed;
};

// Visiting only the observed pairs changes nothing: the residual table, both
// errors and the whole system equal those of visiting every pair, bit for
// bit, with views missing, an outlier, a position that is not a number and
// robust weights. An evaluation that falls back on outliers writes records
// the list skips, so it drops the list.
template <typename Obs>
void expect_indexed_visits_to_equal_full_ones(const char* kind) {
  SCOPED_TRACE(kind);
  ba_test::Scene scene = reference_scene();
  scene.tracks[9].projections[2].x = std::numeric_limits<float>::quiet_NaN();
  std::vector<BAExternalOnly> blocks(3);
  for (int c = 0; c < 3; ++c) blocks[c].copy(scene.cameras[c]);
  blocks[0].pose_flags |= kPoseFlagFixed;
  blocks[1].pose_flags |= kPoseFlagScaleCamera;
  std::vector<Obs> tracks = tracks_of<Obs>(scene);
  ReferenceVector<BAExternalOnly> cameras(blocks);
  ReferenceVector<Obs> list(tracks);
  BAParameters p = adjustment_settings();
  p.robust_weights = true;
  DummyRunnable task;
  IndexedFull<Obs> adjuster(task, cameras, list, p, {{0, 1, 2}});
  ba_detail::reset_row_weights(list, 3);
  struct Visit {
    double error, weighted;
    std::vector<ObservationError> table;
    std::vector<double> matrix, gradient;
  };
  const auto visit = [&] {
    Visit v;
    v.error = adjuster.compute_error(false, false, false, 2);
    for (uint32_t c = 0; c < 3; ++c) adjuster.set_observation_weight(c);
    v.weighted = adjuster.compute_weighted_error(2);
    adjuster.compute_jacobian_and_gradient();
    v.table = adjuster.errors;
    v.matrix = adjuster.reduced_matrix;
    v.gradient = adjuster.gradient;
    return v;
  };
  const Visit full = visit();
  adjuster.index_adjustable_pairs();
  const Visit indexed = visit();
  ASSERT_TRUE(adjuster.pairs_indexed());
  EXPECT_GT(full.error, 0.0);
  EXPECT_EQ(indexed.error, full.error);
  EXPECT_EQ(indexed.weighted, full.weighted);
  ASSERT_EQ(indexed.table.size(), full.table.size());
  for (size_t i = 0; i < full.table.size(); ++i) {
    EXPECT_EQ(indexed.table[i].rx, full.table[i].rx) << i;
    EXPECT_EQ(indexed.table[i].ry, full.table[i].ry) << i;
    EXPECT_EQ(indexed.table[i].depth_state, full.table[i].depth_state) << i;
  }
  EXPECT_TRUE(indexed.matrix == full.matrix);
  EXPECT_TRUE(indexed.gradient == full.gradient);

  EXPECT_LT(adjuster.compute_error(false, true, false, 1000), 0.0);
  EXPECT_FALSE(adjuster.pairs_indexed());
}

TEST(FullAdjusterPairIndex, ObservedPairsAloneGiveWhatEveryPairGives) {
  expect_indexed_visits_to_equal_full_ones<BAObservation>("observations");
  expect_indexed_visits_to_equal_full_ones<MultiVertex>("multi-view vertices");
  expect_indexed_visits_to_equal_full_ones<MatchingTupletObservation>("tuplets");
}

TEST(FullAdjusterElimination, APointSeenByManyCamerasCouplesToEveryOne) {
  // Fifteen cameras, five to each view of the scene (a camera listed again
  // sees what its id sees), each slightly moved: every point couples to 14
  // free poses (84 columns) and one shared block.
  const ba_test::Scene scene = reference_scene();
  std::vector<BAExternalOnly> blocks(15);
  srand(21);
  for (int c = 0; c < 15; ++c) {
    BACameraModel camera = scene.cameras[c % 3];
    if (c >= 3) ba_test::disturb(camera, 0.001, 0.01, 0.0, 0.0);
    blocks[c].copy(camera);
  }
  blocks[0].pose_flags = kPoseFlagFixed;
  blocks[1].pose_flags = kPoseFlagScaleCamera;
  std::vector<BAObservation> tracks = scene.tracks;
  ReferenceVector<BAExternalOnly> cameras(blocks);
  ReferenceVector<BAObservation> list(tracks);
  const std::vector<std::vector<uint32_t>> groups = {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}};
  DummyRunnable task;
  DenseReference<BAObservation, BACCDFocalOnly, BACCDFocalOnlyUpdater> adjuster(task, cameras, list,
                                                                                 adjustment_settings(), groups);
  adjuster.compute_error(false, false, true, 2);
  adjuster.compute_jacobian_and_gradient();
  EXPECT_EQ(adjuster.point_equations[0].coupling_columns, 14u * 6 + 1);
  std::vector<double> dense, ours;
  using Solve = DenseReference<BAObservation, BACCDFocalOnly, BACCDFocalOnlyUpdater>::StepSolve;
  ASSERT_TRUE(adjuster.solve_step(1e-3, dense) == Solve::kSolved);
  ASSERT_TRUE(adjuster.eliminated(1e-3, ours) == Solve::kSolved);
  EXPECT_LT(backward_error(adjuster.system, adjuster.gradient_copy, 1e-3, ours), 1e-14);
  const size_t mu = adjuster.point_constraint_offset;
  EXPECT_TRUE(close(ours, dense, 1e-9, mu, mu + adjuster.point_constraint_count, 1e-4));
}

TEST(FullAdjusterElimination, ASingularPointBlockIsABadJacobianLikeTheDenseSolve) {
  // A point that is not a number has no finite Jacobian at all: its block,
  // and the whole system, is singular. (A track seen by no camera, whose
  // block would be singular too, takes no unknowns: see the unobserved
  // cases below.)
  {
    ba_test::Scene scene = reference_scene();
    scene.tracks[3].point.Z = std::numeric_limits<double>::quiet_NaN();
    std::vector<BAExternalOnly> blocks(3);
    for (int c = 0; c < 3; ++c) blocks[c].copy(scene.cameras[c]);
    ReferenceVector<BAExternalOnly> cameras(blocks);
    ReferenceVector<BAObservation> list(scene.tracks);
    const std::vector<std::vector<uint32_t>> groups = {{0, 1, 2}};
    DummyRunnable task;
    DenseReference<BAObservation, BACCDFocalOnly, BACCDFocalOnlyUpdater> dense(task, cameras, list,
                                                                                adjustment_settings(), groups);
    BundleAdjustFull<BAExternalOnly, BAPointH, BAObservation, BACCDFocalOnly, BACCDFocalOnlyUpdater> ours(
        task, cameras, list, adjustment_settings(), groups);
    dense.compute_error(false, false, true, 2);
    dense.compute_jacobian_and_gradient();
    ours.compute_error(false, false, true, 2);
    ours.compute_jacobian_and_gradient();
    const std::vector<BAExternalOnly> cameras_before = blocks;
    const std::vector<BAObservation> tracks_before = scene.tracks;
    for (double lambda : {0.0, 1e-3}) {
      bool converged = false;
      ::testing::internal::CaptureStdout();
      EXPECT_FALSE(dense.lm_update_internal(converged, lambda));
      const std::string dense_text = ::testing::internal::GetCapturedStdout();
      ::testing::internal::CaptureStdout();
      EXPECT_FALSE(ours.lm_update_internal(converged, lambda));
      const std::string text = ::testing::internal::GetCapturedStdout();
      EXPECT_EQ(text, "BundleAdjustFull: BAD JACOBIAN!!!!!\n");
      EXPECT_EQ(text, dense_text);
      EXPECT_FALSE(converged);
    }
    for (int c = 0; c < 3; ++c) {
      EXPECT_EQ(blocks[c].tx, cameras_before[c].tx);
      EXPECT_EQ(blocks[c].emz, cameras_before[c].emz);
      EXPECT_EQ(blocks[c].f, cameras_before[c].f);
    }
    for (size_t t = 0; t < scene.tracks.size(); ++t) EXPECT_EQ(scene.tracks[t].point.Y, tracks_before[t].point.Y);
  }
}

// Stops once asked more than `allowed` times.
class StopAfter : public Runnable {
 public:
  explicit StopAfter(int allowed) : allowed_(allowed) {}
  bool run() override { return true; }
  bool isStopped() const override { return ++asked > allowed_; }
  mutable int asked = 0;

 private:
  int allowed_;
};

TEST(FullAdjusterElimination, AStopBetweenPointEliminationsEndsTheRunWithNothingMoved) {
  // 3000 points: the solve asks the task between points; the first question
  // comes before the first iteration, the second one inside the solve.
  ba_test::Scene scene = ba_test::make_scene(33, 3000, 1.0, 20);
  for (BACameraModel& c : scene.cameras) c.px += 2.0;
  const std::vector<BACameraModel> before = scene.cameras;
  const std::vector<BAObservation> tracks_before = scene.tracks;
  ReferenceVector<BACameraModel> cameras(scene.cameras);
  ReferenceVector<BAObservation> tracks(scene.tracks);
  StopAfter task(1);
  bool failed = false;
  ::testing::internal::CaptureStdout();
  const double e = bundle_adjust_full_t(task, cameras, tracks, adjustment_settings(), failed, nullptr);
  const std::string text = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(e, -1.0);
  EXPECT_TRUE(failed);
  EXPECT_EQ(text, "");
  EXPECT_GE(task.asked, 2);
  EXPECT_LE(task.asked, 4);
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(scene.cameras[c].px, before[c].px);
    EXPECT_EQ(scene.cameras[c].tx, before[c].tx);
  }
  for (size_t t = 0; t < scene.tracks.size(); t += 97) EXPECT_EQ(scene.tracks[t].point.X, tracks_before[t].point.X);

  // Not stopped, the same scene adjusts.
  StopAfter patient(1 << 30);
  ::testing::internal::CaptureStdout();
  EXPECT_GT(bundle_adjust_full_t(patient, cameras, tracks, adjustment_settings(), failed, nullptr), 0.0);
  ::testing::internal::GetCapturedStdout();
  EXPECT_FALSE(failed);
  EXPECT_NE(scene.cameras[1].px, before[1].px);
}

}  // namespace

namespace {

// The scene of the cases below: the three cameras in mode 0 (focal length
// and radial terms shared, so the run reads the pixel size and the radial
// scale as well), camera 0 held and camera 2 keeping the scale, 20 points,
// every camera but the held one disturbed.
ba_test::Scene sound_scene() {
  ba_test::Scene s = ba_test::make_scene(41, 20, 1.0, 0);
  give_distortion(s);
  s.cameras[0].pose_flags = kPoseFlagFixed;
  s.cameras[2].pose_flags = kPoseFlagScaleCamera;
  srand(5);
  for (int c = 1; c < 3; ++c) ba_test::disturb(s.cameras[c], 0.002, 0.01, 1.0, 0.0);
  for (BACameraModel& c : s.cameras) c.f *= 1.01;
  return s;
}

struct FullRun {
  double answer = 0.0;
  bool failed = false;
  std::string out, err;
  ba_test::Scene scene;
};

FullRun run_full(const ba_test::Scene& start, const BAParameters& settings = adjustment_settings()) {
  FullRun r;
  r.scene = start;
  ReferenceVector<BACameraModel> cameras(r.scene.cameras);
  ReferenceVector<BAObservation> tracks(r.scene.tracks);
  DummyRunnable task;
  srand(8);
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  r.answer = bundle_adjust_full_t(task, cameras, tracks, settings, r.failed, nullptr);
  r.err = ::testing::internal::GetCapturedStderr();
  r.out = ::testing::internal::GetCapturedStdout();
  return r;
}

// Every value of the camera model an adjustment reads or writes.
std::vector<double> values_of(const BACameraModel& c) {
  std::vector<double> v = {c.tx, c.ty, c.tz, c.emx, c.emy, c.emz, c.f,  c.ar, c.px,           c.py,
                           c.k0, c.k1, c.k2, c.a1,  c.a2,  c.radial_scale, c.pixel_size};
  for (int r = 0; r < 3; ++r) {
    for (int k = 0; k < 3; ++k) v.push_back(c.rotation[r][k]);
  }
  return v;
}

std::vector<double> values_of(const BAObservation& t) { return {t.point.X, t.point.Y, t.point.Z, t.point.W}; }

// The same bits, NaN included.
template <typename T>
::testing::AssertionResult unchanged(const T& after, const T& before) {
  const std::vector<double> a = values_of(after), b = values_of(before);
  if (std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) != 0) {
    return ::testing::AssertionFailure() << "moved";
  }
  return ::testing::AssertionSuccess();
}

// Within 1e-9 of the larger magnitude (of 1 for values below it: rotation
// vectors and point coordinates live on that scale).
template <typename T>
::testing::AssertionResult alike(const T& after, const T& expected) {
  const std::vector<double> a = values_of(after), b = values_of(expected);
  for (size_t i = 0; i < a.size(); ++i) {
    const double bound = 1e-9 * std::max({std::fabs(a[i]), std::fabs(b[i]), 1.0});
    if (!(std::fabs(a[i] - b[i]) <= bound)) {
      return ::testing::AssertionFailure() << "value " << i << ": " << a[i] << " against " << b[i];
    }
  }
  return ::testing::AssertionSuccess();
}

// How a case is judged against the run on the sound scene.
enum class Expect {
  kAsWithout,   // the added camera or track stays as it was; the rest ends as without it
  kRefused,     // -1, the flag set, an error line naming `names`, nothing moved
  kNormalised,  // ends as the sound scene, whose points are at unit length
};

struct StartCase {
  std::string name;
  std::function<void(ba_test::Scene&)> change;
  Expect expect;
  int added_camera = -1;  // place of the camera the change adds
  int added_track = -1;   // place of the track the change adds
  std::string names;
};

// A copy of track 5 inserted at place 3, every observation changed by f.
std::function<void(ba_test::Scene&)> add_track(std::function<void(ObservedProjection&)> f) {
  return [f](ba_test::Scene& s) {
    BAObservation t = s.tracks[5];
    for (ObservedProjection& o : t.projections) f(o);
    s.tracks.insert(s.tracks.begin() + 3, t);
  };
}

// A copy of camera 1 (id 3, pose free) inserted first in the list, in the
// group of the others; every track's observation in it is camera 1's,
// changed by f.
std::function<void(ba_test::Scene&)> add_camera(std::function<void(ObservedProjection&)> f) {
  return [f](ba_test::Scene& s) {
    BACameraModel c = s.cameras[1];
    c.camera_id = 3;
    c.tx += 0.5;
    s.cameras.insert(s.cameras.begin(), c);
    for (BAObservation& t : s.tracks) {
      t.projections.resize(4);
      t.projections[3] = t.projections[1];
      f(t.projections[3]);
    }
  };
}

std::vector<StartCase> start_cases() {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const auto outlier = [](ObservedProjection& o) { o.inlier = false; };
  const auto nowhere = [](ObservedProjection& o) { o.x = std::numeric_limits<float>::quiet_NaN(); };
  const auto off_image = [](ObservedProjection& o) { o.y = std::numeric_limits<float>::infinity(); };
  std::vector<StartCase> cases = {
      {"track of outliers", add_track(outlier), Expect::kAsWithout, -1, 3, ""},
      {"track at NaN", add_track(nowhere), Expect::kAsWithout, -1, 3, ""},
      {"track at Inf", add_track(off_image), Expect::kAsWithout, -1, 3, ""},
      {"track seen by no camera",
       [](ba_test::Scene& s) {
         BAObservation t = s.tracks[5];
         t.projections.clear();
         s.tracks.insert(s.tracks.begin() + 3, t);
       },
       Expect::kAsWithout, -1, 3, ""},
      {"camera of outliers", add_camera(outlier), Expect::kAsWithout, 0, -1, ""},
      {"camera at NaN", add_camera(nowhere), Expect::kAsWithout, 0, -1, ""},
      {"point at NaN", [nan](ba_test::Scene& s) { s.tracks[4].point.Y = nan; }, Expect::kRefused, -1, -1, "track 4"},
      {"scale camera at the origin",
       [](ba_test::Scene& s) {
         // Camera 0 sits at the origin; camera 2 still carries the flag.
         s.cameras[0].pose_flags = kPoseFlagScaleCamera;
         s.cameras[1].pose_flags = kPoseFlagFixed;
       },
       Expect::kRefused, -1, -1, "scale camera 0"},
  };
  for (double scale : {1e3, 1e6, 1e12}) {
    std::ostringstream name;
    name << "points times " << scale;
    cases.push_back({name.str(),
                     [scale](ba_test::Scene& s) {
                       for (BAObservation& t : s.tracks) {
                         t.point = BAPointH(t.point.X * scale, t.point.Y * scale, t.point.Z * scale, t.point.W * scale);
                       }
                     },
                     Expect::kNormalised, -1, -1, ""});
  }
  const struct {
    const char* name;
    double BACameraModel::*field;
  } fields[] = {{"tx", &BACameraModel::tx}, {"ty", &BACameraModel::ty}, {"tz", &BACameraModel::tz},
                {"emx", &BACameraModel::emx}, {"emy", &BACameraModel::emy}, {"emz", &BACameraModel::emz},
                {"f", &BACameraModel::f}, {"px", &BACameraModel::px}, {"py", &BACameraModel::py},
                {"k1", &BACameraModel::k1}, {"ar", &BACameraModel::ar}, {"pixel_size", &BACameraModel::pixel_size},
                {"radial_scale", &BACameraModel::radial_scale}};
  for (const auto& field : fields) {
    for (double value : {nan, inf, 1e308}) {
      std::ostringstream name;
      name << field.name << " = " << value;
      const auto member = field.field;
      cases.push_back({name.str(), [member, value](ba_test::Scene& s) { s.cameras[1].*member = value; },
                       Expect::kRefused, -1, -1, "camera 1 (id 1)"});
    }
  }
  // Values no camera projects with: a focal length, aspect ratio or pixel
  // size (the shared focal length is in millimetres) that is not positive
  // or too small.
  const struct {
    const char* name;
    double BACameraModel::*field;
    double value;
  } scales[] = {{"f", &BACameraModel::f, 0.0},
                {"f", &BACameraModel::f, -1500.0},
                {"f", &BACameraModel::f, 1e-160},
                {"ar", &BACameraModel::ar, 0.0},
                {"ar", &BACameraModel::ar, -1.0},
                {"pixel_size", &BACameraModel::pixel_size, 0.0},
                {"pixel_size", &BACameraModel::pixel_size, -0.009},
                {"pixel_size", &BACameraModel::pixel_size, 1e-160}};
  for (const auto& scale : scales) {
    std::ostringstream name;
    name << scale.name << " = " << scale.value;
    const auto member = scale.field;
    const double value = scale.value;
    cases.push_back({name.str(), [member, value](ba_test::Scene& s) { s.cameras[1].*member = value; },
                     Expect::kRefused, -1, -1, "camera 1 (id 1) has " + std::string(scale.name) + " = "});
  }
  // Corrected for a tiny r^4 term, an observation far off the image has a
  // residual whose square overflows.
  cases.push_back({"residual that cannot be squared",
                   [](ba_test::Scene& s) {
                     s.cameras[1].k2 = 1e-14;
                     s.tracks[3].projections[1].x = 3e38f;
                   },
                   Expect::kRefused, -1, -1, "camera 1 (id 1) sees track 3"});
  return cases;
}

TEST(FullAdjusterStart, UnobservedThingsAreLeftOutAndUnusableStartsRefused) {
  const ba_test::Scene sound = sound_scene();
  const FullRun reference = run_full(sound);
  ASSERT_FALSE(reference.failed);
  ASSERT_GT(reference.answer, 0.0);
  ASSERT_LT(reference.answer, 1.0);
  for (const StartCase& c : start_cases()) {
    SCOPED_TRACE(c.name);
    ba_test::Scene start = sound;
    c.change(start);
    const FullRun run = run_full(start);
    switch (c.expect) {
      case Expect::kAsWithout: {
        EXPECT_FALSE(run.failed);
        EXPECT_NEAR(run.answer, reference.answer, 1e-9 * reference.answer);
        EXPECT_EQ(run.out.find("BAD JACOBIAN"), std::string::npos) << run.out;
        ba_test::Scene rest = run.scene;
        if (c.added_camera >= 0) {
          EXPECT_TRUE(unchanged(rest.cameras[c.added_camera], start.cameras[c.added_camera]));
          rest.cameras.erase(rest.cameras.begin() + c.added_camera);
        }
        if (c.added_track >= 0) {
          EXPECT_TRUE(unchanged(rest.tracks[c.added_track], start.tracks[c.added_track]));
          rest.tracks.erase(rest.tracks.begin() + c.added_track);
        }
        for (size_t i = 0; i < rest.cameras.size(); ++i) {
          EXPECT_TRUE(alike(rest.cameras[i], reference.scene.cameras[i])) << "camera " << i;
        }
        for (size_t i = 0; i < rest.tracks.size(); ++i) {
          EXPECT_TRUE(alike(rest.tracks[i], reference.scene.tracks[i])) << "track " << i;
        }
        break;
      }
      case Expect::kRefused:
        EXPECT_TRUE(run.failed);
        EXPECT_EQ(run.answer, -1.0);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err.rfind("ERROR:: ", 0), 0u) << run.err;
        EXPECT_NE(run.err.find(c.names), std::string::npos) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        for (size_t i = 0; i < start.cameras.size(); ++i) {
          EXPECT_TRUE(unchanged(run.scene.cameras[i], start.cameras[i])) << "camera " << i;
        }
        for (size_t i = 0; i < start.tracks.size(); ++i) {
          EXPECT_TRUE(unchanged(run.scene.tracks[i], start.tracks[i])) << "track " << i;
        }
        break;
      case Expect::kNormalised:
        EXPECT_FALSE(run.failed);
        EXPECT_NEAR(run.answer, reference.answer, 1e-9 * reference.answer);
        for (size_t i = 0; i < start.cameras.size(); ++i) {
          EXPECT_TRUE(alike(run.scene.cameras[i], reference.scene.cameras[i])) << "camera " << i;
        }
        for (size_t i = 0; i < start.tracks.size(); ++i) {
          EXPECT_TRUE(alike(run.scene.tracks[i], reference.scene.tracks[i])) << "track " << i;
        }
        break;
    }
  }
}

// A full adjuster whose every solve fails, as a singular system does.
class NeverSolves : public FocalFull {
 public:
  using FocalFull::FocalFull;
  StepSolve solve_step(double, std::vector<double>&) override { return StepSolve::kSingular; }
};

TEST(FullAdjusterOptimisation, ARunWhoseFirstSearchRunsOutFailsWithNothingMoved) {
  // No try can be solved, so none is kept: the run lowered nothing and is
  // no success, although its start error is a number.
  ba_test::Scene scene = sound_scene();
  std::vector<BAExternalOnly> blocks(scene.cameras.size());
  for (size_t c = 0; c < blocks.size(); ++c) blocks[c].copy(scene.cameras[c]);
  const std::vector<BAObservation> tracks_before = scene.tracks;
  ReferenceVector<BAExternalOnly> cameras(blocks);
  ReferenceVector<BAObservation> tracks(scene.tracks);
  const std::vector<std::vector<uint32_t>> groups = {{0, 1, 2}};
  DummyRunnable task;
  NeverSolves adjuster(task, cameras, tracks, adjustment_settings(), groups);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(adjuster.optimize(nullptr), -1.0);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("BundleAdjustFull: CAN NOT DECREASE COST USING LAMBDA SEARCH"), std::string::npos) << out;
  for (size_t c = 0; c < blocks.size(); ++c) {
    EXPECT_TRUE(unchanged<BACameraModel>(blocks[c], scene.cameras[c])) << "camera " << c;
  }
  for (size_t t = 0; t < scene.tracks.size(); ++t) EXPECT_TRUE(unchanged(scene.tracks[t], tracks_before[t]));
}

TEST(FullAdjusterOptimisation, GroupMembersThatStartApartStartFromTheFirstMembersValue) {
  // Camera 0's shared value moved (camera 0 held, camera 1 keeping the
  // scale): the group starts from camera 0's value, runs exactly as the
  // group whose members all hold it, ends below that start's error, and
  // its members end with one value.
  for (const ba_test::DisagreementCase& k : ba_test::disagreement_cases()) {
    if (k.value == ba_test::SharedValue::kAspect) continue;  // not a shared block here
    SCOPED_TRACE(k.name());
    ba_test::Scene apart = ba_test::group_scene(k.value);
    apart.cameras[0].pose_flags = kPoseFlagFixed;
    apart.cameras[1].pose_flags = kPoseFlagScaleCamera;
    ba_test::move_member(apart, 0, k);
    ba_test::Scene common = apart;
    ba_test::first_members_value(common, k.value);
    BAParameters zero = adjustment_settings();
    zero.max_iterations = 0;
    const double start = run_full(common, zero).answer;
    const FullRun reference = run_full(common);
    const FullRun run = run_full(apart);
    EXPECT_FALSE(run.failed);
    EXPECT_GT(run.answer, 0.0);
    EXPECT_LT(run.answer, start);
    EXPECT_EQ(run.answer, reference.answer);
    for (int c = 0; c < 3; ++c) {
      EXPECT_TRUE(unchanged(run.scene.cameras[c], reference.scene.cameras[c])) << "camera " << c;
      EXPECT_EQ(ba_test::shared_value_of(run.scene.cameras[c], k.value),
                ba_test::shared_value_of(run.scene.cameras[0], k.value));
    }
  }
}

TEST(FullAdjusterOptimisation, GroupsAreRunsOfEqualGroupIdsWhateverTheirValue) {
  // Five cameras of a ring sharing a focal length by their group ids: 7, 7,
  // 0, 0, 7 make the groups {0, 1}, {2, 3} and {4}; -1, -1 one group. Each
  // group starts from a focal length of its own and ends with one value.
  ba_test::Scene ring = ba_bench::make_ring_scene(64, 5, 150, 1.0, 0.0, 4);
  ring.cameras[0].pose_flags = kPoseFlagFixed;
  ring.cameras[1].pose_flags = kPoseFlagScaleCamera;
  struct Case {
    std::vector<int32_t> ids;
    std::vector<int> group;  // the group of each camera, counted from 0
  };
  for (const Case& k : {Case{{7, 7, 0, 0, 7}, {0, 0, 1, 1, 2}}, Case{{-1, -1, 3, 3, 3}, {0, 0, 1, 1, 1}}}) {
    ba_test::Scene scene = ring;
    for (int c = 0; c < 5; ++c) {
      scene.cameras[c].group_id = k.ids[c];
      scene.cameras[c].f *= 1.0 + 0.002 * k.group[c];
    }
    const FullRun run = run_full(scene);
    EXPECT_FALSE(run.failed);
    EXPECT_GT(run.answer, 0.0);
    for (int a = 0; a < 5; ++a) {
      for (int b = a + 1; b < 5; ++b) {
        const bool shared = k.group[a] == k.group[b];
        EXPECT_EQ(run.scene.cameras[a].f == run.scene.cameras[b].f, shared) << a << " and " << b;
      }
    }
  }
}

TEST(FullAdjusterStart, NothingLeftToAdjustIsAFailure) {
  // Every pose held, no shared block (mode 5) and every tuplet's point
  // fixed: the cameras see the points, but nothing may move.
  ba_test::Scene scene = sound_scene();
  for (BACameraModel& c : scene.cameras) {
    c.mode = 5;
    c.pose_flags = kPoseFlagFixed;
  }
  std::vector<MatchingTupletObservation> tuplets = tracks_of<MatchingTupletObservation>(scene);
  for (MatchingTupletObservation& t : tuplets) t.fixed_point = true;
  const std::vector<BACameraModel> before = scene.cameras;
  ReferenceVector<BACameraModel> cameras(scene.cameras);
  ReferenceVector<MatchingTupletObservation> tracks(tuplets);
  DummyRunnable task;
  bool failed = false;
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(bundle_adjust_full_t(task, cameras, tracks, adjustment_settings(), failed, nullptr), -1.0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "ERROR:: 0 BundleAdjustFull: nothing to adjust: no observed camera or track has a free unknown\n");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_TRUE(failed);
  for (size_t c = 0; c < before.size(); ++c) EXPECT_TRUE(unchanged(scene.cameras[c], before[c]));
}

TEST(FullAdjusterStart, ATupletPointThatRobustWeightsReadMustBeFinite) {
  // Robust weights read the tuplet's own two points: one of them not a
  // number refuses the run; without robust weights it is not read.
  ba_test::expect_tuplet_points_checked(sound_scene(), &bundle_adjust_full_t<MatchingTupletObservation>,
                                        "ERROR:: 0 BundleAdjustFull: tuplet 2 has a point that is not finite\n", 1.0);
}

}  // namespace
