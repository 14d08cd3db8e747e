/*
 * Checks that an affine transform maps p to M p + T and that a product applies its right operand
 * first. The composition test uses a translation and a rotation because their order changes the
 * result.
 */
#include "camera/affine_transform.h"

#include <gtest/gtest.h>

using vesk::Coordinate3D;

namespace {

AffineTransform3D<double> translation(double x, double y, double z) {
  AffineTransform3D<double> a = AffineTransform3D<double>::identity();
  a.T[0] = x;
  a.T[1] = y;
  a.T[2] = z;
  return a;
}

// 90 degrees about z: (1, 0, 0) -> (0, 1, 0).
AffineTransform3D<double> quarter_turn_z() {
  // Sets only the nonzero entries, so it relies on default construction to zero the rest of M and
  // T.
  AffineTransform3D<double> b;
  b.M[0][1] = -1.0;
  b.M[1][0] = 1.0;
  b.M[2][2] = 1.0;
  return b;
}

TEST(AffineTransform, CompositionAppliesTheRightOperandFirst) {
  const AffineTransform3D<double> a = translation(1, 2, 3);
  const AffineTransform3D<double> b = quarter_turn_z();
  // b turns (1, 0, 0) into (0, 1, 0), then a shifts it to (1, 3, 3). Reversed, the shift gives (2,
  // 2, 3) and the turn (-2, 2, 3).
  EXPECT_EQ((a * b) * Coordinate3D<double>(1, 0, 0), Coordinate3D<double>(1, 3, 3));
  EXPECT_EQ((b * a) * Coordinate3D<double>(1, 0, 0), Coordinate3D<double>(-2, 2, 3));
}

TEST(AffineTransform, IdentityIsNeutralOnBothSides) {
  AffineTransform3D<double> g;
  double value = 0.5;
  for (auto& row : g.M) {
    // Fills M with distinct values 1.75, 3.0, up to 11.75, so a swapped or transposed entry shows.
    for (double& m : row) m = value += 1.25;
  }
  g.T[0] = -4;
  g.T[1] = 0.125;
  g.T[2] = 9;
  const AffineTransform3D<double> id = AffineTransform3D<double>::identity();
  for (const AffineTransform3D<double>& c : {id * g, g * id}) {
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) EXPECT_EQ(c.M[i][j], g.M[i][j]);
      EXPECT_EQ(c.T[i], g.T[i]);
    }
  }
  const Coordinate3D<double> p(3.5, -2.0, 7.25);
  EXPECT_EQ(id * p, p);
  // (a * b) * p == a * (b * p) for a general pair.
  const AffineTransform3D<double> h = quarter_turn_z() * translation(0.5, -1, 2);
  const Coordinate3D<double> left = (g * h) * p;
  const Coordinate3D<double> right = g * (h * p);
  EXPECT_DOUBLE_EQ(left.x, right.x);
  EXPECT_DOUBLE_EQ(left.y, right.y);
  EXPECT_DOUBLE_EQ(left.z, right.z);
}

}  // namespace
