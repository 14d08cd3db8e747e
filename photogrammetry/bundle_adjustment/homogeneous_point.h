// BAPointH: the homogeneous 3-D point (X, Y, Z, W) that the adjusters
// refine, kept at unit Euclidean length. It is the `point` of every
// observation track. With W the translation's weight, a point at infinity
// (W = 0) is still a direction the cameras can see.
#pragma once

#include <cstdint>

#include "camera/camera_model.h"
#include "vesk/matrix.h"

class BAPointH {
 public:
  // Carried with the point and copied; nothing here reads them.
  int32_t reserved_a = 0;
  int32_t reserved_b = 0;
  int32_t reserved_c = 0;
  bool reserved_flag = false;
  double X = 0.0;
  double Y = 0.0;
  double Z = 0.0;
  double W = 0.0;

  BAPointH() = default;
  BAPointH(double x, double y, double z, double w) : X(x), Y(y), Z(z), W(w) {}

  // Derivative of C's pinhole projection of this point (no distortion)
  // with respect to X, Y, Z, W: row 0 for u, row 1 for v.
  void jacobian(const BACameraModel& C, vesk::FixedMatrix<double, 2, 4>& J) const;
  // Numerical check of J: prints one "BAPointH " line per coordinate on the
  // standard output comparing J with forward differences, then replaces J by
  // them. A zero coordinate is stepped by 1e-4 (the point has unit scale).
  void jacobian_diff(const BACameraModel& C, vesk::FixedMatrix<double, 2, 4>& J);
  // Divides the four coordinates by their Euclidean norm; an all-zero point
  // (or one whose norm is not a positive finite number) is left as it is.
  void normalize();
  // Adds uniform noise of half-width `noise` (drawn with rand) to X, Y, Z
  // of the Euclidean point, then sets W = 1 and normalises to unit length.
  void debug_noise(float noise);
};
