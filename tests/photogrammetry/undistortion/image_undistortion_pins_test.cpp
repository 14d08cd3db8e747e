// The pixels of every resampling operation pinned: undistortion by the radius
// table and by the cached per-pixel table, and translation, on noise images
// of awkward sizes (one pixel wide or high, widths that are no multiple of
// any vector width), with lenses that push part of the output off the
// source, offsets that put positions exactly on and just past the last
// column and row, and shifts. The hashes were taken from the plain
// per-pixel loops, so every faster evaluation must give the same bytes.
#include "undistortion/image_undistortion.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "undistortion_test_support.h"

using namespace undistortion_test;

namespace {

// Bytes that follow no pattern a sampler could get right by accident.
AlignedMultiPlaneRGBImage noise(int w, int h, std::uint32_t seed) {
  return make_image(w, h, [&seed](int, int, int) {
    seed = seed * 1664525u + 1013904223u;
    return int(seed >> 24);
  });
}

// FNV-1a over the visible bytes of all four planes, with the size.
std::uint64_t pixel_hash(const AlignedMultiPlaneRGBImage& image) {
  std::uint64_t h = 1469598103934665603ull;
  auto mix = [&h](unsigned value) {
    h ^= value;
    h *= 1099511628211ull;
  };
  mix(image.width());
  mix(image.height());
  for (int p = 0; p < 4; ++p)
    for (int y = 0; y < image.planes[p].height(); ++y)
      for (int x = 0; x < image.planes[p].width(); ++x) mix(image.planes[p].row(y)[x]);
  return h;
}

BACameraModel lens(double px, double py, double k0, double k1, double k2) {
  BACameraModel camera;
  camera.f = 300;
  camera.px = px;
  camera.py = py;
  camera.k0 = k0;
  camera.k1 = k1;
  camera.k2 = k2;
  return camera;
}

struct SizeCase {
  int w, h;
  std::uint32_t seed;
};

const SizeCase kSizes[] = {{37, 23, 1}, {64, 48, 2}, {1, 9, 3}, {9, 1, 4}, {1, 1, 5}, {2, 2, 6}, {131, 77, 7}};

struct LensCase {
  double px_fraction, py_fraction, k0, k1, k2;
};

// No distortion; barrel; pincushion strong enough to leave corners black;
// a fourth-order term with k0 set; a principal point off the image.
const LensCase kLenses[] = {{0.5, 0.5, 0, 0, 0},
                            {0.45, 0.55, 0, 4e-5, 0},
                            {0.5, 0.5, 0, -9e-5, 0},
                            {0.52, 0.47, 0.01, 2e-5, 3e-9},
                            {1.3, -0.2, 0, 1e-5, 0}};

struct OffsetCase {
  double ox, oy, sx, sy;
};

const OffsetCase kOffsets[] = {{0, 0, 0, 0}, {0.5, 0.5, 0, 0}, {-3.25, 2.75, 0.3, -0.7}, {0.5, 0.5, 0.5, 0.5}};

// Runs every size, lens and offset through `run` and hashes the results
// (and whether each call succeeded) into one value.
template <class Run>
std::uint64_t hash_all(Run run) {
  std::uint64_t h = 0;
  for (const SizeCase& s : kSizes) {
    const AlignedMultiPlaneRGBImage source = noise(s.w, s.h, s.seed);
    for (const LensCase& l : kLenses) {
      const BACameraModel camera = lens(s.w * l.px_fraction, s.h * l.py_fraction, l.k0, l.k1, l.k2);
      for (const OffsetCase& o : kOffsets) {
        AlignedMultiPlaneRGBImage target;
        const bool done = run(camera, source, target, o);
        h = h * 31 + pixel_hash(target) + (done ? 1 : 0);
      }
    }
  }
  return h;
}

}  // namespace

TEST(UndistortionPins, RadiusTable) {
  const std::uint64_t h = hash_all([](const BACameraModel& camera, const AlignedMultiPlaneRGBImage& source,
                                      AlignedMultiPlaneRGBImage& target, const OffsetCase& o) {
    return undistort_image(camera, source, target, Coordinate2D<double>(o.ox, o.oy), Coordinate2D<double>(o.sx, o.sy));
  });
  EXPECT_EQ(h, 0xf69458ee5062409dull);
}

TEST(UndistortionPins, CachedTable) {
  testing::internal::CaptureStdout();
  const std::uint64_t h = hash_all([](const BACameraModel& camera, const AlignedMultiPlaneRGBImage& source,
                                      AlignedMultiPlaneRGBImage& target, const OffsetCase& o) {
    return undistort_image_cached(camera, source, target, Coordinate2D<double>(o.ox, o.oy));
  });
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(h, 0xc9076e3fdfe3572aull);
}

TEST(UndistortionPins, Translation) {
  // Offsets on the last column and row exactly, a hair past them, far
  // off, and not a number.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::uint64_t h = 0;
  for (const SizeCase& s : kSizes) {
    const AlignedMultiPlaneRGBImage source = noise(s.w, s.h, s.seed);
    const Coordinate2D<double> offsets[] = {{0, 0},          {0.5, 0.25},  {-1.5, 2.125},   {-0.001, 0},
                                            {0.999, -0.001}, {1e-9, 1e-9}, {3.75, -2.0625}, {1e9, 0},
                                            {nan, 0.5},      {0.1f, 0.7f}};
    for (const Coordinate2D<double>& offset : offsets) {
      AlignedMultiPlaneRGBImage target;
      const bool done = translate_image(source, target, offset);
      h = h * 31 + pixel_hash(target) + (done ? 1 : 0);
    }
  }
  EXPECT_EQ(h, 0xce1efb2e44bdfce1ull);
}

// A source that is also the target, and the alpha plane left clear.
TEST(UndistortionPins, InPlace) {
  AlignedMultiPlaneRGBImage image = noise(45, 31, 11);
  ASSERT_TRUE(undistort_image(lens(22, 15, 0, 3e-5, 0), image, image, Coordinate2D<double>(0.5, 0.5),
                              Coordinate2D<double>(0.25, 0)));
  EXPECT_EQ(pixel_hash(image), 0xe940d4c79c430d1cull);
}
