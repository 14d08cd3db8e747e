/*
 * Tests the adjustment of a single camera against fixed points, from its normal equations up to
 * the run over a list of cameras. The equations are compared with sums over central-difference
 * Jacobians of the error layer. Step limits, convergence flag and damping are tried on small
 * equations written by hand, with no observations at all. The damped search and whole runs use
 * generated scenes with a known truth. Blocks and tracks are handed over by reference, so tests
 * read results from their own vectors, which must outlive the adjuster.
 */
#include "bundle_adjustment/single_camera_adjuster.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "ba_scene.h"
#include "bundle_adjustment/single_camera_drivers.h"

using vesk::Coordinate2D;

namespace {

using ba_test::adjustment_settings;

// The busy camera as camera 0 of the adjusted list.
BACameraModel busy_camera() {
  BACameraModel c = ba_test::busy_camera();
  // The id picks the camera's entry in each track's projections or records. Tracks for the normal
  // equations hold one entry, so another id would find no observation.
  c.camera_id = 0;
  return c;
}

// Homogeneous points in front of the camera, observed near their
// projections (a few pixels off, so residuals are not zero).
std::vector<BAPointH> points_in_front(const BACameraModel& c, int n, std::vector<Coordinate2D<float>>& seen) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<BAPointH> points;
  for (int i = 0; i < n; ++i) {
    // Each point is drawn in camera axes at a depth of 4 to 8, then taken to the world by X = R^T
    // (xc - t), the inverse of xc = R X + t. That keeps it in front of the camera whatever the
    // pose.
    const double xc[3] = {2.0 * u(rng), 1.5 * u(rng), 6.0 + 2.0 * u(rng)};
    double X[3];
    for (int j = 0; j < 3; ++j) {
      X[j] = c.rotation[0][j] * (xc[0] - c.tx) + c.rotation[1][j] * (xc[1] - c.ty) + c.rotation[2][j] * (xc[2] - c.tz);
    }
    const double w = 0.5 + 0.25 * (u(rng) + 1.0);
    BAPointH p(X[0] * w, X[1] * w, X[2] * w, w);
    p.normalize();
    points.push_back(p);
    seen.emplace_back(static_cast<float>(c.f * xc[0] / xc[2] + c.px + 5.0 * u(rng)),
                      static_cast<float>(c.ar * c.f * xc[1] / xc[2] + c.py + 5.0 * u(rng)));
  }
  return points;
}

ObservedProjection seen_at(Coordinate2D<float> at, bool usable = true) {
  ObservedProjection o;
  o.x = at.x;
  o.y = at.y;
  o.weight = usable ? 1.0f : -1.0f;
  o.inlier = true;
  return o;
}

// Residuals (corrected observation minus projection) of every track for
// the camera, through the error layer.
template <typename Obs>
std::vector<ObservationError> residuals_of(const BACameraModel& camera, std::vector<Obs>& tracks) {
  // The full block only carries the camera here. The reference residuals thus come from the same
  // type whichever block is under test.
  std::vector<BAFullEstimator> blocks(1);
  blocks[0].copy(camera);
  ReferenceVector<BAFullEstimator> cameras(blocks);
  ReferenceVector<Obs> list(tracks);
  BundleAdjustBase<BAFullEstimator, BAPointH, Obs, BundleAdjustSingleCameraParams<11>> core(cameras, list,
                                                                                             BAParameters());
  core.compute_error(false, false, false, 0);
  return core.errors;
}

// p is the index into this table, so its order must follow the values of BAParameter. The returned
// reference points into c, so a write changes the caller's camera.
double& field(BACameraModel& c, BAParameter p) {
  double* fields[] = {&c.k1, &c.k2, &c.f, &c.px, &c.py, &c.emx, &c.emy, &c.emz, &c.tx, &c.ty, &c.tz};
  return *fields[p];
}

// A step that moves each residual by a comparable amount.
double step_of(BAParameter p) {
  // The radial steps are tiny because their effect grows with r^3 and r^5. With a1 = a2 = 0 and r
  // = 1000 pixels, a k1 step of 1e-12 shifts a point by 1e-12 * 1e9 = 1e-3 pixels, as much as a
  // step in px, and a k2 step of 1e-19 by 1e-4.
  switch (p) {
    case kParamK1: return 1e-12;
    case kParamK2: return 1e-19;
    case kParamF:
    case kParamPX:
    case kParamPY: return 1e-3;
    default: return 1e-6;
  }
}

template <typename Obs>
double weight_of(const Obs&) {
  return 1.0;
}
double weight_of(const MatchingTupletObservation& t) { return t.point.weights[0]; }

// Builds the adjuster's normal equations for block Block over the tracks
// and compares them with sums over central-difference Jacobians.
template <typename Block, typename Obs>
void check_normal_equations(std::vector<Obs> tracks) {
  SCOPED_TRACE(Block::N);
  const BACameraModel camera = busy_camera();
  std::vector<Block> blocks(1);
  blocks[0].copy(camera);
  ReferenceVector<Block> cameras(blocks);
  ReferenceVector<Obs> list(tracks);
  DummyRunnable task;
  BundleAdjustSingleCamera<Block, BAPointH, Obs> adjuster(task, cameras, list, adjustment_settings());
  // Residuals at the unchanged camera come first, because the gradient is a sum of J^T r and needs
  // them.
  adjuster.compute_error(false, false, false, 2);
  adjuster.compute_jacobian_and_gradient();

  const std::vector<ObservationError> r = residuals_of(camera, tracks);
  const int N = Block::N;
  // A row holds both coordinates of a track: columns 0 to N-1 for x, N to 2N-1 for y. With N = 3,
  // the derivative of y by parameter 1 sits in column 4.
  std::vector<std::vector<double>> J(tracks.size(), std::vector<double>(2 * N));
  for (int k = 0; k < N; ++k) {
    const BAParameter p = Block::parameter(k);
    const double h = step_of(p);
    BACameraModel plus = camera, minus = camera;
    field(plus, p) += h;
    field(minus, p) -= h;
    for (BACameraModel* c : {&plus, &minus}) {
      // k0 and the rotation matrix are derived from the fields just moved. Without renewing them,
      // an angle step would leave the matrix as it was, and a k1 or k2 step would miss its share
      // in k0.
      c->k0 = c->a1 * c->k1 + c->a2 * c->k2;
      c->refresh_rotation();
    }
    const std::vector<ObservationError> rp = residuals_of(plus, tracks);
    const std::vector<ObservationError> rm = residuals_of(minus, tracks);
    for (size_t i = 0; i < tracks.size(); ++i) {
      // J is the derivative of the projection minus the observation.
      J[i][k] = -(rp[i].rx - rm[i].rx) / (2 * h);
      J[i][N + k] = -(rp[i].ry - rm[i].ry) / (2 * h);
    }
  }
  std::vector<double> A(N * N, 0.0), g(N, 0.0);
  double rr = 0.0;
  for (size_t i = 0; i < tracks.size(); ++i) {
    if (!is_usable(observation_of(tracks[i], 0))) continue;
    const double w = weight_of(tracks[i]);
    for (int a = 0; a < N; ++a) {
      for (int b = 0; b < N; ++b) A[a * N + b] += w * (J[i][a] * J[i][b] + J[i][N + a] * J[i][N + b]);
      // J comes from projection minus observation and r from observation minus projection, so
      // solving A x = g gives the step to add. If px is 2 too small, J = 1 and r = 2 in x, hence A
      // = 1, g = 2 and x = +2.
      g[a] += w * (J[i][a] * r[i].rx + J[i][N + a] * r[i].ry);
    }
    rr += w * (r[i].rx * r[i].rx + r[i].ry * r[i].ry);
  }
  for (int a = 0; a < N; ++a) {
    for (int b = 0; b < N; ++b) {
      EXPECT_EQ(adjuster.normal_matrix[a][b], adjuster.normal_matrix[b][a]);
      // The root of the two diagonal entries bounds the size of A[a][b] (Cauchy-Schwarz), so 1e-6
      // is relative to the largest possible value. One fixed tolerance would not suit radial and
      // pose entries, which differ by many powers of ten.
      const double scale = std::sqrt(A[a * N + a] * A[b * N + b]);
      EXPECT_NEAR(adjuster.normal_matrix[a][b], A[a * N + b], 1e-6 * scale) << a << "," << b;
    }
    EXPECT_NEAR(adjuster.gradient[a][0], g[a], 1e-6 * std::sqrt(A[a * N + a] * rr)) << a;
  }
}

template <typename Obs>
void check_every_block(const std::vector<Obs>& tracks) {
  check_normal_equations<BAFocalOnly>(tracks);
  check_normal_equations<BARadialOnly>(tracks);
  check_normal_equations<BAInternalOnly>(tracks);
  check_normal_equations<BAFreezePrinExt>(tracks);
  check_normal_equations<BAIntRadOnly>(tracks);
  check_normal_equations<BAExternalOnly>(tracks);
  check_normal_equations<BAFocExtOnly>(tracks);
  check_normal_equations<BAFixedInternal>(tracks);
  check_normal_equations<BAPrincExt>(tracks);
  check_normal_equations<BAIntExtOnly>(tracks);
  check_normal_equations<BAFreezePrincipal>(tracks);
  check_normal_equations<BAFullEstimator>(tracks);
}

TEST(SingleCameraNormalEquations, EveryBlockSumsItsCentralDifferenceJacobians) {
  std::vector<Coordinate2D<float>> seen;
  const std::vector<BAPointH> points = points_in_front(busy_camera(), 12, seen);
  std::vector<BAObservation> tracks(points.size());
  for (size_t i = 0; i < points.size(); ++i) {
    tracks[i].point = points[i];
    // Every fourth track is invisible and must add nothing.
    tracks[i].projections = {seen_at(seen[i], i % 4 != 3)};
  }
  check_every_block(tracks);
}

TEST(SingleCameraNormalEquations, TupletsCountWithTheirRowWeight) {
  std::vector<Coordinate2D<float>> seen;
  const std::vector<BAPointH> points = points_in_front(busy_camera(), 9, seen);
  // A weight of 0 must silence a visible track, while 2 and 0.5 tell a weight applied once from
  // one left out or squared: 2 would then count as 1 or 4.
  const double weights[3] = {0.0, 2.0, 0.5};
  std::vector<MatchingTupletObservation> tracks(points.size());
  for (size_t i = 0; i < points.size(); ++i) {
    tracks[i].point.X = points[i].X;
    tracks[i].point.Y = points[i].Y;
    tracks[i].point.Z = points[i].Z;
    tracks[i].point.W = points[i].W;
    tracks[i].point.weights = {weights[i % 3]};
    tracks[i].records.resize(1);
    tracks[i].records[0].flags = 1;
    tracks[i].records[0].x = seen[i].x;
    tracks[i].records[0].y = seen[i].y;
  }
  check_every_block(tracks);
}

TEST(SingleCameraNormalEquations, NothingUsableGivesZeroEquations) {
  std::vector<BAObservation> tracks(2);
  tracks[0].point = BAPointH(0.0, 0.0, 1.0, 1.0);
  tracks[0].projections = {seen_at(Coordinate2D<float>(3.0f, 4.0f), false)};
  tracks[1].point = BAPointH(0.0, 0.0, 1.0, 1.0);
  tracks[1].projections = {seen_at(Coordinate2D<float>(3.0f, 4.0f))};
  tracks[1].projections[0].inlier = false;
  std::vector<BAFullEstimator> blocks(1);
  blocks[0].copy(busy_camera());
  ReferenceVector<BAFullEstimator> cameras(blocks);
  ReferenceVector<BAObservation> list(tracks);
  DummyRunnable task;
  BundleAdjustSingleCamera<BAFullEstimator, BAPointH, BAObservation> adjuster(task, cameras, list,
                                                                              adjustment_settings());
  // Stale values are planted so that the zeros must come from the method clearing both sums, even
  // when no track adds to them.
  adjuster.normal_matrix[3][3] = 7.0;
  adjuster.gradient[2][0] = 7.0;
  adjuster.compute_jacobian_and_gradient();
  for (double v : adjuster.normal_matrix.values) EXPECT_EQ(v, 0.0);
  for (double v : adjuster.gradient.values) EXPECT_EQ(v, 0.0);
}

// An adjuster of one focal-only camera over no tracks, for the step and
// damping operations, which read only the normal equations.
struct FocalFixture {
  // Members are initialised from top to bottom. The two lists refer to blocks and tracks, and the
  // adjuster is built from the lists and the task, so this order must stay. A step shows up
  // directly in blocks[0].
  std::vector<BAFocalOnly> blocks{1};
  std::vector<BAObservation> tracks;
  ReferenceVector<BAFocalOnly> cameras{blocks};
  ReferenceVector<BAObservation> list{tracks};
  DummyRunnable task;
  BundleAdjustSingleCamera<BAFocalOnly, BAPointH, BAObservation> adjuster{task, cameras, list, adjustment_settings()};
};

TEST(SingleCameraUpdate, FocalStepIsLimitedToThirtyPercent) {
  struct Case {
    double gradient, f_after;
  };
  // With a matrix of 1 the step equals the gradient. At f = 1000 the limit is 300, so 500 is cut
  // to 300 and gives 1300, -500 gives 700, and 250 passes whole to give 1250.
  for (const Case& c : {Case{500.0, 1300.0}, Case{-500.0, 700.0}, Case{250.0, 1250.0}}) {
    FocalFixture fx;
    fx.blocks[0].f = 1000.0;
    fx.adjuster.normal_matrix[0][0] = 1.0;
    fx.adjuster.gradient[0][0] = c.gradient;
    bool converged = true;
    EXPECT_TRUE(fx.adjuster.update(converged));
    EXPECT_DOUBLE_EQ(fx.blocks[0].f, c.f_after);
    EXPECT_FALSE(converged);
    // The equations are read, never written.
    EXPECT_EQ(fx.adjuster.normal_matrix[0][0], 1.0);
    EXPECT_EQ(fx.adjuster.gradient[0][0], c.gradient);
  }
}

TEST(SingleCameraUpdate, AbsoluteTestIsStrict) {
  // BAFixedInternal tests no relative change: only the step size decides.
  std::vector<BAFixedInternal> blocks(1);
  blocks[0].tz = 5.0;
  blocks[0].refresh_rotation();
  std::vector<BAObservation> tracks;
  ReferenceVector<BAFixedInternal> cameras(blocks);
  ReferenceVector<BAObservation> list(tracks);
  DummyRunnable task;
  BAParameters p = adjustment_settings();
  p.absolute_tolerance = 0.5;
  p.relative_tolerance = 1e9;
  BundleAdjustSingleCamera<BAFixedInternal, BAPointH, BAObservation> adjuster(task, cameras, list, p);
  // The unit matrix makes the step equal the gradient, and index 7, the last of eight, is tz. A
  // step of 0.5 takes tz from 5 to 5.5 and is not below the tolerance of 0.5; the 0.25 that
  // follows is.
  for (int i = 0; i < 8; ++i) adjuster.normal_matrix[i][i] = 1.0;
  bool converged = true;
  adjuster.gradient[7][0] = 0.5;  // equal to the tolerance: not converged
  EXPECT_TRUE(adjuster.update(converged));
  EXPECT_FALSE(converged);
  EXPECT_DOUBLE_EQ(blocks[0].tz, 5.5);
  adjuster.gradient[7][0] = 0.25;
  EXPECT_TRUE(adjuster.update(converged));
  EXPECT_TRUE(converged);
}

TEST(SingleCameraUpdate, SingularSystemIsRefusedAndChangesNothing) {
  FocalFixture fx;
  fx.blocks[0].f = 1000.0;
  fx.adjuster.normal_matrix[0][0] = 0.0;
  fx.adjuster.gradient[0][0] = 5.0;
  // A refused step leaves this flag alone, which the start value of true makes visible. A caller
  // must look at the return value first, since converged says nothing new then.
  bool converged = true;
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(fx.adjuster.update(converged));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "BundleAdjustSingleCamera: BAD JACOBIAN!!!!!\n");
  EXPECT_TRUE(converged);
  EXPECT_EQ(fx.blocks[0].f, 1000.0);
}

TEST(SingleCameraUpdate, DebugLineShowsAtMostEightComponents) {
  std::vector<BAFullEstimator> blocks(1);
  blocks[0].f = 1000.0;
  std::vector<BAObservation> tracks;
  ReferenceVector<BAFullEstimator> cameras(blocks);
  ReferenceVector<BAObservation> list(tracks);
  DummyRunnable task;
  BundleAdjustSingleCamera<BAFullEstimator, BAPointH, BAObservation> adjuster(task, cameras, list,
                                                                              adjustment_settings());
  for (int i = 0; i < 11; ++i) {
    adjuster.normal_matrix[i][i] = 1.0;
    adjuster.gradient[i][0] = i == 2 ? 0.0 : 1e-9;
  }
  bool converged = false;
  do_debug = true;
  ::testing::internal::CaptureStdout();
  adjuster.update(converged);
  const std::string out = ::testing::internal::GetCapturedStdout();
  // do_debug is global: left on, its lines could mix into the output that other tests compare word
  // for word.
  do_debug = false;
  EXPECT_EQ(out,
            "\ngradient 0 1e-09 gradient 1 1e-09 gradient 2 0 gradient 3 1e-09 gradient 4 1e-09 "
            "gradient 5 1e-09 gradient 6 1e-09 gradient 7 1e-09 \n");
}

TEST(MarquardtDamping, DiagonalIsDampedByItsOwnMultipleAndRestored) {
  struct Case {
    double lambda;
    double diagonal_after;
  };
  // 1 + 0.003 - 0.003 loses the last bit; 1 + 0.1 - 0.1 does not.
  for (const Case& c : {Case{0.003, 0.9999999999999999}, Case{0.1, 1.0}, Case{0.0, 1.0}}) {
    std::vector<BAInternalOnly> blocks(1);
    blocks[0].f = 1000.0;
    std::vector<BAObservation> tracks;
    ReferenceVector<BAInternalOnly> cameras(blocks);
    ReferenceVector<BAObservation> list(tracks);
    DummyRunnable task;
    BundleAdjustSingleCamera<BAInternalOnly, BAPointH, BAObservation> adjuster(task, cameras, list,
                                                                               adjustment_settings());
    // The third row is zero, so the solve fails, yet the damping must be undone on this path too.
    // The value expected for 0.003 pins how: the same product is added and then subtracted.
    // Restoring from a saved copy would give exactly 1 and fail that case.
    const double A[3][3] = {{1.0, 0.25, 0.0}, {0.25, 4.0, 0.0}, {0.0, 0.0, 0.0}};
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) adjuster.normal_matrix[i][j] = A[i][j];
    }
    // A zero diagonal stays zero under damping: the system stays singular
    // and the step is refused whatever lambda is.
    adjuster.gradient[0][0] = 1.0;
    bool converged = false;
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(adjuster.lm_update_internal(converged, c.lambda));
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(adjuster.normal_matrix[0][0], c.diagonal_after) << c.lambda;
    EXPECT_EQ(adjuster.normal_matrix[2][2], 0.0);
    EXPECT_EQ(adjuster.normal_matrix[0][1], 0.25);
    EXPECT_DOUBLE_EQ(adjuster.normal_matrix[1][1], 4.0);
    EXPECT_EQ(adjuster.gradient[0][0], 1.0);
    EXPECT_EQ(blocks[0].f, 1000.0);
  }

  // The damped solve: a = 4 with lambda 0.5 solves 6 x = 3.
  FocalFixture fx;
  fx.blocks[0].f = 1000.0;
  // The undamped system 4 x = 3 would move f by 0.75; the damped one moves it by 3 / 6 = 0.5. The
  // matrix must read 4 again afterwards, or damping would pile up over repeated tries.
  fx.adjuster.normal_matrix[0][0] = 4.0;
  fx.adjuster.gradient[0][0] = 3.0;
  bool converged = false;
  EXPECT_TRUE(fx.adjuster.lm_update_internal(converged, 0.5));
  EXPECT_DOUBLE_EQ(fx.blocks[0].f, 1000.5);
  EXPECT_EQ(fx.adjuster.normal_matrix[0][0], 4.0);
}

// A single-camera run over the noise-free scene: camera 1 disturbed and
// adjusted through block Block.
template <typename Block>
void converges_to_truth(uint16_t mode, double focal_disturbance) {
  SCOPED_TRACE(mode);
  ba_test::Scene scene = ba_test::make_scene(11, 60, 0.0, mode);
  const BACameraModel truth = scene.cameras[1];
  BACameraModel start = truth;
  srand(5);
  // Only what a block adjusts may be disturbed, since nothing else could return to the truth. A
  // pose has six parameters, so a smaller block cannot hold one. The principal point goes by mode:
  // shifted by 6 pixels in mode 8, it would stay off to the end.
  const bool pose = Block::N >= 6;
  const bool principal = mode == 0 || mode == 2 || mode == 4 || mode == 6 || mode == 20;
  ba_test::disturb(start, pose ? 0.01 : 0.0, pose ? 0.02 : 0.0, principal ? 6.0 : 0.0, focal_disturbance);
  ReferenceVector<BAObservation> tracks(scene.tracks);
  DummyRunnable task;
  BACameraModel adjusted;
  const double error =
      bundle_adjust_camera_internal<Block, BAObservation>(task, start, tracks, adjustment_settings(), adjusted);
  // Observations are floats: about 1e-4 pixels is their rounding.
  EXPECT_GE(error, 0.0);
  EXPECT_LT(error, 1e-3);
  EXPECT_NEAR(adjusted.f, truth.f, 1e-4 * truth.f);
  EXPECT_NEAR(adjusted.px, truth.px, 0.05);
  EXPECT_NEAR(adjusted.py, truth.py, 0.05);
  EXPECT_NEAR(adjusted.emy, truth.emy, 1e-6);
  EXPECT_NEAR(adjusted.tz, truth.tz, 1e-5);
  EXPECT_NEAR(adjusted.k1, 0.0, 1e-12);
  EXPECT_EQ(adjusted.mode, mode);
  EXPECT_EQ(adjusted.camera_id, 1);
}

TEST(SingleCameraOptimisation, NoiseFreeSceneReturnsToTheTruth) {
  converges_to_truth<BAFullEstimator>(0, 0.02);
  converges_to_truth<BAFixedInternal>(1, 0.0);
  converges_to_truth<BAIntExtOnly>(4, 0.02);
  converges_to_truth<BAExternalOnly>(5, 0.0);
  converges_to_truth<BAInternalOnly>(6, 0.02);
  converges_to_truth<BAFreezePrincipal>(8, 0.02);
  converges_to_truth<BAFocExtOnly>(12, 0.02);
  converges_to_truth<BAFocalOnly>(14, 0.05);
  converges_to_truth<BAPrincExt>(20, 0.0);
}

TEST(SingleCameraOptimisation, ZeroIterationsGiveTheStartError) {
  ba_test::Scene scene = ba_test::make_scene(3, 20, 0.0);
  BACameraModel start = scene.cameras[0];
  start.px += 2.0;  // every residual is 2 pixels long
  ReferenceVector<BAObservation> tracks(scene.tracks);
  DummyRunnable task;
  BAParameters p = adjustment_settings();
  p.max_iterations = 0;
  BACameraModel adjusted;
  // A run without iterations still reports the start error of 2, unlike the -1 of a failed run.
  // The inner parentheses keep the comma between the template arguments from splitting the macro's
  // arguments.
  EXPECT_NEAR((bundle_adjust_camera_internal<BAPrincExt, BAObservation>(task, start, tracks, p, adjusted)), 2.0,
              1e-3);
  EXPECT_EQ(adjusted.px, start.px);
  EXPECT_EQ(adjusted.emx, start.emx);
}

TEST(SingleCameraOptimisation, TooFewObservationsFailWithTheCameraUnchanged) {
  ba_test::Scene scene = ba_test::make_scene(3, 20, 0.0);
  std::vector<BAObservation> one(scene.tracks.begin(), scene.tracks.begin() + 1);
  DummyRunnable task;
  BACameraModel adjusted;
  for (std::vector<BAObservation>* tracks : {&one, new std::vector<BAObservation>()}) {
    ReferenceVector<BAObservation> list(*tracks);
    BACameraModel start = scene.cameras[0];
    start.px += 2.0;
    EXPECT_EQ(
        (bundle_adjust_camera_internal<BAPrincExt, BAObservation>(task, start, list, adjustment_settings(), adjusted)),
        -1.0);
    // The start camera is handed back even on failure, shift included, so only the -1 tells the
    // caller that nothing was adjusted.
    EXPECT_EQ(adjusted.px, start.px);
    if (tracks != &one) delete tracks;
  }
  // A camera id that names no entry sees nothing.
  ReferenceVector<BAObservation> list(scene.tracks);
  BACameraModel stranger = scene.cameras[0];
  stranger.camera_id = -1;
  EXPECT_EQ(
      (bundle_adjust_camera_internal<BAPrincExt, BAObservation>(task, stranger, list, adjustment_settings(), adjusted)),
      -1.0);
}

TEST(SingleCameraOptimisation, TupletWeightsEndAsOneEntryOfOne) {
  ba_test::Scene scene = ba_test::make_scene(4, 12, 0.5);
  std::vector<MatchingTupletObservation> tuplets(scene.tracks.size());
  for (size_t i = 0; i < tuplets.size(); ++i) {
    MatchingTupletObservation& t = tuplets[i];
    const BAPointH& p = scene.tracks[i].point;
    t.point.X = p.X;
    t.point.Y = p.Y;
    t.point.Z = p.Z;
    t.point.W = p.W;
    // Three weights go in, and the run must leave a single 1.0 in each tuplet, even the unseen
    // one. It writes to the caller's tuplets, so whoever needs the old weights has to save them
    // first.
    t.point.weights = {3.0, 4.0, 5.0};
    t.records.resize(3);
    // The camera does not see the last track; its weights still change.
    t.records[2].flags = i + 1 < tuplets.size() ? 1 : 0;
    t.records[2].x = scene.tracks[i].projections[2].x;
    t.records[2].y = scene.tracks[i].projections[2].y;
  }
  ReferenceVector<MatchingTupletObservation> list(tuplets);
  DummyRunnable task;
  BAParameters p = adjustment_settings();
  p.robust_weights = true;
  BACameraModel adjusted;
  EXPECT_GE((bundle_adjust_camera_internal<BAExternalOnly, MatchingTupletObservation>(task, scene.cameras[2], list,
                                                                                      p, adjusted)),
            0.0);
  for (const MatchingTupletObservation& t : tuplets) EXPECT_EQ(t.point.weights, std::vector<double>{1.0});
}

// One camera of a six-camera scene, its principal point moved 3 px, ready
// for the damped search of the single-camera adjuster.
struct OneCameraSearch {
  using Adjuster = BundleAdjustSingleCamera<BAPrincExt, BAPointH, BAObservation>;
  // A common factor on X, Y, Z and W changes no projection; it only alters the length that
  // normalising must bring back to 1.
  explicit OneCameraSearch(double point_scale = 1.0) : scene(ba_test::make_scene(6, 30, 0.0)) {
    for (BAObservation& t : scene.tracks) {
      t.point.X *= point_scale;
      t.point.Y *= point_scale;
      t.point.Z *= point_scale;
      t.point.W *= point_scale;
    }
    blocks[0].copy(scene.cameras[0]);
    blocks[0].px += 3.0;
    // The copy is taken after the shift, so a restored camera means this 3-pixel start, not the
    // truth of the scene.
    before = blocks[0];
  }
  Adjuster adjuster(const BAParameters& p) { return Adjuster(task, cameras, list, p); }

  ba_test::Scene scene;
  std::vector<BAPrincExt> blocks = std::vector<BAPrincExt>(1);
  BACameraModel before;
  ReferenceVector<BAPrincExt> cameras{blocks};
  ReferenceVector<BAObservation> list{scene.tracks};
  DummyRunnable task;
};

TEST(LambdaSearch, FirstCallSearchesFromTheStartFactorAndKeepsTheAcceptedOne) {
  OneCameraSearch f;
  auto adjuster = f.adjuster(adjustment_settings());
  // The order counts: residuals, then the weighted error as the reference a trial has to beat,
  // then the equations, all at the same camera.
  const double e0 = adjuster.compute_error(false, false, true, 2);
  const double w0 = adjuster.compute_weighted_error(2);
  adjuster.compute_jacobian_and_gradient();
  // A factor of 0 makes the search begin at its own start value. The accepted factor comes back
  // through the same variable, ready for the next call.
  double lambda = 0.0;
  bool converged = false;
  srand(1);
  EXPECT_TRUE(adjuster.lm_update(w0, lambda, converged));
  // The first try of the search, 0.003, already decreases the error.
  EXPECT_EQ(lambda, 0.003);
  EXPECT_FALSE(converged);
  EXPECT_LT(adjuster.compute_error(false, false, true, 2), e0);
  EXPECT_FALSE(adjuster.search_exhausted());
}

TEST(LambdaSearch, ExhaustedSearchRestoresTheCameraAndNormalisesPoints) {
  OneCameraSearch f(3.0);
  // No step is small enough to end the search by convergence.
  BAParameters p = adjustment_settings();
  // The absolute test is strict, so with a tolerance of 0 even a step of length 0 does not pass
  // it.
  p.absolute_tolerance = 0.0;
  p.relative_tolerance = 0.0;
  auto adjuster = f.adjuster(p);
  adjuster.compute_error(false, false, true, 2);
  adjuster.compute_jacobian_and_gradient();
  double lambda = 1e12;  // every candidate out of range
  bool converged = true;
  ::testing::internal::CaptureStdout();
  // A reference error of 0 admits no trial.
  EXPECT_TRUE(adjuster.lm_update(0.0, lambda, converged));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "BundleAdjustSingleCamera: CAN NOT DECREASE COST USING LAMBDA SEARCH\n");
  // lm_update answered true although no step stayed, so a caller has to ask here to learn that.
  // The factor is back at 0.003, not at the 1e12 passed in, and converged has been cleared.
  EXPECT_TRUE(adjuster.search_exhausted());
  EXPECT_EQ(lambda, 0.003);
  EXPECT_FALSE(converged);
  EXPECT_EQ(f.blocks[0].px, f.before.px);
  EXPECT_EQ(f.blocks[0].emx, f.before.emx);
  const BAPointH& q = f.scene.tracks[0].point;
  EXPECT_NEAR(q.X * q.X + q.Y * q.Y + q.Z * q.Z + q.W * q.W, 1.0, 1e-15);
}

TEST(LambdaSearch, AStepSmallEnoughToConvergeIsStillJudgedByItsError) {
  // Every step counts as converged, and a reference error of 0 admits no
  // trial: no step may stay, converged or not.
  OneCameraSearch f;
  BAParameters p = adjustment_settings();
  p.absolute_tolerance = 1e30;
  auto adjuster = f.adjuster(p);
  adjuster.compute_error(false, false, true, 2);
  adjuster.compute_jacobian_and_gradient();
  double lambda = 0.0;
  bool converged = false;
  ::testing::internal::CaptureStdout();
  EXPECT_TRUE(adjuster.lm_update(0.0, lambda, converged));
  ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(adjuster.search_exhausted());
  // The flag may only speak of a step that stayed. Were it true here, a caller would take a
  // rejected step for a finished run.
  EXPECT_FALSE(converged);
  EXPECT_EQ(f.blocks[0].px, f.before.px);
  EXPECT_EQ(f.blocks[0].tz, f.before.tz);
}

TEST(SingleCameraOptimisation, RunStopsOnceTheSearchRunsOut) {
  // Points on the optical axis: f has no effect on any projection, so no
  // damping factor can be solved for and the search runs out. Nothing was
  // adjusted: the run answers -1 and the camera keeps its f.
  std::vector<BAObservation> tracks(4);
  for (int i = 0; i < 4; ++i) {
    // With X = Y = 0 the derivative by f is zero for each track, so the one matrix entry is 0.
    // Damping adds a multiple of that entry, and lambda * 0 = 0 leaves the system singular for any
    // lambda.
    tracks[i].point = BAPointH(0.0, 0.0, 2.0 + i, 1.0);
    tracks[i].projections = {seen_at(Coordinate2D<float>(3.0f, 4.0f))};
  }
  BACameraModel camera;
  camera.camera_id = 0;
  camera.f = 1000.0;
  ReferenceVector<BAObservation> list(tracks);
  DummyRunnable task;
  BACameraModel adjusted;
  BAParameters p = adjustment_settings();
  p.max_iterations = 10;
  ::testing::internal::CaptureStdout();
  const double error = bundle_adjust_camera_internal<BAFocalOnly, BAObservation>(task, camera, list, p, adjusted);
  const std::string out = ::testing::internal::GetCapturedStdout();
  size_t lines = 0;
  // An exhausted search prints one such message. With 10 iterations allowed, a count of one shows
  // that the run stopped after the first instead of repeating the same search.
  for (size_t at = out.find("CAN NOT DECREASE"); at != std::string::npos; at = out.find("CAN NOT DECREASE", at + 1)) {
    ++lines;
  }
  EXPECT_EQ(lines, 1u);
  EXPECT_EQ(error, -1.0);
  EXPECT_EQ(adjusted.f, 1000.0);
}

TEST(CameraDispatcher, ModeTableSkipsFailsAndAverages) {
  ba_test::Scene scene = ba_test::make_scene(8, 40, 0.0);
  std::vector<BACameraModel> cameras = scene.cameras;
  cameras.push_back(scene.cameras[0]);
  cameras[0].mode = 7;   // skipped
  cameras[1].mode = 16;  // no block: fails
  cameras[2].mode = 20;
  cameras[2].px += 4.0;
  cameras[3].mode = 32;  // no block: fails
  cameras[3].camera_id = -1;
  ReferenceVector<BACameraModel> list(cameras);
  ReferenceVector<BAObservation> tracks(scene.tracks);
  DummyRunnable task;
  bool failed = false;
  // The 99 plays the part of an id from an earlier call: failing ids are appended and the old ones
  // kept. Camera 0 with its skipped mode is not listed, and the id -1 appears as 2^32 - 1 =
  // 4294967295 once stored unsigned.
  std::vector<uint32_t> ids = {99};
  const std::vector<BACameraModel> before = cameras;
  const double error = bundle_adjust_cameras_nogrouping(task, list, tracks, adjustment_settings(), failed, &ids);
  EXPECT_TRUE(failed);
  EXPECT_EQ(ids, (std::vector<uint32_t>{99, 1, 4294967295u}));
  // Failed cameras set the flag but stay out of the mean. Were their two answers of -1 averaged
  // in, the result would fall below 0.
  EXPECT_GE(error, 0.0);
  EXPECT_LT(error, 1e-3);
  EXPECT_NEAR(cameras[2].px, 100.0, 0.05);
  for (int i : {0, 1, 3}) EXPECT_EQ(cameras[i].px, before[i].px);

  // Only skipped cameras, or none: -1, and failed is cleared.
  std::vector<BACameraModel> skipped(2, cameras[0]);
  ReferenceVector<BACameraModel> skipped_list(skipped);
  EXPECT_EQ(bundle_adjust_cameras_nogrouping(task, skipped_list, tracks, adjustment_settings(), failed, nullptr), -1.0);
  EXPECT_FALSE(failed);
  ReferenceVector<BACameraModel> empty;
  // The flag is set by hand to show that even an empty list clears it. ids keeps its three
  // entries, as nothing failed.
  failed = true;
  EXPECT_EQ(bundle_adjust_cameras_nogrouping(task, empty, tracks, adjustment_settings(), failed, &ids), -1.0);
  EXPECT_FALSE(failed);
  EXPECT_EQ(ids.size(), 3u);
}

TEST(RadialNormalMatrix, SumsTheRadialColumnsOfTheVisibleTuplets) {
  BACameraModel camera;
  camera.camera_id = 1;
  camera.px = 10.0;
  camera.py = 20.0;
  // a1 = a2 = 0: an observation at distance r adds r^6, r^8, r^10.
  std::vector<MatchingTupletObservation> tuplets(4);
  // Distances from (10, 20) are 5, 2 and 0 for the seen points. With radial columns r^3 and r^5
  // the first entry is 5^6 + 2^6 = 15689 and the mixed one 5^8 + 2^8 = 390881.
  const float at[4][2] = {{13.0f, 24.0f}, {10.0f, 22.0f}, {10.0f, 20.0f}, {50.0f, 50.0f}};
  for (int i = 0; i < 4; ++i) {
    tuplets[i].records.resize(2);
    tuplets[i].records[1].flags = i < 3 ? 1 : 0;  // the last is not seen
    tuplets[i].records[1].x = at[i][0];
    tuplets[i].records[1].y = at[i][1];
    // Behind the camera does not matter here.
    tuplets[i].point.Z = i == 1 ? -1.0 : 1.0;
    tuplets[i].point.W = 1.0;
    // These weights must not enter the sums: with the first of them, the top left entry would be 3
    // * 15689 = 47067.
    tuplets[i].point.weights = {3.0, 4.0, 5.0};
  }
  ReferenceVector<MatchingTupletObservation> list(tuplets);
  DummyRunnable task;
  vesk::FixedMatrix<double, 2, 2> m;
  ASSERT_TRUE(get_radial_jacobian_internal(task, camera, list, m));
  // r = 5 and r = 2 (the third observation sits on the principal point).
  EXPECT_DOUBLE_EQ(m[0][0], std::pow(5.0, 6) + std::pow(2.0, 6));
  EXPECT_DOUBLE_EQ(m[0][1], std::pow(5.0, 8) + std::pow(2.0, 8));
  EXPECT_EQ(m[1][0], m[0][1]);
  EXPECT_DOUBLE_EQ(m[1][1], std::pow(5.0, 10) + std::pow(2.0, 10));
  for (const MatchingTupletObservation& t : tuplets) EXPECT_EQ(t.point.weights, std::vector<double>{1.0});

  // One visible tuplet is too few: the output stays as it was.
  tuplets[1].records[1].flags = 0;
  tuplets[2].records[1].flags = 0;
  vesk::FixedMatrix<double, 2, 2> untouched;
  // A marker other than zero tells a matrix left alone from one cleared before the visible tuplets
  // were counted. Only tuplet 0 is still visible here.
  untouched[0][0] = 42.0;
  EXPECT_FALSE(get_radial_jacobian_internal(task, camera, list, untouched));
  EXPECT_EQ(untouched[0][0], 42.0);
}

}  // namespace
