// The 3x3 eliminations of the projection-centre search: partial pivoting
// with a pivot floor, so that a near-singular system is reported rather than
// solved into huge or NaN values.
#pragma once

namespace uv_map {

// Pivots whose magnitude is below this end an elimination.
constexpr double kPivotFloor = 1e-9;

// Solves a·x = b by elimination with partial pivoting, each pivot row scaled
// to a unit pivot. False, x untouched, when a pivot falls below the floor or
// is not finite.
bool solve_3x3(const double a[3][3], const double b[3], double x[3]);

// Inverts m by Gauss-Jordan elimination with partial pivoting. False,
// inverse untouched, when a pivot falls below the floor or is not finite.
bool invert_3x3(const double m[3][3], double inverse[3][3]);

// Solves a·x = b (n unknowns, row-major a) by Gaussian elimination with
// partial pivoting, earlier rows winning ties, and back substitution. A
// pivot below the floor stops the elimination: the unknowns it did not reach
// are 0 and the rest are solved from the rows eliminated so far. False then;
// x is always written. a and b are changed.
bool solve_gaussian(double* a, double* b, int n, double* x);

}  // namespace uv_map
