// Bit-for-bit comparisons of cameras and points, NaN included: what an
// adjustment that is refused or stopped must leave as it was.
#pragma once

#include <cstring>
#include <vector>

#include "bundle_adjustment/homogeneous_point.h"
#include "camera/camera_model.h"

namespace ba_test {

// Every value of the camera model an adjustment reads or writes.
inline std::vector<double> camera_values(const BACameraModel& c) {
  std::vector<double> v = {c.tx, c.ty, c.tz, c.emx, c.emy, c.emz, c.f,  c.ar, c.px,           c.py,
                           c.k0, c.k1, c.k2, c.a1,  c.a2,  c.radial_scale, c.pixel_size};
  for (int r = 0; r < 3; ++r) {
    for (int k = 0; k < 3; ++k) v.push_back(c.rotation[r][k]);
  }
  return v;
}

inline bool same_bits(const BACameraModel& a, const BACameraModel& b) {
  const std::vector<double> x = camera_values(a), y = camera_values(b);
  return std::memcmp(x.data(), y.data(), x.size() * sizeof(double)) == 0;
}

inline bool same_bits(const BAPointH& a, const BAPointH& b) {
  const double x[4] = {a.X, a.Y, a.Z, a.W}, y[4] = {b.X, b.Y, b.Z, b.W};
  return std::memcmp(x, y, sizeof x) == 0;
}

}  // namespace ba_test
