// Gaussian and Gauss-Jordan elimination on 3x3 systems.
#include "uv_map/small_linear_solve.h"

#include <cmath>
#include <utility>

namespace uv_map {

namespace {

// Eliminates the 3 x (3 + extra) augmented matrix to reduced row form in
// place; false on a pivot below the floor.
template <int Columns>
bool reduce(double rows[3][Columns]) {
  // Column k is cleared in the rows above the pivot as well as below, so the left block ends as
  // the identity and the extra columns hold the answer without back substitution.
  for (int k = 0; k < 3; ++k) {
    int best = k;
    for (int i = k + 1; i < 3; ++i)
      if (std::fabs(rows[i][k]) > std::fabs(rows[best][k])) best = i;
    // The negated test also rejects NaN; a pivot of 1e-10 fails, one of -2e-9 passes.
    if (!(std::fabs(rows[best][k]) >= kPivotFloor) || !std::isfinite(rows[best][k])) return false;
    if (best != k)
      for (int j = 0; j < Columns; ++j) std::swap(rows[k][j], rows[best][j]);
    // Copied first, because the loop overwrites rows[k][k] with 1 while later columns still need
    // the divisor.
    const double pivot = rows[k][k];
    for (int j = 0; j < Columns; ++j) rows[k][j] /= pivot;
    for (int i = 0; i < 3; ++i) {
      if (i == k) continue;
      const double factor = rows[i][k];
      for (int j = 0; j < Columns; ++j) rows[i][j] -= factor * rows[k][j];
    }
  }
  return true;
}

}  // namespace

bool solve_3x3(const double a[3][3], const double b[3], double x[3]) {
  double rows[3][4];
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) rows[i][j] = a[i][j];
    rows[i][3] = b[i];
  }
  if (!reduce<4>(rows)) return false;
  for (int i = 0; i < 3; ++i) x[i] = rows[i][3];
  return true;
}

bool invert_3x3(const double m[3][3], double inverse[3][3]) {
  double rows[3][6];
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      rows[i][j] = m[i][j];
      // The right half starts as the identity and turns into the inverse while the left half is
      // reduced to the identity.
      rows[i][j + 3] = i == j ? 1.0 : 0.0;
    }
  }
  if (!reduce<6>(rows)) return false;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) inverse[i][j] = rows[i][j + 3];
  return true;
}

bool solve_gaussian(double* a, double* b, int n, double* x) {
  int reached = n;
  for (int k = 0; k < n; ++k) {
    int best = k;
    for (int i = k + 1; i < n; ++i)
      if (std::fabs(a[i * n + k]) > std::fabs(a[best * n + k])) best = i;
    if (!(std::fabs(a[best * n + k]) >= kPivotFloor) || !std::isfinite(a[best * n + k])) {
      reached = k;
      break;
    }
    if (best != k) {
      for (int j = 0; j < n; ++j) std::swap(a[k * n + j], a[best * n + j]);
      std::swap(b[k], b[best]);
    }
    for (int i = k + 1; i < n; ++i) {
      const double factor = a[i * n + k] / a[k * n + k];
      // Columns left of k are already eliminated in this row, so the subtraction starts at k.
      for (int j = k; j < n; ++j) a[i * n + j] -= factor * a[k * n + j];
      b[i] -= factor * b[k];
    }
  }
  for (int k = n - 1; k >= 0; --k) {
    // With n = 3 and reached = 2, x[2] is 0 and x[1] becomes b[1] / a[4], since the zero unknown
    // takes nothing from the sum.
    if (k >= reached) {
      x[k] = 0.0;
      continue;
    }
    double sum = b[k];
    for (int j = k + 1; j < n; ++j) sum -= a[k * n + j] * x[j];
    x[k] = sum / a[k * n + k];
  }
  return reached == n;
}

}  // namespace uv_map
