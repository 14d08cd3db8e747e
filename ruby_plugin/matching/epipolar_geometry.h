// Geometry of two calibrated photos for the face matcher: the fundamental
// matrix of a camera pair, epipolar lines, the local affine map between the
// photos around a pair of corresponding points, and the residual warp the
// searches vary. Pixel coordinates, x to the right and y downwards; lens
// distortion is ignored throughout.
#pragma once

#include <cmath>

#include "camera/camera_model.h"
#include "vesk/geometry.h"
#include "vesk/matrix.h"

// F of a left (1) and a right (2) camera: F * (pL, 1) is the epipolar line
// of pL in the right photo. Not normalised, rank not enforced; a right
// camera whose centre is the left one's gives F = 0.
void compute_fundamental_matrix(const BACameraModel& left, const BACameraModel& right,
                                vesk::FixedMatrix<double, 3, 3>& F);

// A local map from the left photo to the right one.
struct StereoProjection {
  // The perspective form: nothing here builds one; its members are filled
  // by whoever has the pencils of lines or the homography.
  struct PerspectiveStereoProjection {
    double scale = 1.0;
    double left_lines[2][3] = {};
    double right_lines[2][3] = {};
    double homography[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    bool use_fundamental_matrix = false;
    double fundamental_matrix[3][3] = {};

    // Unit direction of the right epipolar line of a left point, and of the
    // left epipolar line of a right point.
    vesk::Coordinate2D<float> direction_right(const vesk::Coordinate2D<float>& p) const;
    vesk::Coordinate2D<float> direction_left(const vesk::Coordinate2D<float>& p) const;
  };

  bool is_perspective = false;
  double a = 0.0, b = 0.0;  // left epipolar line of the right point, over m
  double c = 0.0, d = 0.0;  // right epipolar line of the left point, over -m
  vesk::Coordinate2D<double> left_translation;
  vesk::Coordinate2D<double> right_translation;
  float affine_matrix[2][2] = {{1, 0}, {0, 1}};
  float affine_translation[2] = {0, 0};
  PerspectiveStereoProjection perspective;
};

// Holds F and answers epipolar questions.
class CameraPairConstraint {
 public:
  // Relative size of F (pL, 1)'s line part below which pL counts as the
  // left epipole.
  static constexpr double kEpipoleTolerance = 1e-10;

  vesk::FixedMatrix<double, 3, 3> F;

  CameraPairConstraint() = default;
  explicit CameraPairConstraint(const vesk::FixedMatrix<double, 3, 3>& f) : F(f) {}

  // Epipolar lines (a, b, c) scaled so that a^2 + b^2 = 1: a x + b y + c is
  // then a signed distance. In the right photo for a left point, and in the
  // left photo for a right point.
  template <typename T>
  vesk::Coordinate3D<double> epiline_right(const vesk::Coordinate2D<T>& p) const;
  template <typename T>
  vesk::Coordinate3D<double> epiline_left(const vesk::Coordinate2D<T>& p) const;

  // The similarity that sends pL to pR and the left epipolar line through pL
  // onto the right one through pR. False, with `out` unusable, when pL is the
  // left photo's epipole (its right epipolar line is undefined) or the map
  // is not finite.
  template <typename T>
  bool get_local_affine_constraint(const vesk::Coordinate2D<T>& pL, const vesk::Coordinate2D<T>& pR,
                                   StereoProjection& out) const;
};

// A base affine map plus a displacement along the epipolar direction that
// grows linearly with the distance from `center`:
//   x -> M x + T + offset + u (alpha, beta) . (M (x - center)),
// u the unit direction. Set the first seven fields, then call initialize.
struct PlanarResidueTransform {
  float matrix[2][2] = {{1, 0}, {0, 1}};
  float translation[2] = {0, 0};
  float direction[2] = {1, 0};
  float offset[2] = {0, 0};
  float center[2] = {0, 0};
  float alpha = 0.0f;
  float beta = 0.0f;
  float residue_matrix[2][2] = {{0, 0}, {0, 0}};
  float residue_translation[2] = {0, 0};
  float combined_matrix[2][2] = {{1, 0}, {0, 1}};
  float combined_translation[2] = {0, 0};
  float scale = 1.0f;

  // Derives the residue, the combined map and the scale. A direction of
  // zero length gives non-finite fields.
  void initialize();

  // The combined map of a left point, in single precision.
  vesk::Coordinate2D<double> map(const vesk::Coordinate2D<double>& left) const;
};

template <typename T>
vesk::Coordinate3D<double> CameraPairConstraint::epiline_right(const vesk::Coordinate2D<T>& p) const {
  const double x = p.x, y = p.y;
  double l[3];
  for (int r = 0; r < 3; ++r) l[r] = F(r, 0) * x + F(r, 1) * y + F(r, 2);
  const double s = std::sqrt(l[0] * l[0] + l[1] * l[1]);
  return vesk::Coordinate3D<double>(l[0] / s, l[1] / s, l[2] / s);
}

template <typename T>
vesk::Coordinate3D<double> CameraPairConstraint::epiline_left(const vesk::Coordinate2D<T>& p) const {
  const double x = p.x, y = p.y;
  double l[3];
  for (int c = 0; c < 3; ++c) l[c] = F(0, c) * x + F(1, c) * y + F(2, c);
  const double s = std::sqrt(l[0] * l[0] + l[1] * l[1]);
  return vesk::Coordinate3D<double>(l[0] / s, l[1] / s, l[2] / s);
}

template <typename T>
bool CameraPairConstraint::get_local_affine_constraint(const vesk::Coordinate2D<T>& pL,
                                                       const vesk::Coordinate2D<T>& pR,
                                                       StereoProjection& out) const {
  double A[3], B[3];
  for (int k = 0; k < 3; ++k) {
    A[k] = F(0, k) * double(pR.x) + F(1, k) * double(pR.y) + F(2, k);
    B[k] = F(k, 0) * double(pL.x) + F(k, 1) * double(pL.y) + F(k, 2);
  }
  const double m = std::sqrt(B[0] * B[0] + B[1] * B[1]);
  out = StereoProjection();
  // At the left epipole F (pL, 1) vanishes up to rounding and no right
  // epipolar line exists; the rounding is relative to |F| |(pL, 1)|.
  double f2 = 0.0;
  for (double v : F.values) f2 += v * v;
  const double p_norm = std::sqrt(double(pL.x) * pL.x + double(pL.y) * pL.y + 1.0);
  if (!(m > kEpipoleTolerance * std::sqrt(f2) * p_norm)) return false;
  out.is_perspective = false;
  out.a = A[0] / m;
  out.b = A[1] / m;
  out.c = -B[0] / m;
  out.d = -B[1] / m;
  out.left_translation = vesk::Coordinate2D<double>(-double(pL.x), -double(pL.y));
  out.right_translation = vesk::Coordinate2D<double>(-double(pR.x), -double(pR.y));
  const float a = float(out.a), b = float(out.b), c = float(out.c), d = float(out.d);
  const float lx = -float(pL.x), ly = -float(pL.y), rx = -float(pR.x), ry = -float(pR.y);
  // Rl = [[b, -a], [a, b]], Rr = [[d, -c], [c, d]]; Rr is orthonormal, so
  // its inverse is its transpose [[d, c], [-c, d]].
  const float tLx = b * lx - a * ly, tLy = a * lx + b * ly;
  const float tRx = d * rx - c * ry, tRy = c * rx + d * ry;
  const float det = d * d + c * c;
  const float i00 = d / det, i01 = c / det, i10 = -c / det, i11 = d / det;
  out.affine_matrix[0][0] = i00 * b + i01 * a;
  out.affine_matrix[0][1] = i00 * -a + i01 * b;
  out.affine_matrix[1][0] = i10 * b + i11 * a;
  out.affine_matrix[1][1] = i10 * -a + i11 * b;
  const float ux = tLx - tRx, uy = tLy - tRy;
  out.affine_translation[0] = i00 * ux + i01 * uy;
  out.affine_translation[1] = i10 * ux + i11 * uy;
  out.perspective.use_fundamental_matrix = false;
  for (float v : {out.affine_matrix[0][0], out.affine_matrix[0][1], out.affine_matrix[1][0],
                  out.affine_matrix[1][1], out.affine_translation[0], out.affine_translation[1]})
    if (!std::isfinite(v)) return false;
  return true;
}
