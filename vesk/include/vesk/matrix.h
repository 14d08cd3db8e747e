// Small matrices: FixedMatrix lives on the stack inside its owner,
// DynamicMatrix is sized at run time over TNT's reference-counted array.
// Decompositions go through JAMA only by way of the bridges here, which
// refuse input that is not finite (JAMA's SVD never returns on NaN or
// infinite input).
#pragma once

#include <cmath>
#include <limits>
#include <type_traits>

#include "vesk/tnt_arrays.h"

namespace vesk {

// R rows and C columns of T in one row-major table: element (i, j) is
// values[i * C + j]. A plain value: no heap storage, copied by value, zero
// when default-constructed. Reach elements as m(i, j), m[i][j] or values[k].
template <typename T, int R, int C>
struct FixedMatrix {
  static_assert(R > 0 && C > 0, "a matrix has at least one row and one column");
  static constexpr int rows = R;
  static constexpr int cols = C;

  T values[R * C]{};

  T& operator()(int i, int j) { return values[i * C + j]; }
  const T& operator()(int i, int j) const { return values[i * C + j]; }
  // Row i, so that m[i][j] is element (i, j).
  T* operator[](int i) { return values + i * C; }
  const T* operator[](int i) const { return values + i * C; }
  T* data() { return values; }
  const T* data() const { return values; }
};

// A matrix whose size is fixed at run time, held as one TNT::Array2D (rows
// addressed as m[i][j]). Copying or assigning one DynamicMatrix to another
// shares the storage, as TNT::Array2D does; the storage goes with its last
// holder.
template <typename T>
class DynamicMatrix {
 public:
  // An empty 0 x 0 matrix.
  DynamicMatrix() = default;
  // rows x cols elements, not initialised; a negative size gives 0 x 0.
  DynamicMatrix(int rows, int cols) : array_(rows > 0 && cols > 0 ? rows : 0, rows > 0 && cols > 0 ? cols : 0) {}

  int rows() const { return array_.dim1(); }
  int cols() const { return array_.dim2(); }

  T* operator[](int i) { return array_[i]; }
  const T* operator[](int i) const { return array_[i]; }
  T& operator()(int i, int j) { return array_[i][j]; }
  const T& operator()(int i, int j) const { return array_[i][j]; }

  TNT::Array2D<T>& array() { return array_; }
  const TNT::Array2D<T>& array() const { return array_; }

 private:
  TNT::Array2D<T> array_;
};

// Gives `target` a fresh R x C array (storage it shared with another matrix
// is let go, not overwritten) holding the elements of `source`.
template <typename T, int R, int C>
void copy(const FixedMatrix<T, R, C>& source, DynamicMatrix<T>& target) {
  DynamicMatrix<T> fresh(R, C);
  for (int i = 0; i < R; ++i) {
    for (int j = 0; j < C; ++j) fresh[i][j] = source(i, j);
  }
  target = fresh;
}

namespace detail {

// Singular value decomposition of the rows x cols matrix `a` (rows >= cols)
// by JAMA: u (rows x cols), the cols singular values in decreasing order into
// `s`, v (cols x cols). False, touching nothing, when `a` holds a value that
// is not finite, is empty or is wider than tall, or when a singular value
// exceeds the range of double.
bool singular_value_decomposition(const DynamicMatrix<double>& a, DynamicMatrix<double>& u, double* s,
                                  DynamicMatrix<double>& v);

}  // namespace detail

// A = U * S * V^T. U gets the left singular vectors as columns, S is
// diagonal with the singular values in decreasing order (zeros elsewhere),
// V gets the right singular vectors as columns, in the same order; the last
// column of V belongs to the smallest singular value. A rank-deficient A
// has zero singular values at the end of S. A is not changed and may be one
// of the outputs.
//
// False when A holds a NaN or an infinity, or when its largest singular
// value exceeds the range of T: then U, S and V are all zero.
template <typename T, int R, int C>
bool svd(const FixedMatrix<T, R, C>& A, FixedMatrix<T, R, C>& U, FixedMatrix<T, C, C>& S, FixedMatrix<T, C, C>& V) {
  static_assert(std::is_floating_point_v<T>, "svd works on floating-point matrices");
  static_assert(R >= C, "svd needs at least as many rows as columns");
  DynamicMatrix<double> a(R, C);
  for (int i = 0; i < R; ++i) {
    for (int j = 0; j < C; ++j) a[i][j] = static_cast<double>(A(i, j));
  }
  DynamicMatrix<double> u;
  DynamicMatrix<double> v;
  double s[C];
  bool ok = detail::singular_value_decomposition(a, u, s, v);
  for (int i = 0; ok && i < C; ++i) {
    ok = std::fabs(s[i]) <= static_cast<double>(std::numeric_limits<T>::max());
  }
  U = FixedMatrix<T, R, C>();
  S = FixedMatrix<T, C, C>();
  V = FixedMatrix<T, C, C>();
  if (!ok) return false;
  for (int i = 0; i < R; ++i) {
    for (int j = 0; j < C; ++j) U(i, j) = static_cast<T>(u[i][j]);
  }
  for (int i = 0; i < C; ++i) {
    S(i, i) = static_cast<T>(s[i]);
    for (int j = 0; j < C; ++j) V(i, j) = static_cast<T>(v[i][j]);
  }
  return true;
}

}  // namespace vesk
