// A 3-D affine map p -> M * p + T: the result of rigid, similarity and
// affine fits, and a camera's pose (M the rotation from world to camera
// coordinates, T the translation). A plain value of twelve numbers: M row by
// row, then T.
#pragma once

#include "vesk/geometry.h"

template <typename Scalar>
struct AffineTransform3D {
  Scalar M[3][3] = {};
  Scalar T[3] = {};

  // M the unit matrix, T zero.
  static AffineTransform3D identity() {
    AffineTransform3D a;
    a.M[0][0] = a.M[1][1] = a.M[2][2] = Scalar(1);
    return a;
  }
};

// The composition that applies b first, then a: (a * b) * p == a * (b * p).
// Sums run left to right so that results repeat bit for bit.
template <typename Scalar>
AffineTransform3D<Scalar> operator*(const AffineTransform3D<Scalar>& a, const AffineTransform3D<Scalar>& b) {
  AffineTransform3D<Scalar> c;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      c.M[i][j] = ((Scalar(0) + a.M[i][0] * b.M[0][j]) + a.M[i][1] * b.M[1][j]) + a.M[i][2] * b.M[2][j];
    }
    c.T[i] = ((a.M[i][0] * b.T[0] + a.M[i][1] * b.T[1]) + a.M[i][2] * b.T[2]) + a.T[i];
  }
  return c;
}

// The image of p under a.
template <typename Scalar>
vesk::Coordinate3D<Scalar> operator*(const AffineTransform3D<Scalar>& a, const vesk::Coordinate3D<Scalar>& p) {
  Scalar q[3];
  for (int i = 0; i < 3; ++i) q[i] = ((a.M[i][0] * p.x + a.M[i][1] * p.y) + a.M[i][2] * p.z) + a.T[i];
  return {q[0], q[1], q[2]};
}
