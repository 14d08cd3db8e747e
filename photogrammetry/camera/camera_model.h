// BACameraModel: the one camera of the photo-modelling library. A pinhole
// with focal length f, aspect ratio ar and principal point (px, py); a
// two-term radial correction applied to observed positions; a pose made of
// an exponential-map rotation (emx, emy, emz) and a translation (tx, ty,
// tz); bookkeeping for adjustment and outlier detection; and a 16-bit mode
// of the parts held fixed during adjustment.
//
// Geometry: camera coordinates are R * X + t (R the rotation block, t the
// translation; for a homogeneous point t is multiplied by W). The projection
// is u = f * xc / zc + px, v = ar * f * yc / zc + py. An observed position o
// is corrected to c + d * (1 + k0 + k1 * r^2 + k2 * r^4), with c the
// principal point, d = o - c and r = |d| in pixels; a residual is the
// corrected observation minus the projection.
//
// Every field is a plain public member, read and written directly (there
// are no accessor functions). The type is a flat value without heap
// members, copied freely: adjusters save and restore cameras on every trial.
// Whenever emx, emy or emz change, call refresh_rotation before the matrices
// are used again. After any change of k1 or k2, keep k0 = a1 * k1 + a2 * k2.
#pragma once

#include <cmath>
#include <cstdint>
#include <ostream>

#include "camera/affine_transform.h"
#include "vesk/geometry.h"

// Bits of BACameraModel::mode; a set bit holds that part fixed.
enum BACameraModeBits : uint16_t {
  kCameraModeInternalFixed = 1,  // f, px, py
  kCameraModePoseFixed = 2,      // rotation and translation
  kCameraModeRadialFixed = 4,    // k1, k2
  kCameraModePrincipalFixed = 8,  // px, py
  kCameraModeFocalFixed = 16,     // f
};

// Bits of BACameraModel::pose_flags, read by the full adjustment.
enum BACameraPoseFlagBits : uint16_t {
  kPoseFlagFixed = 1,        // the pose gets no variables
  kPoseFlagScaleCamera = 2,  // on the first camera: its distance from the origin is kept
};

class BACameraModel {
 public:
  double reserved_value = 10000.0;
  // Statistics of the last fixed-threshold outlier detection.
  int32_t inlier_tracks = 0;
  int32_t counted_tracks = 0;
  int32_t visible_tracks = 0;
  // Per-camera residual bound in pixels for outlier detection.
  double inlier_threshold = 0.0;
  // Weight of this camera's observations.
  double camera_weight = 1.0;
  // Internal parameters came frozen from a calibration repository.
  bool internal_frozen = false;
  // k0 is tied to k1 and k2 by k0 = a1 * k1 + a2 * k2.
  double a1 = 0.0;
  double a2 = 0.0;
  double k0 = 0.0;
  double k1 = 0.0;  // r^2 coefficient, r in pixels
  double k2 = 0.0;  // r^4 coefficient
  // Factor from this image's pixels to a reference image 2000 pixels long.
  double radial_scale = 1.0;
  // Sensor pixel size in millimetres (focal length in mm = f * pixel_size).
  double pixel_size = 1.0;
  double f = 1.0;   // focal length in pixels (horizontal)
  double ar = 1.0;  // vertical focal length is ar * f
  double px = 0.0;
  double py = 0.0;
  double emx = 0.0, emy = 0.0, emz = 0.0;  // exponential-map rotation
  double tx = 0.0, ty = 0.0, tz = 0.0;     // translation
  // BACameraPoseFlagBits.
  uint16_t pose_flags = 0;
  // Rotation block of (emx, emy, emz) and its derivatives with respect to
  // emx, emy, emz; only the 3x3 blocks are set and read.
  double rotation[4][4] = {};
  double rotation_derivative[3][4][4] = {};
  // Index of this camera's entry in every track's per-camera list; -1: none.
  int32_t camera_id = -1;
  // Adjacent cameras with equal group_id above 0 share intrinsics.
  int32_t group_id = 0;
  bool locked = false;
  bool disabled = false;
  bool calibrated = false;
  // BACameraModeBits.
  uint16_t mode = 0;

  // Every field at its default, the rotation matrices of the zero vector.
  BACameraModel();
  // The same with the given mode.
  explicit BACameraModel(unsigned short mode);

  // Copies every field; of the four matrices only the 3x3 blocks, leaving
  // this camera's fourth rows and columns as they were. Recomputes nothing.
  void copy(const BACameraModel& other);

  // radial_scale from the camera body's largest image size and this
  // image's size: 2000 over the image's width (landscape image of a
  // landscape body) or height (every other case).
  void set_radial_distortion_scale(unsigned int max_width, unsigned int max_height, unsigned int width,
                                   unsigned int height);
  // pixel_size from the sensor size in millimetres and the image size in
  // pixels; the sensor height only takes part in the orientation test.
  void set_ccd_size(double sensor_width, double sensor_height, unsigned int width, unsigned int height);
  // a1, a2 and k0 so that, for the current k1 and k2, the correction moves
  // the image least in the least-squares sense over a pixel grid from the
  // principal point to the farthest borders. Below 2x2 pixels all three are 0.
  void set_radial_distortion_constraint(unsigned int width, unsigned int height);
  // The same coefficients with the sums taken over every pixel of the image.
  void set_radial_distortion_constraint_old(unsigned int width, unsigned int height);

  // Rebuilds rotation and rotation_derivative from (emx, emy, emz) and reads
  // the vector back (re-parametrised to an angle of at most pi).
  void refresh_rotation();
  // Pose from T: rotation from T's linear part, translation from T's
  // translation; then refresh_rotation.
  void set_T(const AffineTransform3D<double>& T);

  // The relative radial correction at radius 1000 / radial_scale, times
  // 1000: 1000 * (k0 + k1 * 1e6 / s^2 + k2 * 1e12 / s^4).
  double radial_figure() const;

  // Pinhole projection of X into x, without distortion; depth = zc.
  template <typename T>
  void project(const vesk::Coordinate3D<T>& X, vesk::Coordinate2D<T>& x, T& depth) const;

  // The observed position of the ideal position p: inverts the radial
  // correction by Newton steps on the radius, stopping when |F| <=
  // tolerance, after max_iterations steps, or when the slope's magnitude is
  // at most slope_tolerance. All coefficients 0 give p back.
  template <typename T>
  vesk::Coordinate2D<T> radial_distort(const vesk::Coordinate2D<T>& p, T tolerance, T slope_tolerance,
                                       unsigned int max_iterations) const;
};

// Power sums over the grid i = 0..M, j = 0..N of r^2 = i^2 + j^2:
// sums[0] = sum r^2, sums[1] = sum r^4, sums[2] = sum r^6, in closed form.
// M and N are whole numbers held as long double.
void radial_grid_power_sums(long double M, long double N, long double sums[3]);

// The text dump: fourteen "caption: value" lines (camera_id as an unsigned
// 32-bit number, then k1, k2, radial, f, ar, px, py, emx, emy, emz, tx, ty,
// tz), 20 significant digits; the stream's precision is restored after.
std::ostream& operator<<(std::ostream& out, const BACameraModel& camera);

template <typename T>
void BACameraModel::project(const vesk::Coordinate3D<T>& X, vesk::Coordinate2D<T>& x, T& depth) const {
  const T xc = rotation[0][0] * X.x + rotation[0][1] * X.y + rotation[0][2] * X.z + tx;
  const T yc = rotation[1][0] * X.x + rotation[1][1] * X.y + rotation[1][2] * X.z + ty;
  const T zc = rotation[2][0] * X.x + rotation[2][1] * X.y + rotation[2][2] * X.z + tz;
  x.x = f * xc / zc + px;
  x.y = ar * f * yc / zc + py;
  depth = zc;
}

template <typename T>
vesk::Coordinate2D<T> BACameraModel::radial_distort(const vesk::Coordinate2D<T>& p, T tolerance, T slope_tolerance,
                                                    unsigned int max_iterations) const {
  const T dx = p.x - px;
  const T dy = p.y - py;
  const T g = std::sqrt(dx * dx + dy * dy);
  const T e = 1 + k0;
  T r = g;
  T F = r * (e + k1 * r * r + k2 * r * r * r * r) - g;
  T slope = e + 3 * k1 * r * r + 5 * k2 * r * r * r * r;
  for (unsigned int step = 0;
       std::fabs(F) > tolerance && step < max_iterations && std::fabs(slope) > slope_tolerance; ++step) {
    r = r - F / slope;
    F = r * (e + k1 * r * r + k2 * r * r * r * r) - g;
    slope = e + 3 * k1 * r * r + 5 * k2 * r * r * r * r;
  }
  if (g == 0) return vesk::Coordinate2D<T>(T(px), T(py));
  return vesk::Coordinate2D<T>(T(px + dx * (r / g)), T(py + dy * (r / g)));
}
