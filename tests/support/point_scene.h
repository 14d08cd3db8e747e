// A synthetic scene for the point-adjustment tests: cameras on an arc
// looking at the origin (f = 2000 pixels, image 2000 x 1500, no
// distortion), points in a box around the origin, and the tracks that see
// them. Deterministic for a given std::mt19937 seed.
#pragma once

#include <cmath>
#include <random>
#include <vector>

#include "bundle_adjustment/observation_tracks.h"
#include "camera/affine_transform.h"
#include "camera/camera_model.h"
#include "vesk/geometry.h"

namespace point_scene {

using vesk::Coordinate2D;
using vesk::Coordinate3D;

// A camera at `centre` looking at `target`, image rows running downward
// (towards world -z; towards -y when the view is nearly vertical).
inline BACameraModel look_at(const Coordinate3D<double>& centre, const Coordinate3D<double>& target, int32_t id,
                             double f = 2000.0) {
  Coordinate3D<double> z = target - centre;
  z /= vesk::norm(z);
  Coordinate3D<double> up(0.0, 0.0, 1.0);
  if (std::fabs(z * up) > 0.9) up = Coordinate3D<double>(0.0, 1.0, 0.0);
  Coordinate3D<double> x = vesk::cross(z, up);
  x /= vesk::norm(x);
  const Coordinate3D<double> y = vesk::cross(z, x);
  AffineTransform3D<double> T;
  const Coordinate3D<double> rows[3] = {x, y, z};
  for (int i = 0; i < 3; ++i) {
    T.M[i][0] = rows[i].x;
    T.M[i][1] = rows[i].y;
    T.M[i][2] = rows[i].z;
    T.T[i] = -(rows[i] * centre);
  }
  BACameraModel camera;
  camera.f = f;
  camera.ar = 1.0;
  camera.px = 1000.0;
  camera.py = 750.0;
  camera.camera_id = id;
  camera.set_T(T);
  return camera;
}

// `count` cameras on an arc of radius 10 around the origin, spread over
// 90 degrees, slightly above the points.
inline std::vector<BACameraModel> arc_cameras(int count) {
  std::vector<BACameraModel> cameras;
  for (int i = 0; i < count; ++i) {
    const double a = count > 1 ? -0.785 + 1.57 * i / (count - 1) : 0.0;
    cameras.push_back(look_at({10.0 * std::sin(a), -10.0 * std::cos(a), 2.0}, {0.0, 0.0, 0.0}, i));
  }
  return cameras;
}

inline Coordinate2D<double> project(const BACameraModel& camera, const Coordinate3D<double>& X) {
  Coordinate2D<double> x;
  double depth;
  camera.project(X, x, depth);
  return x;
}

inline std::vector<Coordinate3D<double>> box_points(std::mt19937& rng, int count, double half = 2.0) {
  std::uniform_real_distribution<double> u(-half, half);
  std::vector<Coordinate3D<double>> points;
  for (int i = 0; i < count; ++i) points.emplace_back(u(rng), u(rng), u(rng));
  return points;
}

inline BAPointH homogeneous(const Coordinate3D<double>& X) {
  BAPointH p(X.x, X.y, X.z, 1.0);
  p.normalize();
  return p;
}

inline Coordinate3D<double> euclidean(const BAPointH& p) { return {p.X / p.W, p.Y / p.W, p.Z / p.W}; }

inline ObservedProjection seen(const Coordinate2D<double>& x, float weight = 1.0f, bool inlier = true) {
  ObservedProjection o;
  o.x = static_cast<float>(x.x);
  o.y = static_cast<float>(x.y);
  o.weight = weight;
  o.inlier = inlier;
  return o;
}

// A track of X seen by every camera at its projection plus Gaussian noise
// of `sigma` pixels (none for 0), starting from `start`.
inline BAObservation track_of(const std::vector<BACameraModel>& cameras, const Coordinate3D<double>& X,
                              const Coordinate3D<double>& start, std::mt19937& rng, double sigma) {
  std::normal_distribution<double> noise(0.0, sigma > 0.0 ? sigma : 1.0);
  BAObservation t;
  t.point = homogeneous(start);
  t.projections.resize(cameras.size());
  for (const BACameraModel& c : cameras) {
    Coordinate2D<double> x = project(c, X);
    if (sigma > 0.0) {
      x.x += noise(rng);
      x.y += noise(rng);
    }
    t.projections[static_cast<size_t>(c.camera_id)] = seen(x);
  }
  return t;
}

inline MultiVertex as_multi_vertex(const BAObservation& t) {
  MultiVertex m;
  m.point = t.point;
  for (const ObservedProjection& o : t.projections) {
    Location2D first;
    first.x = o.x;
    first.y = o.y;
    first.weight = o.weight;
    first.inlier = o.inlier;
    first.dependency = o.dependency;
    Location2D decoy = first;
    decoy.x += 40.0f;  // a later candidate that must never be read
    m.views.push_back({first, decoy});
  }
  return m;
}

inline MatchingTupletObservation as_tuplet(const BAObservation& t) {
  MatchingTupletObservation m;
  static_cast<BAPointH&>(m.point) = t.point;
  for (const ObservedProjection& o : t.projections) {
    TupletCameraRecord r;
    r.flags = is_usable(o) ? 1 : 0;
    r.x = o.x;
    r.y = o.y;
    m.records.push_back(r);
  }
  return m;
}

}  // namespace point_scene
