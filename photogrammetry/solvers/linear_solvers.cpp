// The run-time-sized solve; see linear_solvers.h. Nothing that is not
// finite reaches JAMA.
#include "solvers/linear_solvers.h"

// TNT's sparse matrix header, which jama_lu.h pulls in through tnt.h, does
// not compile with clang (the fuzz build); nothing here uses it, so its
// include guard keeps it out.
#define TNT_SPARSE_MATRIX_CSR_H
#include <jama/jama_lu.h>

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

// Below this a matrix is released quickly enough without large pages.
constexpr size_t kLargePageMinimum = size_t(64) << 20;
constexpr uintptr_t kLargePage = uintptr_t(2) << 20;

bool all_finite(const vesk::DynamicMatrix<double>& m) {
  for (int i = 0; i < m.rows(); ++i) {
    for (int j = 0; j < m.cols(); ++j) {
      if (!std::isfinite(m[i][j])) return false;
    }
  }
  return true;
}

}  // namespace

void prefer_large_pages(void* data, size_t bytes) {
  if (bytes < kLargePageMinimum) return;
  const uintptr_t start = (reinterpret_cast<uintptr_t>(data) + kLargePage - 1) & ~(kLargePage - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + bytes) & ~(kLargePage - 1);
  // Advice only: where the kernel has no large pages the memory works as
  // before.
  if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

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

namespace {

// The checks of the solves with a stop check, then the copy of A they
// factor, checked and made a block of rows at a time with a question before
// each: at the size limit the copy alone takes a second. Its storage is not
// cleared first. Null, with outcome kFailed or kStopped, when there is
// nothing to factor.
std::unique_ptr<double[]> copy_to_factor(const vesk::DynamicMatrix<double>& A, const vesk::DynamicMatrix<double>& b,
                                         const std::function<bool()>& stopped, DenseSolve& outcome) {
  constexpr int kRowsPerQuestion = 256;
  const int n = A.rows();
  outcome = DenseSolve::kFailed;
  if (n == 0 || A.cols() != n || b.rows() != n || b.cols() != 1) return nullptr;
  if (!all_finite(b)) return nullptr;
  const size_t N = static_cast<size_t>(n);
  std::unique_ptr<double[]> lu(new double[N * N]);
  prefer_large_pages(lu.get(), N * N * sizeof(double));
  for (int i = 0; i < n; ++i) {
    if (i % kRowsPerQuestion == 0 && stopped && stopped()) {
      outcome = DenseSolve::kStopped;
      return nullptr;
    }
    const double* row = A[i];
    for (int j = 0; j < n; ++j) {
      if (!std::isfinite(row[j])) return nullptr;
    }
    std::copy(row, row + n, lu.get() + N * i);
  }
  outcome = DenseSolve::kSolved;
  return lu;
}

}  // namespace

DenseSolve solve_or_stop(const vesk::DynamicMatrix<double>& A, const vesk::DynamicMatrix<double>& b,
                         vesk::DynamicMatrix<double>& x, const std::function<bool()>& stopped) {
  const int n = A.rows();
  x = vesk::DynamicMatrix<double>();
  // JAMA::LU's constructor: a copy of A, factored column by column.
  DenseSolve outcome;
  const std::unique_ptr<double[]> lu = copy_to_factor(A, b, stopped, outcome);
  if (!lu) return outcome;
  const size_t N = static_cast<size_t>(n);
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

DenseSolve solve_blocked_or_stop(const vesk::DynamicMatrix<double>& A, const vesk::DynamicMatrix<double>& b,
                                 vesk::DynamicMatrix<double>& x, const std::function<bool()>& stopped) {
  const int n = A.rows();
  x = vesk::DynamicMatrix<double>();
  DenseSolve outcome;
  const std::unique_ptr<double[]> lu = copy_to_factor(A, b, stopped, outcome);
  if (!lu) return outcome;
  std::vector<int> pivots(static_cast<size_t>(n));
  const LuOutcome factored = lu_factor_blocked(lu.get(), n, pivots.data(), stopped);
  if (factored == LuOutcome::kStopped) return DenseSolve::kStopped;
  if (factored != LuOutcome::kFactored) return DenseSolve::kFailed;
  std::vector<double> solution(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) solution[i] = b[i][0];
  if (!lu_substitute_or_stop(lu.get(), n, pivots.data(), solution.data(), stopped)) return DenseSolve::kStopped;
  vesk::DynamicMatrix<double> result(n, 1);
  for (int i = 0; i < n; ++i) result[i][0] = solution[i];
  if (!all_finite(result)) return DenseSolve::kFailed;
  x = result;
  return DenseSolve::kSolved;
}
