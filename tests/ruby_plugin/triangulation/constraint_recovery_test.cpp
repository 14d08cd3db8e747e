// Constraint recovery and legalisation: long constraints that the one-swap
// repair passes cannot bring back, vertices on constraints and on boundary
// edges, collinear runs; every segment must be an edge and every other edge
// inside the boundary must pass the in-circle test.
#include "triangulation/constrained_delaunay.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>
#include <set>
#include <utility>
#include <vector>

namespace {

using Triangulator2D::vertex;

struct Case {
  const char* name;
  std::vector<vertex> boundary;
  std::vector<vertex> points;
  std::vector<Triangulator2D::Edge> edges;
  // Index pairs into boundary + points that must be edges of the result.
  std::vector<std::pair<int, int>> pieces;
  double area;
};

double orient(const vertex& a, const vertex& b, const vertex& c) {
  return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
}

// d strictly inside the circle through the counterclockwise a, b, c, with a
// margin for rounding.
bool in_circle(const vertex& a, const vertex& b, const vertex& c, const vertex& d) {
  const double adx = a.x - d.x, ady = a.y - d.y, bdx = b.x - d.x, bdy = b.y - d.y, cdx = c.x - d.x, cdy = c.y - d.y;
  const double value = (adx * adx + ady * ady) * (bdx * cdy - cdx * bdy) +
                       (bdx * bdx + bdy * bdy) * (cdx * ady - adx * cdy) +
                       (cdx * cdx + cdy * cdy) * (adx * bdy - bdx * ady);
  return value > 1e-9;
}

// Runs the case and checks: every vertex in a triangle, counterclockwise
// triangles with area, the boundary's area, each piece an edge, and every
// edge between two triangles that is not a piece locally Delaunay.
void check(const Case& c) {
  SCOPED_TRACE(c.name);
  ConstrainedDelaunay::Polygon boundary(c.boundary.begin(), c.boundary.end());
  ConstrainedDelaunay cd;
  ASSERT_NE(cd.tessellate(boundary, {}, c.points, c.edges, 10, true, 1.0), 0.0);
  ASSERT_EQ(cd.vertices.size(), c.boundary.size() + c.points.size());
  auto index = [&cd](const vertex* v) { return static_cast<int>(v - cd.vertices.data()); };
  std::map<std::pair<int, int>, int> apex;
  std::set<int> used;
  double area = 0;
  for (const Triangulator2D::triangle& t : cd.triangles) {
    const double twice = orient(*t.corners[0], *t.corners[1], *t.corners[2]);
    EXPECT_GT(twice, 0);
    area += twice / 2;
    for (int k = 0; k < 3; ++k) {
      used.insert(index(t.corners[k]));
      apex[{index(t.corners[k]), index(t.corners[(k + 1) % 3])}] = index(t.corners[(k + 2) % 3]);
    }
  }
  EXPECT_NEAR(area, c.area, 1e-9 * c.area);
  EXPECT_EQ(used.size(), cd.vertices.size());
  std::set<std::pair<int, int>> fixed;
  for (auto [a, b] : c.pieces) {
    EXPECT_TRUE(apex.count({a, b}) || apex.count({b, a})) << "piece " << a << " - " << b;
    fixed.insert({std::min(a, b), std::max(a, b)});
  }
  const int n = static_cast<int>(c.boundary.size());
  for (int i = 0; i < n; ++i) fixed.insert({std::min(i, (i + 1) % n), std::max(i, (i + 1) % n)});
  for (const auto& [edge, opposite] : apex) {
    const auto other = apex.find({edge.second, edge.first});
    if (edge.first > edge.second || other == apex.end() || fixed.count(edge)) continue;
    const auto& v = cd.vertices;
    EXPECT_FALSE(in_circle(v[edge.first], v[edge.second], v[opposite], v[other->second]))
        << "edge " << edge.first << " - " << edge.second << " is not Delaunay";
  }
}

// Points alternately just above and below the x axis, with a constraint
// along the axis from one end to the other: it crosses every edge of the
// zigzag between them, far more than one swap per edge can undo.
Case zigzag_under_a_long_constraint() {
  Case c{"long constraint across a zigzag", {{0, -2}, {20, -2}, {20, 2}, {0, 2}}, {}, {}, {}, 80};
  c.points.push_back({1, 0});
  c.points.push_back({19, 0});
  for (int i = 0; i < 17; ++i) c.points.push_back({2.0 + i, i % 2 ? 0.05 : -0.05});
  c.edges.push_back({1, 0, 19, 0});
  c.pieces.push_back({4, 5});
  return c;
}

Case seeded_long_constraints(std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  Case c{"random points with long constraints", {{0, 0}, {10, 0}, {10, 10}, {0, 10}}, {}, {}, {}, 100};
  // Two long constraints on either side of the middle, and points around them.
  c.points = {{0.5, 3}, {9.5, 3.7}, {0.5, 6.8}, {9.5, 6}};
  for (int i = 0; i < 120; ++i) {
    const vertex p{0.2 + 9.6 * unit(rng), 0.2 + 9.6 * unit(rng)};
    if (std::fabs(p.y - 3.35) < 0.8 || std::fabs(p.y - 6.4) < 0.8) {
      c.points.push_back(p);
    }
  }
  c.edges = {{0.5, 3, 9.5, 3.7}, {0.5, 6.8, 9.5, 6}};
  c.pieces = {{4, 5}, {6, 7}};
  return c;
}

TEST(ConstraintRecovery, LongConstraintsBecomeEdgesAndTheRestStaysDelaunay) {
  check(zigzag_under_a_long_constraint());
  for (std::uint64_t seed = 1; seed <= 20; ++seed) check(seeded_long_constraints(seed));
}

// Vertices exactly on a constraint or on a boundary edge split it there; on
// a slanted lattice edge they are collinear only up to the rounding of
// normalisation.
TEST(ConstraintRecovery, VerticesOnConstraintsAndBoundaryEdgesSplitThem) {
  const Case cases[] = {
      {"vertex on a diagonal constraint",
       {{0, 0}, {4, 0}, {4, 4}, {0, 4}},
       {{1, 1}, {3, 3}, {2, 2}},
       {{1, 1, 3, 3}},
       {{4, 6}, {6, 5}},
       16},
      {"run of vertices on a constraint, constraint given twice",
       {{0, 0}, {12, 0}, {12, 12}, {0, 12}},
       {{1, 2}, {11, 7}, {3, 3}, {5, 4}, {7, 5}, {9, 6}},
       {{1, 2, 11, 7}, {11, 7, 1, 2}},
       {{4, 6}, {6, 7}, {7, 8}, {8, 9}, {9, 5}},
       144},
      {"vertices on a slanted boundary edge",
       {{0, 0}, {28, 20}, {0, 20}},
       {{7, 5}, {14, 10}, {21, 15}, {5, 12}},
       {},
       {{0, 3}, {3, 4}, {4, 5}, {5, 1}},
       280},
      {"collinear run on the boundary",
       {{-20, -53}, {-13, -48}, {-6, -43}, {1, -38}, {8, -33}, {-10, -20}},
       {{-8, -35}},
       {},
       {},
       0},
  };
  for (Case c : cases) {
    if (c.area == 0) {
      double twice = 0;
      for (std::size_t i = 0; i < c.boundary.size(); ++i) {
        const vertex& p = c.boundary[i];
        const vertex& q = c.boundary[(i + 1) % c.boundary.size()];
        twice += p.x * q.y - q.x * p.y;
      }
      c.area = twice / 2;
    }
    check(c);
  }
}

}  // namespace
