/*
 * Fits a transformation between two sets of eight paired points. The rigid and similarity fits
 * take the rotation from a singular value decomposition of the centred sets' covariance, then
 * choose the translation that carries one centroid onto the other. The affine fit solves a 12 by
 * 12 linear system instead. Inputs are checked before any arithmetic, and the result is written
 * only once a fit has succeeded.
 */
#include "moulder/reference_fits.h"

#include <cmath>

#include "vesk/matrix.h"

namespace {

using Point = vesk::Coordinate3D<double>;
using Matrix3 = vesk::FixedMatrix<double, 3, 3>;

Point centroid(const ReferencePoints& points) {
  Point sum;
  for (const Point& p : points) sum += p;
  return 0.125 * sum;
}

bool all_finite(const ReferencePoints& points) {
  for (const Point& p : points)
    if (!vesk::is_finite(p)) return false;
  // The size test belongs here because the callers go on to index 0 to 7 and to average with a
  // fixed factor of one eighth.
  return points.size() == 8;
}

double component(const Point& p, int i) { return i == 0 ? p.x : i == 1 ? p.y : p.z; }

// Sum over k of s * (a_k - a_mean)(b_k - b_mean)^T.
Matrix3 cross_covariance(const ReferencePoints& a, const ReferencePoints& b, double s) {
  const Point ca = centroid(a), cb = centroid(b);
  Matrix3 h;
  for (uint32_t k = 0; k < 8; ++k) {
    const Point p = a[k] - ca, q = b[k] - cb;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) h[i][j] += s * component(p, i) * component(q, j);
  }
  return h;
}

double determinant(const Matrix3& m) {
  return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
         m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}

// R = V D U^T from H = U S V^T, D = diag(1, 1, sign det H): the proper
// rotation that best carries the centred `from` set onto the centred `to`.
bool rotation_from(const Matrix3& h, Matrix3& r) {
  Matrix3 u, s, v;
  if (!vesk::svd(h, u, s, v)) return false;
  // With a negative determinant, V U^T would be a reflection. Turning the sign of the third term,
  // that of the smallest singular value, gives a rotation at the least cost to the fit.
  const double d[3] = {1.0, 1.0, determinant(h) < 0 ? -1.0 : 1.0};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      double sum = 0;
      for (int k = 0; k < 3; ++k) sum += v[i][k] * d[k] * u[j][k];
      r[i][j] = sum;
    }
  return true;
}

// result = scale * R, translation to_mean - scale * R from_mean.
void store(const Matrix3& r, double scale, const Point& from_mean, const Point& to_mean, FittedTransform& result) {
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) result.M[i][j] = scale * r[i][j];
    // Uses the row of M just written. With scale 2, no rotation, from_mean.x = 1 and to_mean.x =
    // 5, T[0] is 5 - 2 = 3, and the centroid lands on 2 * 1 + 3 = 5.
    result.T[i] = component(to_mean, i) -
                  (result.M[i][0] * from_mean.x + result.M[i][1] * from_mean.y + result.M[i][2] * from_mean.z);
  }
}

}  // namespace

bool are_reference_points_spatial(const ReferencePoints& points) {
  if (!all_finite(points)) return false;
  Matrix3 u, s, v;
  if (!vesk::svd(cross_covariance(points, points, 1.0), u, s, v)) return false;
  // The first test also keeps the division away from zero. A box of 2 x 2 x 0.1 has singular
  // values 8, 8 and 0.02, a ratio of 400, and passes; at 2 x 2 x 0.05 the last is 0.005, the ratio
  // 1600, and it fails.
  return s[2][2] > 1e-5 && s[0][0] / s[2][2] <= 1000.0;
}

bool fit_rigid(const ReferencePoints& from, const ReferencePoints& to, FittedTransform& result) {
  if (!all_finite(from) || !all_finite(to)) return false;
  Matrix3 r;
  if (!rotation_from(cross_covariance(from, to, 1.0), r)) return false;
  store(r, 1.0, centroid(from), centroid(to), result);
  return true;
}

bool fit_similarity(const ReferencePoints& from, const ReferencePoints& to, FittedTransform& result) {
  if (!all_finite(from) || !all_finite(to)) return false;
  const Point cf = centroid(from), ct = centroid(to);
  // Geometric mean through logarithms: the product of eight ratios could
  // leave the range of double where their mean does not.
  double log_sum = 0;
  int m = 0;
  for (uint32_t k = 0; k < 8; ++k) {
    const Point p = from[k] - cf, q = to[k] - ct;
    const double lp = std::sqrt(p * p), lq = std::sqrt(q * q);
    // Points nearly on a centroid have no usable ratio and would bring in a division by zero or
    // the logarithm of zero. Four ratios of 2 and four of 8 give a scale of 4.
    if (lp > 1e-5 && lq > 1e-5) {
      log_sum += std::log(lq / lp);
      ++m;
    }
  }
  const double scale = m > 0 ? std::exp(log_sum / m) : 1.0;
  Matrix3 r;
  if (!rotation_from(cross_covariance(from, to, scale), r)) return false;
  store(r, scale, cf, ct, result);
  return true;
}

bool fit_affine(const ReferencePoints& from, const ReferencePoints& to, FittedTransform& result) {
  if (!all_finite(from) || !all_finite(to)) return false;
  // Unknowns: the linear part row by row, then the translation.
  double a[12][12] = {};
  double b[12] = {};
  for (uint32_t k = 0; k < 8; ++k) {
    const double c[3] = {from[k].x, from[k].y, from[k].z};
    for (int axis = 0; axis < 3; ++axis) {
      double row[12] = {};
      // Each point gives three equations, one per axis. For axis 1 and the point (2, 3, 4), row
      // holds 2, 3, 4 at indices 3 to 5 and 1 at index 10, and the target is the moved point's y.
      for (int i = 0; i < 3; ++i) row[3 * axis + i] = c[i];
      row[9 + axis] = 1.0;
      const double target = component(to[k], axis);
      for (int i = 0; i < 12; ++i) {
        // Only the upper triangle is summed; the matrix is symmetric and the loop after this one
        // mirrors it.
        for (int j = i; j < 12; ++j) a[i][j] += row[i] * row[j];
        b[i] += row[i] * target;
      }
    }
  }
  for (int i = 0; i < 12; ++i)
    for (int j = 0; j < i; ++j) a[i][j] = a[j][i];

  for (int j = 0; j < 12; ++j) {
    int pivot = j;
    for (int i = j + 1; i < 12; ++i)
      if (std::fabs(a[i][j]) > std::fabs(a[pivot][j])) pivot = i;
    if (std::fabs(a[pivot][j]) < 1e-9) return false;
    if (pivot != j) {
      for (int c = 0; c < 12; ++c) std::swap(a[j][c], a[pivot][c]);
      std::swap(b[j], b[pivot]);
    }
    for (int i = j + 1; i < 12; ++i) {
      const double f = a[i][j] / a[j][j];
      for (int c = j; c < 12; ++c) a[i][c] -= f * a[j][c];
      b[i] -= f * b[j];
    }
    // Kept in a variable because the loop divides a[j][j] itself first. The diagonal becomes 1, so
    // the back substitution needs no division.
    const double p = a[j][j];
    for (int c = j; c < 12; ++c) a[j][c] /= p;
    b[j] /= p;
  }
  double x[12];
  for (int i = 11; i >= 0; --i) {
    double sum = b[i];
    for (int c = i + 1; c < 12; ++c) sum -= a[i][c] * x[c];
    x[i] = sum;
  }
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) result.M[i][j] = x[3 * i + j];
    result.T[i] = x[9 + i];
  }
  return true;
}

void to_column_major(const FittedTransform& transform, double (&matrix)[16]) {
  for (int c = 0; c < 3; ++c) {
    // The element in row 0, column 2 goes to matrix[8], the layout MoulderTransform::create reads
    // its frame from.
    for (int r = 0; r < 3; ++r) matrix[4 * c + r] = transform.M[r][c];
    matrix[4 * c + 3] = 0.0;
  }
  for (int r = 0; r < 3; ++r) matrix[12 + r] = transform.T[r];
  matrix[15] = 1.0;
}
