// The row forms of undistortion's positions against the per-pixel
// reference, bit for bit: random lenses (barrel, pincushion, fourth-order
// terms, corrections strong enough that Newton needs many steps or stalls
// on a flat slope), rows through the principal point itself, radii beyond
// the table, and row lengths around every lane count. Then whole images
// through every combination of position and sampling forms.
#include "undistortion/undistortion_rows.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <sstream>
#include <iostream>
#include <vector>

#include "undistortion/image_undistortion.h"
#include "undistortion_test_support.h"
#include "vesk/bilinear_rows.h"

using namespace undistortion_test;

namespace {

template <class T>
bool same_bits(const std::vector<Coordinate2D<T>>& a, const std::vector<Coordinate2D<T>>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(Coordinate2D<T>)) == 0;
}

BACameraModel random_lens(std::mt19937& rng) {
  BACameraModel camera;
  std::uniform_real_distribution<double> unit(-1, 1);
  camera.f = 300;
  // Whole and half-pixel principal points put a pixel on the centre exactly.
  camera.px = rng() % 3 == 0 ? double(rng() % 40) + 0.5 * (rng() % 2) : 20 + 15 * unit(rng);
  camera.py = rng() % 3 == 0 ? double(rng() % 30) + 0.5 * (rng() % 2) : 15 + 10 * unit(rng);
  switch (rng() % 5) {
    case 0: break;  // no distortion
    case 1: camera.k1 = 1e-4 * unit(rng); break;
    case 2: camera.k1 = 3e-4 * unit(rng), camera.k2 = 1e-7 * unit(rng); break;
    case 3: camera.k0 = 0.05 * unit(rng), camera.k1 = 2e-3 * unit(rng), camera.k2 = 4e-6 * unit(rng); break;
    default: camera.k1 = -0.02, camera.k2 = 1e-6 * unit(rng); break;  // steep: many steps, flat slopes
  }
  return camera;
}

}  // namespace

TEST(UndistortionRows, FormsAgreeWithTheReference) {
  unsigned count = 0;
  const UndistortionRowForms* forms = undistortion_row_forms(count);
  ASSERT_GE(count, 1u);
  std::mt19937 rng(5);
  std::vector<double> radii;
  for (int round = 0; round < 300; ++round) {
    const BACameraModel camera = random_lens(rng);
    const Coordinate2D<double> offset(rng() % 4 * 0.5 - 0.5, rng() % 3 * 0.25),
        shift(rng() % 3 * 0.3, -(rng() % 2 * 0.7));
    const int width = 1 + int(rng() % 45), j = int(rng() % 40);
    // A table that reaches only part of the row, so some radii lie beyond it.
    radii.assign(3 + rng() % 50, 0.0);
    for (std::size_t i = 1; i < radii.size(); ++i) radii[i] = radii[i - 1] + 0.9 + 0.2 * (rng() % 100) / 100.0;
    RadiusMapping mapping;
    mapping.px = camera.px;
    mapping.py = camera.py;
    mapping.offset = offset;
    mapping.shift = shift;
    mapping.radii = radii.data();
    mapping.last_cell = double(radii.size()) - 1;

    std::vector<Coordinate2D<double>> want(width), got(width);
    std::vector<Coordinate2D<float>> want_table(width), got_table(width);
    forms[0].radius_row(mapping, j, width, want.data());
    forms[0].distorted_row(camera, offset, j, width, want_table.data());
    for (unsigned f = 1; f < count; ++f) {
      forms[f].radius_row(mapping, j, width, got.data());
      forms[f].distorted_row(camera, offset, j, width, got_table.data());
      EXPECT_TRUE(same_bits(got, want)) << forms[f].name << " radius row, round " << round;
      EXPECT_TRUE(same_bits(got_table, want_table)) << forms[f].name << " distorted row, round " << round;
    }
  }
}

// The reference's table row is the camera's own inverse, pixel by pixel.
TEST(UndistortionRows, ReferenceRowIsTheCamerasInverse) {
  BACameraModel camera;
  camera.px = 10.5;
  camera.py = 4;
  camera.k1 = 2e-3;
  std::vector<Coordinate2D<float>> row(21);
  unsigned count = 0;
  undistortion_row_forms(count)[0].distorted_row(camera, Coordinate2D<double>(0.5, 0), 4, 21, row.data());
  for (int k = 0; k < 21; ++k) {
    const Coordinate2D<double> d = camera.radial_distort(Coordinate2D<double>(k + 0.5, 4.0), 0.1, 1e-5, 1000);
    EXPECT_EQ(row[k].x, float(d.x));
    EXPECT_EQ(row[k].y, float(d.y));
  }
  EXPECT_EQ(row[10].x, 10.5f);  // the principal point maps to itself
}

// Every combination of forms gives the reference's images.
TEST(UndistortionRows, WholeImagesAgreeAcrossForms) {
  unsigned position_forms = 0, sample_forms = 0;
  undistortion_row_forms(position_forms);
  vesk::bilinear_row_forms(sample_forms);
  const AlignedMultiPlaneRGBImage source = make_waves(57, 38);
  BACameraModel camera;
  camera.px = 27.3;
  camera.py = 18.9;
  camera.k1 = 9e-5;
  camera.k2 = 2e-8;
  const Coordinate2D<double> offset(0.5, 0.5);
  std::ostringstream cache_lines;
  std::streambuf* const standard_output = std::cout.rdbuf(cache_lines.rdbuf());
  // Three misses on keys never seen before replace all three cache entries,
  // so the next call builds the camera's table with the selected form.
  int fresh = 0;
  auto empty_cache = [&] {
    for (int i = 0; i < 3; ++i) {
      BACameraModel other = camera;
      other.k1 += 1e-9 * ++fresh;
      find_undistort_info(other, 4, 4, offset);
    }
  };
  AlignedMultiPlaneRGBImage want[3];
  for (unsigned p = 0; p < position_forms; ++p)
    for (unsigned s = 0; s < sample_forms; ++s) {
      undistortion_select_row_forms(p);
      vesk::bilinear_select_row_forms(s);
      empty_cache();
      AlignedMultiPlaneRGBImage got[3];
      ASSERT_TRUE(undistort_image(camera, source, got[0], offset, Coordinate2D<double>(0.2, -0.4)));
      ASSERT_TRUE(undistort_image_cached(camera, source, got[1], offset));
      ASSERT_TRUE(translate_image(source, got[2], Coordinate2D<double>(-1.25, 0.625)));
      for (int i = 0; i < 3; ++i) {
        if (p == 0 && s == 0)
          want[i] = got[i];
        else
          EXPECT_TRUE(same_pixels(got[i], want[i])) << "operation " << i << ", forms " << p << " and " << s;
      }
    }
  std::cout.rdbuf(standard_output);
  undistortion_select_row_forms(~0u);
  vesk::bilinear_select_row_forms(~0u);
}
