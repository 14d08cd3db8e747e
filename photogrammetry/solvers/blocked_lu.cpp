// The blocked LU of linear_solvers.h. It performs exactly the arithmetic of
// lu_factor, operation for operation and in the same order for every
// entry, only grouped so that a block of kPanel columns is factored first
// and the rest of the matrix is then updated by that whole block at once
// from cache. The factors therefore equal lu_factor's bit for bit (no
// reassociation: the build keeps -ffp-contract=off and strict IEEE), and a
// caller that switches between the two sees the same steps. One difference
// remains: where a row's factor is zero but another row of its register
// tile has none, the row takes an exact zero that lu_factor skips, which
// can turn a -0 into +0 (and, once a value has overflowed, an infinity
// into NaN; such a system fails either way when its solution is checked).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "solvers/linear_solvers.h"

namespace {

// Columns per block: a tile row's factors of one block stay in the
// first-level cache through a whole strip of the trailing update.
constexpr int kPanel = 64;
// Register tile of the trailing update and the column strip packed for it.
constexpr int kTileRows = 4;
constexpr int kTileColumns = 4;  // even: the tile is held as pairs
constexpr int kStripColumns = 512;

// Factors columns k0 .. k1-1 over rows k0 .. n-1 as lu_factor does, swapping
// whole rows, but updates only the columns of the panel. False on an
// exactly zero pivot.
bool factor_panel(double* a, int n, int k0, int k1, int* pivots) {
  for (int k = k0; k < k1; ++k) {
    int p = k;
    double best = std::fabs(a[static_cast<size_t>(k) * n + k]);
    for (int r = k + 1; r < n; ++r) {
      const double m = std::fabs(a[static_cast<size_t>(r) * n + k]);
      if (m > best) {
        p = r;
        best = m;
      }
    }
    pivots[k] = p;
    if (best == 0.0) return false;
    if (p != k) std::swap_ranges(a + static_cast<size_t>(k) * n, a + static_cast<size_t>(k + 1) * n,
                                 a + static_cast<size_t>(p) * n);
    const double* top = a + static_cast<size_t>(k) * n;
    const double inverse = 1.0 / top[k];
    for (int r = k + 1; r < n; ++r) {
      double* row = a + static_cast<size_t>(r) * n;
      const double factor = row[k] * inverse;
      row[k] = factor;
      if (factor == 0.0) continue;
      for (int c = k + 1; c < k1; ++c) row[c] -= factor * top[c];
    }
  }
  return true;
}

// The panel's rows of the columns right of it: each row k takes the
// updates of the panel rows above it, in order.
void update_panel_rows(double* a, int n, int k0, int k1) {
  for (int c0 = k1; c0 < n; c0 += kStripColumns) {
    const int c1 = std::min(n, c0 + kStripColumns);
    for (int r = k0 + 1; r < k1; ++r) {
      double* row = a + static_cast<size_t>(r) * n;
      for (int k = k0; k < r; ++k) {
        const double factor = row[k];
        if (factor == 0.0) continue;
        const double* top = a + static_cast<size_t>(k) * n;
        for (int c = c0; c < c1; ++c) row[c] -= factor * top[c];
      }
    }
  }
}

// Two doubles handled as one by the vector unit (SSE2 on every x86-64).
typedef double Pair __attribute__((vector_size(16)));

Pair load_pair(const double* p) {
  Pair v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// C (rows x columns of the trailing matrix at c, stride n) -= L * U for one
// register tile, only at the steps listed (those where some row of the tile
// has a factor other than zero, as lu_factor skips a zero factor). L is
// packed as [step][kTileRows] pairs holding each factor twice, so that a
// factor meets two columns without a shuffle; U as [step][kTileColumns].
void update_tile(double* c, int n, int rows, int columns, const double* L, const double* U, const int* steps,
                 int step_count) {
  Pair t[kTileRows][kTileColumns / 2] = {};
  for (int i = 0; i < rows; ++i) {
    for (int j = 0; j < columns; ++j) t[i][j / 2][j % 2] = c[static_cast<size_t>(i) * n + j];
  }
  for (int s = 0; s < step_count; ++s) {
    const double* l = L + steps[s] * kTileRows * 2;
    const double* u = U + steps[s] * kTileColumns;
    Pair right[kTileColumns / 2];
    for (int j = 0; j < kTileColumns / 2; ++j) right[j] = load_pair(u + 2 * j);
    for (int i = 0; i < kTileRows; ++i) {
      const Pair left = load_pair(l + 2 * i);
      for (int j = 0; j < kTileColumns / 2; ++j) t[i][j] = t[i][j] - left * right[j];
    }
  }
  for (int i = 0; i < rows; ++i) {
    for (int j = 0; j < columns; ++j) c[static_cast<size_t>(i) * n + j] = t[i][j / 2][j % 2];
  }
}

// The trailing matrix (rows and columns k1 .. n-1) takes the updates of
// the panel's steps k0 .. k1-1, in order, for every entry. At the size
// limit of the full adjustment this is seconds of work, so stopped is
// asked again before every strip of columns (the first too: the panel's
// own factorization runs over every row before it); false when it
// answered true.
bool update_trailing(double* a, int n, int k0, int k1, std::vector<double>& packed_l, std::vector<double>& packed_u,
                     std::vector<int>& steps, std::vector<int>& step_counts, const std::function<bool()>& stopped) {
  const int width = k1 - k0;
  const int rows = n - k1;
  const int groups = (rows + kTileRows - 1) / kTileRows;
  // The factors of each group of tile rows, and the steps at which some row
  // of the group has a factor other than zero: a row whose factor is zero
  // takes no update from that step in lu_factor either, and subtracting an
  // exact zero leaves every finite value equal.
  packed_l.assign(static_cast<size_t>(groups) * width * kTileRows * 2, 0.0);
  steps.resize(static_cast<size_t>(groups) * width);
  step_counts.assign(static_cast<size_t>(groups), 0);
  for (int g = 0; g < groups; ++g) {
    double* l = packed_l.data() + static_cast<size_t>(g) * width * kTileRows * 2;
    const int first = k1 + g * kTileRows;
    const int count = std::min(kTileRows, n - first);
    int listed = 0;
    for (int k = 0; k < width; ++k) {
      bool any = false;
      for (int i = 0; i < count; ++i) {
        const double factor = a[static_cast<size_t>(first + i) * n + k0 + k];
        l[(k * kTileRows + i) * 2] = factor;
        l[(k * kTileRows + i) * 2 + 1] = factor;
        any = any || factor != 0.0;
      }
      if (any) steps[static_cast<size_t>(g) * width + listed++] = k;
    }
    step_counts[g] = listed;
  }
  const int strip_tiles = (kStripColumns + kTileColumns - 1) / kTileColumns;
  packed_u.resize(static_cast<size_t>(strip_tiles) * width * kTileColumns);
  for (int c0 = k1; c0 < n; c0 += kStripColumns) {
    if (stopped && stopped()) return false;
    const int c1 = std::min(n, c0 + kStripColumns);
    const int tiles = (c1 - c0 + kTileColumns - 1) / kTileColumns;
    for (int t = 0; t < tiles; ++t) {
      double* u = packed_u.data() + static_cast<size_t>(t) * width * kTileColumns;
      const int first = c0 + t * kTileColumns;
      const int count = std::min(kTileColumns, c1 - first);
      for (int k = 0; k < width; ++k) {
        const double* top = a + static_cast<size_t>(k0 + k) * n + first;
        for (int j = 0; j < kTileColumns; ++j) u[k * kTileColumns + j] = j < count ? top[j] : 0.0;
      }
    }
    for (int g = 0; g < groups; ++g) {
      if (step_counts[g] == 0) continue;
      const int first_row = k1 + g * kTileRows;
      const int row_count = std::min(kTileRows, n - first_row);
      const double* l = packed_l.data() + static_cast<size_t>(g) * width * kTileRows * 2;
      const int* listed = steps.data() + static_cast<size_t>(g) * width;
      for (int t = 0; t < tiles; ++t) {
        const int first = c0 + t * kTileColumns;
        update_tile(a + static_cast<size_t>(first_row) * n + first, n, row_count, std::min(kTileColumns, c1 - first),
                    l, packed_u.data() + static_cast<size_t>(t) * width * kTileColumns, listed, step_counts[g]);
      }
    }
  }
  return true;
}

}  // namespace

LuOutcome lu_factor_blocked(double* a, int n, int* pivots, const std::function<bool()>& stopped) {
  // At the size limit the check alone reads 2 GiB: it asks as the
  // factorization does.
  constexpr int kRowsPerQuestion = 256;
  for (int r = 0; r < n; ++r) {
    if (r > 0 && r % kRowsPerQuestion == 0 && stopped && stopped()) return LuOutcome::kStopped;
    const double* row = a + static_cast<size_t>(r) * n;
    for (int c = 0; c < n; ++c) {
      if (!std::isfinite(row[c])) return LuOutcome::kSingular;
    }
  }
  std::vector<double> packed_l, packed_u;
  std::vector<int> steps, step_counts;
  for (int k0 = 0; k0 < n; k0 += kPanel) {
    if (stopped && stopped()) return LuOutcome::kStopped;
    const int k1 = std::min(n, k0 + kPanel);
    if (!factor_panel(a, n, k0, k1, pivots)) return LuOutcome::kSingular;
    if (k1 == n) break;
    update_panel_rows(a, n, k0, k1);
    if (!update_trailing(a, n, k0, k1, packed_l, packed_u, steps, step_counts, stopped)) return LuOutcome::kStopped;
  }
  return LuOutcome::kFactored;
}

bool lu_substitute_or_stop(const double* lu, int n, const int* pivots, double* b,
                           const std::function<bool()>& stopped) {
  constexpr int kRowsPerQuestion = 256;
  const auto ask = [&](int r) { return r % kRowsPerQuestion == 0 && stopped && stopped(); };
  for (int k = 0; k < n; ++k) {
    if (pivots[k] != k) std::swap(b[k], b[pivots[k]]);
  }
  for (int r = 1; r < n; ++r) {
    if (ask(r)) return false;
    double s = b[r];
    const double* row = lu + static_cast<size_t>(r) * n;
    for (int c = 0; c < r; ++c) s -= row[c] * b[c];
    b[r] = s;
  }
  for (int r = n - 1; r >= 0; --r) {
    if (ask(r)) return false;
    double s = b[r];
    const double* row = lu + static_cast<size_t>(r) * n;
    for (int c = r + 1; c < n; ++c) s -= row[c] * b[c];
    b[r] = s / row[r];
  }
  return true;
}

bool mirror_upper_or_stop(double* a, int n, const std::function<bool()>& stopped) {
  constexpr int kTile = 64;
  for (int r0 = 0; r0 < n; r0 += kTile) {
    if (stopped && stopped()) return false;
    const int r1 = std::min(n, r0 + kTile);
    for (int c0 = 0; c0 <= r0; c0 += kTile) {
      const int c1 = std::min(r1, c0 + kTile);
      for (int r = r0; r < r1; ++r) {
        double* row = a + static_cast<size_t>(r) * n;
        for (int c = c0; c < std::min(c1, r); ++c) row[c] = a[static_cast<size_t>(c) * n + r];
      }
    }
  }
  return true;
}
