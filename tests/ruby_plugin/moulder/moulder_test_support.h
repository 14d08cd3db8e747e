// Cages, reference boxes and terrains the moulder and terrain tests share.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "../mirror/mirror_test_support.h"
#include "moulder/moulder_transform.h"

namespace moulder_test {

using P = vesk::Coordinate3D<double>;
using Map = std::function<P(const P&)>;

// Parameter position (u, v, w) of each cage corner and the corners each
// edge curve runs between, in the cube's numbering.
constexpr int kCornerPosition[8][3] = {{0, 0, 0}, {0, 1, 0}, {0, 1, 1}, {0, 0, 1},
                                       {1, 0, 0}, {1, 1, 0}, {1, 1, 1}, {1, 0, 1}};
constexpr int kEdgeEnds[12][2] = {{0, 1}, {0, 4}, {0, 3}, {1, 5}, {1, 2}, {2, 6},
                                  {2, 3}, {3, 7}, {4, 7}, {4, 5}, {5, 6}, {6, 7}};

inline P box_point(const P& lower, const P& upper, double u, double v, double w) {
  return P(lower.x + u * (upper.x - lower.x), lower.y + v * (upper.y - lower.y), lower.z + w * (upper.z - lower.z));
}

// The twelve edges of the box lower..upper carried through map, each
// sampled at `samples` points along the straight edge.
inline std::vector<BezierSamples> cage(const Map& map, const P& lower, const P& upper, int samples = 2) {
  std::vector<BezierSamples> curves(12);
  for (int e = 0; e < 12; ++e) {
    const int* a = kCornerPosition[kEdgeEnds[e][0]];
    const int* b = kCornerPosition[kEdgeEnds[e][1]];
    for (int i = 0; i < samples; ++i) {
      const double s = double(i) / (samples - 1);
      curves[e].push_back(map(box_point(lower, upper, a[0] + s * (b[0] - a[0]), a[1] + s * (b[1] - a[1]),
                                        a[2] + s * (b[2] - a[2]))));
    }
  }
  return curves;
}

// The 4x4 identity, column-major.
inline void identity_matrix(double (&m)[16]) {
  for (int i = 0; i < 16; ++i) m[i] = i % 5 == 0 ? 1.0 : 0.0;
}

// A moulder over the box lower..upper whose cage is the box carried
// through map; the frame is the identity.
inline std::unique_ptr<MoulderTransform> moulder(const Map& map, const P& lower, const P& upper, int samples = 2) {
  auto transform = std::make_unique<MoulderTransform>();
  double m[16];
  identity_matrix(m);
  EXPECT_TRUE(transform->create(cage(map, lower, upper, samples), lower, upper, m));
  return transform;
}

// The eight corners of an axis-aligned box.
inline ReferencePoints box_corners(const P& lower, const P& upper) {
  ReferencePoints corners;
  for (int c = 0; c < 8; ++c)
    corners.push_back(box_point(lower, upper, kCornerPosition[c][0], kCornerPosition[c][1], kCornerPosition[c][2]));
  return corners;
}

// Eight points in the plane z = 1.
inline ReferencePoints flat_corners() {
  ReferencePoints corners;
  for (int i = 0; i < 8; ++i) corners.push_back(P(0.2 + 0.1 * i, 0.3 + 0.07 * (i % 3), 1.0));
  return corners;
}

inline FittedTransform sentinel() {
  FittedTransform t;
  for (auto& row : t.M)
    for (double& v : row) v = 7.0;
  t.T[0] = t.T[1] = t.T[2] = 7.0;
  return t;
}

inline void expect_transform_near(const FittedTransform& a, const FittedTransform& b, double tol) {
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(a.M[i][j], b.M[i][j], tol) << "M " << i << j;
    EXPECT_NEAR(a.T[i], b.T[i], tol) << "T " << i;
  }
}

inline double determinant(const FittedTransform& t) {
  const auto& m = t.M;
  return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
         m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}

// A mirror of the given triangles (position indices) over the positions,
// each triangle its own host face.
inline std::unique_ptr<KorvuSkMesh> terrain(const std::vector<P>& positions,
                                            const std::vector<std::vector<uint32_t>>& triangles) {
  auto mesh = std::make_unique<KorvuSkMesh>();
  mirror_test::append_polygons(*mesh, positions, triangles);
  EXPECT_TRUE(mesh->end_create(false));
  return mesh;
}

// Two triangles over the square [x0, x0 + side] x [y0, y0 + side] on the
// plane z = height(x, y).
inline std::unique_ptr<KorvuSkMesh> square_terrain(double x0, double y0, double side,
                                                   const std::function<double(double, double)>& height) {
  std::vector<P> corners;
  for (const auto& c : {std::make_pair(0, 0), std::make_pair(1, 0), std::make_pair(1, 1), std::make_pair(0, 1)}) {
    const double x = x0 + c.first * side, y = y0 + c.second * side;
    corners.emplace_back(x, y, height(x, y));
  }
  return terrain(corners, {{0, 1, 2}, {0, 2, 3}});
}

}  // namespace moulder_test
