// Least-squares fits of 3-D maps: a linear map (9 coefficients) from pairs
// of directions, an affine map (12 coefficients) from pairs of points, or
// both kinds of pairs together. Each pair gives one equation per
// coordinate; the overdetermined system is solved through its normal
// equations.
//
// Coefficient order: 9 coefficients are the linear part row by row; 12 are
// the three rows of the 3 x 4 matrix, each as three linear coefficients
// followed by its translation. Pairs are formed index by index up to the
// shorter list of a kind.
#pragma once

#include <vector>

#include "vesk/geometry.h"
#include "vesk/tnt_arrays.h"

// The linear map carrying each first vector onto its second; appends the 9
// coefficients to result. False (nothing appended) without pairs, when the
// normal equations meet a zero pivot (for instance a column of zeros), or
// when a coefficient is not finite.
bool calculate_rotation_matrix(const std::vector<vesk::Coordinate3D<double>>& first,
                               const std::vector<vesk::Coordinate3D<double>>& second, std::vector<double>& result);

// The affine map carrying each first point onto its second; appends the 12
// coefficients. Fails as calculate_rotation_matrix does.
bool calculate_transformation_matrix(const std::vector<vesk::Coordinate3D<double>>& first,
                                     const std::vector<vesk::Coordinate3D<double>>& second,
                                     std::vector<double>& result);

// The affine map whose linear part carries each first direction onto its
// second and which carries each first point onto its second, all in one
// system (direction rows first); appends the 12 coefficients. Fails as
// calculate_rotation_matrix does.
bool calculate_transformation_matrix2(const std::vector<vesk::Coordinate3D<double>>& first_directions,
                                      const std::vector<vesk::Coordinate3D<double>>& second_directions,
                                      const std::vector<vesk::Coordinate3D<double>>& first_points,
                                      const std::vector<vesk::Coordinate3D<double>>& second_points,
                                      std::vector<double>& result);

// A^T * y; empty when A's row count differs from y's length.
template <typename T>
TNT::Array1D<T> transpose_multiply(const TNT::Array2D<T>& A, const TNT::Array1D<T>& y);
// A^T * A, both triangles filled.
template <typename T>
TNT::Array2D<T> square(const TNT::Array2D<T>& A);
// The least-squares solution of A * x = y by the symmetric factorisation
// U^T D U of A^T A without pivoting; empty when a pivot is exactly 0 or
// the sizes do not agree. Tiny pivots are used as they are.
template <typename T>
TNT::Array1D<T> solve_least_squares(const TNT::Array2D<T>& A, const TNT::Array1D<T>& y);
