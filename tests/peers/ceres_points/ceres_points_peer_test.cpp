// Point adjustment beside Ceres: 5 fixed cameras with a little radial
// distortion, 1,000 points observed with 0.5 pixel Gaussian noise, each
// point refined by our driver and by Ceres from the same start. Ceres
// minimises the same residual (corrected observation minus projection)
// over the homogeneous point on its unit-sphere manifold.
#include <gtest/gtest.h>

#include <ceres/autodiff_cost_function.h>
#include <ceres/problem.h>
#include <ceres/solver.h>
#include <ceres/sphere_manifold.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "bundle_adjustment/single_point_adjuster.h"
#include "point_scene.h"

namespace {

using namespace point_scene;

// Serves twice: Ceres differentiates it to refine a point, and mean_residual evaluates it with
// plain doubles to measure the result.
struct Reprojection {
  // Not owned; the camera must stay in place while a problem uses the functor. The test therefore
  // finishes filling camera_store before it takes addresses into it.
  const BACameraModel* camera;
  double ox, oy;

  template <typename T>
  bool operator()(const T* P, T* residual) const {
    const BACameraModel& C = *camera;
    const double t[3] = {C.tx, C.ty, C.tz};
    T c[3];
    for (int i = 0; i < 3; ++i) {
      c[i] = C.rotation[i][0] * P[0] + C.rotation[i][1] * P[1] + C.rotation[i][2] * P[2] + t[i] * P[3];
    }
    // The corrected observation stays in plain double because neither the camera nor the
    // observation varies here. Derivatives arise only through c, which depends on P.
    const double dx = ox - C.px, dy = oy - C.py;
    const double r2 = dx * dx + dy * dy;
    const double s = 1.0 + C.k0 + C.k1 * r2 + C.k2 * r2 * r2;
    residual[0] = (C.px + dx * s) - (C.f * c[0] / c[2] + C.px);
    residual[1] = (C.py + dy * s) - (C.ar * C.f * c[1] / c[2] + C.py);
    return true;
  }
};

// Averages the residual lengths, not their squares, over the cameras. camera_id is used as the
// index into the track's projections, and an empty camera list would give 0 / 0, a NaN.
double mean_residual(const std::vector<BACameraModel>& cameras, const BAObservation& t, const double P[4]) {
  double sum = 0.0;
  for (const BACameraModel& c : cameras) {
    const ObservedProjection& o = t.projections[static_cast<size_t>(c.camera_id)];
    double r[2];
    Reprojection{&c, o.x, o.y}(P, r);
    sum += std::sqrt(r[0] * r[0] + r[1] * r[1]);
  }
  return sum / static_cast<double>(cameras.size());
}

// Both solvers must agree on each point's position, relative to its distance from the origin, and
// on the mean error over all points.
TEST(CeresPoints, RefinedPointsAndMeanErrorMatchCeres) {
  std::vector<BACameraModel> camera_store = arc_cameras(5);
  for (BACameraModel& c : camera_store) {
    // At 1000 pixels from the principal point these add 0.02 and -0.001 to the correction factor,
    // together a shift of about 19 pixels.
    c.k1 = 2e-8;
    c.k2 = -1e-15;
  }
  // One generator supplies the points, the start offsets and the observation noise in turn, so
  // adding or moving a draw changes all the data after it.
  std::mt19937 rng(2026);
  std::normal_distribution<double> start_noise(0.0, 0.05);
  const std::vector<Coordinate3D<double>> truth = box_points(rng, 1000);
  std::vector<BAObservation> store;
  for (const Coordinate3D<double>& X : truth) {
    const Coordinate3D<double> start(X.x + start_noise(rng), X.y + start_noise(rng), X.z + start_noise(rng));
    // Observations of the distorted image: each ideal projection moved to
    // where the correction maps it back.
    BAObservation t = track_of(camera_store, X, start, rng, 0.5);
    for (const BACameraModel& c : camera_store) {
      ObservedProjection& o = t.projections[static_cast<size_t>(c.camera_id)];
      const Coordinate2D<double> d = c.radial_distort(Coordinate2D<double>(o.x, o.y), 1e-12, 1e-12, 50);
      o.x = static_cast<float>(d.x);
      o.y = static_cast<float>(d.y);
    }
    store.push_back(t);
  }
  // The copy must be taken before the driver runs, because the driver refines the points in store
  // in place. Ceres then begins from these untouched starts.
  const std::vector<BAObservation> start_tracks = store;

  BAParameters settings;
  settings.step_factor = 1.0;
  settings.max_iterations = 100;
  settings.absolute_tolerance = 1e-12;
  ReferenceVector<BACameraModel> cameras(camera_store);
  ReferenceVector<BAObservation> tracks(store);
  DummyRunnable task;
  const auto ours_start = std::chrono::steady_clock::now();
  const double ours = bundle_adjust_points_t(task, cameras, tracks, settings, false, nullptr);
  const double ours_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - ours_start).count();

  double worst_point = 0.0, peer_sum = 0.0, peer_seconds = 0.0;
  // Each point is its own problem: five cameras give 10 residuals for four coordinates, of which
  // the sphere leaves three free.
  for (size_t i = 0; i < store.size(); ++i) {
    const BAPointH& s = start_tracks[i].point;
    double P[4] = {s.X, s.Y, s.Z, s.W};
    ceres::Problem problem;
    for (const BACameraModel& c : camera_store) {
      const ObservedProjection& o = start_tracks[i].projections[static_cast<size_t>(c.camera_id)];
      // The null loss keeps plain least squares. The problem owns the cost function, which in turn
      // owns the functor.
      problem.AddResidualBlock(
          new ceres::AutoDiffCostFunction<Reprojection, 2, 4>(new Reprojection{&c, o.x, o.y}), nullptr, P);
    }
    // Scaling P does not change its projection, so without the manifold one direction would be
    // undetermined. P must already belong to the problem, so this follows the residual blocks.
    problem.SetManifold(P, new ceres::SphereManifold<4>());
    ceres::Solver::Options options;
    options.linear_solver_type = ceres::DENSE_QR;
    options.max_num_iterations = 200;
    options.function_tolerance = 1e-20;
    options.gradient_tolerance = 1e-20;
    options.parameter_tolerance = 1e-16;
    // Tolerances this tight end in steps too small to change the cost;
    // those count as invalid and would stop Ceres short of the minimum.
    options.max_num_consecutive_invalid_steps = 100;
    ceres::Solver::Summary summary;
    // Only the solve is timed; building the problem stays outside the measurement.
    const auto peer_start = std::chrono::steady_clock::now();
    ceres::Solve(options, &problem, &summary);
    peer_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - peer_start).count();
    // Solve has overwritten P with the refined point, so this measures the result and not the
    // start.
    peer_sum += mean_residual(camera_store, start_tracks[i], P);

    // Homogeneous vectors for the same point may differ in scale or sign, so both are divided by
    // their last coordinate before comparison.
    const Coordinate3D<double> peer(P[0] / P[3], P[1] / P[3], P[2] / P[3]);
    const Coordinate3D<double> mine = euclidean(store[i].point);
    worst_point = std::max(worst_point, vesk::norm(mine - peer) / vesk::norm(peer));
  }
  // Averaging the per-point means gives the figure that is compared with the driver's return
  // value.
  const double peer = peer_sum / static_cast<double>(store.size());
  std::printf("1000 points, 5 cameras: mean error ours %.9f px, Ceres %.9f px (difference %.2g px); largest "
              "relative point difference %.2g; time ours %.4f s, Ceres %.4f s (ratio %.3f)\n",
              ours, peer, std::fabs(ours - peer), worst_point, ours_seconds, peer_seconds, ours_seconds / peer_seconds);
  EXPECT_LT(worst_point, 1e-6);
  EXPECT_LT(std::fabs(ours - peer), 1e-6);
}

}  // namespace
