// The synthetic three-camera scene the adjustment tests, peers and
// benchmarks share: the library's synthetic camera body at three poses
// (one straight ahead, two turned 45 degrees left and right), points drawn
// in a box in front of them, every point seen by all three cameras, and
// optional uniform observation noise. Everything is drawn from rand after
// srand(seed), so a seed names one scene.
#pragma once

#include <cmath>
#include <cstdlib>
#include <vector>

#include "bundle_adjustment/adjustment_settings.h"
#include "bundle_adjustment/observation_tracks.h"
#include "bundle_adjustment/synthetic_cameras.h"
#include "camera/camera_model.h"

namespace ba_test {

struct Scene {
  std::vector<BACameraModel> cameras;
  std::vector<BAObservation> tracks;
  // The noise-free points (W = 1), one per track.
  std::vector<vesk::Coordinate3D<double>> points;
};

// The settings the adjuster tests, peers and benchmarks run with: full
// steps, up to 1000 iterations, both tolerances 1e-8, a generous radial
// bound, and depths of either sign tolerated.
inline BAParameters adjustment_settings() {
  BAParameters p;
  p.step_factor = 1.0;
  p.max_iterations = 1000;
  p.absolute_tolerance = 1e-8;
  p.relative_tolerance = 1e-8;
  p.radial_bound = 10000.0;
  p.tolerate_negative_depth = true;
  return p;
}

// A camera (or parameter block) with every term of the model switched on,
// looking at points a few units in front of it.
template <typename Block = BACameraModel>
Block busy_camera() {
  Block c;
  c.f = 1500.0;
  c.ar = 1.05;
  c.px = 1010.0;
  c.py = 740.0;
  c.a1 = -3e-7;
  c.a2 = 2e-13;
  c.k1 = 4e-8;
  c.k2 = -1e-14;
  c.k0 = c.a1 * c.k1 + c.a2 * c.k2;
  c.emx = 0.3;
  c.emy = -0.2;
  c.emz = 0.9;
  c.tx = 0.4;
  c.ty = -0.3;
  c.tz = 6.0;
  c.refresh_rotation();
  return c;
}

// Pinhole projection of (X, Y, Z, W) through c; false behind the camera.
inline bool project(const BACameraModel& c, const BAPointH& P, double& u, double& v) {
  const double (*R)[4] = c.rotation;
  const double xc = R[0][0] * P.X + R[0][1] * P.Y + R[0][2] * P.Z + c.tx * P.W;
  const double yc = R[1][0] * P.X + R[1][1] * P.Y + R[1][2] * P.Z + c.ty * P.W;
  const double zc = R[2][0] * P.X + R[2][1] * P.Y + R[2][2] * P.Z + c.tz * P.W;
  u = c.f * xc / zc + c.px;
  v = c.ar * c.f * yc / zc + c.py;
  return zc / P.W > 0.0;
}

// Poses camera c (0..2) of the scene with the synthetic camera body: at the
// origin looking straight ahead, or at (1, 0, -1) and (-1, 0, -1) turned
// 45 degrees, as the adjustment self-test places its cameras too.
inline void place_camera(int c, BACameraModel& camera) {
  const vesk::Coordinate3D<float> centres[3] = {{0.0f, 0.0f, 0.0f}, {1.0f, 0.0f, -1.0f}, {-1.0f, 0.0f, -1.0f}};
  const float angles[3][3] = {{0.0f, 0.0f, 0.0f}, {0.05235988f, -0.7853982f, 0.04712389f},
                              {0.017453292f, 0.7853982f, 0.02094395f}};
  initialize_sigma(centres[c], angles[c][0], angles[c][1], angles[c][2], 40.0f, camera, 1.0);
}

// point_count tracks seen by all three cameras (principal point (100,
// 200), group 1, ids 0..2, the given mode), each observation moved by
// uniform noise of half-width noise pixels on each axis.
inline Scene make_scene(unsigned seed, int point_count, double noise, uint16_t mode = 20) {
  srand(seed);
  Scene s;
  s.cameras.resize(3);
  for (int c = 0; c < 3; ++c) {
    BACameraModel& camera = s.cameras[c];
    place_camera(c, camera);
    camera.camera_id = c;
    camera.group_id = 1;
    camera.mode = mode;
    camera.px = 100.0;
    camera.py = 200.0;
  }
  while (static_cast<int>(s.tracks.size()) < point_count) {
    const double X = 51.75 - 103.5 * drand();
    const double Y = 34.5 - 69.0 * drand();
    const double Z = 1.0 + 19.0 * drand();
    BAObservation track;
    track.point = BAPointH(X, Y, Z, 1.0);
    track.point.normalize();
    track.projections.resize(3);
    bool all_seen = true;
    for (int c = 0; c < 3; ++c) {
      double u, v;
      const bool in_front = project(s.cameras[c], track.point, u, v);
      if (!in_front || std::fabs(u) > 5000.0 || std::fabs(v) > 5000.0) all_seen = false;
      ObservedProjection& o = track.projections[c];
      o.x = static_cast<float>(u);
      o.y = static_cast<float>(v);
      o.weight = 1.0f;
      o.inlier = true;
    }
    if (!all_seen) continue;
    s.tracks.push_back(track);
    s.points.emplace_back(X, Y, Z);
  }
  for (BAObservation& track : s.tracks) {
    for (ObservedProjection& o : track.projections) {
      o.x += static_cast<float>(noise * (2.0 * drand() - 1.0));
      o.y += static_cast<float>(noise * (2.0 * drand() - 1.0));
    }
  }
  return s;
}

// Moves a camera away from its true state: the rotation vector by
// rotation, the translation by translation and the principal point by
// principal on each axis (signs drawn from rand), and f by the factor
// (1 + focal). The rotation matrices are rebuilt.
inline void disturb(BACameraModel& c, double rotation, double translation, double principal, double focal) {
  const auto sign = [] { return (rand() & 1) ? -1.0 : 1.0; };
  c.emx += sign() * rotation;
  c.emy += sign() * rotation;
  c.emz += sign() * rotation;
  c.tx += sign() * translation;
  c.ty += sign() * translation;
  c.tz += sign() * translation;
  c.px += sign() * principal;
  c.py += sign() * principal;
  c.f *= 1.0 + focal;
  c.refresh_rotation();
}

}  // namespace ba_test
