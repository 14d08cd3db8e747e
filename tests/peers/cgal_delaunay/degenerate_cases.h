// Seeded degenerate inputs for the triangulator's peer test, on the integer
// lattice so that "on an edge" and "collinear" are exact in the input:
// rings with collinear runs and free vertices exactly on their edges, runs of
// collinear free vertices with constraints through them, and near-duplicate
// free vertices.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "random_polygons.h"

namespace korvu_peer {

// Exact for the small integer coordinates used here.
inline double lattice_orient(const Point& a, const Point& b, const Point& c) {
  return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
}

// c on the closed segment a-b.
inline bool lattice_on_segment(const Point& a, const Point& b, const Point& c) {
  return lattice_orient(a, b, c) == 0 && std::min(a.x, b.x) <= c.x && c.x <= std::max(a.x, b.x) &&
         std::min(a.y, b.y) <= c.y && c.y <= std::max(a.y, b.y);
}

// Closed segments p-q and r-s meet.
inline bool lattice_meet(const Point& p, const Point& q, const Point& r, const Point& s) {
  const double o1 = lattice_orient(p, q, r), o2 = lattice_orient(p, q, s);
  const double o3 = lattice_orient(r, s, p), o4 = lattice_orient(r, s, q);
  if (((o1 > 0 && o2 < 0) || (o1 < 0 && o2 > 0)) && ((o3 > 0 && o4 < 0) || (o3 < 0 && o4 > 0))) return true;
  return lattice_on_segment(p, q, r) || lattice_on_segment(p, q, s) || lattice_on_segment(r, s, p) ||
         lattice_on_segment(r, s, q);
}

// No edge meets another except where neighbours share their corner, and no
// two neighbours fold back over each other.
inline bool simple_ring(const std::vector<Point>& ring) {
  const std::size_t n = ring.size();
  if (n < 3) return false;
  for (std::size_t i = 0; i < n; ++i) {
    const Point& a = ring[i];
    const Point& b = ring[(i + 1) % n];
    if (a.x == b.x && a.y == b.y) return false;
    const Point& c = ring[(i + 2) % n];
    if (lattice_orient(a, b, c) == 0 && (c.x - b.x) * (b.x - a.x) + (c.y - b.y) * (b.y - a.y) <= 0) return false;
    for (std::size_t j = i + 2; j < n; ++j) {
      if (i == 0 && j == n - 1) continue;
      if (lattice_meet(a, b, ring[j], ring[(j + 1) % n])) return false;
    }
  }
  return true;
}

// A star of n vertices around (cx, cy) snapped to the lattice; counterclockwise.
inline std::vector<Point> lattice_star(std::mt19937_64& rng, double cx, double cy, int n, double r_min, double r_max) {
  for (;;) {
    std::vector<Point> ring = star(rng, cx, cy, n, r_min, r_max);
    for (Point& p : ring) p = {std::round(p.x), std::round(p.y)};
    ring.erase(std::unique(ring.begin(), ring.end(), [](const Point& a, const Point& b) { return a.x == b.x && a.y == b.y; }),
               ring.end());
    if (ring.size() >= 3 && ring.front().x == ring.back().x && ring.front().y == ring.back().y) ring.pop_back();
    if (simple_ring(ring)) return ring;
  }
}

// The lattice points strictly inside the edge a-b, in order from a.
inline std::vector<Point> lattice_points_inside(const Point& a, const Point& b) {
  std::vector<Point> points;
  const long dx = static_cast<long>(b.x - a.x), dy = static_cast<long>(b.y - a.y);
  long g = std::labs(dx), h = std::labs(dy);
  while (h) {
    const long t = g % h;
    g = h;
    h = t;
  }
  for (long k = 1; k < g; ++k) points.push_back({a.x + static_cast<double>(dx / g * k), a.y + static_cast<double>(dy / g * k)});
  return points;
}

inline bool same_point(const Point& a, const Point& b) { return a.x == b.x && a.y == b.y; }

// Rings of lattice stars with holes; each ring edge either gets its lattice
// points as ring vertices (a collinear run) or some of them as free vertices
// exactly on the edge; interior lattice points; and, with `runs`, runs of
// collinear free vertices joined by constraints that pass through the middle
// ones (and sometimes a second constraint along part of the same run).
inline PolygonCase make_lattice_case(std::uint64_t seed, bool runs) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  PolygonCase c;
  std::vector<Point> on_edges;
  auto subdivide = [&](const std::vector<Point>& ring) {
    std::vector<Point> out;
    for (std::size_t i = 0; i < ring.size(); ++i) {
      out.push_back(ring[i]);
      const std::vector<Point> inner = lattice_points_inside(ring[i], ring[(i + 1) % ring.size()]);
      const double pick = unit(rng);
      for (const Point& p : inner) {
        if (pick < 0.4) {
          out.push_back(p);
        } else if (pick < 0.8 && unit(rng) < 0.5) {
          on_edges.push_back(p);
        }
      }
    }
    return out;
  };
  c.outer = subdivide(lattice_star(rng, 0, 0, 8 + static_cast<int>(unit(rng) * 20), 30, 60));
  const int holes = static_cast<int>(unit(rng) * 4);
  for (int h = 0; h < holes; ++h) {
    const Point centres[3] = {{-10, -6}, {10, -6}, {0, 9}};
    std::vector<Point> hole = lattice_star(rng, centres[h].x, centres[h].y, 3 + static_cast<int>(unit(rng) * 6), 3, 6);
    std::reverse(hole.begin(), hole.end());
    c.holes.push_back(subdivide(hole));
  }
  auto in_hole_or_on_ring = [&](const Point& p) {
    for (const auto& ring : c.holes) {
      for (std::size_t i = 0; i < ring.size(); ++i) {
        if (lattice_on_segment(ring[i], ring[(i + 1) % ring.size()], p)) return true;
      }
      if (inside_ring(ring, p.x, p.y)) return true;
    }
    return false;
  };
  auto taken = [&](const Point& p) {
    auto has = [&p](const std::vector<Point>& v) {
      return std::any_of(v.begin(), v.end(), [&p](const Point& q) { return same_point(p, q); });
    };
    if (has(c.outer) || has(c.free_points)) return true;
    for (const auto& ring : c.holes) {
      if (has(ring)) return true;
    }
    return false;
  };
  for (const Point& p : on_edges) {
    if (!taken(p)) c.free_points.push_back(p);
  }
  const int interior = static_cast<int>(unit(rng) * 40);
  for (int i = 0; i < interior; ++i) {
    const Point p{std::round(unit(rng) * 34 - 17), std::round(unit(rng) * 34 - 17)};
    if (!taken(p) && !in_hole_or_on_ring(p)) c.free_points.push_back(p);
  }
  if (!runs) return c;
  const int run_count = 1 + static_cast<int>(unit(rng) * 3);
  for (int r = 0; r < run_count; ++r) {
    const Point d{std::round(unit(rng) * 6 - 3), std::round(unit(rng) * 6 - 3)};
    if (d.x == 0 && d.y == 0) continue;
    const int m = 3 + static_cast<int>(unit(rng) * 4);
    const Point start{std::round(unit(rng) * 20 - 10), std::round(unit(rng) * 20 - 10)};
    const Point end{start.x + d.x * (m - 1), start.y + d.y * (m - 1)};
    if (std::fabs(end.x) > 17 || std::fabs(end.y) > 17) continue;
    // The run must keep clear of the holes and of earlier constraints.
    bool clear = true;
    for (const auto& ring : c.holes) {
      for (std::size_t i = 0; i < ring.size() && clear; ++i) clear = !lattice_meet(start, end, ring[i], ring[(i + 1) % ring.size()]);
      clear = clear && !inside_ring(ring, start.x, start.y);
    }
    for (const Segment& s : c.constraints) {
      if (!clear) break;
      clear = !lattice_meet(start, end, c.free_points[static_cast<std::size_t>(s.a)],
                            c.free_points[static_cast<std::size_t>(s.b)]);
    }
    if (!clear) continue;
    std::vector<int> indices;
    for (int k = 0; k < m; ++k) {
      const Point p{start.x + d.x * k, start.y + d.y * k};
      int index = -1;
      for (std::size_t i = 0; i < c.free_points.size(); ++i) {
        if (same_point(c.free_points[i], p)) index = static_cast<int>(i);
      }
      if (index < 0) {
        if (taken(p)) {
          clear = false;
          break;
        }
        index = static_cast<int>(c.free_points.size());
        c.free_points.push_back(p);
      }
      indices.push_back(index);
    }
    if (!clear) continue;
    c.constraints.push_back({indices.front(), indices.back()});
    if (unit(rng) < 0.5) c.constraints.push_back({indices[0], indices[1]});
  }
  return c;
}

// A star case whose free vertices get twins a tiny step away.
inline PolygonCase make_near_duplicate_case(std::uint64_t seed) {
  PolygonCase c = make_polygon_case(seed, 8 + static_cast<int>(seed % 40), static_cast<int>(seed % 3), 6, 30, 6);
  std::mt19937_64 rng(seed ^ 0x5bd1e995u);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const std::size_t n = c.free_points.size();
  for (std::size_t i = 0; i < n; i += 2) {
    const double step = std::pow(10.0, -9 + 3 * unit(rng));
    const double angle = 2 * kPi * unit(rng);
    c.free_points.push_back({c.free_points[i].x + step * std::cos(angle), c.free_points[i].y + step * std::sin(angle)});
  }
  return c;
}

}  // namespace korvu_peer
