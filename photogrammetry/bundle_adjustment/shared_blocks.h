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
// in that camera's own units (store). uses_pixel_size says whether a block
// reads the camera's pixel size (the focal length in millimetres).
#pragma once

#include <algorithm>
#include <cmath>

#include "bundle_adjustment/parameter_blocks.h"
#include "camera/reference_vector.h"
#include "vesk/geometry.h"
#include "vesk/matrix.h"

class BAPrincipalOnly : public BACameraModel {
 public:
  static constexpr int parameter_count = 2;
  static constexpr bool uses_pixel_size = false;
  BAJacobian jac;

  BAPrincipalOnly() : BACameraModel(22) {}
  // This block becomes camera (no conversion).
  void load(const BACameraModel& camera) { copy(camera); }
  // The shared values, in the order of the unknowns: px, py.
  void shared_values(double* v) const {
    v[0] = px;
    v[1] = py;
  }
  // Writes the shared values into camera.
  void store(BACameraModel& camera) const {
    camera.px = px;
    camera.py = py;
  }
  // Columns px, py of observation o of point P; rows u, v.
  void jacobian(const BAPointH& P, const vesk::Coordinate2D<float>& o, vesk::FixedMatrix<double, 2, 2>& J);
};

class BAScaledRadialOnly : public BACameraModel {
 public:
  static constexpr int parameter_count = 2;
  static constexpr bool uses_pixel_size = false;
  BAJacobian jac;

  BAScaledRadialOnly() : BACameraModel(3) {}
  // This block becomes camera with k1, k2 divided by s^2, s^4 and a1, a2
  // multiplied by them (s = radial_scale, kept), so k0 is unchanged.
  void load(const BACameraModel& camera);
  // k1, k2 in the block's units.
  void shared_values(double* v) const {
    v[0] = k1;
    v[1] = k2;
  }
  // Gives camera k1 * s^2 and k2 * s^4 with its own s, and the k0 its own
  // a1 and a2 tie to them.
  void store(BACameraModel& camera) const;
  // Columns of the scale-free k1, k2.
  void jacobian(const BAPointH& P, const vesk::Coordinate2D<float>& o, vesk::FixedMatrix<double, 2, 2>& J);
};

class BACCDFocalOnly : public BACameraModel {
 public:
  static constexpr int parameter_count = 1;
  static constexpr bool uses_pixel_size = true;
  BAJacobian jac;

  BACCDFocalOnly() : BACameraModel(14) {}
  // This block becomes camera with f in millimetres (f * pixel_size).
  void load(const BACameraModel& camera);
  void shared_values(double* v) const { v[0] = f; }
  // Gives camera the focal length f / pixel_size in its own pixels.
  void store(BACameraModel& camera) const { camera.f = f / camera.pixel_size; }
  // Column of f in millimetres.
  void jacobian(const BAPointH& P, const vesk::Coordinate2D<float>& o, vesk::FixedMatrix<double, 2, 1>& J);
};

class BAAspectRatioOnly : public BACameraModel {
 public:
  static constexpr int parameter_count = 1;
  static constexpr bool uses_pixel_size = false;
  BAJacobian jac;

  BAAspectRatioOnly() : BACameraModel(32) {}
  void load(const BACameraModel& camera) { copy(camera); }
  void shared_values(double* v) const { v[0] = ar; }
  void store(BACameraModel& camera) const { camera.ar = ar; }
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
  static constexpr bool uses_pixel_size = true;
  BAJacobian jac;

  BACCDFocalScaledRadialOnly() : BACameraModel(10) {}
  // Both conversions of BACCDFocalOnly and BAScaledRadialOnly.
  void load(const BACameraModel& camera);
  void shared_values(double* v) const {
    v[0] = f;
    v[1] = k1;
    v[2] = k2;
  }
  // The radial values, then the focal length, as the two blocks store them.
  void store(BACameraModel& camera) const;
  // Columns F, K1, K2.
  void jacobian(const BAPointH& P, const vesk::Coordinate2D<float>& o, vesk::FixedMatrix<double, 2, 3>& J);
};

// The radial rule of BAScaledRadialOnlyUpdater on x[1], x[2], then the
// focal step of BACCDFocalOnlyUpdater on x[0] with the full step factor.
struct BACCDFocalScaledRadialOnlyUpdater {
  static bool apply(BACCDFocalScaledRadialOnly& shared, const double* x, ReferenceVector<BAExternalOnly>& cameras,
                    const BAParameters& settings);
};

// Members of a group that disagree on their shared value by more than this
// share of it start from one value: the conversions between a camera's
// units and the block's round far below it.
constexpr double kSharedValueTolerance = 1e-12;

// Gives the cameras of one group one value of S to start from: every
// camera whose shared values (in S's units) differ from the first
// camera's by more than kSharedValueTolerance takes the first camera's,
// in its own units; the others keep theirs. Members that start apart
// would otherwise be linearised about their own values while every step
// writes one value into all of them.
template <typename S, typename Cams>
void share_first_value(Cams& cameras) {
  if (cameras.size() < 2) return;
  constexpr int K = S::parameter_count;
  S first, other;
  first.load(*cameras[0]);
  double reference[K], values[K];
  first.shared_values(reference);
  for (uint32_t i = 1; i < cameras.size(); ++i) {
    other.load(*cameras[i]);
    other.shared_values(values);
    bool agrees = true;
    for (int a = 0; a < K; ++a) {
      const double scale = std::max(std::fabs(reference[a]), std::fabs(values[a]));
      agrees = agrees && std::fabs(values[a] - reference[a]) <= kSharedValueTolerance * scale;
    }
    if (!agrees) first.store(*cameras[i]);
  }
}
