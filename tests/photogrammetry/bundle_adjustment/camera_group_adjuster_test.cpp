/*
 * Checks the camera-group adjusters, which solve one system for several cameras that share a value
 * (principal point, focal length, radial terms or aspect ratio), and the drivers built on them.
 * The adjuster tests run compute_error, then compute_jacobian_and_gradient, then update or
 * lm_update, and read the results from the camera blocks that the adjuster refers to. The driver
 * tests start whole runs from a disturbed scene and compare the answer, the failure flag, the
 * reported camera ids and the printed text. Cameras and points are changed in place, so a test
 * that needs the starting state copies it first. Random disturbances follow a fixed srand seed, so
 * that runs meant to be compared start alike.
 */
#include "bundle_adjustment/camera_group_adjuster.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "ba_bits.h"
#include "ba_scene.h"
#include "ba_track_kinds.h"
#include "ba_tuplet_points.h"
#include "bundle_adjustment/camera_group_drivers.h"
#include "group_start.h"

namespace {

using ba_test::adjustment_settings;
using ba_test::same_bits;

// The scene's cameras with distortion, differing image scales and pixel
// sizes, so that every conversion of the shared blocks matters.
ba_test::Scene distorted_scene() {
  ba_test::Scene s = ba_test::make_scene(21, 25, 2.0);
  // Each camera gets its own scale and pixel size, so a conversion that is left out, or taken from
  // the wrong camera, shows up as a wrong row in the group system.
  const double scales[3] = {1.0, 0.8, 1.25};
  const double pitches[3] = {0.009, 0.006, 0.012};
  for (int c = 0; c < 3; ++c) {
    BACameraModel& camera = s.cameras[c];
    camera.radial_scale = scales[c];
    camera.pixel_size = pitches[c];
    camera.a1 = -3e-7;
    camera.a2 = 2e-13;
    // k1 grows with the square of the scale and k2 with its fourth power, so k1 / scale^2 is 4e-9
    // in all three cameras and the group really does share one radial value. At scale 1.25, k1
    // becomes 4e-9 * 1.5625 = 6.25e-9.
    camera.k1 = 4e-9 * scales[c] * scales[c];
    camera.k2 = -1e-15 * std::pow(scales[c], 4);
    // k0 is derived from the other four terms and has to be set after them. nudge repeats the same
    // formula whenever it moves k1 or k2.
    camera.k0 = camera.a1 * camera.k1 + camera.a2 * camera.k2;
    camera.ar = 1.02;
  }
  return s;
}

// The camera is taken by value and wrapped in a one-camera core, so a nudged copy can be projected
// without touching the group under test. The result is indexed by track, including tracks whose
// observation in this camera is unusable, and the caller has to skip those.
std::vector<ObservationError> residuals_of(BACameraModel camera, std::vector<BAObservation>& tracks) {
  std::vector<BAExternalOnly> blocks(1);
  blocks[0].copy(camera);
  ReferenceVector<BAExternalOnly> cameras(blocks);
  ReferenceVector<BAObservation> list(tracks);
  BundleAdjustBase<BAExternalOnly, BAPointH, BAObservation, BundleAdjustSingleCameraParams<6>> core(cameras, list,
                                                                                                   BAParameters());
  core.compute_error(false, false, false, 0);
  return core.errors;
}

// Moves unknown u of the group system by h in camera c: pose components
// 0..5 (emx emy emz tx ty tz), then the shared values in S's units.
template <typename S>
void nudge(BACameraModel& c, int u, double h) {
  // This order has to match the pose rows of the group system, because u is used both as an index
  // here and as a row offset in check_group_equations.
  double* pose[6] = {&c.emx, &c.emy, &c.emz, &c.tx, &c.ty, &c.tz};
  if (u < 6) {
    *pose[u] += h;
  } else if (std::is_same<S, BAPrincipalOnly>::value) {
    (u == 6 ? c.px : c.py) += h;
  } else if (std::is_same<S, BAScaledRadialOnly>::value) {
    // The shared radial value is free of the image scale, while the camera stores it scaled. A
    // step h therefore moves k1 by h * s^2 and k2 by h * s^4: at scale 0.8, by 0.64 h and 0.4096
    // h.
    const double s2 = c.radial_scale * c.radial_scale;
    (u == 6 ? c.k1 : c.k2) += h * (u == 6 ? s2 : s2 * s2);
  } else {
    // The shared focal length is in millimetres and the camera's f in pixels. With a pixel size of
    // 0.006, a step of 1e-4 mm moves f by about 0.0167 pixels.
    c.f += h / c.pixel_size;
  }
  // Both are derived state: k0 depends on k1 and k2, the rotation on the three angles. Without
  // this refresh the moved camera would project with old values and the difference quotient would
  // come out wrong.
  c.k0 = c.a1 * c.k1 + c.a2 * c.k2;
  c.refresh_rotation();
}

// The steps follow the size of each unknown. The shared k1 is about 4e-9 and k2 about 1e-15, so
// steps of 1e-13 and 1e-20 stay small beside them, whereas the pose step of 1e-6 would swamp both.
template <typename S>
double step_of(int u) {
  if (u < 6) return 1e-6;
  if (std::is_same<S, BAScaledRadialOnly>::value) return u == 6 ? 1e-13 : 1e-20;
  return 1e-4;
}

// The group system beside sums over central-difference Jacobians.
template <typename S, typename SUpdater>
void check_group_equations() {
  SCOPED_TRACE(S::parameter_count);
  ba_test::Scene scene = distorted_scene();
  std::vector<BAExternalOnly> blocks(3);
  for (int c = 0; c < 3; ++c) blocks[c].copy(scene.cameras[c]);
  // Camera 1 misses one track: its weight -1 leaves it out.
  scene.tracks[4].projections[1].weight = -1.0f;
  ReferenceVector<BAExternalOnly> cameras(blocks);
  ReferenceVector<BAObservation> tracks(scene.tracks);
  DummyRunnable task;
  BundleAdjustSameParamCameras<BAExternalOnly, BAPointH, BAObservation, S, SUpdater> adjuster(task, cameras, tracks,
                                                                                            adjustment_settings());
  ASSERT_TRUE(adjuster.system_ready());
  // The residuals come first because the gradient is built from them. The calls that fill the
  // system follow this order throughout the tests.
  adjuster.compute_error(false, false, false, 2);
  adjuster.compute_jacobian_and_gradient();
  const int K = S::parameter_count;
  // Six pose unknowns for each of the three cameras, then the K shared ones at the end: 20 for the
  // two-value blocks and 19 for the focal length.
  const int n = 18 + K;
  ASSERT_EQ(adjuster.unknowns(), n);

  // A collects the products of the Jacobian columns, g the products of columns and residuals, and
  // rr the squared length of the residual vector, which later sets the tolerance for g.
  std::vector<double> A(n * n, 0.0), g(n, 0.0);
  double rr = 0.0;
  for (int c = 0; c < 3; ++c) {
    const std::vector<ObservationError> r = residuals_of(scene.cameras[c], scene.tracks);
    // Columns of this camera: its own pose rows and the shared rows.
    std::vector<int> unknown_of;
    std::vector<std::vector<double>> J;
    for (int u = 0; u < 6 + K; ++u) {
      BACameraModel plus = scene.cameras[c], minus = scene.cameras[c];
      const double h = step_of<S>(u);
      nudge<S>(plus, u, h);
      nudge<S>(minus, u, -h);
      const std::vector<ObservationError> rp = residuals_of(plus, scene.tracks);
      const std::vector<ObservationError> rm = residuals_of(minus, scene.tracks);
      std::vector<double> column(2 * scene.tracks.size());
      for (size_t t = 0; t < scene.tracks.size(); ++t) {
        // The minus sign makes J the derivative of the projection when a residual is observed
        // minus projected. Then r(x + d) is about r - J d, and solving A d = g gives a step that
        // is added to the unknowns, which is how update applies it.
        column[2 * t] = -(rp[t].rx - rm[t].rx) / (2 * h);
        column[2 * t + 1] = -(rp[t].ry - rm[t].ry) / (2 * h);
      }
      J.push_back(column);
      // Maps a camera's local column to its row in the group system. For camera 2, ty (u = 4)
      // lands in row 16, while u = 7, the second shared value, is row 19 for every camera.
      unknown_of.push_back(u < 6 ? 6 * c + u : 18 + (u - 6));
    }
    for (size_t t = 0; t < scene.tracks.size(); ++t) {
      // Drops the observation that was given weight -1 above. Its residual entry still exists, so
      // without this test the reference sums would hold a term that the adjuster leaves out.
      if (!is_usable(scene.tracks[t].projections[c])) continue;
      rr += r[t].rx * r[t].rx + r[t].ry * r[t].ry;
      for (int a = 0; a < 6 + K; ++a) {
        for (int b = 0; b < 6 + K; ++b) {
          // Pose rows receive terms from their own camera alone, while the shared rows 18 and up
          // add up over all three. Entries that pair the poses of two cameras are never touched
          // here and stay 0.
          A[unknown_of[a] * n + unknown_of[b]] += J[a][2 * t] * J[b][2 * t] + J[a][2 * t + 1] * J[b][2 * t + 1];
        }
        g[unknown_of[a]] += J[a][2 * t] * r[t].rx + J[a][2 * t + 1] * r[t].ry;
      }
    }
  }
  for (int a = 0; a < n; ++a) {
    for (int b = 0; b < n; ++b) {
      // Compared exactly and not within a tolerance: both halves of the matrix have to hold the
      // same number, not two separately rounded sums.
      EXPECT_EQ(adjuster.normal_matrix[a][b], adjuster.normal_matrix[b][a]);
      // Blocks pairing two different cameras are exactly zero.
      if (a < 18 && b < 18 && a / 6 != b / 6) {
        EXPECT_EQ(adjuster.normal_matrix[a][b], 0.0);
      }
      // For sums of this form |A[a][b]| is at most sqrt(A[a][a] * A[b][b]), so the tolerance is
      // relative to the largest value the entry could have. A fixed tolerance would not work,
      // since the diagonal entries of angles, pixels and k2 differ by many orders of magnitude.
      const double scale = std::sqrt(A[a * n + a] * A[b * n + b]);
      EXPECT_NEAR(adjuster.normal_matrix[a][b], A[a * n + b], 1e-6 * scale) << a << "," << b;
    }
    // The same bound applied to a column and the residual vector: |g[a]| is at most sqrt(A[a][a] *
    // rr).
    EXPECT_NEAR(adjuster.gradient[a][0], g[a], 1e-6 * std::sqrt(A[a * n + a] * rr)) << a;
  }
}

// Covers the three kinds of unit conversion: none for the principal point, the image scale for the
// radial terms, and the pixel size for the focal length.
TEST(CameraGroupNormalEquations, EverySharedBlockSumsItsCentralDifferenceJacobians) {
  check_group_equations<BAPrincipalOnly, BAPrincipalOnlyUpdater>();
  check_group_equations<BAScaledRadialOnly, BAScaledRadialOnlyUpdater>();
  check_group_equations<BACCDFocalOnly, BACCDFocalOnlyUpdater>();
}

// A group adjuster over three cameras of the scene, for the step tests.
template <typename S, typename SUpdater>
struct GroupFixture {
  ba_test::Scene scene = ba_test::make_scene(2, 20, 0.0);
  std::vector<BAExternalOnly> blocks = std::vector<BAExternalOnly>(3);
  ReferenceVector<BAExternalOnly> cameras;
  ReferenceVector<BAObservation> tracks;
  DummyRunnable task;
  BAParameters p = adjustment_settings();

  GroupFixture() {
    for (int c = 0; c < 3; ++c) blocks[c].copy(scene.cameras[c]);
    // The lists refer to this fixture's own blocks and tracks, which is why the tests can read
    // results straight from fx.blocks. They are filled after the blocks, and a copied fixture
    // would still point at the vectors of the one it was copied from.
    cameras = ReferenceVector<BAExternalOnly>(blocks);
    tracks = ReferenceVector<BAObservation>(scene.tracks);
  }
};

TEST(CameraGroupUpdate, PrincipalPointStepIsSharedByEveryCamera) {
  GroupFixture<BAPrincipalOnly, BAPrincipalOnlyUpdater> fx;
  fx.blocks[1].px = 90.0;  // differs before the step
  BundleAdjustSameParamCameras<BAExternalOnly, BAPointH, BAObservation, BAPrincipalOnly, BAPrincipalOnlyUpdater>
      adjuster(fx.task, fx.cameras, fx.tracks, fx.p);
  // The shared value is taken from camera 0, so the step starts at (100, 200). Camera 1's 90 is
  // overwritten and not stepped to 92.
  adjuster.shared_block.load(fx.blocks[0]);
  for (int i = 0; i < 20; ++i) {
    // With the identity as the matrix, the solution equals the gradient, so each value written to
    // the gradient is exactly the step applied to that unknown.
    for (int j = 0; j < 20; ++j) adjuster.normal_matrix[i][j] = i == j ? 1.0 : 0.0;
    adjuster.gradient[i][0] = 0.0;
  }
  // Rows 18 and 19 are the shared px and py: 100 + 2 = 102 and 200 - 1 = 199 are expected in all
  // three cameras.
  adjuster.gradient[18][0] = 2.0;
  adjuster.gradient[19][0] = -1.0;
  adjuster.gradient[5][0] = 0.25;  // camera 0's tz
  // Starts at the opposite of the expected result, so the test fails if update leaves the flag
  // unwritten. The 0.25 step in tz is what keeps it from counting as converged.
  bool converged = true;
  EXPECT_TRUE(adjuster.update(converged));
  EXPECT_FALSE(converged);
  for (int c = 0; c < 3; ++c) {
    EXPECT_DOUBLE_EQ(fx.blocks[c].px, 102.0);
    EXPECT_DOUBLE_EQ(fx.blocks[c].py, 199.0);
  }
  EXPECT_DOUBLE_EQ(fx.blocks[0].tz, fx.scene.cameras[0].tz + 0.25);
  // Exact equality is possible because camera 1's part of the solution is 0 and adding 0 changes
  // no bit of a nonzero value.
  EXPECT_EQ(fx.blocks[1].tz, fx.scene.cameras[1].tz);
}

TEST(CameraGroupUpdate, FocalStepIsInMillimetresAndLimitedToThirtyPercent) {
  struct Case {
    double x, f_mm;
  };
  // From 10 mm a step may change the focal length by at most 3 mm. The requested +5 and -5 are cut
  // to 13 and 7, while +2 lies inside the limit and gives 12.
  for (const Case& k : {Case{5.0, 13.0}, Case{-5.0, 7.0}, Case{2.0, 12.0}}) {
    GroupFixture<BACCDFocalOnly, BACCDFocalOnlyUpdater> fx;
    const double pitches[3] = {0.01, 0.005, 0.02};
    for (int c = 0; c < 3; ++c) fx.blocks[c].pixel_size = pitches[c];
    BundleAdjustSameParamCameras<BAExternalOnly, BAPointH, BAObservation, BACCDFocalOnly, BACCDFocalOnlyUpdater>
        adjuster(fx.task, fx.cameras, fx.tracks, fx.p);
    // Set directly in millimetres instead of being loaded from a camera: the three pixel sizes
    // differ, so the cameras do not agree on one millimetre value to begin with.
    adjuster.shared_block.f = 10.0;
    for (int i = 0; i < 19; ++i) {
      for (int j = 0; j < 19; ++j) adjuster.normal_matrix[i][j] = i == j ? 1.0 : 0.0;
      adjuster.gradient[i][0] = 0.0;
    }
    adjuster.gradient[18][0] = k.x;
    bool converged = false;
    EXPECT_TRUE(adjuster.update(converged));
    // Every pose component of the solution is 0: converged by the poses.
    EXPECT_TRUE(converged);
    // One length in millimetres becomes a different pixel value in each camera. 12 mm gives 1200,
    // 2400 and 600 pixels for pitches of 0.01, 0.005 and 0.02.
    for (int c = 0; c < 3; ++c) EXPECT_DOUBLE_EQ(fx.blocks[c].f, k.f_mm / pitches[c]) << k.x;
  }
}

TEST(CameraGroupUpdate, RadialStepIsWrittenInEveryCamerasScale) {
  GroupFixture<BAScaledRadialOnly, BAScaledRadialOnlyUpdater> fx;
  // At scale 2 the shared k1 of 1e-9 has to be stored as 1e-9 * 2^2 = 4e-9. The nonzero a1 then
  // shows that k0 is rebuilt from the new k1: 0.5 * 4e-9 = 2e-9.
  fx.blocks[1].radial_scale = 2.0;
  fx.blocks[1].a1 = 0.5;
  BundleAdjustSameParamCameras<BAExternalOnly, BAPointH, BAObservation, BAScaledRadialOnly, BAScaledRadialOnlyUpdater>
      adjuster(fx.task, fx.cameras, fx.tracks, fx.p);
  adjuster.shared_block.load(fx.blocks[0]);
  for (int i = 0; i < 20; ++i) {
    for (int j = 0; j < 20; ++j) adjuster.normal_matrix[i][j] = i == j ? 1.0 : 0.0;
    adjuster.gradient[i][0] = 0.0;
  }
  adjuster.gradient[18][0] = 1e-9;  // figure 1000 * 1e-9 * 1e6 = 1, within the bound
  bool converged = false;
  EXPECT_TRUE(adjuster.update(converged));
  EXPECT_DOUBLE_EQ(fx.blocks[0].k1, 1e-9);
  EXPECT_DOUBLE_EQ(fx.blocks[1].k1, 4e-9);
  EXPECT_DOUBLE_EQ(fx.blocks[1].k0, 0.5 * 4e-9);
}

TEST(CameraGroupDampedStep, RejectedTrialsPutTheSharedBlockBack) {
  GroupFixture<BAPrincipalOnly, BAPrincipalOnlyUpdater> fx;
  for (BAExternalOnly& b : fx.blocks) b.px += 4.0;
  // With both tolerances at 0, the search cannot end because a step is small. It has to accept a
  // trial by its error or run out of trials.
  fx.p.absolute_tolerance = 0.0;
  fx.p.relative_tolerance = 0.0;
  BundleAdjustSameParamCameras<BAExternalOnly, BAPointH, BAObservation, BAPrincipalOnly, BAPrincipalOnlyUpdater>
      adjuster(fx.task, fx.cameras, fx.tracks, fx.p);
  adjuster.compute_error(false, false, true, 2);
  adjuster.compute_jacobian_and_gradient();
  const double shared_px = adjuster.shared_block.px;
  double lambda = 0.0;
  bool converged = true;
  ::testing::internal::CaptureStdout();
  // A reference error of 0 rejects every trial.
  EXPECT_TRUE(adjuster.lm_update(0.0, lambda, converged));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "BundleAdjustSameParamCameras: CAN NOT DECREASE COST USING LAMBDA SEARCH\n");
  // lm_update returns true even when no trial was accepted, so a caller has to ask
  // search_exhausted to tell this outcome from a successful step.
  EXPECT_TRUE(adjuster.search_exhausted());
  EXPECT_FALSE(converged);
  EXPECT_EQ(lambda, 0.003);
  // Compared exactly, because the old value has to be put back from a saved copy. Subtracting the
  // step again could leave a rounding error.
  EXPECT_EQ(adjuster.shared_block.px, shared_px);
  for (int c = 0; c < 3; ++c) EXPECT_EQ(fx.blocks[c].px, 104.0);

  // With a real reference the first search try is accepted; its step is
  // the one solved from the state the equations describe.
  adjuster.compute_error(false, false, true, 2);
  // The system is rebuilt from the restored cameras before the second call, so that the solved
  // step belongs to the same state as the reference error w.
  adjuster.compute_jacobian_and_gradient();
  // The reference is the weighted error of the current state, so a trial is accepted when it
  // improves on what the cameras have now.
  const double w = adjuster.compute_weighted_error(2);
  lambda = 0.0;
  EXPECT_TRUE(adjuster.lm_update(w, lambda, converged));
  EXPECT_EQ(lambda, 0.003);
  // The principal point started 4 pixels off, so any value closer to 100 than that shows a step in
  // the right direction. A single step need not reach the target.
  EXPECT_LT(std::fabs(fx.blocks[2].px - 100.0), 4.0);
  EXPECT_EQ(fx.blocks[0].px, fx.blocks[2].px);
}

// A step small enough to count as converged stays only when its error is
// below the bound: with every step converged by the tolerance and a
// reference error of 0, every trial of every group adjuster is rejected and
// the cameras and the shared value are put back.
template <typename Adjuster>
void expect_converged_steps_judged(const char* name) {
  SCOPED_TRACE(name);
  ba_test::Scene scene = ba_test::make_scene(2, 20, 0.0);
  std::vector<BAExternalOnly> blocks(3);
  for (int c = 0; c < 3; ++c) {
    blocks[c].copy(scene.cameras[c]);
    // Both offsets give the residuals something to work on. The aspect ratio is moved as well
    // because one of the adjusters passed in solves for that value.
    blocks[c].px += 4.0;
    blocks[c].ar = 1.01;
  }
  // A real copy, needed because the adjuster writes its trials into blocks through the reference
  // list.
  const std::vector<BAExternalOnly> before = blocks;
  ReferenceVector<BAExternalOnly> cameras(blocks);
  ReferenceVector<BAObservation> tracks(scene.tracks);
  DummyRunnable task;
  BAParameters p = adjustment_settings();
  // With tolerances this large every step counts as converged. If that alone were enough to keep a
  // step, the first trial would stay although its error cannot be below 0.
  p.absolute_tolerance = 1e30;
  p.relative_tolerance = 1e30;
  Adjuster adjuster(task, cameras, tracks, p);
  adjuster.compute_error(false, false, true, 2);
  adjuster.compute_jacobian_and_gradient();
  double lambda = 0.0;
  bool converged = false;
  ::testing::internal::CaptureStdout();
  EXPECT_TRUE(adjuster.lm_update(0.0, lambda, converged));
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("CAN NOT DECREASE COST USING LAMBDA SEARCH"), std::string::npos) << out;
  EXPECT_TRUE(adjuster.search_exhausted());
  EXPECT_FALSE(converged);
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(blocks[c].px, before[c].px);
    EXPECT_EQ(blocks[c].f, before[c].f);
    EXPECT_EQ(blocks[c].ar, before[c].ar);
    EXPECT_EQ(blocks[c].tz, before[c].tz);
  }
}

TEST(CameraGroupDampedStep, AStepSmallEnoughToConvergeIsStillJudgedByItsError) {
  using Obs = BAObservation;
  // The three blocks solved together with the poses use BundleAdjustSameParamCameras. The aspect
  // ratio has an adjuster of its own with a separate lm_update result to check, so it is run as
  // well.
  expect_converged_steps_judged<
      BundleAdjustSameParamCameras<BAExternalOnly, BAPointH, Obs, BAPrincipalOnly, BAPrincipalOnlyUpdater>>(
      "principal point");
  expect_converged_steps_judged<
      BundleAdjustSameParamCameras<BAExternalOnly, BAPointH, Obs, BACCDFocalOnly, BACCDFocalOnlyUpdater>>(
      "focal length");
  expect_converged_steps_judged<
      BundleAdjustSameParamCameras<BAExternalOnly, BAPointH, Obs, BAScaledRadialOnly, BAScaledRadialOnlyUpdater>>(
      "radial distortion");
  expect_converged_steps_judged<
      BundleAdjustSameParamOnly<BAExternalOnly, BAPointH, Obs, BAAspectRatioOnly, BAAspectRatioOnlyUpdater>>(
      "aspect ratio");
}

TEST(CameraGroupOptimisation, ARunThatCannotLowerItsErrorFailsAndMovesNothing) {
  // Every observation at the principal point: the shared radial terms
  // have no effect, their rows of the system are zero and no damping
  // factor can be solved for. Nothing is adjusted.
  ba_test::Scene scene = ba_test::make_scene(16, 20, 0.0, 16);
  // The principal point is (100, 200), so every observation gets radius 0 and k1 and k2 multiply
  // nothing. The last argument of make_scene, 16, is the mode that sends the group to the radial
  // driver.
  for (BAObservation& t : scene.tracks) {
    for (ObservedProjection& o : t.projections) {
      o.x = 100.0f;
      o.y = 200.0f;
    }
  }
  const std::vector<BACameraModel> before = scene.cameras;
  const std::vector<BAObservation> tracks_before = scene.tracks;
  ReferenceVector<BACameraModel> cameras(scene.cameras);
  ReferenceVector<BAObservation> tracks(scene.tracks);
  DummyRunnable task;
  bool failed = false;
  // The list starts with an unrelated id to show that a group which fails as a whole leaves it
  // alone: nothing is appended and nothing is cleared.
  std::vector<uint32_t> ids = {4};
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  const double e = bundle_adjust_cameras_t(task, cameras, tracks, adjustment_settings(), failed, &ids);
  const std::string err = ::testing::internal::GetCapturedStderr();
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(e, -1.0);
  EXPECT_TRUE(failed);
  EXPECT_EQ(ids, std::vector<uint32_t>{4});
  EXPECT_NE(out.find("CAN NOT DECREASE COST USING LAMBDA SEARCH"), std::string::npos) << out;
  EXPECT_EQ(err, "WARNING:: 546 At least one camera failed \n");
  for (int c = 0; c < 3; ++c) EXPECT_TRUE(same_bits(scene.cameras[c], before[c])) << "camera " << c;
  for (size_t t = 0; t < scene.tracks.size(); ++t) {
    // Rescaled to unit length, as an exhausted search leaves them: the same
    // point.
    const BAPointH& p = scene.tracks[t].point;
    const BAPointH& q = tracks_before[t].point;
    // X / W is compared because scaling all four homogeneous coordinates leaves the point where it
    // is. The second 1e-12 keeps the tolerance above zero for a coordinate near 0.
    EXPECT_NEAR(p.X / p.W, q.X / q.W, 1e-12 * std::fabs(q.X / q.W) + 1e-12);
  }
}

TEST(AspectRatioAdjuster, SharedRatioReturnsAndRejectedTrialsAreUndone) {
  ba_test::Scene scene = ba_test::make_scene(12, 40, 0.0);
  // Three different starts, none of them right, so reaching 1.0 in every camera shows that the
  // shared value was solved for and not just copied from one member.
  const double start[3] = {1.01, 1.02, 1.03};
  for (int c = 0; c < 3; ++c) scene.cameras[c].ar = start[c];
  ReferenceVector<BACameraModel> cameras(scene.cameras);
  ReferenceVector<BAObservation> tracks(scene.tracks);
  DummyRunnable task;
  const double e = bundle_adjust_same_aspect_ratio_cameras_internal<BAExternalOnly, BAObservation>(
      task, cameras, tracks, adjustment_settings(), nullptr);
  EXPECT_GE(e, 0.0);
  EXPECT_LT(e, 1e-3);
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(scene.cameras[c].ar, 1.0, 1e-6);

  // An exhausted search leaves the cameras and the shared value as they
  // were on entry.
  std::vector<BAExternalOnly> blocks(3);
  for (int c = 0; c < 3; ++c) {
    blocks[c].copy(scene.cameras[c]);
    blocks[c].ar = 1.05;
  }
  ReferenceVector<BAExternalOnly> list(blocks);
  BAParameters p = adjustment_settings();
  p.absolute_tolerance = 0.0;
  BundleAdjustSameParamOnly<BAExternalOnly, BAPointH, BAObservation, BAAspectRatioOnly, BAAspectRatioOnlyUpdater>
      adjuster(task, list, tracks, p);
  adjuster.compute_error(false, false, true, 2);
  adjuster.compute_jacobian_and_gradient();
  // The shared value has been taken from the cameras by this point. Checking it before the search
  // makes the same comparison afterwards meaningful.
  EXPECT_EQ(adjuster.shared_block.ar, 1.05);
  double lambda = 0.0;
  bool converged = true;
  ::testing::internal::CaptureStdout();
  adjuster.lm_update(0.0, lambda, converged);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "BundleAdjustSameParamOnly: CAN NOT DECREASE COST USING LAMBDA SEARCH\n");
  EXPECT_EQ(adjuster.shared_block.ar, 1.05);
  for (int c = 0; c < 3; ++c) EXPECT_EQ(blocks[c].ar, 1.05);
}

TEST(CameraGroupOptimisation, SharedPrincipalPointReturnsToTheTruth) {
  ba_test::Scene scene = ba_test::make_scene(14, 60, 0.0, 20);
  const std::vector<BACameraModel> truth = scene.cameras;
  srand(3);
  // The pose is disturbed at random, while the last two amounts are 0. The principal point is then
  // set by hand, 10 and 12 pixels off and equal in all members.
  for (BACameraModel& c : scene.cameras) ba_test::disturb(c, 0.002, 0.005, 0.0, 0.0);
  for (BACameraModel& c : scene.cameras) {
    c.px = 110.0;
    c.py = 212.0;
  }
  ReferenceVector<BACameraModel> cameras(scene.cameras);
  ReferenceVector<BAObservation> tracks(scene.tracks);
  DummyRunnable task;
  // Starts as true so that a successful driver has to clear the flag itself. The tests that expect
  // a failure mostly start from false for the same reason.
  bool failed = true;
  std::vector<uint32_t> ids = {7};
  const double e = bundle_adjust_cameras_t(task, cameras, tracks, adjustment_settings(), failed, &ids);
  EXPECT_FALSE(failed);
  EXPECT_EQ(ids, std::vector<uint32_t>{7});
  EXPECT_GE(e, 0.0);
  EXPECT_LT(e, 1e-3);
  for (int c = 0; c < 3; ++c) {
    EXPECT_NEAR(scene.cameras[c].px, 100.0, 1e-3);
    EXPECT_NEAR(scene.cameras[c].py, 200.0, 1e-3);
    EXPECT_NEAR(scene.cameras[c].emy, truth[c].emy, 1e-6);
    EXPECT_NEAR(scene.cameras[c].tz, truth[c].tz, 1e-6);
  }
}

TEST(GroupingDispatcher, AdjacentRunsFormGroupsAndTheDriverFollowsTheFirstMode) {
  // Five cameras with group ids 3, 3, 0, 3, 3: two groups of two (0, 1 and
  // 3, 4) and camera 2 alone. Every aspect ratio starts 1 % off, so that a
  // group sharing it has something to lower.
  ba_test::Scene scene = ba_test::make_scene(30, 40, 0.0);
  struct Case {
    uint16_t mode;
    const char* shared;  // the field every group ends with one value of
  };
  for (const Case& k : {Case{20, "px"}, Case{4, "f"}, Case{0, "ar"}, Case{16, "k1"}}) {
    // The last two cameras are copies of the first two, and the shared id 3 alone would put all
    // four together. Camera 2 between them breaks the run, which gives two groups.
    std::vector<BACameraModel> cameras = {scene.cameras[0], scene.cameras[1], scene.cameras[2], scene.cameras[0],
                                          scene.cameras[1]};
    const int groups[5] = {3, 3, 0, 3, 3};
    for (int i = 0; i < 5; ++i) {
      cameras[i].group_id = groups[i];
      cameras[i].mode = k.mode;
      // The offsets grow with the position in the list, so members of a group disagree at the
      // start and equal values at the end have to come from the shared block. They also make the
      // two groups start, and so end, at different values.
      cameras[i].px += i;
      cameras[i].f *= 1.0 + 0.001 * i;
      cameras[i].ar += 0.01 + 0.001 * i;
    }
    cameras[2].mode = 5;  // alone, adjusted by its own mode
    ReferenceVector<BACameraModel> list(cameras);
    ReferenceVector<BAObservation> tracks(scene.tracks);
    DummyRunnable task;
    bool failed = true;
    const double e = bundle_adjust_cameras_t(task, list, tracks, adjustment_settings(), failed, nullptr);
    SCOPED_TRACE(k.mode);
    EXPECT_FALSE(failed);
    EXPECT_GT(e, 0.0);
    // Selects the field named in the case, so one set of checks serves all four modes. Any name
    // other than px, f or ar falls through to k1.
    const auto value = [&](int i) {
      const std::string s = k.shared;
      return s == "px" ? cameras[i].px : s == "f" ? cameras[i].f : s == "ar" ? cameras[i].ar : cameras[i].k1;
    };
    EXPECT_EQ(value(0), value(1));
    EXPECT_EQ(value(3), value(4));
    EXPECT_NE(value(1), value(3));
  }

  // Mode 28 (focal, principal point and radial fixed): camera by camera,
  // each by its own mode; 28 names no block, so all fail with their ids.
  std::vector<BACameraModel> cameras(scene.cameras.begin(), scene.cameras.end());
  for (BACameraModel& c : cameras) c.mode = 28;
  ReferenceVector<BACameraModel> list(cameras);
  ReferenceVector<BAObservation> tracks(scene.tracks);
  DummyRunnable task;
  bool failed = false;
  std::vector<uint32_t> ids;
  EXPECT_EQ(bundle_adjust_cameras_t(task, list, tracks, adjustment_settings(), failed, &ids), -1.0);
  EXPECT_TRUE(failed);
  // Cameras adjusted one by one are reported individually when they fail, unlike a failed group,
  // which leaves the id list as it was.
  EXPECT_EQ(ids, (std::vector<uint32_t>{0, 1, 2}));

  ReferenceVector<BACameraModel> empty;
  failed = true;
  EXPECT_EQ(bundle_adjust_cameras_t(task, empty, tracks, adjustment_settings(), failed, &ids), -1.0);
  EXPECT_TRUE(failed);
}

TEST(GroupDrivers, FailedGroupsWarnAndKeepTheirCameras) {
  ba_test::Scene scene = ba_test::make_scene(31, 10, 0.0);
  std::vector<BACameraModel> cameras = scene.cameras;
  // The id is printed as an unsigned 32-bit number, so -1 appears as 4294967295 in the text
  // expected below.
  cameras[0].camera_id = -1;
  for (BACameraModel& c : cameras) c.px += 1.0;
  const std::vector<BACameraModel> before = cameras;
  // Without tracks no camera has an observation to adjust to, so both drivers have to fail. Each
  // has its own warning text, and the second also lists the camera ids on standard output.
  std::vector<BAObservation> no_tracks;
  ReferenceVector<BACameraModel> list(cameras);
  ReferenceVector<BAObservation> tracks(no_tracks);
  DummyRunnable task;
  std::vector<uint32_t> ids = {5};

  bool failed = false;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(bundle_adjust_same_principal_point_cameras_t(task, list, tracks, adjustment_settings(), failed, &ids),
            -1.0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "WARNING:: 546 At least one camera failed \n");
  EXPECT_TRUE(failed);

  failed = false;
  ::testing::internal::CaptureStderr();
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(bundle_adjust_same_focal_radial_cameras_t(task, list, tracks, adjustment_settings(), failed, &ids), -1.0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), " 4294967295 1 2\n");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "WARNING:: 0 At least one camera failed:");
  EXPECT_TRUE(failed);
  EXPECT_EQ(ids, std::vector<uint32_t>{5});
  for (int c = 0; c < 3; ++c) EXPECT_EQ(cameras[c].px, before[c].px);

  // Five cameras, a group of three with error e_g and two left over.
  ba_test::Scene five = ba_test::make_scene(32, 30, 0.5);
  std::vector<BACameraModel> mixed = {five.cameras[0], five.cameras[1], five.cameras[2], five.cameras[0],
                                      five.cameras[1]};
  for (int i = 3; i < 5; ++i) mixed[i].group_id = 0;
  // Both parts are run separately on copies, so the combined run below still begins from the
  // undisturbed cameras.
  std::vector<BACameraModel> group_copy(mixed.begin(), mixed.begin() + 3);
  ReferenceVector<BACameraModel> group_only(group_copy);
  ReferenceVector<BAObservation> five_tracks(five.tracks);
  const double eg = bundle_adjust_same_principal_point_cameras_t(task, group_only, five_tracks, adjustment_settings(),
                                                                 failed, nullptr);
  std::vector<BACameraModel> rest_copy(mixed.begin() + 3, mixed.end());
  ReferenceVector<BACameraModel> rest_only(rest_copy);
  const double er =
      bundle_adjust_cameras_nogrouping(task, rest_only, five_tracks, adjustment_settings(), failed, nullptr);
  ReferenceVector<BACameraModel> mixed_list(mixed);
  const double e = bundle_adjust_cameras_t(task, mixed_list, five_tracks, adjustment_settings(), failed, nullptr);
  // The combined error is a mean weighted by the number of cameras. With er = 0.6 and eg = 0.5 it
  // would be (1.2 + 1.5) / 5 = 0.54, not the plain mean 0.55.
  EXPECT_NEAR(e, (er * 2 + 3 * eg) / 5, 1e-6 * e);
}

TEST(CameraGroupOptimisation, ACameraWithoutUsableObservationsIsLeftOutAndKept) {
  // A copy of camera 1 (id 3) first in the group, every observation in it
  // an outlier or not a number: the rest ends as the group without it, and
  // it keeps every value, its shared one too (its aspect ratio 1.25 as
  // well, where the others share about 1.01).
  using Driver = double (*)(Runnable&, ReferenceVector<BACameraModel>&, ReferenceVector<BAObservation>&,
                            const BAParameters&, bool&, std::vector<uint32_t>*);
  const struct {
    const char* name;
    uint16_t mode;
    Driver driver;
  } drivers[] = {
      {"principal point", 20, &bundle_adjust_same_principal_point_cameras_t<BAObservation>},
      {"focal length", 4, &bundle_adjust_same_focal_length_cameras_t<BAObservation>},
      {"radial distortion", 16, &bundle_adjust_same_radial_distortion_cameras_t<BAObservation>},
      {"aspect ratio", 0, &bundle_adjust_same_aspect_ratio_cameras_t<BAObservation>},
  };
  for (const auto& d : drivers) {
    for (bool outliers : {true, false}) {
      SCOPED_TRACE(std::string(d.name) + (outliers ? ", outliers" : ", positions not a number"));
      ba_test::Scene scene = ba_test::make_scene(15, 40, 0.5, d.mode);
      // Seeded inside the loop, so the outlier and the not-a-number variant of a driver begin from
      // the same disturbed cameras.
      srand(6);
      // Poses (but for the aspect ratio alone) and the shared value moved;
      // the points stay true.
      for (BACameraModel& c : scene.cameras) {
        // The third amount moves the principal point and is used for mode 20, the fourth moves the
        // focal length and is used for mode 4. Modes 16 and 0 have their shared value set directly
        // below.
        if (d.mode != 0) ba_test::disturb(c, 0.002, 0.005, d.mode == 20 ? 2.0 : 0.0, d.mode == 4 ? 0.01 : 0.0);
        if (d.mode == 16) c.k1 = 2e-9;
        if (d.mode == 0) c.ar = 1.01;
      }
      BACameraModel unseen = scene.cameras[1];
      // The id also picks the observation: camera 3 looks at projections[3], which is filled
      // further down. Every other value that is changed here is one the run must leave alone.
      unseen.camera_id = 3;
      unseen.px += 5.0;
      unseen.f *= 1.1;
      unseen.k1 = 3e-9;
      unseen.ar = 1.25;
      for (BAObservation& t : scene.tracks) {
        // The list has to be extended before the copy, since entry 3 does not exist until then.
        // The copied position is valid, so the change that follows is the sole reason why the
        // observation cannot be used.
        t.projections.resize(4);
        t.projections[3] = t.projections[1];
        if (outliers) {
          t.projections[3].inlier = false;
        } else {
          t.projections[3].x = std::numeric_limits<float>::quiet_NaN();
        }
      }
      std::vector<BACameraModel> without = scene.cameras;
      // The unseen camera stands first on purpose. A group starts from its first member's value,
      // so a driver that left this camera out too late would start the others from a wrong shared
      // value.
      std::vector<BACameraModel> with = {unseen, scene.cameras[0], scene.cameras[1], scene.cameras[2]};
      ReferenceVector<BACameraModel> list_without(without), list_with(with);
      ReferenceVector<BAObservation> tracks(scene.tracks);
      DummyRunnable task;
      bool failed_without = false, failed_with = false;
      ::testing::internal::CaptureStdout();
      const double e_without = d.driver(task, list_without, tracks, adjustment_settings(), failed_without, nullptr);
      ::testing::internal::GetCapturedStdout();
      ::testing::internal::CaptureStdout();
      const double e_with = d.driver(task, list_with, tracks, adjustment_settings(), failed_with, nullptr);
      const std::string text = ::testing::internal::GetCapturedStdout();
      // A camera without observations would add rows of zeros to the system. This message must not
      // appear, because the camera has to be removed before the system is built.
      EXPECT_EQ(text.find("BAD JACOBIAN"), std::string::npos) << text;
      EXPECT_FALSE(failed_with);
      EXPECT_GT(e_without, 0.0);
      EXPECT_LT(e_without, 1.0);
      EXPECT_NEAR(e_with, e_without, 1e-9 * e_without);
      const auto values = [](const BACameraModel& c) {
        return std::vector<double>{c.px, c.py, c.f, c.ar, c.k1, c.k2, c.emx, c.emy, c.emz, c.tx, c.ty, c.tz};
      };
      EXPECT_EQ(values(with[0]), values(unseen));
      // The lists are offset by one, as the unseen camera takes index 0 in the longer one.
      for (int c = 0; c < 3; ++c) {
        const std::vector<double> a = values(with[c + 1]), b = values(without[c]);
        for (size_t i = 0; i < a.size(); ++i) {
          // The tolerance is relative for values above 1 in size and an absolute 1e-9 below that,
          // so that values near 0 are not held to an impossible precision.
          EXPECT_NEAR(a[i], b[i], 1e-9 * std::max(std::fabs(b[i]), 1.0)) << "camera " << c << " value " << i;
        }
      }
    }
  }
}

// Carries its own scene because a driver changes cameras in place. Every run can then begin from
// the same unchanged start.
struct GroupRun {
  double answer = 0.0;
  bool failed = false;
  ba_test::Scene scene;
};

GroupRun run_group_driver(const ba_test::Scene& start, ba_test::SharedValue v, uint32_t iterations = 1000) {
  using Driver = double (*)(Runnable&, ReferenceVector<BACameraModel>&, ReferenceVector<BAObservation>&,
                            const BAParameters&, bool&, std::vector<uint32_t>*);
  // Indexed by the numeric value of SharedValue, so the order here has to follow the order of that
  // enumeration.
  const Driver drivers[] = {&bundle_adjust_same_focal_length_cameras_t<BAObservation>,
                            &bundle_adjust_same_principal_point_cameras_t<BAObservation>,
                            &bundle_adjust_same_radial_distortion_cameras_t<BAObservation>,
                            &bundle_adjust_same_aspect_ratio_cameras_t<BAObservation>};
  GroupRun r;
  r.scene = start;
  ReferenceVector<BACameraModel> cameras(r.scene.cameras);
  ReferenceVector<BAObservation> tracks(r.scene.tracks);
  DummyRunnable task;
  BAParameters p = adjustment_settings();
  p.max_iterations = iterations;
  srand(9);
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  r.answer = drivers[static_cast<int>(v)](task, cameras, tracks, p, r.failed, nullptr);
  ::testing::internal::GetCapturedStderr();
  ::testing::internal::GetCapturedStdout();
  return r;
}

TEST(CameraGroupOptimisation, MembersThatStartApartStartFromTheFirstMembersValue) {
  // The last member's shared value moved: the group starts from the first
  // member's value, so it runs exactly as the group whose members all hold
  // it, ends below that start's error, and every member ends with one
  // value.
  for (const ba_test::DisagreementCase& k : ba_test::disagreement_cases()) {
    SCOPED_TRACE(k.name());
    const ba_test::Scene sound = ba_test::group_scene(k.value);
    ba_test::Scene apart = sound;
    ba_test::move_member(apart, 2, k);
    ba_test::Scene common = apart;
    ba_test::first_members_value(common, k.value);
    // With zero iterations the driver takes no step and answers with the error of the start, which
    // gives the bound that the full run has to beat.
    const double start = run_group_driver(common, k.value, 0).answer;
    const GroupRun reference = run_group_driver(common, k.value);
    const GroupRun run = run_group_driver(apart, k.value);
    EXPECT_FALSE(run.failed);
    EXPECT_GE(run.answer, 0.0);
    EXPECT_LT(run.answer, start);
    // Exact equality: once the first member's value has been adopted, the two runs have the same
    // input and must not differ even in rounding.
    EXPECT_EQ(run.answer, reference.answer);
    for (int c = 0; c < 3; ++c) {
      EXPECT_TRUE(same_bits(run.scene.cameras[c], reference.scene.cameras[c])) << "camera " << c;
      EXPECT_EQ(ba_test::shared_value_of(run.scene.cameras[c], k.value),
                ba_test::shared_value_of(run.scene.cameras[0], k.value));
    }
  }
}

// One change of a sound start: a value of camera 1 (id 1), or the point of
// track 3.
struct StartValueCase {
  std::string name;
  std::function<void(ba_test::Scene&)> change;
  bool pixel_size;    // a pixel size, which only the focal-length block reads
  bool camera;        // a value of camera 1, or its view of a track
  std::string names;  // what the error line names
};

std::vector<StartValueCase> start_value_cases() {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<StartValueCase> cases;
  const struct {
    const char* name;
    double BACameraModel::*field;
  } fields[] = {{"tx", &BACameraModel::tx}, {"emy", &BACameraModel::emy}, {"f", &BACameraModel::f},
                {"ar", &BACameraModel::ar}, {"px", &BACameraModel::px},   {"py", &BACameraModel::py},
                {"k0", &BACameraModel::k0}, {"k1", &BACameraModel::k1},   {"k2", &BACameraModel::k2}};
  // The returned function holds the field and the value by copy, so it stays valid after this
  // function and its loops have ended.
  const auto set = [](double BACameraModel::*field, double value) {
    return [field, value](ba_test::Scene& s) { s.cameras[1].*field = value; };
  };
  for (const auto& field : fields) {
    // 1e300 is finite, so a plain test for NaN and infinity would let it through, yet its square
    // overflows. Nine fields with three values each give 27 cases.
    for (double value : {nan, inf, 1e300}) {
      cases.push_back({std::string(field.name) + " = " + std::to_string(value), set(field.field, value), false, true,
                       "(id 1) has " + std::string(field.name) + " = "});
    }
  }
  // No camera projects with these.
  for (double value : {0.0, -1500.0, 1e-160}) {
    cases.push_back({"f = " + std::to_string(value), set(&BACameraModel::f, value), false, true, "(id 1) has f = "});
  }
  for (double value : {0.0, -1.0}) {
    cases.push_back({"ar = " + std::to_string(value), set(&BACameraModel::ar, value), false, true, "(id 1) has ar = "});
  }
  cases.push_back({"ar * f tiny", [](ba_test::Scene& s) {
                     // Neither value is refused by itself, as the expected line names the product.
                     // ar * f is 1e-160, just as unusable as the single tiny focal length above.
                     s.cameras[1].f = 1e-80;
                     s.cameras[1].ar = 1e-80;
                   },
                   false, true, "(id 1) has ar * f = "});
  for (double value : {0.0, -0.009, 1e-160, nan}) {
    cases.push_back({"pixel_size = " + std::to_string(value), set(&BACameraModel::pixel_size, value), true, true,
                     "(id 1) has pixel_size = "});
  }
  cases.push_back({"point at NaN", [nan](ba_test::Scene& s) { s.tracks[3].point.Y = nan; }, false, false,
                   "track 3 has the point"});
  cases.push_back({"point at 1e300", [](ba_test::Scene& s) { s.tracks[3].point = BAPointH(1e300, 1e300, 1e300, 1.0); },
                   false, false, "track 3 has the point"});
  // Corrected for a tiny r^4 term, an observation far off the image has a
  // residual whose square overflows.
  cases.push_back({"residual that cannot be squared",
                   [](ba_test::Scene& s) {
                     // Both values are finite, and 3e38 still fits into a float. With r near 3e38
                     // the r^4 term is about 8e153 * 1e-14 = 8e139, the corrected position about
                     // 2.4e178, and its square would need about 6e356, beyond the largest double
                     // of about 1.8e308.
                     s.cameras[1].k2 = 1e-14;
                     s.tracks[3].projections[1].x = 3e38f;
                   },
                   false, true, "(id 1) sees track 3 at a residual that is not finite"});
  return cases;
}

template <typename Obs>
using Driver = double (*)(Runnable&, ReferenceVector<BACameraModel>&, ReferenceVector<Obs>&, const BAParameters&,
                          bool&, std::vector<uint32_t>*);

// The camera operations over the cameras of a group (or, one by one, of
// none), by the first camera's mode.
template <typename Obs>
struct CameraOperation {
  const char* name;
  uint16_t mode;
  int32_t group_id;
  Driver<Obs> driver;
  bool reads_pixel_size;
  bool one_by_one;
};

template <typename Obs>
std::vector<CameraOperation<Obs>> camera_operations() {
  // Two drivers are called directly and three groups go through the dispatcher, so a refused start
  // is checked on both routes. The last entry has group id 0, which makes the dispatcher treat
  // each camera alone.
  return {
      {"same focal length", 4, 1, &bundle_adjust_same_focal_length_cameras_t<Obs>, true, false},
      {"same aspect ratio", 0, 1, &bundle_adjust_same_aspect_ratio_cameras_t<Obs>, false, false},
      {"group: principal point", 20, 1, &bundle_adjust_cameras_t<Obs>, false, false},
      {"group: radial distortion", 16, 1, &bundle_adjust_cameras_t<Obs>, false, false},
      {"group: focal length", 4, 1, &bundle_adjust_cameras_t<Obs>, true, false},
      {"one by one", 4, 0, &bundle_adjust_cameras_t<Obs>, false, true},
  };
}

struct OperationRun {
  double answer = 0.0;
  bool failed = false;
  std::vector<uint32_t> ids;
  std::string err;
  ba_test::Scene scene;
};

template <typename Obs>
OperationRun run_operation(const CameraOperation<Obs>& op, const ba_test::Scene& start) {
  OperationRun r;
  r.scene = start;
  // The tracks are converted into a separate list of the requested observation type, so the driver
  // works on copies of the points and not on those in r.scene.
  std::vector<Obs> tracks = ba_test::tracks_of<Obs>(r.scene);
  ReferenceVector<BACameraModel> cameras(r.scene.cameras);
  ReferenceVector<Obs> list(tracks);
  DummyRunnable task;
  srand(3);
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  r.answer = op.driver(task, cameras, list, adjustment_settings(), r.failed, &r.ids);
  r.err = ::testing::internal::GetCapturedStderr();
  ::testing::internal::GetCapturedStdout();
  // Brings the points back from the converted list. Without this step the caller would compare the
  // starting points with themselves and could not notice a change.
  for (size_t t = 0; t < tracks.size(); ++t) r.scene.tracks[t].point = tracks[t].point;
  return r;
}

// Counts every occurrence of the prefix, so a start that is refused twice or reported for two
// cameras gives 2 and fails the test for exactly one line.
size_t error_lines(const std::string& text) {
  size_t n = 0;
  for (size_t at = text.find("ERROR:: "); at != std::string::npos; at = text.find("ERROR:: ", at + 1)) ++n;
  return n;
}

template <typename Obs>
void expect_unusable_starts_refused(const char* kind) {
  for (const CameraOperation<Obs>& op : camera_operations<Obs>()) {
    ba_test::Scene sound = ba_test::make_scene(51, 20, 0.5, op.mode);
    srand(2);
    for (BACameraModel& c : sound.cameras) {
      ba_test::disturb(c, 0.002, 0.005, 0.0, 0.0);
      c.group_id = op.group_id;
      // All cameras get the same valid pixel size, so the focal-length group starts from one
      // shared length until a case changes camera 1.
      c.pixel_size = 0.01;
    }
    const OperationRun reference = run_operation(op, sound);
    // The undamaged start has to succeed first, since otherwise a refusal further down would say
    // nothing about the changed value.
    ASSERT_FALSE(reference.failed) << kind << ", " << op.name;
    ASSERT_GE(reference.answer, 0.0);
    for (const StartValueCase& c : start_value_cases()) {
      SCOPED_TRACE(std::string(kind) + ", " + op.name + ", " + c.name);
      if (op.one_by_one && !c.camera) continue;  // every camera sees the track
      ba_test::Scene start = sound;
      c.change(start);
      const OperationRun run = run_operation(op, start);
      if (c.pixel_size && !op.reads_pixel_size) {
        // Not read: the run is the sound one.
        EXPECT_FALSE(run.failed);
        // Must match to the last bit: a pixel size that is not read cannot influence the
        // arithmetic at all.
        EXPECT_EQ(run.answer, reference.answer);
        EXPECT_EQ(error_lines(run.err), 0u) << run.err;
        continue;
      }
      EXPECT_TRUE(run.failed);
      EXPECT_EQ(run.err.rfind("ERROR:: 0 ", 0), 0u) << run.err;
      EXPECT_NE(run.err.find(c.names), std::string::npos) << run.err;
      EXPECT_EQ(error_lines(run.err), 1u) << run.err;
      if (op.one_by_one) {
        // Camera 1 alone is refused; the others are adjusted.
        EXPECT_EQ(run.ids, std::vector<uint32_t>{1});
        // The answer comes from the two cameras that were still adjusted, so it is a normal error
        // although the failure flag is set.
        EXPECT_GE(run.answer, 0.0);
        EXPECT_TRUE(std::isfinite(run.answer));
        EXPECT_TRUE(same_bits(run.scene.cameras[1], start.cameras[1]));
        EXPECT_FALSE(same_bits(run.scene.cameras[0], start.cameras[0]));
        continue;
      }
      EXPECT_EQ(run.answer, -1.0);
      EXPECT_TRUE(run.ids.empty());
      // Compared by bits because several cases plant a NaN, which is not equal to itself under ==.
      // The test also shows that the refusal happens before anything is written, even to the
      // cameras without a bad value.
      for (int k = 0; k < 3; ++k) EXPECT_TRUE(same_bits(run.scene.cameras[k], start.cameras[k])) << "camera " << k;
      for (size_t t = 0; t < start.tracks.size(); ++t) {
        EXPECT_TRUE(same_bits(run.scene.tracks[t].point, start.tracks[t].point)) << "track " << t;
      }
    }
  }
}

TEST(CameraOperationsStart, UnusableStartsAreRefusedWithALineNamingTheCameraOrTrack) {
  // The same cases run for three observation types, since the drivers are templates and each type
  // supplies its point and projections in its own way.
  expect_unusable_starts_refused<BAObservation>("observations");
  expect_unusable_starts_refused<MultiVertex>("multi-view vertices");
  expect_unusable_starts_refused<MatchingTupletObservation>("tuplets");
}

// The expected text has two parts in a fixed order: the adjuster names the tuplet it refuses, then
// the driver adds its general warning about the failed group.
TEST(CameraOperationsStart, ATupletPointThatRobustWeightsReadMustBeFinite) {
  // Robust weights read the tuplet's own two points: one of them not a
  // number refuses the group; without robust weights it is not read.
  ba_test::expect_tuplet_points_checked(ba_test::make_scene(52, 20, 0.5, 20),
                                        &bundle_adjust_cameras_t<MatchingTupletObservation>,
                                        "ERROR:: 0 BundleAdjustSameParamCameras: tuplet 2 has a point that is not "
                                        "finite\nWARNING:: 546 At least one camera failed \n",
                                        10.0);
}

TEST(CameraGroupAdjuster, OversizedDenseSystemIsRefused) {
  // 2731 cameras need 16386 unknowns, above the dense limit.
  std::vector<BAExternalOnly> blocks(2731);
  std::vector<BAObservation> tracks;
  ReferenceVector<BAExternalOnly> cameras(blocks);
  ReferenceVector<BAObservation> list(tracks);
  DummyRunnable task;
  BundleAdjustSameParamCameras<BAExternalOnly, BAPointH, BAObservation, BAPrincipalOnly, BAPrincipalOnlyUpdater>
      adjuster(task, cameras, list, adjustment_settings());
  // The constructor cannot return an error, so the refusal is kept as state. system_ready has to
  // be asked before the matrix is used, because it has no rows in this case, while optimize
  // answers -1 by itself.
  EXPECT_FALSE(adjuster.system_ready());
  EXPECT_EQ(adjuster.normal_matrix.rows(), 0);
  EXPECT_EQ(adjuster.optimize(nullptr), -1.0);
}

}  // namespace
