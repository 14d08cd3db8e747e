// The adjustment self-test: a synthetic scene of three cameras sharing a
// principal point (mode 20, group 1) and 500 points seen by all three,
// refined by alternating point and camera adjustments while every stage is
// printed on the standard output. test_bundle() ends the process with
// exit status 1, so it lives in test executables only; its pieces serve the
// peer tests too. Random values come from drand and rand, unseeded here.
#pragma once

#include <cmath>
#include <cstdlib>
#include <iostream>
#include <vector>

#include "ba_scene.h"
#include "bundle_adjustment/adjustment_operations.h"
#include "bundle_adjustment/synthetic_cameras.h"
#include "camera/affine_transform.h"

namespace ba_self_test {

struct Scene {
  std::vector<BACameraModel> cameras;
  std::vector<BAObservation> tracks;
};

// Point runs (the first with 50000 iterations and relative tolerance
// 1e-10, later ones 1000 and 1e-8) and camera runs (1000, 1e-8).
inline BAParameters settings(uint32_t max_iterations, double relative_tolerance) {
  BAParameters p;
  p.step_factor = 1.0;
  p.max_iterations = max_iterations;
  p.absolute_tolerance = 1e-8;
  p.relative_tolerance = relative_tolerance;
  p.scale_residuals = false;
  p.radial_bound = 10000.0;
  p.tolerate_negative_depth = true;
  p.initial_depth_state = 0;
  p.robust_weights = false;
  p.spare_flag2 = true;
  p.spare_flag3 = true;
  p.spare_factor = 0.001;
  return p;
}

// The three cameras and 500 noisy tracks.
inline Scene make_scene() {
  Scene s;
  s.cameras.resize(3);
  for (int c = 0; c < 3; ++c) {
    s.cameras[c].refresh_rotation();
    ba_test::place_camera(c, s.cameras[c]);
  }
  drand();
  for (int c = 0; c < 3; ++c) {
    BACameraModel& camera = s.cameras[c];
    camera.camera_id = c;
    camera.group_id = 1;
    camera.mode = 20;
    camera.px = 100.0;
    camera.py = 200.0;
    camera.k1 = 0.0;
    camera.k2 = 0.0;
    camera.k0 = camera.a1 * camera.k1 + camera.a2 * camera.k2;
  }
  s.tracks.resize(500);
  for (BAObservation& track : s.tracks) {
    track.projections.assign(3, ObservedProjection());
    for (;;) {
      const double X = 51.75 - 103.5 * drand();
      const double Y = 34.5 - 69.0 * drand();
      const double Z = 1.0 + 19.0 * drand();
      track.point = BAPointH(X, Y, Z, 1.0);
      track.point.normalize();
      int seen = 0;
      for (int c = 0; c < 3; ++c) {
        const BACameraModel& k = s.cameras[c];
        const BAPointH& P = track.point;
        const double (*R)[4] = k.rotation;
        const double d = R[2][0] * P.X + R[2][1] * P.Y + R[2][2] * P.Z + k.tz * P.W;
        const double u = k.f * (R[0][0] * P.X + R[0][1] * P.Y + R[0][2] * P.Z + k.tx * P.W) / d + k.px;
        const double v = k.f * k.ar * (R[1][0] * P.X + R[1][1] * P.Y + R[1][2] * P.Z + k.ty * P.W) / d + k.py;
        ObservedProjection& o = track.projections[c];
        o = ObservedProjection();
        if (d / P.W > 0.0 && std::fabs(u) <= 5000.0 && std::fabs(v) <= 5000.0) {
          const vesk::Coordinate2D<double> at = k.radial_distort(vesk::Coordinate2D<double>(u, v), 0.05, 1e-5, 1000u);
          o.x = static_cast<float>(at.x);
          o.y = static_cast<float>(at.y);
          o.weight = 1.0f;
          o.inlier = true;
          ++seen;
        } else {
          o.x = static_cast<float>(u);
          o.y = static_cast<float>(v);
        }
      }
      if (seen == 3) break;
    }
  }
  for (BAObservation& track : s.tracks) {
    for (ObservedProjection& o : track.projections) {
      if (!is_visible(o)) continue;
      o.x += static_cast<float>(2.0 * drand() - 1.0);
      o.y += static_cast<float>(2.0 * drand() - 1.0);
    }
  }
  return s;
}

// Moves a camera by 0.001 on each translation axis and 0.05 degrees about
// each axis (signs from rand), and its principal point by 10 to 13 pixels.
inline void disturb(BACameraModel& camera) {
  AffineTransform3D<double> T;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) T.M[i][j] = camera.rotation[i][j];
  }
  T.T[0] = camera.tx;
  T.T[1] = camera.ty;
  T.T[2] = camera.tz;
  for (double& t : T.T) t += (rand() % 2 == 0) ? 0.001 : -0.001;
  double a = 0.0008726646259971648;
  if (rand() % 2 != 0) a = -a;
  const double c = std::cos(a), s = std::sin(a);
  AffineTransform3D<double> Rx = AffineTransform3D<double>::identity();
  Rx.M[1][1] = c;
  Rx.M[1][2] = s;
  Rx.M[2][1] = -s;
  Rx.M[2][2] = c;
  AffineTransform3D<double> Ry = AffineTransform3D<double>::identity();
  Ry.M[0][0] = c;
  Ry.M[0][2] = s;
  Ry.M[2][0] = -s;
  Ry.M[2][2] = c;
  AffineTransform3D<double> Rz = AffineTransform3D<double>::identity();
  Rz.M[0][0] = c;
  Rz.M[0][1] = s;
  Rz.M[1][0] = -s;
  Rz.M[1][1] = c;
  camera.set_T(Rz * (Ry * (Rx * T)));
  camera.px += 3.0 * drand() + 10.0;
  camera.py += 3.0 * drand() + 10.0;
}

// One round: points against the cameras, then the cameras as one group.
inline void round(Scene& s, int k, ReferenceVector<BACameraModel>& cameras, ReferenceVector<BAObservation>& tracks) {
  // Each run prints its own lines before its error line.
  const double point_error = bundle_adjust_points(cameras, tracks, settings(1000, 1e-8), false);
  std::cout << "Point Error " << k << ": " << point_error << std::endl;
  for (BACameraModel& c : s.cameras) c.mode = 20;
  bool failed = false;
  const double camera_error = bundle_adjust_cameras(cameras, tracks, settings(1000, 1e-8), failed, nullptr);
  std::cout << "Camera Error " << k << ": " << camera_error << std::endl;
}

inline void dump(const char* title, const Scene& s) {
  std::cout << title << std::endl;
  for (const BACameraModel& c : s.cameras) std::cout << " cameras[c]= " << c << std::endl;
}

[[noreturn]] inline void test_bundle() {
  Scene s = make_scene();
  ReferenceVector<BACameraModel> cameras(s.cameras);
  ReferenceVector<BAObservation> tracks(s.tracks);
  const double first = bundle_adjust_points(cameras, tracks, settings(50000, 1e-10), true);
  std::cout << "Point Error " << -1 << ": " << first << std::endl;
  std::cout << "GROUND TRUTH" << std::endl;
  for (BACameraModel& c : s.cameras) {
    std::cout << " cameras[c]= " << c << std::endl;
    disturb(c);
  }
  dump("INITIAL", s);
  for (int k = 0; k < 1000; ++k) round(s, k, cameras, tracks);
  dump("FINAL CAMERAS", s);
  std::cout << "FINAL POINTS" << std::endl;
  std::exit(1);
}

}  // namespace ba_self_test
