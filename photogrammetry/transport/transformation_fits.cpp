// Least-squares transformation fits; see transformation_fits.h.
#include "transport/transformation_fits.h"

#include <algorithm>
#include <cmath>

using vesk::Coordinate3D;

template <typename T>
TNT::Array1D<T> transpose_multiply(const TNT::Array2D<T>& A, const TNT::Array1D<T>& y) {
  if (A.dim1() != y.dim()) return TNT::Array1D<T>();
  TNT::Array1D<T> b(A.dim2(), T(0));
  for (int i = 0; i < A.dim2(); ++i) {
    T sum = T(0);
    for (int k = 0; k < A.dim1(); ++k) sum += A[k][i] * y[k];
    b[i] = sum;
  }
  return b;
}

template <typename T>
TNT::Array2D<T> square(const TNT::Array2D<T>& A) {
  const int n = A.dim2();
  TNT::Array2D<T> N(n, n, T(0));
  for (int i = 0; i < n; ++i) {
    for (int j = i; j < n; ++j) {
      T sum = T(0);
      for (int k = 0; k < A.dim1(); ++k) sum += A[k][i] * A[k][j];
      N[i][j] = sum;
      N[j][i] = sum;
    }
  }
  return N;
}

namespace {

// Solves N x = b in place of b for the normal matrix N (its upper triangle
// is overwritten); false on a zero pivot or a b of another size.
template <typename T>
bool solve_normal_equations(TNT::Array2D<T>& N, TNT::Array1D<T>& b) {
  const int n = N.dim1();
  // N = U^T D U: the multipliers of U replace the strict upper triangle, D
  // stays on the diagonal; the lower triangle is never read.
  for (int i = 0; i < n; ++i) {
    const T p = N[i][i];
    if (p == T(0)) return false;
    for (int j = i + 1; j < n; ++j) {
      const T c = N[i][j];
      if (c == T(0)) continue;
      const T f = c / p;
      for (int k = j; k < n; ++k) N[j][k] -= f * N[i][k];
      N[i][j] = f;
    }
  }
  if (b.dim() != n) return false;
  for (int k = 1; k < n; ++k) {
    T sum = T(0);
    for (int j = 0; j < k; ++j) sum += N[j][k] * b[j];
    b[k] -= sum;
  }
  for (int i = n - 1; i >= 0; --i) {
    b[i] /= N[i][i];
    T sum = T(0);
    for (int k = i + 1; k < n; ++k) sum += N[i][k] * b[k];
    b[i] -= sum;
  }
  return true;
}

}  // namespace

template <typename T>
TNT::Array1D<T> solve_least_squares(const TNT::Array2D<T>& A, const TNT::Array1D<T>& y) {
  TNT::Array2D<T> N = square(A);
  TNT::Array1D<T> b = transpose_multiply(A, y);
  if (!solve_normal_equations(N, b)) return TNT::Array1D<T>();
  return b;
}

template TNT::Array1D<double> transpose_multiply<double>(const TNT::Array2D<double>&, const TNT::Array1D<double>&);
template TNT::Array2D<double> square<double>(const TNT::Array2D<double>&);
template TNT::Array1D<double> solve_least_squares<double>(const TNT::Array2D<double>&, const TNT::Array1D<double>&);

namespace {

// The normal equations N x = b of a system built row by row: each row adds
// its products in row order, so N and b equal square(A) and
// transpose_multiply(A, y) of the whole system without A ever being held.
struct NormalEquations {
  int columns;
  TNT::Array2D<double> N;
  TNT::Array1D<double> b;
  int rows = 0;
  bool finite = true;

  explicit NormalEquations(int n) : columns(n), N(n, n, 0.0), b(n, 0.0) {}

  void add_row(const double* a, double y) {
    for (int i = 0; i < columns; ++i) {
      if (a[i] == 0.0) continue;
      for (int j = 0; j < columns; ++j) N[i][j] += a[i] * a[j];
      b[i] += a[i] * y;
    }
    ++rows;
  }

  // The three rows of one pair: p in the linear columns of each row, and 1
  // in its translation column when `translation` is set.
  void add_pair(const Coordinate3D<double>& p, const Coordinate3D<double>& q, bool translation) {
    if (!vesk::is_finite(p) || !vesk::is_finite(q)) finite = false;
    const int width = columns == 12 ? 4 : 3;
    const double v[3] = {p.x, p.y, p.z};
    const double w[3] = {q.x, q.y, q.z};
    for (int r = 0; r < 3; ++r) {
      double row[12] = {};
      for (int c = 0; c < 3; ++c) row[width * r + c] = v[c];
      if (translation) row[width * r + 3] = 1.0;
      add_row(row, w[r]);
    }
  }

  // Solves and appends; false without rows, on a zero pivot, for input or
  // coefficients that are not finite.
  bool solve_into(std::vector<double>& result) {
    if (rows == 0 || !finite) return false;
    if (!solve_normal_equations(N, b)) return false;
    for (int i = 0; i < b.dim(); ++i) {
      if (!std::isfinite(b[i])) return false;
    }
    for (int i = 0; i < b.dim(); ++i) result.push_back(b[i]);
    return true;
  }
};

size_t pair_count(const std::vector<Coordinate3D<double>>& a, const std::vector<Coordinate3D<double>>& b) {
  return std::min(a.size(), b.size());
}

}  // namespace

bool calculate_rotation_matrix(const std::vector<Coordinate3D<double>>& first,
                               const std::vector<Coordinate3D<double>>& second, std::vector<double>& result) {
  NormalEquations system(9);
  for (size_t j = 0; j < pair_count(first, second); ++j) system.add_pair(first[j], second[j], false);
  return system.solve_into(result);
}

bool calculate_transformation_matrix(const std::vector<Coordinate3D<double>>& first,
                                     const std::vector<Coordinate3D<double>>& second,
                                     std::vector<double>& result) {
  NormalEquations system(12);
  for (size_t j = 0; j < pair_count(first, second); ++j) system.add_pair(first[j], second[j], true);
  return system.solve_into(result);
}

bool calculate_transformation_matrix2(const std::vector<Coordinate3D<double>>& first_directions,
                                      const std::vector<Coordinate3D<double>>& second_directions,
                                      const std::vector<Coordinate3D<double>>& first_points,
                                      const std::vector<Coordinate3D<double>>& second_points,
                                      std::vector<double>& result) {
  NormalEquations system(12);
  for (size_t j = 0; j < pair_count(first_directions, second_directions); ++j) {
    system.add_pair(first_directions[j], second_directions[j], false);
  }
  for (size_t j = 0; j < pair_count(first_points, second_points); ++j) {
    system.add_pair(first_points[j], second_points[j], true);
  }
  return system.solve_into(result);
}
