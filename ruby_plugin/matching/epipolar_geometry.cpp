// Fundamental matrix, perspective-form epipolar directions and the residual
// warp.
#include "matching/epipolar_geometry.h"

#include <cmath>

using vesk::Coordinate2D;
using vesk::FixedMatrix;

namespace {

typedef FixedMatrix<double, 3, 3> Matrix3;

Matrix3 multiply(const Matrix3& A, const Matrix3& B) {
  Matrix3 C;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) C(i, j) = A(i, 0) * B(0, j) + A(i, 1) * B(1, j) + A(i, 2) * B(2, j);
  return C;
}

Matrix3 transpose(const Matrix3& A) {
  Matrix3 T;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) T(i, j) = A(j, i);
  return T;
}

// Inverse of [f 0 px; 0 ar*f py; 0 0 1] in closed form, so f and ar must not be zero. With f =
// 1000 and px = 500, pixel x = 700 becomes 0.7 - 0.5 = 0.2. The entries not written here are taken
// to be zero from construction.
Matrix3 inverse_calibration(const BACameraModel& camera) {
  Matrix3 K;
  const double f = camera.f, afy = camera.ar * camera.f;
  K(0, 0) = 1.0 / f;
  K(0, 2) = -camera.px / f;
  K(1, 1) = 1.0 / afy;
  K(1, 2) = -camera.py / afy;
  K(2, 2) = 1.0;
  return K;
}

Matrix3 rotation_of(const BACameraModel& camera) {
  Matrix3 R;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) R(i, j) = camera.rotation[i][j];
  return R;
}

// Turns the line's normal by a quarter turn and scales it to length 1: (0, 2) gives (-1, 0). A
// zero normal has no direction and gives non-finite values.
Coordinate2D<float> unit_direction_of_normal(double nx, double ny) {
  const double length = std::sqrt(nx * nx + ny * ny);
  return Coordinate2D<float>(float(-ny / length), float(nx / length));
}

double dot2(const double line[3], const Coordinate2D<float>& p) {
  return line[0] * double(p.x) + line[1] * double(p.y) + line[2];
}

// The direction of the line of one pencil that corresponds to the line of
// the other pencil through p.
Coordinate2D<float> pencil_direction(const double (&through)[2][3], const double (&other)[2][3],
                                     const Coordinate2D<float>& p) {
  // With s = p0 / p1, the combination through[0] - s * through[1] vanishes at p, so it is the
  // pencil's line through p. The same s applied to the other pencil selects the corresponding line
  // there.
  const double p0 = dot2(through[0], p), p1 = dot2(through[1], p);
  const double s = p1 == 0.0 ? p0 : p0 / p1;
  return unit_direction_of_normal(other[0][0] - s * other[1][0], other[0][1] - s * other[1][1]);
}

}  // namespace

// Moves the left camera centre into the right camera's frame as e, forms E = [e]x R2 R1^T, and
// brings E to pixels with the inverse calibrations on both sides.
void compute_fundamental_matrix(const BACameraModel& left, const BACameraModel& right, Matrix3& F) {
  const Matrix3 K1 = inverse_calibration(left), K2 = inverse_calibration(right);
  const Matrix3 R1 = rotation_of(left), R2 = rotation_of(right);
  // Left camera centre C1 = -R1^T t1.
  double C1[3];
  for (int i = 0; i < 3; ++i) C1[i] = -(R1(0, i) * left.tx + R1(1, i) * left.ty + R1(2, i) * left.tz);
  const double t2[3] = {right.tx, right.ty, right.tz};
  double e[3];
  for (int i = 0; i < 3; ++i) e[i] = R2(i, 0) * C1[0] + R2(i, 1) * C1[1] + R2(i, 2) * C1[2] + t2[i];
  // The matrix for which ex * v is the cross product of e and v; its diagonal stays zero.
  Matrix3 ex;
  ex(0, 1) = -e[2];
  ex(0, 2) = e[1];
  ex(1, 0) = e[2];
  ex(1, 2) = -e[0];
  ex(2, 0) = -e[1];
  ex(2, 1) = e[0];
  const Matrix3 E = multiply(ex, multiply(R2, transpose(R1)));
  F = multiply(transpose(K2), multiply(E, K1));
}

Coordinate2D<float> StereoProjection::PerspectiveStereoProjection::direction_right(
    const Coordinate2D<float>& p) const {
  if (use_fundamental_matrix) {
    // The nine values are read row by row, and only the first two components of F (p, 1) are
    // needed for a direction.
    const double* F = &fundamental_matrix[0][0];
    return unit_direction_of_normal(F[0] * p.x + F[1] * p.y + F[2], F[3] * p.x + F[4] * p.y + F[5]);
  }
  return pencil_direction(left_lines, right_lines, p);
}

Coordinate2D<float> StereoProjection::PerspectiveStereoProjection::direction_left(
    const Coordinate2D<float>& p) const {
  if (use_fundamental_matrix) {
    const double* F = &fundamental_matrix[0][0];
    // Steps through F by columns, which applies its transpose and so maps a right point to its
    // left line.
    return unit_direction_of_normal(F[0] * p.x + F[3] * p.y + F[6], F[1] * p.x + F[4] * p.y + F[7]);
  }
  return pencil_direction(right_lines, left_lines, p);
}

void PlanarResidueTransform::initialize() {
  const float length = std::sqrt(direction[0] * direction[0] + direction[1] * direction[1]);
  const float ux = direction[0] / length, uy = direction[1] / length;
  // The outer product of the unit direction and (alpha, beta). With direction (0, 2), alpha 0.5,
  // beta 0, an identity matrix and a zero center, a point at x = 10 is shifted by 5 in y.
  float R[2][2] = {{ux * alpha, ux * beta}, {uy * alpha, uy * beta}};
  const float rx = R[0][0] * translation[0] + R[0][1] * translation[1];
  const float ry = R[1][0] * translation[0] + R[1][1] * translation[1];
  float RM[2][2];
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j) RM[i][j] = R[i][0] * matrix[0][j] + R[i][1] * matrix[1][j];
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j) residue_matrix[i][j] = RM[i][j];
  const float cx = RM[0][0] * center[0] + RM[0][1] * center[1];
  const float cy = RM[1][0] * center[0] + RM[1][1] * center[1];
  // rx and ry cancel except for rounding, which leaves offset minus the residue of the center; at
  // the center the displacement is therefore just offset.
  residue_translation[0] = offset[0] - (cx + rx) + rx;
  residue_translation[1] = offset[1] - (cy + ry) + ry;
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j) combined_matrix[i][j] = RM[i][j] + matrix[i][j];
  combined_translation[0] = residue_translation[0] + translation[0];
  combined_translation[1] = residue_translation[1] + translation[1];
  // Length of the first row of the base matrix alone; the residue does not enter it.
  scale = std::sqrt(matrix[0][0] * matrix[0][0] + matrix[0][1] * matrix[0][1]);
}

Coordinate2D<double> PlanarResidueTransform::map(const Coordinate2D<double>& left) const {
  const float x = float(left.x), y = float(left.y);
  const float rx = combined_matrix[0][0] * x + combined_matrix[0][1] * y + combined_translation[0];
  const float ry = combined_matrix[1][0] * x + combined_matrix[1][1] * y + combined_translation[1];
  return Coordinate2D<double>(rx, ry);
}
