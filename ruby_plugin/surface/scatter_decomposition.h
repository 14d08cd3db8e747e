// Singular value decomposition of a symmetric 3x3 scatter matrix, the step
// every plane fit of the surface builder shares.
#pragma once

#include "vesk/geometry.h"

namespace surface {

using Vector3 = vesk::Coordinate3D<double>;

// A symmetric 3x3 matrix accumulated from outer products.
struct Scatter3 {
  double m[3][3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};

  // Adds w * v v^T.
  void add(const Vector3& v, double w = 1.0);
};

// Decomposes s: columns[k] is the k-th column of U, singular[k] the k-th
// singular value, in decreasing order (columns[2] is the direction of least
// spread). False, outputs untouched, when s holds a value that is not finite.
bool decompose_scatter(const Scatter3& s, Vector3 columns[3], double singular[3]);

}  // namespace surface
