// The camera model; see camera_model.h.
#include "camera/camera_model.h"

#include <cstring>

#include "camera/exp_map.h"

namespace {

// Sums of k^2, k^4 and k^6 for k = 0..n.
long double power_sum2(long double n) { return n * (n + 1) * (2 * n + 1) / 6; }
// For n = 2 this is (192 + 240 + 80 - 2) / 30 = 17, which is 1 + 16.
long double power_sum4(long double n) {
  const long double n3 = n * n * n;
  return (6 * n3 * n * n + 15 * n3 * n + 10 * n3 - n) / 30;
}
// For n = 2 this is (768 + 1344 + 672 - 56 + 2) / 42 = 65, which is 1 + 64.
long double power_sum6(long double n) {
  const long double n3 = n * n * n;
  const long double n5 = n3 * n * n;
  return (6 * n5 * n * n + 21 * n5 * n + 21 * n5 - 7 * n3 + n) / 42;
}

// The fourth row and column of `to` keep their values, which BACameraModel::copy depends on.
void copy_block(const double from[4][4], double to[4][4]) {
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) to[i][j] = from[i][j];
  }
}

}  // namespace

// The field initialisers leave the rotation matrix all zero, so even a default camera needs this
// call to get the unit matrix of the zero vector.
BACameraModel::BACameraModel() { refresh_rotation(); }

BACameraModel::BACameraModel(unsigned short mode_) : mode(mode_) { refresh_rotation(); }

void BACameraModel::copy(const BACameraModel& other) {
  if (this == &other) return;
  // Slot 0 keeps the rotation and slots 1 to 3 the three derivative matrices, because the
  // assignment below overwrites all sixteen entries of each.
  double kept[4][4][4];
  std::memcpy(kept[0], rotation, sizeof rotation);
  std::memcpy(kept[1], rotation_derivative, sizeof rotation_derivative);
  *this = other;
  // The order matters: this camera's whole matrices go back first, then the 3x3 blocks of `other`
  // are laid over them. The other way round, the old blocks would replace the copied ones.
  std::memcpy(rotation, kept[0], sizeof rotation);
  std::memcpy(rotation_derivative, kept[1], sizeof rotation_derivative);
  copy_block(other.rotation, rotation);
  for (int k = 0; k < 3; ++k) copy_block(other.rotation_derivative[k], rotation_derivative[k]);
}

void BACameraModel::set_radial_distortion_scale(unsigned int max_width, unsigned int max_height, unsigned int width,
                                                unsigned int height) {
  // The body's largest size tells its orientation: only a landscape image
  // of a landscape body is scaled by its width.
  if (width > height && static_cast<double>(max_height) * (2000.0 / static_cast<double>(max_width)) < 2000.0) {
    // A 3000x2000 image of a 6000x4000 body passes the test, since 4000 * (2000 / 6000) is about
    // 1333, and gets 2000 / 3000, about 0.667.
    radial_scale = 2000.0 / static_cast<double>(width);
  } else {
    radial_scale = 2000.0 / static_cast<double>(height);
  }
}

void BACameraModel::set_ccd_size(double sensor_width, double sensor_height, unsigned int width,
                                 unsigned int height) {
  if (sensor_width > sensor_height && width > height) {
    // A sensor 36 mm wide and an image 6000 pixels wide give 0.006 mm per pixel. The portrait
    // image of the same sensor, 4000x6000, gives the same value below, since its height then lies
    // along the sensor's width.
    pixel_size = sensor_width / static_cast<double>(width);
  } else {
    pixel_size = sensor_width / static_cast<double>(height);
  }
}

// The sums come from expanding powers of (i^2 + j^2): a term in i alone repeats for the N + 1
// values of j, and mixed terms are products of one-dimensional sums. With M = N = 1 the r^2 values
// are 0, 1, 1 and 2, giving sums of 4, 6 and 10.
void radial_grid_power_sums(long double M, long double N, long double sums[3]) {
  const long double p2m = power_sum2(M), p2n = power_sum2(N);
  const long double p4m = power_sum4(M), p4n = power_sum4(N);
  sums[0] = (N + 1) * p2m + (M + 1) * p2n;
  sums[1] = (N + 1) * p4m + (M + 1) * p4n + 2 * p2m * p2n;
  sums[2] = (N + 1) * power_sum6(M) + (M + 1) * power_sum6(N) + 3 * p2n * p4m + 3 * p4n * p2m;
}

void BACameraModel::set_radial_distortion_constraint(unsigned int width, unsigned int height) {
  if (width < 2 || height < 2) {
    a1 = 0.0;
    a2 = 0.0;
    // The products give 0 for finite k1 and k2, while an infinite or NaN coefficient still shows
    // up as NaN in k0.
    k0 = k1 * 0.0 + k2 * 0.0;
    return;
  }
  // Takes the farther of the two borders on each axis: width 4000 with px 1900 gives 2100. One
  // quadrant is enough because r^2 doesn't depend on the signs of the offsets.
  const double mx = std::fmax(std::fabs(static_cast<double>(width) - px), std::fabs(px));
  const double my = std::fmax(std::fabs(static_cast<double>(height) - py), std::fabs(py));
  // Rounded in floating point: a principal point far outside the image (or
  // not a number) gives IEEE coefficients, never an out-of-range integer.
  const long double M = std::floor(static_cast<long double>(mx) + 0.5L);
  const long double N = std::floor(static_cast<long double>(my) + 0.5L);
  long double sums[3];
  radial_grid_power_sums(M, N, sums);
  // Minimising the sum of r^2 * (k0 + k1 * r^2 + k2 * r^4)^2 over k0 gives k0 * sums[0] + k1 *
  // sums[1] + k2 * sums[2] = 0, hence these ratios. Sums of 4, 6 and 10 give a1 = -1.5 and a2 =
  // -2.5.
  a1 = static_cast<double>(-sums[1] / sums[0]);
  a2 = static_cast<double>(-sums[2] / sums[0]);
  k0 = k1 * a1 + k2 * a2;
}

// Measures offsets from the exact, unrounded principal point, at a cost that grows with width
// times height.
void BACameraModel::set_radial_distortion_constraint_old(unsigned int width, unsigned int height) {
  long double s2 = 0, s4 = 0, s6 = 0;
  for (unsigned int y = 0; y < height; ++y) {
    const long double dy = static_cast<long double>(y) - py;
    for (unsigned int x = 0; x < width; ++x) {
      const long double dx = static_cast<long double>(x) - px;
      const long double r2 = dx * dx + dy * dy;
      s2 += r2;
      s4 += r2 * r2;
      s6 += r2 * r2 * r2;
    }
  }
  // An image without pixels, or a single pixel on the principal point, has
  // no radius to weigh: the coefficients are then 0.
  if (!(s2 > 0)) {
    // The negated test also brings a NaN sum here, as any comparison with NaN is false.
    a1 = 0.0;
    a2 = 0.0;
  } else {
    a1 = static_cast<double>(-s4 / s2);
    a2 = static_cast<double>(-s6 / s2);
  }
  k0 = k1 * a1 + k2 * a2;
}

void BACameraModel::refresh_rotation() {
  CExpMap map(emx, emy, emz);
  map.GetRotation(rotation);
  // Each call may shorten the map's vector to an angle of at most pi. The rotation stays the same,
  // but the derivatives belong to the shortened vector, so the fields must be read back
  // afterwards. For example, (4, 0, 0) becomes about (-2.283, 0, 0).
  for (int k = 0; k < 3; ++k) map.Partial_R_Partial_EM3(k, rotation_derivative[k]);
  double v[3];
  map.GetValue(v);
  emx = v[0];
  emy = v[1];
  emz = v[2];
}

// T.M should be a pure rotation: only three rotation numbers are stored, so scale or shear can't
// be recovered from the camera.
void BACameraModel::set_T(const AffineTransform3D<double>& T) {
  double R[4][4] = {};
  R[3][3] = 1.0;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) R[i][j] = T.M[i][j];
  }
  CExpMap map;
  map.SetRotation(R);
  double v[3];
  map.GetValue(v);
  emx = v[0];
  emy = v[1];
  emz = v[2];
  tx = T.T[0];
  ty = T.T[1];
  tz = T.T[2];
  // Rebuilds the matrix from the stored vector instead of keeping T.M, so that matrix, derivatives
  // and vector agree.
  refresh_rotation();
}

double BACameraModel::radial_figure() const {
  const double s2 = radial_scale * radial_scale;
  // With radial_scale 1, k1 = 1e-8 and the other coefficients 0, the figure is 1000 * 0.01 = 10, a
  // shift of one percent of the radius.
  return 1000.0 * (k0 + k1 * 1000000.0 / s2 + k2 * 1000000000000.0 / (s2 * s2));
}

std::ostream& operator<<(std::ostream& out, const BACameraModel& camera) {
  const std::streamsize previous = out.precision(20);
  // The cast prints the "none" value -1 as 4294967295.
  out << "camera_id: " << static_cast<uint32_t>(camera.camera_id) << '\n';
  out << "k1: " << camera.k1 << '\n';
  out << "k2: " << camera.k2 << '\n';
  out << "radial: " << camera.radial_figure() << '\n';
  out << "f: " << camera.f << '\n';
  out << "ar: " << camera.ar << '\n';
  out << "px: " << camera.px << '\n';
  out << "py: " << camera.py << '\n';
  out << "emx: " << camera.emx << '\n';
  out << "emy: " << camera.emy << '\n';
  out << "emz: " << camera.emz << '\n';
  out << "tx: " << camera.tx << '\n';
  out << "ty: " << camera.ty << '\n';
  out << "tz: " << camera.tz << '\n';
  out.precision(previous);
  return out;
}
