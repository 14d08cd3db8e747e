// Cameras, photos and patches the face matcher's tests build their cases
// from.
#pragma once

#include <cmath>

#include "camera/camera_model.h"
#include "matching/image_patch.h"
#include "vesk/geometry.h"
#include "vesk/image.h"

namespace matching_test {

// A camera with focal length f, principal point (px, py), exponential-map
// rotation `rotation` and centre `centre` (so t = -R centre).
inline BACameraModel make_camera(double f, double px, double py, const vesk::Coordinate3D<double>& rotation,
                                 const vesk::Coordinate3D<double>& centre, double ar = 1.0) {
  BACameraModel camera;
  camera.f = f;
  camera.ar = ar;
  camera.px = px;
  camera.py = py;
  camera.emx = rotation.x;
  camera.emy = rotation.y;
  camera.emz = rotation.z;
  camera.refresh_rotation();
  const double(*R)[4] = camera.rotation;
  camera.tx = -(R[0][0] * centre.x + R[0][1] * centre.y + R[0][2] * centre.z);
  camera.ty = -(R[1][0] * centre.x + R[1][1] * centre.y + R[1][2] * centre.z);
  camera.tz = -(R[2][0] * centre.x + R[2][1] * centre.y + R[2][2] * centre.z);
  return camera;
}

inline vesk::Coordinate2D<double> project(const BACameraModel& camera, const vesk::Coordinate3D<double>& X) {
  vesk::Coordinate2D<double> x;
  double depth = 0.0;
  camera.project(X, x, depth);
  return x;
}

// A smooth colour texture with detail at several scales, never black.
// Shifting `shift` pixels along x moves the pattern right.
inline vesk::RawImageBuffer textured_photo(int w, int h, double shift = 0.0) {
  vesk::RawImageBuffer image;
  image.begin(vesk::VKImageInfo((unsigned short)w, (unsigned short)h));
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const double u = x - shift;
      const double v = 128 + 50 * std::sin(0.31 * u + 0.7 * std::sin(0.05 * y)) + 30 * std::cos(0.17 * y + 0.11 * u) +
                       20 * std::sin(0.07 * u * 0.9 + 0.13 * y);
      const double g = 128 + 60 * std::cos(0.23 * u - 0.19 * y) + 25 * std::sin(0.41 * u);
      const double b = 128 + 40 * std::sin(0.13 * u + 0.29 * y) + 40 * std::cos(0.37 * y);
      image[y][x] = vesk::RGBColor8bit((unsigned char)std::lround(v), (unsigned char)std::lround(g),
                                       (unsigned char)std::lround(b));
    }
  }
  return image;
}

inline vesk::RawImageBuffer uniform_photo(int w, int h, vesk::RGBColor8bit colour) {
  vesk::RawImageBuffer image;
  image.begin(vesk::VKImageInfo((unsigned short)w, (unsigned short)h));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) image[y][x] = colour;
  return image;
}

inline void set_triangle(ImagePatch& patch, int i, vesk::Coordinate2D<double> a, vesk::Coordinate2D<double> b,
                         vesk::Coordinate2D<double> c) {
  patch.triangle[i][0] = a;
  patch.triangle[i][1] = b;
  patch.triangle[i][2] = c;
}

}  // namespace matching_test
