// Undistortion by a radius table, the cached per-pixel form and sub-pixel
// translation, all writing through one row loop that samples a whole row of
// positions at once.
#include "undistortion/image_undistortion.h"

#include "undistortion/undistortion_rows.h"
#include "vesk/bilinear_rows.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <iostream>
#include <new>

using vesk::AlignedImage;
using vesk::AlignedMultiPlaneRGBImage;
using vesk::Coordinate2D;
using vesk::Size;

namespace {

// A principal point farther out than this makes the radius table as long
// as the distance, so it bounds what a garbage camera can make us allocate
// and solve (at most about 371,000 radii).
const double kMaxPrincipalPoint = double(1 << 18);

// Three entries, replaced in turn on misses.
UndistortInfo undistort_cache[3];
int next_cache_entry = 0;

// Sampling reads the first plane's size for all three colour planes, so a
// source whose planes disagree would be read outside its rows.
bool planes_agree(const AlignedMultiPlaneRGBImage& image) {
  const Size<unsigned short> size = image.planes[0].get_size();
  for (int p = 1; p < 4; ++p)
    if (!(image.planes[p].get_size() == size)) return false;
  return true;
}

// Every plane of the target anew at the source's size, all zero. False
// when a plane could not be allocated.
bool prepare_target(const AlignedMultiPlaneRGBImage& source, AlignedMultiPlaneRGBImage& target) {
  const Size<unsigned short> size = source.planes[0].get_size();
  for (AlignedImage<unsigned char>& plane : target.planes) plane.create(size);
  target.has_alpha = false;
  return target.has_block();
}

// Length of the radius table for a W x H output: the distance from the
// principal point to the farthest corner, plus margin.
std::size_t radius_table_length(const BACameraModel& camera, int width, int height) {
  const double dx = std::max(camera.px, width - camera.px) + 1;
  const double dy = std::max(camera.py, height - camera.py) + 1;
  return std::size_t(std::floor(std::sqrt(dx * dx + dy * dy) + 2));
}

// The row loop shared by the three operations: rows top to bottom, each
// sampled at once from the positions `positions_of(j)` gives for row j
// (one per output pixel; a position that is not a number leaves the pixel
// black).
template <class P, class PositionsOf>
void resample(const AlignedMultiPlaneRGBImage& source, AlignedMultiPlaneRGBImage& target,
              PositionsOf positions_of) {
  const int width = target.width(), height = target.height();
  for (int j = 0; j < height; ++j) {
    const Coordinate2D<P>* positions = positions_of(j);
    unsigned char* const out[3] = {target.planes[0].row(j), target.planes[1].row(j), target.planes[2].row(j)};
    vesk::bilinear_sample_row(source, positions, width, out);
  }
}

// A row of double positions, one per output pixel.
bool row_buffer(int width, std::vector<Coordinate2D<double>>& row) {
  try {
    row.resize(std::size_t(width));
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// Runs `body(source)` on a source that is not the target: when both are
// one image the source is copied first, since preparing the target
// discards its pixels.
template <class Body>
bool with_distinct_source(const AlignedMultiPlaneRGBImage& source, const AlignedMultiPlaneRGBImage& target,
                          Body body) {
  if (&source != &target) return body(source);
  const AlignedMultiPlaneRGBImage copy(source);
  return body(copy);
}

// Distorted radius of undistorted radius g, by Newton steps from g.
double distorted_radius(const BACameraModel& camera, double g) {
  const double e = 1 + camera.k0;
  double rho = g;
  double rho2 = rho * rho;
  double m = rho * ((camera.k1 * rho2 + e) + rho2 * (camera.k2 * rho2)) - g;
  double d = (3 * camera.k1 * rho2 + e) + rho2 * (5 * camera.k2 * rho2);
  for (int step = 0; std::fabs(m) > 0.1 && std::fabs(d) > 1e-5 && step < 1000; ++step) {
    rho -= m / d;
    rho2 = rho * rho;
    m = rho * ((camera.k1 * rho2 + e) + rho2 * (camera.k2 * rho2)) - g;
    if (std::fabs(m) <= 0.1) break;
    d = (3 * camera.k1 * rho2 + e) + rho2 * (5 * camera.k2 * rho2);
  }
  return rho;
}

}  // namespace

// A principal point or coefficients that are not numbers, a principal
// point absurdly far out or a correction that overflows within the reach
// of the image describe no mapping of it.
bool undistortion_accepts_camera(const BACameraModel& camera, int width, int height) {
  if (!std::isfinite(camera.px) || !std::isfinite(camera.py) || !std::isfinite(camera.k0) ||
      !std::isfinite(camera.k1) || !std::isfinite(camera.k2))
    return false;
  if (std::fabs(camera.px) > kMaxPrincipalPoint || std::fabs(camera.py) > kMaxPrincipalPoint) return false;
  const double r = double(radius_table_length(camera, width, height));
  const double r2 = r * r;
  return std::isfinite(1 + camera.k0 + camera.k1 * r2 + camera.k2 * r2 * r2);
}

bool undistort_image(const BACameraModel& camera, const AlignedMultiPlaneRGBImage& source,
                     AlignedMultiPlaneRGBImage& target, const Coordinate2D<double>& offset,
                     const Coordinate2D<double>& shift) {
  return with_distinct_source(source, target, [&](const AlignedMultiPlaneRGBImage& image) {
    if (!prepare_target(image, target)) return false;
    const int width = target.width(), height = target.height();
    if (!planes_agree(image) || !undistortion_accepts_camera(camera, width, height)) return false;

    std::vector<double> radii;
    try {
      radii.resize(radius_table_length(camera, width, height));
    } catch (const std::bad_alloc&) {
      return false;
    }
    for (std::size_t i = 1; i < radii.size(); ++i) radii[i] = distorted_radius(camera, double(i));
    const double last_cell = double(radii.size()) - 1;

    RadiusMapping mapping;
    mapping.px = camera.px;
    mapping.py = camera.py;
    mapping.offset = offset;
    mapping.shift = shift;
    mapping.radii = radii.data();
    mapping.last_cell = last_cell;
    std::vector<Coordinate2D<double>> row;
    if (!row_buffer(width, row)) return false;
    const UndistortionRowForms& forms = undistortion_selected_row_forms();
    resample<double>(image, target, [&](int j) {
      forms.radius_row(mapping, j, width, row.data());
      return row.data();
    });
    return true;
  });
}

const UndistortInfo& find_undistort_info(const BACameraModel& camera, int width, int height,
                                         const Coordinate2D<double>& offset) {
  for (const UndistortInfo& entry : undistort_cache) {
    if (entry.width == width && entry.height == height && entry.px == camera.px && entry.py == camera.py &&
        entry.k0 == camera.k0 && entry.k1 == camera.k1 && entry.k2 == camera.k2 && entry.offset.x == offset.x &&
        entry.offset.y == offset.y) {
      std::cout << "found " << " width= " << width << " height= " << height << " camera.px()= " << camera.px
                << " camera.py()= " << camera.py << " offset= " << offset.x << " " << offset.y << std::endl;
      return entry;
    }
  }
  std::cout << "caching " << " width= " << width << " height= " << height << " camera.px()= " << camera.px
            << " camera.py()= " << camera.py << " offset= " << offset.x << " " << offset.y << std::endl;
  UndistortInfo& entry = undistort_cache[next_cache_entry];
  next_cache_entry = (next_cache_entry + 1) % 3;

  const std::size_t columns = width > 0 ? std::size_t(width) : 0;
  const std::size_t rows = height > 0 ? std::size_t(height) : 0;
  try {
    entry.table.resize(columns * rows);
  } catch (const std::bad_alloc&) {
    std::vector<Coordinate2D<float>>().swap(entry.table);
    entry.width = entry.height = -1;  // matches no later request
    return entry;
  }
  entry.width = width;
  entry.height = height;
  entry.px = camera.px;
  entry.py = camera.py;
  entry.k0 = camera.k0;
  entry.k1 = camera.k1;
  entry.k2 = camera.k2;
  entry.offset = offset;
  const UndistortionRowForms& forms = undistortion_selected_row_forms();
  for (std::size_t r = 0; r < rows; ++r)
    forms.distorted_row(camera, offset, int(r), int(columns), entry.table.data() + r * columns);
  return entry;
}

bool undistort_image_cached(const BACameraModel& camera, const AlignedMultiPlaneRGBImage& source,
                            AlignedMultiPlaneRGBImage& target, const Coordinate2D<double>& offset) {
  return with_distinct_source(source, target, [&](const AlignedMultiPlaneRGBImage& image) {
    if (!prepare_target(image, target)) return false;
    const int width = target.width(), height = target.height();
    if (!planes_agree(image) || !undistortion_accepts_camera(camera, width, height)) return false;
    const UndistortInfo& entry = find_undistort_info(camera, width, height, offset);
    if (entry.table.size() != std::size_t(width) * std::size_t(height)) return false;
    const Coordinate2D<float>* table = entry.table.data();
    resample<float>(image, target, [&](int j) { return table + std::size_t(j) * std::size_t(width); });
    return true;
  });
}

bool translate_image(const AlignedMultiPlaneRGBImage& source, AlignedMultiPlaneRGBImage& target,
                     const Coordinate2D<double>& offset) {
  return with_distinct_source(source, target, [&](const AlignedMultiPlaneRGBImage& image) {
    if (!prepare_target(image, target)) return false;
    if (!planes_agree(image)) return false;
    const int width = target.width();
    std::vector<Coordinate2D<double>> row;
    if (!row_buffer(width, row)) return false;
    resample<double>(image, target, [&](int j) {
      for (int k = 0; k < width; ++k) row[std::size_t(k)] = Coordinate2D<double>(k + offset.x, j + offset.y);
      return row.data();
    });
    return true;
  });
}
