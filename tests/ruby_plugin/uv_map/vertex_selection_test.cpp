// Selection of well-spread corners.
#include <vector>

#include "uv_map/korvu_uv_map.h"
#include "uv_map_test_support.h"

namespace {

using namespace uv_map_test;
using Indices = std::vector<uint32_t>;

TEST(VertexSelection, BestVerticesSpanThePolygon) {
  struct Case {
    const char* what;
    std::vector<Vector3> points;
    Indices expected;
  };
  // Indices are expected in ascending order, not order of choice: the pentagon starts from edge 4
  // -> 0 yet lists 0 first. In the collinear case edges 1 -> 2 and 3 -> 0 tie at length 2; the
  // earlier wins, and no third corner lies off its line.
  const Case cases[] = {
      {"square", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {0, 1, 2, 3}},
      {"triangle", {{0, 0, 0}, {4, 0, 0}, {1, 2, 0}}, {0, 1, 2}},
      {"collinear", {{0, 0, 0}, {1, 0, 0}, {3, 0, 0}, {2, 0, 0}}, {1, 2}},
      // Longest edge 4 -> 0 wraps around; the corner at (2, 2) is the third,
      // the small notch at (1, 0.01) is too close to a side to be the fourth.
      {"pentagon", {{0, 0, 0}, {1, 0.01, 0}, {2, 0, 0}, {2, 2, 0}, {0, 3, 0}}, {0, 2, 3, 4}},
      {"empty", {}, {}},
      {"one point", {{1, 2, 3}}, {}},
      {"coincident", {{1, 2, 3}, {1, 2, 3}, {1, 2, 3}}, {}},
  };
  for (const Case& c : cases) {
    // The stale 99 must vanish even when nothing is selected, so the call has to replace the list,
    // not append.
    Indices indices = {99};
    KorvuUVMap::select_best_vertices(c.points, indices);
    EXPECT_EQ(indices, c.expected) << c.what;
  }
}

TEST(VertexSelection, ConvexHullVerticesTakeTheLongestAxis) {
  struct Case {
    const char* what;
    std::vector<Vector3> points;
    Indices expected;
  };
  // Three entries need not be three corners: the collinear case repeats index 0. Along y, corner 2
  // lies 1 from the axis and beats corner 3 at 0.5.
  const Case cases[] = {
      {"collinear", {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, {0, 0, 2}},
      {"along y", {{0, 0, 0}, {0, 5, 0}, {1, 2, 0}, {0.5, 1, 0}}, {0, 1, 2}},
      {"along z", {{0, 0, 3}, {0, 0, -3}, {0.1, 0, 0}}, {0, 1, 2}},
      {"coincident", {{1, 1, 1}, {1, 1, 1}}, {}},
      {"empty", {}, {}},
  };
  for (const Case& c : cases) {
    Indices indices = {99};
    KorvuUVMap::select_convex_hull_vertices(c.points, indices);
    EXPECT_EQ(indices, c.expected) << c.what;
  }
}

}  // namespace
