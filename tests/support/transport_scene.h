// Host camera sets for the transport transformation tests: cameras on a
// circle of radius 10 around the origin looking at it (35 degree field of
// view, aspect 1.5, 1500 x 1000 pixels, plane distance 1), points in a box
// around the origin, and the same set moved by a similarity.
#pragma once

#include <cmath>
#include <random>
#include <vector>

#include "transport/depth_search.h"
#include "transport/transport_transformation.h"
#include "vesk/geometry.h"

namespace transport_scene {

using vesk::Coordinate2D;
using vesk::Coordinate3D;

struct CameraSet {
  std::vector<Coordinate3D<double>> eyes, targets, ups;
  std::vector<double> plane_distances, fields_of_view, aspect_ratios;
  std::vector<Coordinate2D<float>> sizes;

  void add(const Coordinate3D<double>& eye, const Coordinate3D<double>& target, const Coordinate3D<double>& up,
           double plane_distance = 1.0) {
    eyes.push_back(eye);
    targets.push_back(target);
    ups.push_back(up);
    plane_distances.push_back(plane_distance);
    fields_of_view.push_back(35.0);
    aspect_ratios.push_back(1.5);
    sizes.emplace_back(1500.0f, 1000.0f);
  }
};

// `count` cameras spread over `arc` radians of a circle in the z = 1 plane,
// looking at the origin, up vectors orthonormal to the view.
inline CameraSet circle_set(int count, double arc = 1.2) {
  CameraSet set;
  for (int i = 0; i < count; ++i) {
    const double a = count > 1 ? -arc / 2 + arc * i / (count - 1) : 0.0;
    const Coordinate3D<double> eye(10.0 * std::sin(a), -10.0 * std::cos(a), 1.0);
    Coordinate3D<double> d = Coordinate3D<double>(0, 0, 0) - eye;
    d /= vesk::norm(d);
    Coordinate3D<double> side = vesk::cross(d, Coordinate3D<double>(0, 0, 1));
    side /= vesk::norm(side);
    set.add(eye, {0.0, 0.0, 0.0}, vesk::cross(side, d));
  }
  return set;
}

// p -> s * R * p + t, R a rotation about the axis (1, 2, 3) by `angle`.
struct Similarity {
  double s = 1.0;
  double R[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  Coordinate3D<double> t;

  Similarity(double scale, double angle, const Coordinate3D<double>& translation) : s(scale), t(translation) {
    Coordinate3D<double> k(1.0, 2.0, 3.0);
    k /= vesk::norm(k);
    const double c = std::cos(angle), n = std::sin(angle), v = 1.0 - c;
    const double K[3] = {k.x, k.y, k.z};
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) R[i][j] = K[i] * K[j] * v + (i == j ? c : 0.0);
    }
    R[0][1] -= k.z * n;
    R[0][2] += k.y * n;
    R[1][0] += k.z * n;
    R[1][2] -= k.x * n;
    R[2][0] -= k.y * n;
    R[2][1] += k.x * n;
  }
  Coordinate3D<double> rotate(const Coordinate3D<double>& p) const {
    return {R[0][0] * p.x + R[0][1] * p.y + R[0][2] * p.z, R[1][0] * p.x + R[1][1] * p.y + R[1][2] * p.z,
            R[2][0] * p.x + R[2][1] * p.y + R[2][2] * p.z};
  }
  Coordinate3D<double> operator()(const Coordinate3D<double>& p) const { return s * rotate(p) + t; }
  // The twelve values a fit should give: s R by rows, then t.
  std::vector<double> coefficients() const {
    std::vector<double> c;
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) c.push_back(s * R[i][j]);
    }
    c.push_back(t.x);
    c.push_back(t.y);
    c.push_back(t.z);
    return c;
  }
};

// The set moved by S: eyes and targets mapped, ups rotated; the pixels of
// every view stay the same.
inline CameraSet moved(const CameraSet& set, const Similarity& S) {
  CameraSet m = set;
  for (size_t i = 0; i < set.eyes.size(); ++i) {
    m.eyes[i] = S(set.eyes[i]);
    m.targets[i] = S(set.targets[i]);
    m.ups[i] = S.rotate(set.ups[i]);
  }
  return m;
}

inline std::vector<Coordinate3D<double>> box_points(std::mt19937& rng, int count, double half = 1.0) {
  std::uniform_real_distribution<double> u(-half, half);
  std::vector<Coordinate3D<double>> points;
  for (int i = 0; i < count; ++i) points.emplace_back(u(rng), u(rng), u(rng));
  return points;
}

// The set's cameras as views for point reconstruction and depth search.
inline std::vector<CameraView> views_of(const CameraSet& set) {
  std::vector<CameraView> views;
  for (size_t i = 0; i < set.eyes.size(); ++i) {
    views.push_back(make_camera_view(set.eyes[i], set.targets[i], set.ups[i], set.plane_distances[i],
                                     set.fields_of_view[i], set.aspect_ratios[i]));
  }
  return views;
}

inline bool transport(const CameraSet& a, const CameraSet& b, std::vector<Coordinate3D<double>>& points1,
                      const std::vector<Coordinate3D<double>>& points2, std::vector<double>& result) {
  return calculate_transport_transfomation(a.eyes, a.targets, a.ups, a.plane_distances, a.fields_of_view,
                                           a.aspect_ratios, a.sizes, b.eyes, b.targets, b.ups, b.plane_distances,
                                           b.fields_of_view, b.aspect_ratios, b.sizes, points1, points2, result);
}

}  // namespace transport_scene
