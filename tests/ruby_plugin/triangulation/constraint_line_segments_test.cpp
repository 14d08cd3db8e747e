// Polygon inside test, segment geometry and the constraint segment registry.
#include "triangulation/constraint_line_segments.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <list>
#include <random>
#include <vector>

#include "triangulation/polygon.h"

namespace {

using P = vesk::Coordinate2D<double>;
using QuadEdgeMesh::LineSegment;

TEST(Polygon, InsideUnitSquareInBothForms) {
  Triangulator2D::PolygonBase<std::list<Triangulator2D::vertex>> listed{{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  Triangulator2D::PolygonBase<std::vector<Triangulator2D::vertex>> stored(listed.begin(), listed.end());
  struct Case {
    P point;
    bool inside;
  } cases[] = {{{0.5, 0.5}, true}, {{1.5, 0.5}, false}, {{0.5, 1.5}, false}, {{-0.5, 0.5}, false},
               {{0.5, -0.5}, false}, {{0.999, 0.001}, true}};
  for (const Case& c : cases) {
    EXPECT_EQ(listed.inside(c.point), c.inside) << c.point.x << ", " << c.point.y;
    EXPECT_EQ(stored.inside(c.point), c.inside) << c.point.x << ", " << c.point.y;
  }
  Triangulator2D::PolygonBase<std::list<Triangulator2D::vertex>> one{{0.5, 0.5}};
  Triangulator2D::PolygonBase<std::list<Triangulator2D::vertex>> none;
  EXPECT_FALSE(one.inside({0.5, 0.5}));
  EXPECT_FALSE(none.inside({0.5, 0.5}));
}

TEST(Polygon, ConcaveAndNotANumber) {
  // An L: the notch is outside.
  Triangulator2D::PolygonBase<std::vector<Triangulator2D::vertex>> l{{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}};
  EXPECT_TRUE(l.inside({0.5, 1.5}));
  EXPECT_TRUE(l.inside({1.5, 0.5}));
  EXPECT_FALSE(l.inside({1.5, 1.5}));
  EXPECT_FALSE(l.inside({std::nan(""), 0.5}));
}

TEST(LineSegment, NormalizedLineEquation) {
  const vesk::Coordinate3D<double> horizontal = QuadEdgeMesh::get_normalized_line_equation({0, 0}, {1, 0});
  EXPECT_EQ(horizontal, vesk::Coordinate3D<double>(0, -1, 0));
  const vesk::Coordinate3D<double> point = QuadEdgeMesh::get_normalized_line_equation({0, 0}, {0, 0});
  EXPECT_EQ(point, vesk::Coordinate3D<double>(0, 0, 0));
  const vesk::Coordinate3D<double> slanted = QuadEdgeMesh::get_normalized_line_equation({1, 1}, {4, 5});
  EXPECT_NEAR(slanted.x * slanted.x + slanted.y * slanted.y, 1.0, 1e-15);
  EXPECT_NEAR(slanted.x * 4 + slanted.y * 5 + slanted.z, 0.0, 1e-15);
}

TEST(LineSegment, ProperIntersection) {
  struct Case {
    P a0, a1, b0, b1;
    bool expected;
  } cases[] = {
      {{0, 0}, {2, 2}, {0, 2}, {2, 0}, true},
      {{0, 0}, {1, 1}, {1, 1}, {2, 0}, false},      // shared end point
      {{0, 0}, {1, 0}, {0.5, 0}, {2, 0}, false},    // parallel (collinear overlap)
      {{0, 0}, {2, 0}, {1, 0}, {1, 1}, true},       // end point inside the other
      {{0, 0}, {1, 0}, {2, -1}, {2, 1}, false},     // lines meet beyond the first
      {{0, 0}, {1, 1}, {0, 1}, {1, 2}, false},      // parallel, apart
  };
  for (const Case& c : cases) {
    EXPECT_EQ(QuadEdgeMesh::intersect(LineSegment(c.a0, c.a1, -1), LineSegment(c.b0, c.b1, -1)), c.expected)
        << c.a0.x << "," << c.a0.y << " " << c.a1.x << "," << c.a1.y << " / " << c.b0.x << "," << c.b0.y << " "
        << c.b1.x << "," << c.b1.y;
    EXPECT_EQ(QuadEdgeMesh::intersect(LineSegment(c.b0, c.b1, -1), LineSegment(c.a0, c.a1, -1)), c.expected);
  }
}

TEST(ConstraintLineSegments, DuplicatesMergeAndKeepTheFirstCurve) {
  QuadEdgeMesh::ConstraintLineSegments registry(4);
  const P p(0.1, 0.1), q(0.2, 0.2);
  registry.insert(LineSegment(p, q, -1));
  registry.insert(LineSegment(p, q, 4));
  ASSERT_EQ(registry.segments.size(), 1u);
  EXPECT_EQ(registry.segments[0].id, 4);
  registry.insert(LineSegment(p, q, 7));
  ASSERT_EQ(registry.segments.size(), 1u);
  EXPECT_EQ(registry.segments[0].id, 4);
  registry.insert(LineSegment(q, p, 9));
  EXPECT_EQ(registry.segments.size(), 2u);
}

TEST(ConstraintLineSegments, FindIsDirectedAndLimitedToTheGrid) {
  QuadEdgeMesh::ConstraintLineSegments registry;
  registry.insert(LineSegment({0.1, 0.1}, {0.2, 0.2}, -1));
  registry.insert(LineSegment({0.9, 0.5}, {0.1, 0.5}, 3));  // the far end lies outside p0's block
  registry.insert(LineSegment({1.2, 0.5}, {0.5, 0.5}, 2));
  registry.insert(LineSegment({-0.01, 0.3}, {0.3, 0.3}, 1));  // truncates into column 0
  EXPECT_EQ(registry.find_ex({0.1, 0.1}, {0.2, 0.2}), 0);
  EXPECT_EQ(registry.find_ex({0.2, 0.2}, {0.1, 0.1}), -1);
  EXPECT_EQ(registry.find_ex({0.9, 0.5}, {0.1, 0.5}), 1);
  EXPECT_EQ(registry.find_ex({1.2, 0.5}, {0.5, 0.5}), -1);
  EXPECT_EQ(registry.find_ex({-0.01, 0.3}, {0.3, 0.3}), 3);
  EXPECT_EQ(registry.segments.size(), 4u);
  EXPECT_EQ(registry.find_ex({0.1000000001, 0.1}, {0.2, 0.2}), 0);  // same keys
  EXPECT_EQ(registry.find_ex({0.100001, 0.1}, {0.2, 0.2}), -1);
}

TEST(ConstraintLineSegments, NonFiniteEndPointsStayOutOfTheCells) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double huge = 1e300;
  QuadEdgeMesh::ConstraintLineSegments registry;
  registry.insert(LineSegment({nan, 0.5}, {0.5, 0.5}, -1));
  registry.insert(LineSegment({huge, -huge}, {0.5, 0.5}, -1));
  EXPECT_EQ(registry.segments.size(), 2u);
  EXPECT_EQ(registry.find_ex({nan, 0.5}, {0.5, 0.5}), -1);
  EXPECT_EQ(registry.find_ex({huge, -huge}, {0.5, 0.5}), -1);
  EXPECT_FALSE(QuadEdgeMesh::intersect(registry.segments[0], LineSegment({0.4, 0}, {0.4, 1}, -1)));
}

// The bucketed search must answer exactly as testing every registered
// segment would, including long segments, shared end points and segments
// registered far outside the grid.
TEST(ConstraintLineSegments, IntersectsAnyAgreesWithTestingEverySegment) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> near(0.0, 1.0);
  QuadEdgeMesh::ConstraintLineSegments registry;
  std::vector<P> ends;
  for (int i = 0; i < 300; ++i) {
    const P p(near(rng), near(rng));
    const P q(p.x + 0.1 * (near(rng) - 0.5), p.y + 0.1 * (near(rng) - 0.5));
    registry.insert(LineSegment(p, q, -1));
    ends.push_back(p);
  }
  registry.insert(LineSegment({-30, 0.5}, {40, 0.52}, -1));
  auto check = [&](int queries) {
    for (int i = 0; i < queries; ++i) {
      P a(2 * near(rng), 2 * near(rng));
      P b(a.x + (i % 10 ? 0.05 : 1.5) * (near(rng) - 0.5), a.y + 0.05 * (near(rng) - 0.5));
      if (i % 7 == 0) a = ends[static_cast<std::size_t>(i) % ends.size()];
      if (i % 11 == 0) b = P(a.x, a.y + 0.3);  // vertical
      const LineSegment s(a, b, -1);
      bool expected = false;
      for (const LineSegment& r : registry.segments) expected = expected || QuadEdgeMesh::intersect(s, r);
      ASSERT_EQ(registry.intersects_any(s), expected) << i;
      // The form that works out the line only when needed answers the same.
      ASSERT_EQ(registry.intersects_any(a, b), expected) << i;
    }
  };
  check(3000);
  // Segments registered after the buckets were built join them.
  for (int i = 0; i < 40; ++i) {
    const P p(0.2 + 0.6 * near(rng), 0.2 + 0.6 * near(rng));
    registry.insert(LineSegment(p, P(p.x + 0.05, p.y - 0.03), -1));
  }
  check(1000);
}

// has_end_point answers by the keys find_ex matches on: true for every
// registered end point and for points that share its keys, false where
// find_ex could find nothing starting or ending there.
TEST(ConstraintLineSegments, EndPointsAreKnownByTheirKeys) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  QuadEdgeMesh::ConstraintLineSegments registry;
  EXPECT_FALSE(registry.has_end_point({0.5, 0.5}));
  std::vector<LineSegment> added;
  for (int i = 0; i < 200; ++i) {
    const P p(unit(rng), unit(rng));
    added.emplace_back(p, P(unit(rng), unit(rng)), -1);
    registry.insert(added.back());
  }
  for (const LineSegment& s : added) {
    EXPECT_TRUE(registry.has_end_point(s.p0));
    EXPECT_TRUE(registry.has_end_point(s.p1));
    EXPECT_TRUE(registry.has_end_point(P(s.p0.x + 1e-10, s.p0.y)));  // same keys
  }
  for (int i = 0; i < 2000; ++i) {
    const P q(unit(rng), unit(rng));
    if (registry.has_end_point(q)) continue;
    for (const LineSegment& s : added) {
      ASSERT_EQ(registry.find_ex(q, s.p1), -1);
      ASSERT_EQ(registry.find_ex(s.p0, q), -1);
    }
  }
  EXPECT_FALSE(registry.has_end_point({std::numeric_limits<double>::quiet_NaN(), 0.5}));
}

// Near-parallel pairs are where the intersection point's rounding is large:
// the search and its quick rejections must still answer exactly as
// testing every segment does, for segments on one line, a hair apart, barely
// tilted, sharing or touching end points.
TEST(ConstraintLineSegments, NearlyParallelSegmentsAnswerAsTestingEverySegment) {
  QuadEdgeMesh::ConstraintLineSegments registry;
  const double offsets[] = {0, 1e-17, 1e-15, 1e-12, 1e-10, 1e-9, 2e-9, 1e-7, 1e-4};
  const double tilts[] = {0, 1e-16, 1e-13, 1e-10, 1e-7, 1e-3};
  for (int k = 0; k < 8; ++k) {
    registry.insert(LineSegment({0.1 + 0.1 * k, 0.5}, {0.15 + 0.1 * k, 0.5 + 1e-12 * k}, -1));
  }
  registry.insert(LineSegment({0.3, 0.2}, {0.7, 0.8}, -1));
  std::vector<LineSegment> queries;
  for (double offset : offsets) {
    for (double tilt : tilts) {
      for (double sign : {-1.0, 1.0}) {
        const double y = 0.5 + sign * offset;
        queries.emplace_back(P(0.12, y), P(0.48, y + tilt), -1);         // along several
        queries.emplace_back(P(0.15, y), P(0.2, y - tilt), -1);           // end to end
        queries.emplace_back(P(0.05, y + tilt), P(0.125, y), -1);         // into one
        queries.emplace_back(P(0.3 + offset, 0.2), P(0.7, 0.8 + tilt), -1);  // along the slanted one
        queries.emplace_back(P(0.5, 0.5 + sign * tilt), P(0.5 + offset, 0.9), -1);  // from its middle
      }
    }
  }
  for (std::size_t i = 0; i < queries.size(); ++i) {
    const LineSegment& s = queries[i];
    bool expected = false;
    for (const LineSegment& r : registry.segments) expected = expected || QuadEdgeMesh::intersect(s, r);
    ASSERT_EQ(registry.intersects_any(s), expected) << i;
    ASSERT_EQ(registry.intersects_any(s.p0, s.p1), expected) << i;
  }
}

}  // namespace
