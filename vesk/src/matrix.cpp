// The bridge from our matrices to JAMA's SVD; see matrix.h.
//
// JAMA's iteration has no step limit and loops for ever once a NaN or an
// infinity enters it, so nothing reaches it that is not finite: the input is
// checked first, and it is scaled by a power of two so that its largest
// magnitude lies in [0.5, 1). A power-of-two scale is exact, so the result is
// that of the unscaled matrix, but no intermediate sum or square can
// overflow on the way, and no value is so small that JAMA stalls on it.
#include "vesk/matrix.h"

#include <jama/jama_svd.h>

#include <cmath>

namespace vesk {
namespace detail {

bool singular_value_decomposition(const DynamicMatrix<double>& a, DynamicMatrix<double>& u, double* s,
                                  DynamicMatrix<double>& v) {
  const int rows = a.rows();
  const int cols = a.cols();
  if (rows <= 0 || cols <= 0 || rows < cols) return false;

  double largest = 0.0;
  for (int i = 0; i < rows; ++i) {
    for (int j = 0; j < cols; ++j) {
      const double value = a[i][j];
      if (!std::isfinite(value)) return false;
      largest = std::fmax(largest, std::fabs(value));
    }
  }
  int exponent = 0;
  if (largest > 0.0) std::frexp(largest, &exponent);

  // Entries below 2^-600 of the largest change no singular value by as much
  // as one rounding step, yet gradual underflow among them stalls JAMA's
  // iteration; they become zero.
  const double negligible = std::ldexp(1.0, -600);
  TNT::Array2D<double> scaled(rows, cols);
  for (int i = 0; i < rows; ++i) {
    for (int j = 0; j < cols; ++j) {
      const double value = std::ldexp(a[i][j], -exponent);
      scaled[i][j] = std::fabs(value) < negligible ? 0.0 : value;
    }
  }

  JAMA::SVD<double> decomposition(scaled);
  TNT::Array2D<double> left;
  TNT::Array2D<double> right;
  TNT::Array1D<double> singular;
  decomposition.getU(left);
  decomposition.getV(right);
  decomposition.getSingularValues(singular);
  if (left.dim1() != rows || left.dim2() < cols || right.dim1() != cols || right.dim2() != cols ||
      singular.dim() < cols) {
    return false;
  }

  DynamicMatrix<double> u_out(rows, cols);
  DynamicMatrix<double> v_out(cols, cols);
  for (int i = 0; i < rows; ++i) {
    for (int j = 0; j < cols; ++j) u_out[i][j] = left[i][j];
  }
  for (int i = 0; i < cols; ++i) {
    for (int j = 0; j < cols; ++j) v_out[i][j] = right[i][j];
  }
  // Singular values of a matrix near the top of the range can exceed it.
  for (int i = 0; i < cols; ++i) {
    if (!std::isfinite(std::ldexp(singular[i], exponent))) return false;
  }
  u = u_out;
  v = v_out;
  for (int i = 0; i < cols; ++i) s[i] = std::ldexp(singular[i], exponent);
  return true;
}

}  // namespace detail
}  // namespace vesk
