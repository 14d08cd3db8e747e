// Shared intrinsic blocks: the one value a calibration group of cameras
// shares while each camera keeps its own pose. A block is a camera model
// loaded from one camera of the group and holding the shared value in
// units every camera can share:
//   BAPrincipalOnly     px, py in pixels                       (2 values)
//   BAScaledRadialOnly  k1 / s^2, k2 / s^4, s the camera's
//                       radial_scale, so images of different
//                       sizes share one distortion curve        (2 values)
//   BACCDFocalOnly      f * pixel_size, millimetres             (1 value)
//   BAAspectRatioOnly   ar                                      (1 value)
// Its Jacobian gives the derivative of (projection - corrected
// observation) with respect to the shared values; its updater applies a
// solved step to the block and writes the shared value into every camera
// in that camera's own units.
#pragma once

#include "bundle_adjustment/parameter_blocks.h"
#include "camera/reference_vector.h"
#include "vesk/geometry.h"
#include "vesk/matrix.h"

class BAPrincipalOnly : public BACameraModel {
 public:
  static constexpr int parameter_count = 2;
  BAJacobian jac;

  BAPrincipalOnly() : BACameraModel(22) {}
  // This block becomes camera (no conversion).
  void load(const BACameraModel& camera) { copy(camera); }
  // Columns px, py of observation o of point P; rows u, v.
  void jacobian(const BAPointH& P, const vesk::Coordinate2D<float>& o, vesk::FixedMatrix<double, 2, 2>& J);
};

class BAScaledRadialOnly : public BACameraModel {
 public:
  static constexpr int parameter_count = 2;
  BAJacobian jac;

  BAScaledRadialOnly() : BACameraModel(3) {}
  // This block becomes camera with k1, k2 divided by s^2, s^4 and a1, a2
  // multiplied by them (s = radial_scale, kept), so k0 is unchanged.
  void load(const BACameraModel& camera);
  // Columns of the scale-free k1, k2.
  void jacobian(const BAPointH& P, const vesk::Coordinate2D<float>& o, vesk::FixedMatrix<double, 2, 2>& J);
};

class BACCDFocalOnly : public BACameraModel {
 public:
  static constexpr int parameter_count = 1;
  BAJacobian jac;

  BACCDFocalOnly() : BACameraModel(14) {}
  // This block becomes camera with f in millimetres (f * pixel_size).
  void load(const BACameraModel& camera);
  // Column of f in millimetres.
  void jacobian(const BAPointH& P, const vesk::Coordinate2D<float>& o, vesk::FixedMatrix<double, 2, 1>& J);
};

class BAAspectRatioOnly : public BACameraModel {
 public:
  static constexpr int parameter_count = 1;
  BAJacobian jac;

  BAAspectRatioOnly() : BACameraModel(32) {}
};

// Updaters: apply the shared components x (step_factor applied here) to
// the block, write the shared value into every camera and answer whether
// every shared value changed by less than relative_tolerance of its new
// value.
struct BAPrincipalOnlyUpdater {
  static bool apply(BAPrincipalOnly& shared, const double* x, ReferenceVector<BAExternalOnly>& cameras,
                    const BAParameters& settings);
};

// A step that takes the radial figure (with s = 1) past radial_bound is
// tried again at half the length, a quarter, ..., until one fits; when
// none does, k1 and k2 keep their values and the shared part counts as
// converged.
struct BAScaledRadialOnlyUpdater {
  static bool apply(BAScaledRadialOnly& shared, const double* x, ReferenceVector<BAExternalOnly>& cameras,
                    const BAParameters& settings);
};

// A step larger than 30 % of the shared focal length is cut to 30 % in the
// same direction.
struct BACCDFocalOnlyUpdater {
  static bool apply(BACCDFocalOnly& shared, const double* x, ReferenceVector<BAExternalOnly>& cameras,
                    const BAParameters& settings);
};

// The aspect-ratio adjuster applies its own step; the name marks the rule.
struct BAAspectRatioOnlyUpdater {};

// The focal length in millimetres and the scale-free radial coefficients
// together (3 values: F, K1, K2); the full adjustment's block when both are
// free.
class BACCDFocalScaledRadialOnly : public BACameraModel {
 public:
  static constexpr int parameter_count = 3;
  BAJacobian jac;

  BACCDFocalScaledRadialOnly() : BACameraModel(10) {}
  // Both conversions of BACCDFocalOnly and BAScaledRadialOnly.
  void load(const BACameraModel& camera);
  // Columns F, K1, K2.
  void jacobian(const BAPointH& P, const vesk::Coordinate2D<float>& o, vesk::FixedMatrix<double, 2, 3>& J);
};

// The radial rule of BAScaledRadialOnlyUpdater on x[1], x[2], then the
// focal step of BACCDFocalOnlyUpdater on x[0] with the full step factor.
struct BACCDFocalScaledRadialOnlyUpdater {
  static bool apply(BACCDFocalScaledRadialOnly& shared, const double* x, ReferenceVector<BAExternalOnly>& cameras,
                    const BAParameters& settings);
};
