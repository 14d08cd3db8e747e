// Plane fitting and projection: the builder projects its boundary into the
// plane in which the projected loop encloses the largest area, so that it
// folds as little as possible.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <vector>

#include "surface/double_pair.h"
#include "surface/mesh_builder.h"
#include "surface/scatter_decomposition.h"

using surface::DoublePair;
using surface::Scatter3;
using surface::decompose_scatter;

namespace {

// The perpendicular projection of x into the plane (not shifted by origin).
MeshBuilder::Point project_point(const MeshBuilder::PlaneData& plane, const MeshBuilder::Point& x) {
  return x - (plane.normal * x + plane.offset) * plane.normal;
}

// The loop's positions one coordinate per array: the random plane search
// measures the projected area thousands of times, and over plain arrays the
// compiler handles two points per instruction.
struct LoopCoordinates {
  static constexpr uint32_t kCapacity = MeshBuilder::kMaxVertices + 1;
  uint32_t n = 0;
  double x[kCapacity], y[kCapacity], z[kCapacity];

  explicit LoopCoordinates(const MeshBuilder::Loop& loop) : n(loop.size()) {
    for (uint32_t i = 0; i < n; ++i) {
      x[i] = loop[i].position.x;
      y[i] = loop[i].position.y;
      z[i] = loop[i].position.z;
    }
  }
};

// Area of the loop projected into the plane, computed with the normal: the
// sum of cross(b, a) over the projected edges a-b, in loop order.
double projected_loop_area(const LoopCoordinates& loop, const MeshBuilder::PlaneData& plane) {
  const uint32_t n = loop.n;
  if (n == 0) return 0.0;
  const MeshBuilder::Point& m = plane.normal;
  const MeshBuilder::Point& o = plane.origin;
  double px[LoopCoordinates::kCapacity], py[LoopCoordinates::kCapacity], pz[LoopCoordinates::kCapacity];
  for (uint32_t i = 0; i < n; ++i) {
    const double d = m.x * loop.x[i] + m.y * loop.y[i] + m.z * loop.z[i] + plane.offset;
    px[i] = loop.x[i] - d * m.x - o.x;
    py[i] = loop.y[i] - d * m.y - o.y;
    pz[i] = loop.z[i] - d * m.z - o.z;
  }
  px[n] = px[0];
  py[n] = py[0];
  pz[n] = pz[0];
  double cx[LoopCoordinates::kCapacity], cy[LoopCoordinates::kCapacity], cz[LoopCoordinates::kCapacity];
  for (uint32_t i = 0; i < n; ++i) {
    cx[i] = py[i + 1] * pz[i] - pz[i + 1] * py[i];
    cy[i] = pz[i + 1] * px[i] - px[i + 1] * pz[i];
    cz[i] = px[i + 1] * py[i] - py[i + 1] * px[i];
  }
  MeshBuilder::Point sum;
  for (uint32_t i = 0; i < n; ++i) {
    sum.x += cx[i];
    sum.y += cy[i];
    sum.z += cz[i];
  }
  return std::fabs(m * sum) / 2.0;
}

// projected_loop_area for two planes through the same origin at once, one
// plane per lane; each lane does exactly the scalar function's operations in
// its order, so the areas are the same to the bit.
void projected_loop_areas(const LoopCoordinates& loop, const MeshBuilder::Point& m0, double offset0,
                          const MeshBuilder::Point& m1, double offset1, const MeshBuilder::Point& o,
                          double areas[2]) {
  const uint32_t n = loop.n;
  if (n == 0) {
    areas[0] = areas[1] = 0.0;
    return;
  }
  const DoublePair mx(m0.x, m1.x), my(m0.y, m1.y), mz(m0.z, m1.z), offset(offset0, offset1);
  const DoublePair ox = DoublePair::both(o.x), oy = DoublePair::both(o.y), oz = DoublePair::both(o.z);
  auto project = [&](uint32_t i, DoublePair& px, DoublePair& py, DoublePair& pz) {
    const DoublePair x = DoublePair::both(loop.x[i]), y = DoublePair::both(loop.y[i]),
                     z = DoublePair::both(loop.z[i]);
    const DoublePair d = mx * x + my * y + mz * z + offset;
    px = x - d * mx - ox;
    py = y - d * my - oy;
    pz = z - d * mz - oz;
  };
  DoublePair first_x, first_y, first_z;
  project(0, first_x, first_y, first_z);
  DoublePair px = first_x, py = first_y, pz = first_z;
  DoublePair sx, sy, sz;
  for (uint32_t i = 0; i < n; ++i) {
    DoublePair qx = first_x, qy = first_y, qz = first_z;
    if (i + 1 < n) project(i + 1, qx, qy, qz);
    sx += qy * pz - qz * py;
    sy += qz * px - qx * pz;
    sz += qx * py - qy * px;
    px = qx;
    py = qy;
    pz = qz;
  }
  const DoublePair dot = mx * sx + my * sy + mz * sz;
  areas[0] = std::fabs(dot.first()) / 2.0;
  areas[1] = std::fabs(dot.second()) / 2.0;
}

}  // namespace

bool MeshBuilder::get_center_of_mass(Point& out) const {
  out = Point();
  const uint32_t n = outer_loop.size();
  if (n == 0) return false;
  Point sum;
  for (uint32_t i = 0; i < n; ++i) sum += outer_loop[i].position;
  out = sum / double(n);
  return true;
}

bool MeshBuilder::fit_plane_points() {
  Point c;
  if (!get_center_of_mass(c)) return false;
  Scatter3 m;
  for (uint32_t i = 0; i < outer_loop.size(); ++i) m.add(outer_loop[i].position - c);
  Point u[3];
  double s[3];
  if (!decompose_scatter(m, u, s)) return false;
  plane.normal = u[2];
  plane.offset = -(plane.normal * c);
  return true;
}

bool MeshBuilder::fit_plane_boundary_normals() {
  if (outer_loop.empty()) return false;
  Scatter3 m;
  uint32_t j = 0;
  for (uint32_t i = 0; i < outer_loop.size(); ++i) {
    if (outer_loop[i].normal_kind == 0) continue;
    m.add(outer_loop[i].normal);
    ++j;
  }
  if (j == 0) return false;
  for (auto& row : m.m)
    for (double& v : row) v /= double(j);
  Point u[3];
  double s[3];
  if (!decompose_scatter(m, u, s)) return false;
  // The normals must be dominated by one direction.
  if (s[1] > 0.0001 && s[0] / s[1] < 5) return false;
  if (s[2] > 0.0001 && s[0] / s[2] < 5) return false;
  Point c;
  get_center_of_mass(c);
  plane.normal = u[0];
  plane.offset = -(plane.normal * c);
  return true;
}

bool MeshBuilder::set_plane_axis() {
  Point centroid;
  if (!get_center_of_mass(centroid)) return false;
  plane.origin = project_point(plane, centroid);
  const uint32_t n = outer_loop.size();
  std::vector<Point> d(n);
  Point mean;
  for (uint32_t i = 0; i < n; ++i) {
    d[i] = project_point(plane, outer_loop[i].position) - plane.origin;
    mean += d[i];
  }
  mean /= double(n);
  double radius = 0.0;
  for (uint32_t i = 0; i < n; ++i) {
    const double r = vesk::norm(d[i] - mean);
    if (r > radius) radius = r;
  }
  // Scaling keeps the decomposition well conditioned whatever the loop's size.
  const double s = radius > 0.0 ? 1.0 / radius : 0.0;
  Scatter3 m;
  for (uint32_t i = 0; i < n; ++i) m.add(s * (d[i] - mean));
  Point u[3];
  double sv[3];
  if (!decompose_scatter(m, u, sv)) return false;
  plane.axis_u = u[0] / vesk::norm(u[0]);
  plane.axis_v = u[1] / vesk::norm(u[1]);
  plane.quality = plane_projection_area();
  return true;
}

double MeshBuilder::plane_projection_area() const {
  const uint32_t n = outer_loop.size();
  if (n == 0) return 0.0;
  double sum = 0.0;
  for (uint32_t i = 0; i < n; ++i) {
    const auto a = plane.to_2d(outer_loop[i].position);
    const auto b = plane.to_2d(outer_loop[(i + 1) % n].position);
    sum += a.y * b.x - a.x * b.y;
  }
  return std::fabs(sum) / 2.0;
}

double MeshBuilder::plane_projection_area_3d() const {
  return projected_loop_area(LoopCoordinates(outer_loop), plane);
}

bool MeshBuilder::fit_plane_2(const Point& c) {
  std::vector<PlaneData> candidates;
  if (fit_plane_boundary_normals() && set_plane_axis()) candidates.push_back(plane);
  Scatter3 m;
  for (uint32_t i = 0; i < outer_loop.size(); ++i) m.add(outer_loop[i].position - c);
  Point u[3];
  double s[3];
  if (!decompose_scatter(m, u, s)) return false;
  for (int k = 2; k >= 0; --k) {
    plane.normal = u[k];
    plane.offset = -(plane.normal * c);
    if (!set_plane_axis()) return false;
    candidates.push_back(plane);
  }
  size_t best = 0;
  for (size_t i = 1; i < candidates.size(); ++i)
    if (candidates[i].quality > candidates[best].quality) best = i;
  plane = candidates[best];
  return true;
}

bool MeshBuilder::fit_plane_3() {
  Point c;
  const uint32_t n = outer_loop.size();
  if (!get_center_of_mass(c) || n <= 2) return false;

  const LoopCoordinates loop(outer_loop);
  PlaneData best;
  best.quality = -DBL_MAX;
  if (!fit_plane_2(c)) return false;
  best = plane;
  best.quality = projected_loop_area(loop, plane);

  uint32_t trials = n * n * (n * n - 1);
  if (trials > 10000) trials = 10000;

  // Measured exactly, a candidate's projected area is |m * V| / 2 for the
  // loop's vector area V, whatever the plane's origin; the measurement
  // differs from that only by rounding, far below margin (every projected
  // point lies within radius of the origin, so no term exceeds radius^2).
  // A candidate whose exact area falls short of the best by more than the
  // margin cannot win, and is not measured.
  Point vector_area;
  double radius = 0.0;
  for (uint32_t i = 0; i < n; ++i) {
    const Point a = outer_loop[i].position - c, b = outer_loop[(i + 1) % n].position - c;
    vector_area += vesk::cross(b, a);
    radius = std::max(radius, vesk::norm(a));
  }
  radius += vesk::norm(c - plane.origin);
  const double margin = 1e-12 * double(n) * double(n) * radius * radius;
  auto cannot_win = [&](const Point& normal) {
    return std::fabs(normal * vector_area) / 2.0 + margin < best.quality;
  };

  auto draw = [n]() { return static_cast<uint32_t>(std::rand()) % n; };
  // A random direction between two distinct loop points; false when 999
  // attempts found only coincident points.
  auto random_direction = [&](Point& direction) {
    const uint32_t d = draw();
    uint32_t e = draw();
    for (int attempt = 1; attempt < 1000; ++attempt) {
      while (e == d) e = draw();
      direction = outer_loop[d].position - outer_loop[e].position;
      const double length = vesk::norm(direction);
      if (length != 0.0) {
        direction /= length;
        return true;
      }
      e = draw();
    }
    return false;
  };

  // Candidates are measured two at a time, in the order they were drawn, so
  // the first of equal areas still wins; a drawn candidate waits in pending
  // until it has a partner or the search ends.
  struct Candidate {
    Point normal;
    double offset = 0.0;
  };
  Candidate pending[2];
  uint32_t pending_count = 0;
  auto consider = [&](const Candidate& candidate, double quality) {
    if (quality > best.quality) {
      best = plane;
      best.normal = candidate.normal;
      best.offset = candidate.offset;
      best.quality = quality;
    }
  };
  auto measure_pending = [&]() {
    if (pending_count == 2) {
      double areas[2];
      projected_loop_areas(loop, pending[0].normal, pending[0].offset, pending[1].normal, pending[1].offset,
                           plane.origin, areas);
      consider(pending[0], areas[0]);
      consider(pending[1], areas[1]);
    } else if (pending_count == 1) {
      PlaneData single = plane;
      single.normal = pending[0].normal;
      single.offset = pending[0].offset;
      consider(pending[0], projected_loop_area(loop, single));
    }
    pending_count = 0;
  };

  for (uint32_t trial = 0; trial < trials; ++trial) {
    Point d1, d2;
    if (!random_direction(d1) || !random_direction(d2)) {
      measure_pending();
      // Every pair drawn coincides: keep the best plane found so far.
      std::cout << "Unexpected behaivour 1256" << std::endl;
      plane = best;
      set_plane_axis();
      std::cout << " plane_data.quality=" << plane.quality << std::endl;
      return true;
    }
    const Point candidate = vesk::cross(d1, d2);
    const double length = vesk::norm(candidate);
    if (length > 0.00001) {
      const Point normal = candidate / length;
      if (cannot_win(normal)) continue;
      Candidate& next = pending[pending_count++];
      next.normal = normal;
      next.offset = -(normal * c);
      if (pending_count == 2) measure_pending();
    }
  }
  measure_pending();
  plane = best;
  set_plane_axis();
  return true;
}

bool MeshBuilder::fit_plane_1() {
  if (fit_plane_boundary_normals() || fit_plane_points()) set_plane_axis();
  return true;
}

bool MeshBuilder::fit_plane_using_face_normal(const Point& n) {
  Point c;
  if (!get_center_of_mass(c)) return false;
  plane.normal = n;
  plane.offset = -(n * c);
  return true;
}

void MeshBuilder::set_plane_axis_fast(const Point& p, const Point& direction) {
  const Point u = direction - (plane.normal * direction) * plane.normal;
  plane.axis_u = u / vesk::norm(u);
  const Point v = vesk::cross(plane.normal, u);
  plane.axis_v = v / vesk::norm(v);
  plane.origin = project_point(plane, p);
  plane.quality = plane_projection_area_3d();
}
