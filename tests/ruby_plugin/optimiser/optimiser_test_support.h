// Small networks for the optimiser tests.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "optimiser/projected_curve_optimization.h"

namespace optimiser_test {

struct NodeSpec {
  uint32_t id;
  Point3 position;
};

struct FaceSpec {
  uint32_t id, a, b, c;
};

inline void add_network(ProjectedCurveOptimization& o, const std::vector<NodeSpec>& nodes,
                        const std::vector<FaceSpec>& faces) {
  for (const NodeSpec& n : nodes) ASSERT_TRUE(o.add_vertex(n.id, n.position, false));
  for (const FaceSpec& f : faces) ASSERT_EQ(o.add_face(f.id, f.a, f.b, f.c), 1);
}

// A (n+1) x (n+1) grid of nodes in the plane z = 0 with spacing 1, ids
// row * (n + 1) + column + 1, two consistently oriented faces per cell, and
// the height `bump(column, row)` added to each node.
inline void add_grid(ProjectedCurveOptimization& o, int n, const std::function<double(int, int)>& bump) {
  const int w = n + 1;
  for (int r = 0; r < w; ++r)
    for (int c = 0; c < w; ++c)
      ASSERT_TRUE(o.add_vertex(static_cast<uint32_t>(r * w + c + 1), Point3{double(c), double(r), bump(c, r)}, false));
  uint32_t face_id = 1;
  for (int r = 0; r < n; ++r)
    for (int c = 0; c < n; ++c) {
      const uint32_t p = r * w + c + 1, q = p + 1, s = p + w, t = s + 1;
      ASSERT_EQ(o.add_face(face_id++, p, q, t), 1);
      ASSERT_EQ(o.add_face(face_id++, p, t, s), 1);
    }
}

// The edge between two node ids, or null.
inline PointerEdge3D* edge_between(ProjectedCurveOptimization& o, uint32_t a, uint32_t b) {
  const auto it = o.edge_keys.find(ProjectedCurveOptimization::edge_key(a, b));
  return it == o.edge_keys.end() ? nullptr : &o.edges[it->second];
}

// Everything written to std::clog, std::cerr and std::cout while f runs.
template <class F>
std::string streams_of(F f) {
  std::ostringstream out;
  std::streambuf* saved[3] = {std::cout.rdbuf(out.rdbuf()), std::cerr.rdbuf(out.rdbuf()), std::clog.rdbuf(out.rdbuf())};
  f();
  std::cout.rdbuf(saved[0]);
  std::cerr.rdbuf(saved[1]);
  std::clog.rdbuf(saved[2]);
  return out.str();
}

inline void expect_point_near(const Point3& a, const Point3& b, double tolerance) {
  EXPECT_NEAR(a.x, b.x, tolerance);
  EXPECT_NEAR(a.y, b.y, tolerance);
  EXPECT_NEAR(a.z, b.z, tolerance);
}

}  // namespace optimiser_test
