// The triangulator's front end: tessellate with and without its interior
// grid, the incremental interface, and input it must refuse or skip.
#include "triangulation/constrained_delaunay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <list>
#include <random>

namespace {

using Polygon = ConstrainedDelaunay::Polygon;
using Triangulator2D::triangle;
using Triangulator2D::vertex;

double total_area(const std::vector<triangle>& triangles) {
  double sum = 0;
  for (const triangle& t : triangles) {
    const vertex& a = *t.corners[0];
    const vertex& b = *t.corners[1];
    const vertex& c = *t.corners[2];
    const double area = 0.5 * ((b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x));
    EXPECT_GT(area, 0);
    sum += area;
  }
  return sum;
}

bool corners_in(const ConstrainedDelaunay& cd) {
  for (const triangle& t : cd.triangles) {
    for (const vertex* v : t.corners) {
      if (v < cd.vertices.data() || v >= cd.vertices.data() + cd.vertices.size()) return false;
    }
  }
  return true;
}

Polygon unit_square() { return Polygon{{0, 0}, {1, 0}, {1, 1}, {0, 1}}; }

TEST(ConstrainedDelaunay, NewObjectIsEmpty) {
  ConstrainedDelaunay cd;
  EXPECT_EQ(cd.boundary_count, 0);
  EXPECT_EQ(cd.tolerance, 1.0);
  EXPECT_TRUE(cd.vertices.empty() && cd.triangles.empty() && cd.constraint_edges.empty());
}

TEST(ConstrainedDelaunay, UnitSquareWithGrid) {
  ConstrainedDelaunay cd;
  EXPECT_DOUBLE_EQ(cd.tessellate(unit_square(), {}, {}, {}, 10, false, 1.0), 0.1);
  EXPECT_EQ(cd.vertices.size(), 85u);
  EXPECT_EQ(cd.triangles.size(), 164u);
  EXPECT_NEAR(total_area(cd.triangles), 1.0, 1e-12);
  EXPECT_TRUE(corners_in(cd));
  // Grid points follow the boundary, row by row from the smallest y.
  EXPECT_DOUBLE_EQ(cd.vertices[4].x, 0.1);
  EXPECT_DOUBLE_EQ(cd.vertices[4].y, 0.1);
  EXPECT_EQ(cd.vertices[4].data, nullptr);
  EXPECT_LT(cd.vertices[5].y, cd.vertices[13].y);
  EXPECT_TRUE(std::is_sorted(cd.triangles.begin(), cd.triangles.end(), Triangulator2D::compare_triangles()));
}

TEST(ConstrainedDelaunay, PointOnAGridPointTakesItsPlace) {
  // Step 0.25 over the unit square: (0.5, 0.5) and (0.25, 0.75) are grid
  // points, (0.5, 0.6) is not. Every vertex ends in a triangle, and a grid
  // point is left out only where a point stands on it.
  int tags[3];
  const std::vector<vertex> points{vertex(0.5, 0.5, &tags[0], -1), vertex(0.25, 0.75, &tags[1], -1),
                                   vertex(0.5, 0.6, &tags[2], -1)};
  ConstrainedDelaunay plain, with_points;
  ASSERT_DOUBLE_EQ(plain.tessellate(unit_square(), {}, {}, {}, 4, false, 1.0), 0.25);
  ASSERT_DOUBLE_EQ(with_points.tessellate(unit_square(), {}, points, {}, 4, false, 1.0), 0.25);
  EXPECT_EQ(with_points.vertices.size(), plain.vertices.size() - 2 + 3);
  std::vector<int> uses(with_points.vertices.size(), 0);
  for (const triangle& t : with_points.triangles)
    for (const vertex* v : t.corners) ++uses[static_cast<std::size_t>(v - with_points.vertices.data())];
  for (std::size_t i = 0; i < uses.size(); ++i) EXPECT_GT(uses[i], 0) << i;
  for (const vertex& v : with_points.vertices) {
    if (v.data != nullptr) continue;
    EXPECT_FALSE(v.x == 0.5 && v.y == 0.5);
    EXPECT_FALSE(v.x == 0.25 && v.y == 0.75);
  }
  EXPECT_NEAR(total_area(with_points.triangles), 1.0, 1e-12);
}

TEST(ConstrainedDelaunay, StepWithoutGridAndZeroDivisions) {
  struct Case {
    std::int32_t divisions;
    bool no_grid;
    double step;
  } cases[] = {{10, true, 0.1}, {0, false, 0.0}, {0, true, 0.0}, {4, true, 0.25}};
  for (const Case& c : cases) {
    ConstrainedDelaunay cd;
    EXPECT_DOUBLE_EQ(cd.tessellate(unit_square(), {}, {}, {}, c.divisions, c.no_grid, 1.0), c.step);
    EXPECT_EQ(cd.vertices.size(), 4u);
    EXPECT_EQ(cd.triangles.size(), 2u);
  }
}

TEST(ConstrainedDelaunay, DataTravelsAndIndexIsReset) {
  int tags[6];
  Polygon boundary;
  const double xy[4][2] = {{0, 0}, {3, 0}, {3, 2}, {0, 2}};
  for (int i = 0; i < 4; ++i) boundary.push_back(vertex(xy[i][0], xy[i][1], &tags[i], 7));
  const std::vector<vertex> points{vertex(1, 1, &tags[4], 9), vertex(2, 1.1, &tags[5], 9)};
  ConstrainedDelaunay cd;
  EXPECT_DOUBLE_EQ(cd.tessellate(boundary, {}, points, {}, 100, true, 1.0), 0.03);
  ASSERT_EQ(cd.vertices.size(), 6u);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(cd.vertices[i].data, &tags[i]);
    EXPECT_EQ(cd.vertices[i].index, -1);
  }
  EXPECT_EQ(cd.triangles.size(), 6u);
  EXPECT_NEAR(total_area(cd.triangles), 6.0, 1e-12);
}

TEST(ConstrainedDelaunay, LShapeSquareWithHoleAndConstraint) {
  ConstrainedDelaunay cd;
  const Polygon l{{0, 0}, {4, 0}, {4, 1}, {1, 1}, {1, 4}, {0, 4}};
  EXPECT_GT(cd.tessellate(l, {}, {}, {}, 8, false, 1.0), 0);
  EXPECT_NEAR(total_area(cd.triangles), 7.0, 1e-9);

  const Polygon outer{{0, 0}, {10, 0}, {10, 10}, {0, 10}};
  // Holes do not filter grid points, so this hole keeps off the grid lines.
  const std::list<Polygon> holes{Polygon{{4.25, 4.25}, {4.25, 5.75}, {5.75, 5.75}, {5.75, 4.25}}};
  EXPECT_DOUBLE_EQ(cd.tessellate(outer, holes, {}, {}, 10, false, 1.0), 1.0);
  EXPECT_NEAR(total_area(cd.triangles), 100.0 - 1.5 * 1.5, 1e-9);
  EXPECT_EQ(cd.sizes_of_holes, std::vector<std::uint32_t>{4});

  const Polygon kite{{0, 0}, {2, -1}, {4, 0}, {2, 1}};
  cd.tessellate(kite, {}, {}, {{0, 0, 4, 0, -1}}, 0, true, 1.0);
  ASSERT_EQ(cd.triangles.size(), 2u);
  for (const triangle& t : cd.triangles) {
    EXPECT_TRUE(std::count(t.corners.begin(), t.corners.end(), &cd.vertices[0]) == 1 &&
                std::count(t.corners.begin(), t.corners.end(), &cd.vertices[2]) == 1);
  }
}

// Even-odd test against a closed ring.
bool inside_ring(const Polygon& ring, double x, double y) {
  bool odd = false;
  auto p = std::prev(ring.end());
  for (auto q = ring.begin(); q != ring.end(); p = q++) {
    if ((p->y > y) != (q->y > y) && x < (q->x - p->x) * (y - p->y) / (q->y - p->y) + p->x) odd = !odd;
  }
  return odd;
}

// Where a ring crosses a constraint or another ring, a side of it cannot be
// an edge and the faces beside it straddle the ring: each face must still be
// judged on its own, and only those whose centroid is in the domain kept.
TEST(ConstrainedDelaunay, RingsThatCannotBeEdgesKeepOnlyFacesInTheDomain) {
  struct Case {
    const char* name;
    std::vector<Polygon> holes;
    std::vector<vertex> points;
    std::vector<Triangulator2D::Edge> edges;
  } cases[] = {
      {"constraint into a hole", {Polygon{{4, 4}, {4, 6}, {6, 6}, {6, 4}}}, {{2, 5}, {5, 5}}, {{2, 5, 5, 5}}},
      {"hole across the boundary", {Polygon{{8, 4}, {8, 6}, {12, 6}, {12, 4}}}, {{5, 5}, {9, 5}}, {}},
      {"overlapping holes",
       {Polygon{{2, 2}, {2, 5}, {5, 5}, {5, 2}}, Polygon{{4, 4}, {4, 7}, {7, 7}, {7, 4}}},
       {{4.5, 4.5}, {3, 3}, {6, 6}},
       {}},
  };
  const Polygon outer{{0, 0}, {10, 0}, {10, 10}, {0, 10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConstrainedDelaunay cd;
    std::list<Polygon> holes(c.holes.begin(), c.holes.end());
    cd.tessellate(outer, holes, c.points, c.edges, 0, true, 1.0);
    ASSERT_FALSE(cd.triangles.empty());
    for (const triangle& t : cd.triangles) {
      const double x = (t.corners[0]->x + t.corners[1]->x + t.corners[2]->x) / 3;
      const double y = (t.corners[0]->y + t.corners[1]->y + t.corners[2]->y) / 3;
      bool in = inside_ring(outer, x, y);
      for (const Polygon& hole : c.holes) in = in && !inside_ring(hole, x, y);
      EXPECT_TRUE(in) << x << ", " << y;
    }
  }
}

TEST(ConstrainedDelaunay, GridPointNearTheLineOfAConcaveEdgeIsDropped) {
  // The notch's bottom edge lies on y = 2.01; its line runs on through the
  // body, where the row y = 2 passes within step / 20 of it.
  const Polygon u{{0, 0}, {4, 0}, {4, 4}, {3, 4}, {3, 2.01}, {1, 2.01}, {1, 4}, {0, 4}};
  ConstrainedDelaunay cd;
  const double step = cd.tessellate(u, {}, {}, {}, 10, false, 1.0);
  ASSERT_DOUBLE_EQ(step, 0.4);
  EXPECT_GT(cd.vertices.size(), 8u);
  bool row_near_line = false;
  for (std::size_t i = 8; i < cd.vertices.size(); ++i) row_near_line |= std::fabs(cd.vertices[i].y - 2.0) < 1e-9;
  EXPECT_FALSE(row_near_line);
}

TEST(ConstrainedDelaunay, RefusedInputFinishesWithZero) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    Polygon boundary;
    std::int32_t divisions;
  } cases[] = {
      {"empty", {}, 10},
      {"empty, no divisions", {}, 0},
      {"coincident", {{2, 2}, {2, 2}, {2, 2}}, 10},
      {"coincident, no divisions", {{2, 2}, {2, 2}, {2, 2}}, 0},
      {"nan", {{0, 0}, {1, nan}, {1, 1}}, 10},
      {"infinite", {{0, 0}, {inf, 0}, {1, 1}}, 10},
      {"overflowing extent", {{-1e308, 0}, {1e308, 0}, {0, 1e308}}, 10},
  };
  for (Case& c : cases) {
    ConstrainedDelaunay cd;
    EXPECT_EQ(cd.tessellate(c.boundary, {}, {{0.5, 0.5}}, {{0, 0, 1, 1, -1}}, c.divisions, false, 1.0), 0.0)
        << c.name;
    EXPECT_TRUE(cd.triangles.empty()) << c.name;
  }
}

TEST(ConstrainedDelaunay, FarAndNotANumberPointsHolesAndEdgesAreSkipped) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<vertex> points{{nan, 0.5}, {1e300, 1e300}, {-1e9, 0.5}, {0.5, 0.5}};
  const std::list<Polygon> holes{Polygon{{1e200, 1e200}, {-1e200, 1e200}, {0, -1e200}}};
  const std::vector<Triangulator2D::Edge> edges{{nan, 0, 1, 1, 2}, {0, 0, 1e300, 1, 3}, {-1e20, 0.5, 1e20, 0.5, 4}};
  ConstrainedDelaunay cd;
  EXPECT_DOUBLE_EQ(cd.tessellate(unit_square(), {}, points, edges, 10, true, 1.0), 0.1);
  EXPECT_EQ(cd.triangles.size(), 4u);
  EXPECT_NEAR(total_area(cd.triangles), 1.0, 1e-12);
  // A hole far beyond the bounding triangle is not inserted; its centroid
  // test still removes every triangle it covers.
  cd.tessellate(unit_square(), holes, points, edges, 10, true, 1.0);
  EXPECT_TRUE(cd.triangles.empty());
}

TEST(ConstrainedDelaunay, IncrementalInterface) {
  ConstrainedDelaunay cd;
  cd.begin();
  cd.push_hole_vertex(5, 5, nullptr);  // no hole open: ignored
  cd.push_vertex(0.5, 0.5);
  cd.push_boundary(0, 0, nullptr);
  cd.push_boundary(1, 0, nullptr);
  cd.push_boundary(1, 1, nullptr);
  cd.push_point(0, 1, nullptr);
  EXPECT_EQ(cd.vertices.size(), 5u);
  EXPECT_EQ(cd.boundary_count, 3);
  // The first three vertices, whatever pushed them, are the boundary.
  EXPECT_TRUE(cd.end());
  EXPECT_NEAR(total_area(cd.triangles), 0.25, 1e-12);

  cd.begin();
  EXPECT_TRUE(cd.vertices.empty() && cd.triangles.empty() && cd.sizes_of_holes.empty());
  cd.push_boundary(0, 0, nullptr);
  cd.push_boundary(2, 0, nullptr);
  cd.push_boundary(2, 2, nullptr);
  cd.push_boundary(0, 2, nullptr);
  cd.push_vertex_ex(1, 1, &cd);
  cd.push_constraint_edge({0, 0, 1, 1, -1});
  EXPECT_TRUE(cd.end());
  EXPECT_EQ(cd.triangles.size(), 4u);
  EXPECT_EQ(cd.constraint_edges.size(), 1u);
}

TEST(ConstrainedDelaunay, SecondRunDiscardsTheFirst) {
  ConstrainedDelaunay cd;
  const std::list<Polygon> holes{Polygon{{0.4, 0.4}, {0.6, 0.4}, {0.6, 0.6}, {0.4, 0.6}}};
  cd.tessellate(unit_square(), holes, {}, {{0, 0, 1, 1, -1}}, 10, false, 1.0);
  cd.tessellate(unit_square(), {}, {}, {}, 10, true, 1.0);
  EXPECT_EQ(cd.vertices.size(), 4u);
  EXPECT_TRUE(cd.sizes_of_holes.empty() && cd.constraint_edges.empty());
  EXPECT_EQ(cd.triangles.size(), 2u);
}

// Lattice input is as degenerate as it gets for plain-double predicates:
// cocircular quadruples everywhere and duplicates. Inside points and holes
// still give an exact cover of the domain. With points on the boundary lines
// and random constraint edges through other points, the swaps the repair
// passes allow on flat quadrilaterals can overlap triangles; such runs must
// still finish with every corner inside `vertices`.
TEST(ConstrainedDelaunay, LatticeInputFinishes) {
  for (bool garbage : {false, true}) {
    std::mt19937 rng(7);
    for (int run = 0; run < 60; ++run) {
      const int n = 4 + run % 9;
      Polygon boundary{{0, 0}, {double(n), 0}, {double(n), double(n)}, {0, double(n)}};
      std::list<Polygon> holes;
      if (run % 3 == 0) holes.push_back(Polygon{{1, 1}, {1, 2}, {2, 2}, {2, 1}});
      std::vector<vertex> points;
      std::vector<Triangulator2D::Edge> edges;
      for (int i = 0; i < 3 * n; ++i) {
        const double x = rng() % (n + 1), y = rng() % (n + 1);
        if (garbage || (x > 0 && y > 0 && x < n && y < n)) points.push_back(vertex(x, y));
      }
      for (int i = 0; garbage && i + 1 < static_cast<int>(points.size()); i += 5) {
        edges.push_back({points[i].x, points[i].y, points[i + 1].x, points[i + 1].y, i % 2 ? 3 : -1});
      }
      ConstrainedDelaunay cd;
      cd.tessellate(boundary, holes, points, edges, n, run % 2 == 0, 1.0);
      EXPECT_TRUE(corners_in(cd));
      if (garbage) continue;
      double area = 0;
      for (const triangle& t : cd.triangles) {
        const vertex& a = *t.corners[0];
        const vertex& b = *t.corners[1];
        const vertex& c = *t.corners[2];
        area += 0.5 * ((b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x));
      }
      EXPECT_DOUBLE_EQ(area, n * n - (holes.empty() ? 0 : 1)) << "run " << run;
    }
  }
}

// A star of 4 * quarter corners around (cx, cy), radii between 0.75 and 1
// times `radius`. Directions come from the circle's rational parametrisation
// and lengths from a fixed integer sequence, so every platform computes the
// same doubles.
Polygon rational_star(std::uint64_t& state, double cx, double cy, int quarter, double radius) {
  auto next = [&state]() {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<double>((state >> 33) % 1024) / 1024.0;
  };
  Polygon star;
  for (int q = 0; q < 4; ++q) {
    for (int i = 0; i < quarter; ++i) {
      const double t = (i + 0.5 * next()) / quarter;
      double x = (1 - t * t) / (1 + t * t), y = 2 * t / (1 + t * t);
      for (int turn = 0; turn < q; ++turn) {
        const double rotated = -y;
        y = x;
        x = rotated;
      }
      const double r = radius * (0.75 + 0.25 * next());
      star.push_back({cx + r * x, cy + r * y});
    }
  }
  return star;
}

// Where a boundary's teeth leave many edges crossing it (and grid points are
// cocircular), which triangles come out and in which corner order depends on
// the order of every flip. Callers store these meshes, so the exact output
// is pinned: a change to it must be a decision, not a side effect.
TEST(ConstrainedDelaunay, JaggedStarsWithHolesKeepTheirExactOutput) {
  struct Case {
    std::uint64_t seed;
    int quarter, holes_per_side, hole_quarter, grid;
    std::size_t vertices, triangles;
    std::uint64_t hash;
  } cases[] = {{1, 150, 4, 5, 0, 920, 950, 0x0ba2c3ca980582c8ull},
               {2, 60, 3, 4, 20, 455, 534, 0x513c7e89eb5f3e7eull},
               {3, 400, 5, 6, 0, 2200, 2248, 0x3d2d936c91c69937ull}};
  for (const Case& c : cases) {
    std::uint64_t state = c.seed;
    const Polygon boundary = rational_star(state, 0, 0, c.quarter, 1.0);
    std::list<Polygon> holes;
    const double cell = 0.84 / c.holes_per_side;
    for (int row = 0; row < c.holes_per_side; ++row) {
      for (int column = 0; column < c.holes_per_side; ++column) {
        holes.push_back(
            rational_star(state, -0.42 + cell * (column + 0.5), -0.42 + cell * (row + 0.5), c.hole_quarter, 0.4 * cell));
        holes.back().reverse();
      }
    }
    ConstrainedDelaunay cd;
    cd.tessellate(boundary, holes, {}, {}, c.grid, c.grid == 0, 1.0);
    std::uint64_t hash = 1469598103934665603ull;  // FNV-1a over the corners' indices
    for (const triangle& t : cd.triangles) {
      for (const vertex* v : t.corners) {
        hash ^= static_cast<std::uint64_t>(v - cd.vertices.data());
        hash *= 1099511628211ull;
      }
    }
    EXPECT_EQ(cd.vertices.size(), c.vertices) << "seed " << c.seed;
    EXPECT_EQ(cd.triangles.size(), c.triangles) << "seed " << c.seed;
    EXPECT_EQ(hash, c.hash) << "seed " << c.seed;
  }
}

}  // namespace
