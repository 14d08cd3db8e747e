/*
 * Fits linear and affine maps to paired vectors by least squares and compares the coefficients
 * with maps known in advance. Results are stored row by row: 9 values for a linear map, 12 for an
 * affine one with the translation at the end of each row. The last test covers the solver
 * separately, through the normal equations. A fit that cannot be determined returns false and
 * leaves the output vector as it was.
 */
#include "transport/transformation_fits.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace {

using vesk::Coordinate3D;
using Points = std::vector<Coordinate3D<double>>;

TEST(TransformationFits, UnitDirectionsGiveTheMapWhoseColumnsAreTheirImages) {
  const Points first = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  const Points second = {{1, 2, 3}, {4, 5, 6}, {7, 8, 10}};
  std::vector<double> m;
  ASSERT_TRUE(calculate_rotation_matrix(first, second, m));
  // The image of the x direction, (1, 2, 3), sits at indices 0, 3 and 6. The expected matrix is
  // not orthogonal: the fit yields a general linear map, whatever the function's name suggests.
  const std::vector<double> expected = {1, 4, 7, 2, 5, 8, 3, 6, 10};
  ASSERT_EQ(m.size(), 9u);
  for (size_t i = 0; i < 9; ++i) EXPECT_NEAR(m[i], expected[i], 1e-12);
}

TEST(TransformationFits, FourPointsDetermineTheAffineMapAndTheResultIsAppended) {
  // p -> A p + t with the rows of [A | t] below.
  const double rows[3][4] = {{2, 0.5, 0, 1}, {0, 1, -1, 2}, {0.25, 0, 3, -3}};
  // The first four points already fix the 12 unknowns; the fifth is redundant but consistent, so
  // the fit stays exact.
  const Points first = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 2, 3}};
  Points second;
  for (const Coordinate3D<double>& p : first) {
    const double v[3] = {p.x, p.y, p.z};
    double q[3];
    // For the last point (1, 2, 3) this gives (4, 1, 6.25).
    for (int i = 0; i < 3; ++i) q[i] = rows[i][0] * v[0] + rows[i][1] * v[1] + rows[i][2] * v[2] + rows[i][3];
    second.emplace_back(q[0], q[1], q[2]);
  }
  std::vector<double> m = {99.0};
  ASSERT_TRUE(calculate_transformation_matrix(first, second, m));
  ASSERT_TRUE(calculate_transformation_matrix(first, second, m));
  ASSERT_EQ(m.size(), 25u);
  EXPECT_EQ(m[0], 99.0);
  for (int copy = 0; copy < 2; ++copy) {
    // Skips the 99 and the earlier copy: for copy 1 and i = 7, m[20] must equal rows[1][3] = 2.
    for (int i = 0; i < 12; ++i) EXPECT_NEAR(m[1 + 12 * copy + i], rows[i / 4][i % 4], 1e-12);
  }
}

TEST(TransformationFits, DirectionsAndPointsTogether) {
  // Directions fix the linear part (the identity), one point the translation.
  const Points d = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  std::vector<double> m;
  // The translation is (3, 1, 0) - (1, 1, 1) = (2, 0, -1), found at indices 3, 7 and 11.
  ASSERT_TRUE(calculate_transformation_matrix2(d, d, {{1, 1, 1}}, {{3, 1, 0}}, m));
  const std::vector<double> expected = {1, 0, 0, 2, 0, 1, 0, 0, 0, 0, 1, -1};
  for (size_t i = 0; i < 12; ++i) EXPECT_NEAR(m[i], expected[i], 1e-12);
}

TEST(TransformationFits, AZeroColumnNoPairsOrValuesThatAreNotNumbersFail) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<double> m;
  // The x coordinates of the first list are all 0, so nothing determines the first column of the
  // map, however many pairs are given; the next call shows this with four.
  EXPECT_FALSE(calculate_rotation_matrix({{0, 1, 0}, {0, 0, 1}, {0, 1, 1}}, {{1, 1, 1}, {1, 2, 3}, {0, 0, 1}}, m));
  EXPECT_FALSE(calculate_transformation_matrix({{0, 1, 0}, {0, 0, 1}, {0, 1, 1}, {0, 2, 2}},
                                               {{1, 1, 1}, {1, 2, 3}, {0, 0, 1}, {1, 0, 0}}, m));
  EXPECT_FALSE(calculate_transformation_matrix({}, {}, m));
  EXPECT_FALSE(calculate_transformation_matrix2({}, {}, {}, {}, m));
  EXPECT_FALSE(calculate_rotation_matrix({{1, 0, 0}, {0, 1, 0}, {0, 0, nan}}, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, m));
  // Holds only because each failed call above left the shared vector untouched.
  EXPECT_TRUE(m.empty());
  // Pairs are formed up to the shorter list.
  EXPECT_TRUE(calculate_rotation_matrix({{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {5, 5, 5}}, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
                                        m));
}

TEST(TransformationFits, SolverMatchesTheNormalEquationsItIsBuiltFrom) {
  TNT::Array2D<double> A(4, 2, 0.0);
  const double a[4][2] = {{1, 1}, {1, 2}, {1, 3}, {1, 4}};
  for (int i = 0; i < 4; ++i) {
    A[i][0] = a[i][0];
    A[i][1] = a[i][1];
  }
  TNT::Array1D<double> y(4, 0.0);
  const double values[4] = {6, 5, 7, 10};
  for (int i = 0; i < 4; ++i) y[i] = values[i];
  // The least-squares line through (1, 6), (2, 5), (3, 7), (4, 10): 3.5 + 1.4 x.
  const TNT::Array1D<double> x = solve_least_squares(A, y);
  ASSERT_EQ(x.dim(), 2);
  EXPECT_NEAR(x[0], 3.5, 1e-12);
  EXPECT_NEAR(x[1], 1.4, 1e-12);
  // Three values do not match the four rows of A; both functions report this with an array of
  // length 0.
  EXPECT_EQ(transpose_multiply(A, TNT::Array1D<double>(3, 1.0)).dim(), 0);
  EXPECT_EQ(solve_least_squares(A, TNT::Array1D<double>(3, 1.0)).dim(), 0);
  // Forms A^T A: the off-diagonal entry is 1 + 2 + 3 + 4 = 10, checked on both sides for symmetry,
  // and the last is 1 + 4 + 9 + 16 = 30.
  const TNT::Array2D<double> N = square(A);
  EXPECT_EQ(N[0][1], 10.0);
  EXPECT_EQ(N[1][0], 10.0);
  EXPECT_EQ(N[1][1], 30.0);
}

}  // namespace
