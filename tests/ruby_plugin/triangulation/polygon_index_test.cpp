// The slab index of a polygon and the domain index answer exactly as the
// plain crossing-number test over every edge, including for points on
// vertices, on edges and at the heights of vertices.
#include "triangulation/polygon_index.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "triangulation/polygon.h"

namespace {

using Ring = Triangulator2D::PolygonBase<std::vector<Triangulator2D::vertex>>;

// A star of n corners around (cx, cy) whose radius varies between r_min and
// r_max; with `lattice` the corners are rounded to whole numbers, so that
// query points meet corners and edges exactly.
Ring star(std::mt19937_64& rng, double cx, double cy, int n, double r_min, double r_max, bool lattice) {
  std::uniform_real_distribution<double> radius(r_min, r_max);
  const double pi = std::acos(-1.0);
  Ring ring;
  for (int i = 0; i < n; ++i) {
    const double a = 2 * pi * i / n;
    double x = cx + radius(rng) * std::cos(a);
    double y = cy + radius(rng) * std::sin(a);
    if (lattice) {
      x = std::round(x);
      y = std::round(y);
    }
    ring.push_back({x, y});
  }
  return ring;
}

// Random points over the ring's box, every corner, every edge's midpoint,
// and points left and right of each corner at its height.
std::vector<vesk::Coordinate2D<double>> queries(std::mt19937_64& rng, const Ring& ring) {
  double low_x = ring[0].x, high_x = low_x, low_y = ring[0].y, high_y = low_y;
  for (const auto& v : ring) {
    low_x = std::min(low_x, v.x);
    high_x = std::max(high_x, v.x);
    low_y = std::min(low_y, v.y);
    high_y = std::max(high_y, v.y);
  }
  std::uniform_real_distribution<double> ux(low_x - 1, high_x + 1), uy(low_y - 1, high_y + 1);
  std::vector<vesk::Coordinate2D<double>> points;
  for (int i = 0; i < 4000; ++i) points.push_back({ux(rng), uy(rng)});
  for (std::size_t i = 0; i < ring.size(); ++i) {
    const auto& p = ring[i];
    const auto& q = ring[(i + 1) % ring.size()];
    points.push_back({p.x, p.y});
    points.push_back({(p.x + q.x) / 2, (p.y + q.y) / 2});
    points.push_back({ux(rng), p.y});
    points.push_back({std::nextafter(p.x, -1e300), p.y});
  }
  return points;
}

TEST(PolygonIndex, AnswersAsThePlainTestOnLargeAndSmallStars) {
  struct Case {
    int corners;
    double r_min, r_max;
    bool lattice;
  } cases[] = {{40, 4, 8, false}, {300, 1, 400, false}, {3000, 20, 900, false},
               {600, 10, 300, true}, {2000, 50, 60, true}};
  for (const Case& c : cases) {
    std::mt19937_64 rng(static_cast<std::uint64_t>(c.corners));
    const Ring ring = star(rng, 3.5, -2.25, c.corners, c.r_min, c.r_max, c.lattice);
    const Triangulator2D::PolygonIndex index(ring);
    int mismatches = 0, inside = 0;
    for (const auto& q : queries(rng, ring)) {
      const bool expected = ring.inside(q);
      inside += expected;
      if (index.inside(q.x, q.y) != expected && ++mismatches <= 5) {
        ADD_FAILURE() << c.corners << " corners: (" << q.x << ", " << q.y << ") expected " << expected;
      }
    }
    EXPECT_EQ(mismatches, 0) << c.corners << " corners";
    EXPECT_GT(inside, 100) << c.corners << " corners";  // the queries do reach the inside
  }
}

TEST(PolygonIndex, DomainWithHolesAnswersAsOuterAndEveryHole) {
  std::mt19937_64 rng(11);
  const Ring outer = star(rng, 0, 0, 1200, 300, 1000, true);
  std::vector<Ring> holes;
  for (int h = 0; h < 9; ++h) {
    holes.push_back(star(rng, -150 + 100 * (h % 3), -150 + 100 * (h / 3), 300, 10, 40, h % 2 == 0));
  }
  const Triangulator2D::DomainIndex domain(outer, holes);
  int mismatches = 0;
  for (const auto& q : queries(rng, outer)) {
    bool expected = outer.inside(q);
    for (const Ring& hole : holes) expected = expected && !hole.inside(q);
    mismatches += domain.inside(q.x, q.y) != expected;
  }
  for (const Ring& hole : holes) {
    for (const auto& q : queries(rng, hole)) {
      bool expected = outer.inside(q);
      for (const Ring& other : holes) expected = expected && !other.inside(q);
      mismatches += domain.inside(q.x, q.y) != expected;
    }
  }
  EXPECT_EQ(mismatches, 0);
}

}  // namespace
