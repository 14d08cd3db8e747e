// The camera model of the adjusters written out for Ceres: the residual of
// one observation (corrected observation minus projection) as a function
// of the eleven camera parameters k1 k2 f px py emx emy emz tx ty tz (k0
// tied to k1 and k2 by a1 and a2) and, for the full adjustment, of the
// homogeneous point. Used by peer tests and benchmarks only.
#pragma once

#include <ceres/ceres.h>
#include <ceres/rotation.h>
#include <ceres/sphere_manifold.h>

#include <cmath>
#include <vector>

#include "bundle_adjustment/observation_tracks.h"
#include "camera/camera_model.h"

namespace ba_ceres {

// Parameter vector of a camera, in the library's parameter order.
inline void parameters_of(const BACameraModel& c, double q[11]) {
  const double v[11] = {c.k1, c.k2, c.f, c.px, c.py, c.emx, c.emy, c.emz, c.tx, c.ty, c.tz};
  for (int i = 0; i < 11; ++i) q[i] = v[i];
}

// Writes q back into the camera (k0 and rotation matrices rebuilt).
inline void set_parameters(BACameraModel& c, const double q[11]) {
  c.k1 = q[0];
  c.k2 = q[1];
  c.f = q[2];
  c.px = q[3];
  c.py = q[4];
  c.emx = q[5];
  c.emy = q[6];
  c.emz = q[7];
  c.tx = q[8];
  c.ty = q[9];
  c.tz = q[10];
  c.k0 = c.a1 * c.k1 + c.a2 * c.k2;
  c.refresh_rotation();
}

// The pose block (rotation vector, then translation) of a camera.
inline void pose_of(const BACameraModel& c, double pose[6]) {
  const double v[6] = {c.emx, c.emy, c.emz, c.tx, c.ty, c.tz};
  for (int i = 0; i < 6; ++i) pose[i] = v[i];
}

// Writes a pose block into the camera; the caller rebuilds the rotation
// once every other value it solved for is written too.
inline void set_pose(BACameraModel& c, const double pose[6]) {
  c.emx = pose[0];
  c.emy = pose[1];
  c.emz = pose[2];
  c.tx = pose[3];
  c.ty = pose[4];
  c.tz = pose[5];
}

// The homogeneous point as a four-vector, and back.
inline void point_of(const BAPointH& p, double x[4]) {
  x[0] = p.X;
  x[1] = p.Y;
  x[2] = p.Z;
  x[3] = p.W;
}

inline void set_point(BAPointH& p, const double x[4]) {
  p.X = x[0];
  p.Y = x[1];
  p.Z = x[2];
  p.W = x[3];
}

// Runs Ceres with the given linear solver on one thread, tolerances far
// below what either side reaches, so the iteration cap or convergence
// ends it.
inline void run_ceres(ceres::Problem& problem, ceres::LinearSolverType solver, int max_iterations) {
  ceres::Solver::Options options;
  options.linear_solver_type = solver;
  options.num_threads = 1;
  options.max_num_iterations = max_iterations;
  options.function_tolerance = 1e-14;
  options.gradient_tolerance = 1e-16;
  options.parameter_tolerance = 1e-14;
  ceres::Solver::Summary summary;
  ceres::Solve(options, &problem, &summary);
}

struct ObservationResidual {
  double a1, a2, ar;
  double ox, oy;

  template <typename T>
  void evaluate(const T* q, const T* P, T* residual) const {
    const T& k1 = q[0];
    const T& k2 = q[1];
    const T& f = q[2];
    const T& px = q[3];
    const T& py = q[4];
    const T k0 = a1 * k1 + a2 * k2;
    const T dx = ox - px, dy = oy - py;
    const T r2 = dx * dx + dy * dy;
    const T F = T(1) + k0 + k1 * r2 + k2 * r2 * r2;
    T c[3];
    ceres::AngleAxisRotatePoint(q + 5, P, c);
    for (int i = 0; i < 3; ++i) c[i] += q[8 + i] * P[3];
    residual[0] = (px + dx * F) - (f * c[0] / c[2] + px);
    residual[1] = (py + dy * F) - (T(ar) * f * c[1] / c[2] + py);
  }
};

// Camera parameters free, the point fixed.
struct CameraOnlyResidual : ObservationResidual {
  double P[4];
  template <typename T>
  bool operator()(const T* q, T* residual) const {
    const T point[4] = {T(P[0]), T(P[1]), T(P[2]), T(P[3])};
    evaluate(q, point, residual);
    return true;
  }
};

// Camera and point free.
struct CameraPointResidual : ObservationResidual {
  template <typename T>
  bool operator()(const T* q, const T* P, T* residual) const {
    evaluate(q, P, residual);
    return true;
  }
};

// Root mean square residual length of the camera over the usable
// observations of the tracks, in double precision.
inline double rms(const BACameraModel& camera, const std::vector<BAObservation>& tracks) {
  double q[11];
  parameters_of(camera, q);
  double sum = 0.0;
  int n = 0;
  for (const BAObservation& t : tracks) {
    const ObservedProjection o = observation_of(t, camera.camera_id);
    if (!is_usable(o)) continue;
    ObservationResidual r{camera.a1, camera.a2, camera.ar, o.x, o.y};
    const double P[4] = {t.point.X, t.point.Y, t.point.Z, t.point.W};
    double e[2];
    r.evaluate(q, P, e);
    sum += e[0] * e[0] + e[1] * e[1];
    ++n;
  }
  return n > 0 ? std::sqrt(sum / n) : -1.0;
}

// The parameters (indices into the 11-vector) a camera mode leaves free.
inline std::vector<int> free_parameters(unsigned int mode) {
  switch (mode) {
    case 0: return {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    case 4: return {2, 3, 4, 5, 6, 7, 8, 9, 10};
    case 5: return {5, 6, 7, 8, 9, 10};
    case 12: return {2, 5, 6, 7, 8, 9, 10};
    case 14: return {2};
    case 20: return {3, 4, 5, 6, 7, 8, 9, 10};
    default: return {};
  }
}

// The parameters outside free, for a SubsetManifold.
inline std::vector<int> fixed_parameters(const std::vector<int>& free) {
  std::vector<int> fixed;
  for (int i = 0; i < 11; ++i) {
    bool is_free = false;
    for (int j : free) is_free = is_free || j == i;
    if (!is_free) fixed.push_back(i);
  }
  return fixed;
}

// Resects the camera with Ceres (Levenberg-Marquardt, dense QR, one
// thread) over the fixed points of the tracks, freeing the parameters of
// mode; writes the result into camera.
inline void resect(BACameraModel& camera, const std::vector<BAObservation>& tracks, unsigned int mode) {
  double q[11];
  parameters_of(camera, q);
  ceres::Problem problem;
  for (const BAObservation& t : tracks) {
    const ObservedProjection o = observation_of(t, camera.camera_id);
    if (!is_usable(o)) continue;
    auto* r = new CameraOnlyResidual;
    r->a1 = camera.a1;
    r->a2 = camera.a2;
    r->ar = camera.ar;
    r->ox = o.x;
    r->oy = o.y;
    r->P[0] = t.point.X;
    r->P[1] = t.point.Y;
    r->P[2] = t.point.Z;
    r->P[3] = t.point.W;
    problem.AddResidualBlock(new ceres::AutoDiffCostFunction<CameraOnlyResidual, 2, 11>(r), nullptr, q);
  }
  const std::vector<int> fixed = fixed_parameters(free_parameters(mode));
  if (!fixed.empty()) problem.SetManifold(q, new ceres::SubsetManifold(11, fixed));
  run_ceres(problem, ceres::DENSE_QR, 200);
  set_parameters(camera, q);
}

// Full adjustment with Ceres: poses, one shared block for all cameras (F
// in millimetres, then K1, K2 when M is 3) and unit-norm homogeneous
// points on the sphere manifold; dense Schur, one thread.
// Residual of one observation from a pose, the shared block (F in mm, then
// K1, K2 when the radial part is shared) and the homogeneous point.
template <int M>
struct SharedResidual {
  BACameraModel camera;
  double ox, oy;

  template <typename T>
  bool operator()(const T* pose, const T* shared, const T* point, T* residual) const {
    const double s2 = camera.radial_scale * camera.radial_scale;
    const T k1 = M == 3 ? shared[1] * s2 : T(camera.k1);
    const T k2 = M == 3 ? shared[2] * (s2 * s2) : T(camera.k2);
    const T q[11] = {k1,      k2,      shared[0] / camera.pixel_size, T(camera.px), T(camera.py), pose[0], pose[1],
                     pose[2], pose[3], pose[4],                       pose[5]};
    ObservationResidual r{camera.a1, camera.a2, camera.ar, ox, oy};
    r.evaluate(q, point, residual);
    return true;
  }
};

template <int M>
void full(std::vector<BACameraModel>& cameras, std::vector<BAObservation>& tracks,
          ceres::LinearSolverType solver = ceres::DENSE_SCHUR) {
  ceres::Problem problem;
  std::vector<double> poses(6 * cameras.size());
  double shared[3] = {cameras[0].f * cameras[0].pixel_size, 0.0, 0.0};
  if (M == 3) {
    const double s2 = cameras[0].radial_scale * cameras[0].radial_scale;
    shared[1] = cameras[0].k1 / s2;
    shared[2] = cameras[0].k2 / (s2 * s2);
  }
  std::vector<double> points(4 * tracks.size());
  for (size_t c = 0; c < cameras.size(); ++c) {
    pose_of(cameras[c], &poses[6 * c]);
  }
  for (size_t t = 0; t < tracks.size(); ++t) {
    point_of(tracks[t].point, &points[4 * t]);
    for (size_t c = 0; c < cameras.size(); ++c) {
      const ObservedProjection& o = tracks[t].projections[c];
      if (!is_usable(o)) continue;
      auto* r = new SharedResidual<M>{cameras[c], o.x, o.y};
      problem.AddResidualBlock(new ceres::AutoDiffCostFunction<SharedResidual<M>, 2, 6, M, 4>(r), nullptr,
                               &poses[6 * c], shared, &points[4 * t]);
    }
    problem.SetManifold(&points[4 * t], new ceres::SphereManifold<4>());
  }
  run_ceres(problem, solver, 500);
  for (size_t c = 0; c < cameras.size(); ++c) {
    BACameraModel& k = cameras[c];
    set_pose(k, &poses[6 * c]);
    k.f = shared[0] / k.pixel_size;
    if (M == 3) {
      const double s2 = k.radial_scale * k.radial_scale;
      k.k1 = shared[1] * s2;
      k.k2 = shared[2] * s2 * s2;
      k.k0 = k.a1 * k.k1 + k.a2 * k.k2;
    }
    k.refresh_rotation();
  }
  for (size_t t = 0; t < tracks.size(); ++t) set_point(tracks[t].point, &points[4 * t]);
}

inline double scene_rms(const std::vector<BACameraModel>& cameras, const std::vector<BAObservation>& tracks) {
  double sum = 0.0;
  for (const BACameraModel& c : cameras) {
    const double r = ba_ceres::rms(c, tracks);
    sum += r * r;
  }
  return std::sqrt(sum / cameras.size());
}

}  // namespace ba_ceres
