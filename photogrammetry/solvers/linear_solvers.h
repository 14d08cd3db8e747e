// Linear systems A * x = b for the adjusters: a fixed-size Gaussian
// elimination on FixedMatrix values (no heap, one per Levenberg-Marquardt
// try), an in-place LU on plain row-major arrays (unblocked, and blocked
// with a stop check for large systems), and a run-time-sized
// solve on DynamicMatrix values through JAMA's LU decomposition (and the
// same solve with a stop check). None keeps state or prints.
#pragma once

#include <cmath>
#include <cstddef>
#include <functional>
#include <utility>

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

// LU decomposition with partial pivoting, in place, of the n x n row-major
// matrix a (stride n): afterwards a holds the unit lower factor below the
// diagonal and the upper factor on and above it, and row k was swapped with
// row pivots[k] at step k. For systems too large for a copy per solve (the
// reduced system of the full adjustment) and for small blocks solved many
// times. False when a value is not finite or a pivot is exactly zero (a is
// then partly reduced and must not be used); true otherwise.
inline bool lu_factor(double* a, int n, int* pivots) {
  for (int i = 0; i < n * n; ++i) {
    if (!std::isfinite(a[i])) return false;
  }
  for (int k = 0; k < n; ++k) {
    int p = k;
    double best = std::fabs(a[k * n + k]);
    for (int r = k + 1; r < n; ++r) {
      const double m = std::fabs(a[r * n + k]);
      if (m > best) {
        p = r;
        best = m;
      }
    }
    pivots[k] = p;
    if (best == 0.0) return false;
    if (p != k) {
      for (int c = 0; c < n; ++c) std::swap(a[k * n + c], a[p * n + c]);
    }
    const double* top = a + k * n;
    const double inverse = 1.0 / top[k];
    for (int r = k + 1; r < n; ++r) {
      double* row = a + r * n;
      const double factor = row[k] * inverse;
      row[k] = factor;
      if (factor == 0.0) continue;
      for (int c = k + 1; c < n; ++c) row[c] -= factor * top[c];
    }
  }
  return true;
}

// Outcome of lu_factor_blocked.
enum class LuOutcome {
  kFactored,
  kSingular,  // where lu_factor answers false
  kStopped,   // stopped answered true; a is partly reduced
};

// lu_factor's factors and pivots, computed a block of columns at a time so
// that the update of the rest of the matrix runs from cache: for the
// large reduced system of the full adjustment. Asks stopped (when set)
// before every 256 rows of its check for values that are not finite,
// before every block of 64 columns and before every strip of 512 columns
// of the update that follows it, and answers kStopped at once when it is
// true, so that a long factorization can be cancelled. Use lu_substitute
// with the result.
LuOutcome lu_factor_blocked(double* a, int n, int* pivots, const std::function<bool()>& stopped);

// Solves with the factors of lu_factor: b (n values) becomes the solution.
inline void lu_substitute(const double* lu, int n, const int* pivots, double* b) {
  for (int k = 0; k < n; ++k) {
    if (pivots[k] != k) std::swap(b[k], b[pivots[k]]);
  }
  for (int r = 1; r < n; ++r) {
    double s = b[r];
    const double* row = lu + r * n;
    for (int c = 0; c < r; ++c) s -= row[c] * b[c];
    b[r] = s;
  }
  for (int r = n - 1; r >= 0; --r) {
    double s = b[r];
    const double* row = lu + r * n;
    for (int c = r + 1; c < n; ++c) s -= row[c] * b[c];
    b[r] = s / row[r];
  }
}

// lu_substitute with the same arithmetic in the same order, asking stopped
// (when set) before every 256 rows of each sweep: at the size limit one
// sweep reads gigabytes. False when it answered true (b is then partly
// solved and must not be used).
bool lu_substitute_or_stop(const double* lu, int n, const int* pivots, double* b,
                           const std::function<bool()>& stopped);

// Copies the upper triangle of the n x n row-major matrix a onto its lower
// one, a tile at a time so that the strided reads stay in cache, asking
// stopped (when set) before every band of 64 rows. False when it answered
// true (a is then partly mirrored).
bool mirror_upper_or_stop(double* a, int n, const std::function<bool()>& stopped);

// Asks the kernel to back the 2 MiB pages inside [data, data + bytes) with
// large pages where it can, for a matrix of gigabytes: its release at the
// end of a run then takes milliseconds instead of a quarter of a second
// per 2 GiB. Call it before the memory is first written; smaller buffers
// are left alone, and the contents never depend on it.
void prefer_large_pages(void* data, size_t bytes);

// Solves A * x = b for a square n x n A and an n x k b (k right-hand sides
// at once) by LU with partial pivoting. x becomes a new n x k matrix, or an
// empty 0 x 0 one on failure: A empty or not square, b of another row
// count, A or b holding a value that is not finite, an exactly zero pivot,
// or a solution that is not finite. A and b are not changed.
bool solve(vesk::DynamicMatrix<double>& A, vesk::DynamicMatrix<double>& b, vesk::DynamicMatrix<double>& x);

// Outcome of solve_or_stop.
enum class DenseSolve {
  kSolved,
  kFailed,   // where solve answers false
  kStopped,  // stopped answered true; x is empty
};

// solve for one right-hand side, with the same arithmetic in the same order
// (JAMA's left-looking LU with its pivoting and its substitutions, written
// out), so that x equals solve's bit for bit, but asking stopped (when set)
// before every column of the factorization and every 256 rows of the copy
// it factors: a dense system of the size limit takes minutes to factor, and
// a stop must not wait for it. x is empty unless the answer is kSolved. A
// and b are not changed.
DenseSolve solve_or_stop(const vesk::DynamicMatrix<double>& A, const vesk::DynamicMatrix<double>& b,
                         vesk::DynamicMatrix<double>& x, const std::function<bool()>& stopped);

// solve_or_stop's contract, but factoring with lu_factor_blocked and
// substituting row by row (lu_substitute_or_stop): tens of times faster on
// a large system, with answers that differ from solve's in the last digits
// only (the factorization sums in another order). Fails where solve_or_stop
// does: a value that is not finite, an exactly zero pivot, a solution that
// is not finite.
DenseSolve solve_blocked_or_stop(const vesk::DynamicMatrix<double>& A, const vesk::DynamicMatrix<double>& b,
                                 vesk::DynamicMatrix<double>& x, const std::function<bool()>& stopped);
