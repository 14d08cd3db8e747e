// Seeded random inputs for the triangulator and its CGAL peer: star-shaped
// outer polygons with star-shaped holes, free points kept clear of the holes,
// and constraint edges between free points that cross nothing else, and the
// domain test that keeps a peer's faces. Shared by the peer test and the
// benchmark.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace korvu_peer {

constexpr double kPi = 3.14159265358979323846;

struct Point {
  double x;
  double y;
};

struct Segment {
  int a;  // indices into PolygonCase::all_points()
  int b;
};

struct PolygonCase {
  std::vector<Point> outer;               // counterclockwise
  std::vector<std::vector<Point>> holes;  // clockwise
  std::vector<Point> free_points;
  std::vector<Segment> constraints;  // between free points, as indices into free_points

  double area() const {
    auto ring_area = [](const std::vector<Point>& r) {
      double s = 0;
      for (std::size_t i = 0; i < r.size(); ++i) {
        const Point& p = r[i];
        const Point& q = r[(i + 1) % r.size()];
        s += p.x * q.y - q.x * p.y;
      }
      return 0.5 * s;
    };
    double a = ring_area(outer);
    for (const auto& h : holes) a += ring_area(h);  // holes are clockwise: negative
    return a;
  }
};

// Even-odd test of (x, y) against the closed ring.
inline bool inside_ring(const std::vector<Point>& ring, double x, double y) {
  bool odd = false;
  for (std::size_t i = 0, j = ring.size() - 1; i < ring.size(); j = i++) {
    const Point& p = ring[i];
    const Point& q = ring[j];
    if ((p.y > y) != (q.y > y) && x < (q.x - p.x) * (y - p.y) / (q.y - p.y) + p.x) odd = !odd;
  }
  return odd;
}

// Whether (x, y) lies in the case's domain: inside the outer ring and
// outside every hole. Keeps a peer's faces by their centroids.
inline bool inside_domain(const PolygonCase& c, double x, double y) {
  bool in = inside_ring(c.outer, x, y);
  for (const auto& h : c.holes) in = in && !inside_ring(h, x, y);
  return in;
}

// A star around (cx, cy): n angles sorted with gaps below 2*pi/n * 1.5 and
// radii in [r_min, r_max]; counterclockwise.
inline std::vector<Point> star(std::mt19937_64& rng, double cx, double cy, int n, double r_min, double r_max) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<Point> ring;
  const double base = 2 * kPi / n;
  const double phase = unit(rng) * 2 * kPi;
  for (int i = 0; i < n; ++i) {
    const double angle = phase + base * (i + 0.5 * (unit(rng) - 0.5));
    const double r = r_min + (r_max - r_min) * unit(rng);
    ring.push_back({cx + r * std::cos(angle), cy + r * std::sin(angle)});
  }
  return ring;
}

inline bool segments_cross(const Point& p, const Point& q, const Point& r, const Point& s) {
  auto orient = [](const Point& a, const Point& b, const Point& c) {
    const double v = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
    return (v > 0) - (v < 0);
  };
  return orient(p, q, r) * orient(p, q, s) <= 0 && orient(r, s, p) * orient(r, s, q) <= 0;
}

// Outer star of radius ~1 with `outer_count` vertices (radii 0.75..1, so
// the disk of radius ~0.7 is inside), holes of `hole_count` vertices each on
// a grid of cells within the disk of radius 0.6, free points in the free
// cells, and up to `constraint_count` non-crossing constraint edges.
inline PolygonCase make_polygon_case(std::uint64_t seed, int outer_count, int holes, int hole_count, int free_count,
                                     int constraint_count) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  PolygonCase c;
  c.outer = star(rng, 0, 0, outer_count, 0.75, 1.0);

  // Cells of a k x k grid over [-0.42, 0.42]^2 (inside the radius 0.6 disk).
  int k = 1;
  while (k * k < 2 * holes + 1) ++k;
  const double span = 0.84;
  const double cell = span / k;
  std::vector<int> order(static_cast<std::size_t>(k * k));
  for (int i = 0; i < k * k; ++i) order[static_cast<std::size_t>(i)] = i;
  std::shuffle(order.begin(), order.end(), rng);
  struct Disk {
    double x, y, r;
  };
  std::vector<Disk> blocked;
  for (int h = 0; h < holes && h < k * k; ++h) {
    const int at = order[static_cast<std::size_t>(h)];
    const double cx = -0.42 + cell * (at % k + 0.5);
    const double cy = -0.42 + cell * (at / k + 0.5);
    std::vector<Point> ring = star(rng, cx, cy, hole_count, 0.25 * cell, 0.4 * cell);
    std::reverse(ring.begin(), ring.end());
    c.holes.push_back(ring);
    blocked.push_back({cx, cy, 0.45 * cell});
  }
  int attempts = 0;
  while (static_cast<int>(c.free_points.size()) < free_count && attempts++ < 100 * free_count + 100) {
    const Point p{-0.6 + 1.2 * unit(rng), -0.6 + 1.2 * unit(rng)};
    if (p.x * p.x + p.y * p.y > 0.36) continue;
    bool clear = true;
    for (const Disk& d : blocked) clear &= std::hypot(p.x - d.x, p.y - d.y) > d.r;
    if (clear) c.free_points.push_back(p);
  }
  attempts = 0;
  const int n = static_cast<int>(c.free_points.size());
  while (static_cast<int>(c.constraints.size()) < constraint_count && n >= 2 && attempts++ < 50 * constraint_count) {
    const int a = static_cast<int>(unit(rng) * n);
    const int b = static_cast<int>(unit(rng) * n);
    if (a == b || a >= n || b >= n) continue;
    const Point& p = c.free_points[static_cast<std::size_t>(a)];
    const Point& q = c.free_points[static_cast<std::size_t>(b)];
    if (std::hypot(p.x - q.x, p.y - q.y) > 0.3) continue;
    bool clear = true;
    for (const Disk& d : blocked) {
      // Distance from the hole's centre to the segment.
      const double dx = q.x - p.x, dy = q.y - p.y;
      double t = ((d.x - p.x) * dx + (d.y - p.y) * dy) / (dx * dx + dy * dy);
      t = std::max(0.0, std::min(1.0, t));
      clear &= std::hypot(p.x + t * dx - d.x, p.y + t * dy - d.y) > d.r;
    }
    for (const Segment& s : c.constraints) {
      if (!clear) break;
      const bool shared = s.a == a || s.a == b || s.b == a || s.b == b;
      if (shared) {
        clear = !(s.a == a && s.b == b) && !(s.a == b && s.b == a);
        continue;
      }
      clear = !segments_cross(p, q, c.free_points[static_cast<std::size_t>(s.a)],
                              c.free_points[static_cast<std::size_t>(s.b)]);
    }
    // A free point lying on the segment would split it.
    for (int i = 0; i < n && clear; ++i) {
      if (i == a || i == b) continue;
      const Point& r = c.free_points[static_cast<std::size_t>(i)];
      const double dx = q.x - p.x, dy = q.y - p.y;
      const double cross = std::fabs(dx * (r.y - p.y) - dy * (r.x - p.x)) / std::hypot(dx, dy);
      const double along = ((r.x - p.x) * dx + (r.y - p.y) * dy) / (dx * dx + dy * dy);
      clear = !(cross < 1e-3 && along > -0.01 && along < 1.01);
    }
    if (clear) c.constraints.push_back({a, b});
  }
  return c;
}

}  // namespace korvu_peer
