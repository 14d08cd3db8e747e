// Linear systems A * x = b for the adjusters: a fixed-size Gaussian
// elimination on FixedMatrix values (no heap, one per Levenberg-Marquardt
// try) and a run-time-sized solve on DynamicMatrix values through JAMA's LU
// decomposition. Neither keeps state or prints.
#pragma once

#include <cmath>

#include "vesk/matrix.h"

// Solves A * x = b by elimination with partial pivoting (the first of equal
// magnitudes wins), normalised pivot rows and back substitution. b and x may
// be the same object. False when a pivot's magnitude is below 1e-9 or not a
// number (x is then partly reduced and must not be used) or when the
// solution is not finite; true otherwise. A is never changed.
template <typename T, int N, int K>
bool solve(const vesk::FixedMatrix<T, N, N>& A, const vesk::FixedMatrix<T, N, K>& b, vesk::FixedMatrix<T, N, K>& x) {
  static_assert(K == 1, "one right-hand side");
  vesk::FixedMatrix<T, N, N> W = A;
  if (&b != &x) x = b;
  for (int i = 0; i < N; ++i) {
    int p = i;
    T best = std::fabs(W[i][i]);
    for (int k = i + 1; k < N; ++k) {
      const T magnitude = std::fabs(W[k][i]);
      if (magnitude > best) {
        p = k;
        best = magnitude;
      }
    }
    for (int j = 0; j < N; ++j) {
      const T swap = W[i][j];
      W[i][j] = W[p][j];
      W[p][j] = swap;
    }
    const T swap = x[i][0];
    x[i][0] = x[p][0];
    x[p][0] = swap;
    if (!(std::fabs(W[i][i]) >= T(1e-9))) return false;
    for (int k = i + 1; k < N; ++k) {
      const T factor = -W[k][i] / W[i][i];
      for (int j = 0; j < N; ++j) W[k][j] = factor * W[i][j] + W[k][j];
      x[k][0] = factor * x[i][0] + x[k][0];
    }
    const T scale = T(1) / W[i][i];
    for (int j = 0; j < N; ++j) W[i][j] = scale * W[i][j];
    x[i][0] = scale * x[i][0];
  }
  for (int k = N - 1; k >= 1; --k) {
    for (int r = 0; r < k; ++r) x[r][0] = -W[r][k] * x[k][0] + x[r][0];
  }
  for (int i = 0; i < N; ++i) {
    if (!std::isfinite(x[i][0])) return false;
  }
  return true;
}

// Solves A * x = b for a square n x n A and an n x k b (k right-hand sides
// at once) by LU with partial pivoting. x becomes a new n x k matrix, or an
// empty 0 x 0 one on failure: A empty or not square, b of another row
// count, A or b holding a value that is not finite, an exactly zero pivot,
// or a solution that is not finite. A and b are not changed.
bool solve(vesk::DynamicMatrix<double>& A, vesk::DynamicMatrix<double>& b, vesk::DynamicMatrix<double>& x);
