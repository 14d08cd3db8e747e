// Images and cameras the undistortion tests build their fixtures from: a
// synthetic photograph of a dot grid seen through a distorting lens, and
// the centroids that show where the dots ended up.
#pragma once

#include <cmath>
#include <functional>
#include <vector>

#include "camera/camera_model.h"
#include "vesk/geometry.h"
#include "vesk/image.h"

namespace undistortion_test {

using vesk::AlignedMultiPlaneRGBImage;
using vesk::Coordinate2D;

// A w x h image whose red, green and blue samples are value(x, y, plane);
// alpha 255.
inline AlignedMultiPlaneRGBImage make_image(int w, int h, const std::function<int(int, int, int)>& value) {
  AlignedMultiPlaneRGBImage image;
  image.create(vesk::Size<unsigned short>((unsigned short)w, (unsigned short)h));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      for (int p = 0; p < 3; ++p) image.planes[p].row(y)[x] = (unsigned char)value(x, y, p);
      image.planes[3].row(y)[x] = 255;
    }
  return image;
}

// Smooth but everywhere sloped: a half-pixel error moves every sample by
// several levels, while the steepest slope (about 16 levels a pixel) keeps
// interpolation errors of a few hundredths of a pixel below one level.
inline AlignedMultiPlaneRGBImage make_waves(int w, int h) {
  return make_image(w, h, [](int x, int y, int p) {
    return int(128 + 60 * std::sin(x / (7.0 + p)) + 50 * std::cos(y / (6.0 + 2 * p)));
  });
}

inline bool same_pixels(const AlignedMultiPlaneRGBImage& a, const AlignedMultiPlaneRGBImage& b) {
  if (!(a.get_size() == b.get_size())) return false;
  for (int p = 0; p < 4; ++p)
    for (int y = 0; y < a.height(); ++y)
      for (int x = 0; x < a.width(); ++x)
        if (a.planes[p].row(y)[x] != b.planes[p].row(y)[x]) return false;
  return true;
}

// The ideal position of the observed position o under the camera's radial
// correction.
inline Coordinate2D<double> corrected(const BACameraModel& camera, double x, double y) {
  const double dx = x - camera.px, dy = y - camera.py;
  const double r2 = dx * dx + dy * dy;
  const double s = 1 + camera.k0 + camera.k1 * r2 + camera.k2 * r2 * r2;
  return Coordinate2D<double>(camera.px + dx * s, camera.py + dy * s);
}

// A planar grid of dots in front of `camera` (rotation and translation
// zero, so every dot lies at depth `depth`), and its pinhole projections.
struct DotGrid {
  double spacing = 0.08;  // in the plane
  double depth = 1.0;
  int half_count = 8;     // dots from -half_count to half_count per axis
  double sigma = 1.6;     // pixels, of each dot's Gaussian in the ideal image

  std::vector<Coordinate2D<double>> projections(const BACameraModel& camera) const {
    std::vector<Coordinate2D<double>> out;
    for (int i = -half_count; i <= half_count; ++i)
      for (int j = -half_count; j <= half_count; ++j) {
        Coordinate2D<double> x;
        double z = 0;
        camera.project(vesk::Coordinate3D<double>(i * spacing, j * spacing, depth), x, z);
        out.push_back(x);
      }
    return out;
  }

  // The photograph the distorting camera takes: sample (x, y) shows the
  // ideal image at the corrected position of camera coordinate
  // (x + centre, y + centre); centre is 0 when sample indices are camera
  // coordinates, 0.5 when pixel k spans [k, k + 1].
  AlignedMultiPlaneRGBImage photograph(const BACameraModel& camera, int w, int h, double centre) const {
    const double step = camera.f * spacing / depth;
    return make_image(w, h, [&](int x, int y, int) {
      const Coordinate2D<double> ideal = corrected(camera, x + centre, y + centre);
      const double gx = std::round((ideal.x - camera.px) / step), gy = std::round((ideal.y - camera.py) / step);
      const double ex = ideal.x - (camera.px + gx * step), ey = ideal.y - (camera.py + gy * step);
      return int(std::lround(20 + 200 * std::exp(-(ex * ex + ey * ey) / (2 * sigma * sigma))));
    });
  }
};

// Root mean square distance between each expected dot (in the image's
// sample coordinates, at least `margin` samples from the border) and the
// centroid of the red plane's brightness above the background around it.
inline double centroid_rms(const AlignedMultiPlaneRGBImage& image, const std::vector<Coordinate2D<double>>& expected,
                           int radius, int margin, int* measured = nullptr) {
  double sum = 0;
  int count = 0;
  for (const Coordinate2D<double>& e : expected) {
    if (e.x < margin || e.y < margin || e.x > image.width() - 1 - margin || e.y > image.height() - 1 - margin)
      continue;
    double mass = 0, mx = 0, my = 0;
    const int cx = int(std::lround(e.x)), cy = int(std::lround(e.y));
    for (int y = cy - radius; y <= cy + radius; ++y)
      for (int x = cx - radius; x <= cx + radius; ++x) {
        const double v = image.planes[0].row(y)[x] - 24.0;
        if (v <= 0) continue;
        mass += v;
        mx += v * x;
        my += v * y;
      }
    // A dot missing from its place counts as far off.
    const double dx = mass > 0 ? mx / mass - e.x : radius, dy = mass > 0 ? my / mass - e.y : radius;
    sum += dx * dx + dy * dy;
    ++count;
  }
  if (measured) *measured = count;
  return count ? std::sqrt(sum / count) : 1e9;
}

}  // namespace undistortion_test
