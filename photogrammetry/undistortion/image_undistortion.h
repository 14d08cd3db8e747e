// Resampling a photograph into the image an ideal pinhole camera with the
// same focal length, aspect ratio and principal point would have recorded
// (the camera's radial distortion removed), and shifting an image by a
// sub-pixel offset. Sampling is the raster library's bilinear template
// (vesk/image.h); positions are in pixels with pixel centres at whole numbers.
//
// Every operation recreates all four planes of `target` at the size of the
// source's first plane, cleared to 0, and writes red, green and blue of the
// pixels whose source position lies inside the source (truncated to bytes);
// the rest, and the whole alpha plane, stay 0. Source and target may be the
// same image: the source is then copied first.
//
// The undistortion cache is process-wide and unlocked: call these from one
// thread.
#pragma once

#include <cstdint>
#include <vector>

#include "camera/camera_model.h"
#include "vesk/geometry.h"
#include "vesk/image.h"

// One entry of the undistortion cache: the source position of every output
// pixel for one camera, image size and offset.
struct UndistortInfo {
  int32_t width = -1;  // output size the table was built for
  int32_t height = -1;
  double px = -10000, py = -10000, k0 = -10000, k1 = -10000, k2 = -10000;  // of the camera
  vesk::Coordinate2D<double> offset = vesk::Coordinate2D<double>(-10000, -10000);
  // Element row * width + column: where output pixel (column, row) samples
  // the distorted source.
  std::vector<vesk::Coordinate2D<float>> table;
};

// Output pixel (k, j) shows the undistorted position (k + offset.x,
// j + offset.y); `shift` is added to the distorted source position before
// sampling. The radial inverse is solved once per whole radius and
// interpolated between. False, with the target cleared at the source's
// size, when the camera is refused (principal point or coefficients not
// finite, principal point more than 2^18 pixels from the origin, or a
// correction that overflows within the image), when the source's planes
// differ in size, or when the target's storage cannot be had.
bool undistort_image(const BACameraModel& camera, const vesk::AlignedMultiPlaneRGBImage& source,
                     vesk::AlignedMultiPlaneRGBImage& target, const vesk::Coordinate2D<double>& offset,
                     const vesk::Coordinate2D<double>& shift);

// Whether undistort_image takes `camera` for a width x height source:
// false for the cameras it refuses, as listed above.
bool undistortion_accepts_camera(const BACameraModel& camera, int width, int height);

// The same mapping without a shift, through a per-pixel table that the
// cache keeps for the last three cameras, sizes and offsets. Refuses what
// undistort_image refuses, before the cache is consulted.
bool undistort_image_cached(const BACameraModel& camera, const vesk::AlignedMultiPlaneRGBImage& source,
                            vesk::AlignedMultiPlaneRGBImage& target, const vesk::Coordinate2D<double>& offset);

// The cache entry for this camera (px, py, k0, k1, k2 compared exactly; a NaN
// never matches), size and offset, built on a miss in place of the entries
// in turn (0, 1, 2, 0, ...). Prints a "found " or "caching " line on the
// standard output. The entry is valid until the next miss. When the table
// cannot be allocated the entry comes back with an empty table and a key
// that matches nothing.
const UndistortInfo& find_undistort_info(const BACameraModel& camera, int width, int height,
                                         const vesk::Coordinate2D<double>& offset);

// Output pixel (k, j) samples the source at (k + offset.x, j + offset.y).
// False when the source's planes differ in size or the target's storage
// cannot be had.
bool translate_image(const vesk::AlignedMultiPlaneRGBImage& source, vesk::AlignedMultiPlaneRGBImage& target,
                     const vesk::Coordinate2D<double>& offset);
