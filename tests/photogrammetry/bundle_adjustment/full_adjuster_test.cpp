#include "bundle_adjustment/full_adjuster.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "ba_scene.h"

namespace {

using ba_test::adjustment_settings;

using FocalRadialFull =
    BundleAdjustFull<BAExternalOnly, BAPointH, BAObservation, BACCDFocalScaledRadialOnly,
                     BACCDFocalScaledRadialOnlyUpdater>;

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
  EXPECT_EQ(full.normal_matrix.rows(), 71);
  EXPECT_EQ(full.gradient.rows(), 71);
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
  // which camera 0 sits twice (the later group wins) and an empty group.
  blocks[1].pose_flags = kPoseFlagFixed | kPoseFlagScaleCamera;  // held: not the scale camera
  blocks[2].pose_flags = kPoseFlagScaleCamera;
  const std::vector<std::vector<uint32_t>> odd = {{0, 1}, {}, {0}};
  FocalRadialFull second(task, cameras, tracks, adjustment_settings(), odd);
  EXPECT_EQ(second.camera_indices[0].pose_start, 0);
  EXPECT_EQ(second.camera_indices[1].pose_start, -1);
  EXPECT_EQ(second.camera_indices[2].pose_start, 6);
  EXPECT_EQ(second.camera_indices[0].shared_start, 18);
  EXPECT_EQ(second.camera_indices[1].shared_start, 12);
  EXPECT_EQ(second.camera_indices[2].shared_start, -1);
  EXPECT_EQ(second.point_indices[0].point_start, 21);
  EXPECT_EQ(second.scale_camera, 2);
  EXPECT_EQ(second.scale_multiplier_index, 71);
  EXPECT_EQ(second.parameter_count, 72u);
  const BACameraModel& s = blocks[2];
  EXPECT_EQ(second.scale_reference, s.tx * s.tx + s.ty * s.ty + s.tz * s.tz);
}

TEST(FullAdjusterLayout, FixedTupletPointsGetNoUnknowns) {
  std::vector<MatchingTupletObservation> tuplets(5);
  tuplets[3].fixed_point = true;
  std::vector<BAExternalOnly> blocks(1);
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

// The system of one scene for each track kind.
template <typename Obs>
void system_of(std::vector<Obs>& tracks, const ba_test::Scene& scene, vesk::DynamicMatrix<double>& A,
               vesk::DynamicMatrix<double>& g) {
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
  A = full.normal_matrix;
  g = full.gradient;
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
  vesk::DynamicMatrix<double> A1, g1, A2, g2, A3, g3;
  system_of(observations, scene, A1, g1);
  system_of(vertices, scene, A2, g2);
  system_of(tuplets, scene, A3, g3);
  const int n = A1.rows();
  ASSERT_EQ(n, 6 * 3 + 3 + 5 * 12 + 1);
  for (int r = 0; r < n; ++r) {
    for (int c = 0; c < n; ++c) {
      ASSERT_EQ(A1[r][c], A1[c][r]);
      ASSERT_EQ(A1[r][c], A2[r][c]);
      ASSERT_EQ(A1[r][c], A3[r][c]);
    }
    ASSERT_EQ(g1[r][0], g2[r][0]);
    ASSERT_EQ(g1[r][0], g3[r][0]);
  }
  // Multiplier rows: zero diagonal, 2 X_k against their point, and the
  // unit-norm residual of a unit point is 0.
  const int mu = 21 + 48;
  EXPECT_EQ(A1[mu][mu], 0.0);
  EXPECT_EQ(A1[21][mu], 2.0 * scene.tracks[0].point.X);
  EXPECT_NEAR(g1[mu][0], 0.0, 1e-15);
  const int sm = n - 1;
  EXPECT_EQ(A1[3][sm], 2.0 * scene.cameras[0].tx);
  EXPECT_EQ(g1[sm][0], 0.0);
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

TEST(FullAdjusterLayout, OversizedDenseSystemIsRefused) {
  // 3277 points need 16385 unknowns.
  std::vector<BAObservation> tracks(3277);
  std::vector<BAExternalOnly> blocks;
  ReferenceVector<BAExternalOnly> cameras(blocks);
  ReferenceVector<BAObservation> list(tracks);
  DummyRunnable task;
  const std::vector<std::vector<uint32_t>> none;
  BundleAdjustFull<BAExternalOnly, BAPointH, BAObservation, BACCDFocalOnly, BACCDFocalOnlyUpdater> full(
      task, cameras, list, adjustment_settings(), none);
  EXPECT_FALSE(full.system_ready());
  EXPECT_EQ(full.normal_matrix.rows(), 0);
  EXPECT_EQ(full.optimize(nullptr), -1.0);
}

}  // namespace

namespace {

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
