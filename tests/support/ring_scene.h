// A project-sized scene for the full adjustment benchmark and tests: cameras
// of the synthetic body on a ring around a ball of points, all looking at
// its centre, each point seen by a run of 3 to 8 neighbouring cameras (or
// by 3 cameras drawn anywhere on the ring, which couples every pose to
// every other once the points are eliminated), with Gaussian observation
// noise and a share of gross outliers that are marked as such before any
// adjustment (as outlier detection would leave them). Everything is drawn
// from rand after srand(seed).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "ba_scene.h"

namespace ba_bench {

// One standard normal number from two uniform ones.
inline double gaussian() {
  const double u = std::max(drand(), 1e-12);
  const double v = drand();
  return std::sqrt(-2.0 * std::log(u)) * std::cos(6.283185307179586 * v);
}

// camera_count cameras (ids 0.., group 1, the given mode) 20 units from the
// centre, point_count points in a ball of radius 4, noise pixels of
// standard deviation on each axis, outlier_share of the observations moved
// by 20 to 50 pixels and marked as outliers. The tracks hold their true
// points. scattered_views: each point is seen by 3 distinct cameras drawn
// at random instead of a run of neighbours.
inline ba_test::Scene make_ring_scene(unsigned seed, int camera_count, int point_count, double noise,
                                      double outlier_share, uint16_t mode, bool scattered_views = false) {
  srand(seed);
  ba_test::Scene s;
  s.cameras.resize(camera_count);
  for (int c = 0; c < camera_count; ++c) {
    BACameraModel& camera = s.cameras[c];
    const float yaw = static_cast<float>(6.283185307179586 * c / camera_count);
    const float tilt = static_cast<float>(0.05 * std::sin(3.0 * c));
    initialize_sigma({0.0f, 0.0f, 0.0f}, tilt, yaw, 0.0f, 40.0f, camera, 1.0);
    // The optical axis in the world is the third row of R; back away along it.
    const double (*R)[4] = camera.rotation;
    const vesk::Coordinate3D<float> centre(static_cast<float>(-20.0 * R[2][0]), static_cast<float>(-20.0 * R[2][1]),
                                           static_cast<float>(-20.0 * R[2][2]));
    initialize_sigma(centre, tilt, yaw, 0.0f, 40.0f, camera, 1.0);
    camera.camera_id = c;
    camera.group_id = 1;
    camera.mode = mode;
    camera.pixel_size = 0.009126984126984128;
  }
  while (static_cast<int>(s.tracks.size()) < point_count) {
    double X, Y, Z;
    do {
      X = 8.0 * drand() - 4.0;
      Y = 8.0 * drand() - 4.0;
      Z = 8.0 * drand() - 4.0;
    } while (X * X + Y * Y + Z * Z > 16.0);
    BAObservation track;
    track.point = BAPointH(X, Y, Z, 1.0);
    track.point.normalize();
    track.projections.resize(camera_count);
    std::vector<int> seen_by;
    if (scattered_views) {
      while (seen_by.size() < 3) {
        const int c = static_cast<int>(drand() * (camera_count - 1e-9));
        if (std::find(seen_by.begin(), seen_by.end(), c) == seen_by.end()) seen_by.push_back(c);
      }
    } else {
      const int views = 3 + static_cast<int>(drand() * 5.999);
      const int first = static_cast<int>(drand() * (camera_count - 1e-9));
      for (int k = 0; k < views; ++k) seen_by.push_back((first + k) % camera_count);
    }
    bool all_seen = true;
    for (int c : seen_by) {
      double u, v;
      if (!ba_test::project(s.cameras[c], track.point, u, v)) all_seen = false;
      ObservedProjection& o = track.projections[c];
      o.x = static_cast<float>(u + noise * gaussian());
      o.y = static_cast<float>(v + noise * gaussian());
      o.weight = 1.0f;
      o.inlier = true;
      if (drand() < outlier_share) {
        const double size = 20.0 + 30.0 * drand();
        const double angle = 6.283185307179586 * drand();
        o.x += static_cast<float>(size * std::cos(angle));
        o.y += static_cast<float>(size * std::sin(angle));
        o.inlier = false;
      }
    }
    if (!all_seen) continue;
    s.tracks.push_back(track);
    s.points.emplace_back(X, Y, Z);
  }
  return s;
}

// Moves every camera but the first by the given rotation and translation
// (signs drawn from rand), scales every focal length by (1 + focal) and
// moves every point by up to point_shift on each axis.
inline void disturb_ring_scene(ba_test::Scene& s, double rotation, double translation, double focal,
                               double point_shift) {
  for (size_t c = 1; c < s.cameras.size(); ++c) ba_test::disturb(s.cameras[c], rotation, translation, 0.0, 0.0);
  for (BACameraModel& c : s.cameras) c.f *= 1.0 + focal;
  for (BAObservation& t : s.tracks) {
    const BAPointH& p = t.point;
    t.point = BAPointH(p.X / p.W + point_shift * (2.0 * drand() - 1.0), p.Y / p.W + point_shift * (2.0 * drand() - 1.0),
                       p.Z / p.W + point_shift * (2.0 * drand() - 1.0), 1.0);
    t.point.normalize();
  }
}

}  // namespace ba_bench
