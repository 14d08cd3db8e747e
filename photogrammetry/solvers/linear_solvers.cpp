// The run-time-sized solve; see linear_solvers.h. Nothing that is not
// finite reaches JAMA.
#include "solvers/linear_solvers.h"

// TNT's sparse matrix header, which jama_lu.h pulls in through tnt.h, does
// not compile with clang (the fuzz build); nothing here uses it, so its
// include guard keeps it out.
#define TNT_SPARSE_MATRIX_CSR_H
#include <jama/jama_lu.h>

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
