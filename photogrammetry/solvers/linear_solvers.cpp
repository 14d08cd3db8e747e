// The run-time-sized solve; see linear_solvers.h. Nothing that is not
// finite reaches JAMA.
#include "solvers/linear_solvers.h"

// TNT's sparse matrix header, which jama_lu.h pulls in through tnt.h, does
// not compile with clang (the fuzz build); nothing here uses it, so its
// include guard keeps it out.
#define TNT_SPARSE_MATRIX_CSR_H
#include <jama/jama_lu.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

bool all_finite(const vesk::DynamicMatrix<double>& m) {
  for (int i = 0; i < m.rows(); ++i) {
    for (int j = 0; j < m.cols(); ++j) {
      if (!std::isfinite(m[i][j])) return false;
    }
  }
  return true;
}

}  // namespace

bool solve(vesk::DynamicMatrix<double>& A, vesk::DynamicMatrix<double>& b, vesk::DynamicMatrix<double>& x) {
  const int n = A.rows();
  x = vesk::DynamicMatrix<double>();
  if (n == 0 || A.cols() != n || b.rows() != n || b.cols() == 0) return false;
  if (!all_finite(A) || !all_finite(b)) return false;

  // The decomposition works on its own copy of A.
  JAMA::LU<double> lu(A.array());
  if (!lu.isNonsingular()) return false;
  TNT::Array2D<double> solution = lu.solve(b.array());
  if (solution.dim1() != n || solution.dim2() != b.cols()) return false;

  vesk::DynamicMatrix<double> result(n, b.cols());
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < b.cols(); ++j) result[i][j] = solution[i][j];
  }
  if (!all_finite(result)) return false;
  x = result;
  return true;
}

DenseSolve solve_or_stop(const vesk::DynamicMatrix<double>& A, const vesk::DynamicMatrix<double>& b,
                         vesk::DynamicMatrix<double>& x, const std::function<bool()>& stopped) {
  const int n = A.rows();
  x = vesk::DynamicMatrix<double>();
  if (n == 0 || A.cols() != n || b.rows() != n || b.cols() != 1) return DenseSolve::kFailed;
  if (!all_finite(b)) return DenseSolve::kFailed;

  // JAMA::LU's constructor: a copy of A, factored column by column. At the
  // size limit the copy alone takes a second: it is checked and made a
  // block of rows at a time, asking stopped before each.
  constexpr int kRowsPerQuestion = 256;
  const size_t N = static_cast<size_t>(n);
  const std::unique_ptr<double[]> lu(new double[N * N]);
  for (int i = 0; i < n; ++i) {
    if (i % kRowsPerQuestion == 0 && stopped && stopped()) return DenseSolve::kStopped;
    const double* row = A[i];
    for (int j = 0; j < n; ++j) {
      if (!std::isfinite(row[j])) return DenseSolve::kFailed;
    }
    std::copy(row, row + n, lu.get() + N * i);
  }
  std::vector<int> pivots(N);
  for (int i = 0; i < n; ++i) pivots[i] = i;
  std::vector<double> column(N);
  for (int j = 0; j < n; ++j) {
    if (stopped && stopped()) return DenseSolve::kStopped;
    for (int i = 0; i < n; ++i) column[i] = lu[N * i + j];
    // The previous transformations, one dot product per row.
    for (int i = 0; i < n; ++i) {
      double* row = lu.get() + N * i;
      const int kmax = std::min(i, j);
      double s = 0.0;
      for (int k = 0; k < kmax; ++k) s += row[k] * column[k];
      row[j] = column[i] -= s;
    }
    int p = j;
    for (int i = j + 1; i < n; ++i) {
      if (std::fabs(column[i]) > std::fabs(column[p])) p = i;
    }
    if (p != j) {
      std::swap_ranges(lu.get() + N * p, lu.get() + N * p + N, lu.get() + N * j);
      std::swap(pivots[p], pivots[j]);
    }
    const double pivot = lu[N * j + j];
    if (pivot != 0.0) {
      for (int i = j + 1; i < n; ++i) lu[N * i + j] /= pivot;
    }
  }
  for (int j = 0; j < n; ++j) {
    if (lu[N * j + j] == 0.0) return DenseSolve::kFailed;
  }
  // JAMA::LU::solve: the permuted right-hand side, then L y = b(piv) and
  // U x = y.
  vesk::DynamicMatrix<double> result(n, 1);
  for (int i = 0; i < n; ++i) result[i][0] = b[pivots[i]][0];
  for (int k = 0; k < n; ++k) {
    for (int i = k + 1; i < n; ++i) result[i][0] -= result[k][0] * lu[N * i + k];
  }
  for (int k = n - 1; k >= 0; --k) {
    result[k][0] /= lu[N * k + k];
    for (int i = 0; i < k; ++i) result[i][0] -= result[k][0] * lu[N * i + k];
  }
  if (!all_finite(result)) return DenseSolve::kFailed;
  x = result;
  return DenseSolve::kSolved;
}
