// The row forms of multi-plane bilinear sampling against the per-position
// reference: random images of every small shape and random rows of
// positions, with positions on the last column and row exactly, a hair
// outside, negative, far off, infinite and not a number, in float and in
// double; the bytes of refused positions must be left as they were.
#include "vesk/bilinear_rows.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

using namespace vesk;

namespace {

AlignedMultiPlaneRGBImage random_image(std::mt19937& rng, int w, int h) {
  AlignedMultiPlaneRGBImage image;
  image.create(Size<unsigned short>((unsigned short)w, (unsigned short)h));
  for (auto& plane : image.planes)
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) plane.row(y)[x] = (unsigned char)(rng() & 0xFF);
  return image;
}

// A coordinate along an axis of n pixels: mostly inside, often on the
// edges exactly or just past them, sometimes absurd.
template <class P>
P random_coordinate(std::mt19937& rng, int n) {
  const P last = P(n - 1);
  switch (rng() % 12) {
    case 0: return P(0);
    case 1: return last;
    case 2: return std::nextafter(last, P(1e9));
    case 3: return std::nextafter(P(0), P(-1));
    case 4: return P(-1.5);
    case 5: return P(n) + P(0.25);
    case 6: return std::numeric_limits<P>::quiet_NaN();
    case 7: return rng() & 1 ? std::numeric_limits<P>::infinity() : -std::numeric_limits<P>::infinity();
    case 8: return P(3e9) * (rng() & 1 ? 1 : -1);
    case 9: return std::nextafter(last, P(-1));
    default: return std::uniform_real_distribution<P>(P(0), last)(rng);
  }
}

void run(const BilinearRowForms& form, const AlignedMultiPlaneRGBImage& image,
         const std::vector<Coordinate2D<float>>& positions, unsigned char* const out[3]) {
  form.sample_float(image, positions.data(), int(positions.size()), out);
}

void run(const BilinearRowForms& form, const AlignedMultiPlaneRGBImage& image,
         const std::vector<Coordinate2D<double>>& positions, unsigned char* const out[3]) {
  form.sample_double(image, positions.data(), int(positions.size()), out);
}

template <class P>
void expect_forms_agree(unsigned seed, int rounds) {
  std::mt19937 rng(seed);
  unsigned count = 0;
  const BilinearRowForms* forms = bilinear_row_forms(count);
  ASSERT_GE(count, 1u);
  const int shapes[][2] = {{1, 1}, {1, 7}, {7, 1}, {2, 2}, {3, 2}, {17, 13}, {64, 3}, {5, 40}};
  for (int round = 0; round < rounds; ++round)
    for (const auto& shape : shapes) {
      const AlignedMultiPlaneRGBImage image = random_image(rng, shape[0], shape[1]);
      const int n = int(rng() % 23);  // row lengths around every lane count
      std::vector<Coordinate2D<P>> positions(n);
      for (auto& p : positions) p = Coordinate2D<P>(random_coordinate<P>(rng, shape[0]), random_coordinate<P>(rng, shape[1]));
      std::vector<unsigned char> expected(3 * n), actual(3 * n);
      for (auto& b : expected) b = (unsigned char)(rng() & 0xFF);
      const std::vector<unsigned char> before = expected;
      unsigned char* const want[3] = {expected.data(), expected.data() + n, expected.data() + 2 * n};
      run(forms[0], image, positions, want);
      for (unsigned f = 1; f < count; ++f) {
        actual = before;
        unsigned char* const got[3] = {actual.data(), actual.data() + n, actual.data() + 2 * n};
        run(forms[f], image, positions, got);
        ASSERT_EQ(actual, expected) << forms[f].name << " on " << shape[0] << "x" << shape[1] << ", round " << round;
      }
    }
}

}  // namespace

// Rows of positions that move smoothly, as an undistortion's do: runs of
// cells in one source row a few columns apart, crossing rows now and then,
// and running along the last rows and columns.
template <class P>
void expect_smooth_rows_agree(unsigned seed) {
  std::mt19937 rng(seed);
  unsigned count = 0;
  const BilinearRowForms* forms = bilinear_row_forms(count);
  std::uniform_real_distribution<double> unit(0, 1);
  for (int round = 0; round < 300; ++round) {
    const int w = 2 + int(rng() % 70), h = 2 + int(rng() % 20);
    const AlignedMultiPlaneRGBImage image = random_image(rng, w, h);
    const int n = 1 + int(rng() % 90);
    const double x = unit(rng) * w - 1, y = unit(rng) * (h + 1) - 1;
    const double dx = 0.2 + 3 * unit(rng), dy = (unit(rng) - 0.5) * 0.3;
    std::vector<Coordinate2D<P>> positions(n);
    for (int k = 0; k < n; ++k) positions[k] = Coordinate2D<P>(P(x + k * dx), P(y + k * dy));
    std::vector<unsigned char> expected(3 * n, 5), actual;
    unsigned char* const want[3] = {expected.data(), expected.data() + n, expected.data() + 2 * n};
    run(forms[0], image, positions, want);
    for (unsigned f = 1; f < count; ++f) {
      actual.assign(3 * n, 5);
      unsigned char* const got[3] = {actual.data(), actual.data() + n, actual.data() + 2 * n};
      run(forms[f], image, positions, got);
      ASSERT_EQ(actual, expected) << forms[f].name << " on " << w << "x" << h << ", round " << round;
    }
  }
}

TEST(BilinearRows, FloatFormsAgreeWithTheReference) { expect_forms_agree<float>(1, 400); }

TEST(BilinearRows, SmoothRowsAgreeWithTheReference) {
  expect_smooth_rows_agree<float>(11);
  expect_smooth_rows_agree<double>(12);
}

TEST(BilinearRows, DoubleFormsAgreeWithTheReference) { expect_forms_agree<double>(2, 400); }

// The reference is the multi-plane template itself, truncated, and leaves
// refused positions alone.
TEST(BilinearRows, ReferenceIsTheTemplateTruncated) {
  std::mt19937 rng(3);
  const AlignedMultiPlaneRGBImage image = random_image(rng, 6, 4);
  const Coordinate2D<double> positions[] = {{0, 0}, {5, 3}, {2.5, 1.25}, {5.0001, 0}, {-0.5, 1}, {4.999, 2.999}};
  unsigned char r[6], g[6], b[6];
  for (int i = 0; i < 6; ++i) r[i] = g[i] = b[i] = 77;
  unsigned char* const out[3] = {r, g, b};
  bilinear_select_row_forms(0);
  bilinear_sample_row(image, positions, 6, out);
  bilinear_select_row_forms(~0u);
  for (int i = 0; i < 6; ++i) {
    Coordinate3D<float> rgb;
    if (!bilinear_interpolate<double, float>(image, positions[i], rgb)) {
      EXPECT_EQ(r[i], 77);
      EXPECT_EQ(b[i], 77);
      continue;
    }
    EXPECT_EQ(r[i], (unsigned char)int(rgb.x));
    EXPECT_EQ(g[i], (unsigned char)int(rgb.y));
    EXPECT_EQ(b[i], (unsigned char)int(rgb.z));
  }
  EXPECT_EQ(r[3], 77);  // just past the last column
  EXPECT_EQ(r[4], 77);  // left of the first
}

// An image without pixels leaves every byte.
TEST(BilinearRows, NothingToSampleLeavesTheRow) {
  AlignedMultiPlaneRGBImage none;
  const Coordinate2D<float> positions[5] = {{0, 0}, {1, 1}, {2, 2}, {2.5f, 0.5f}, {7, 7}};
  unsigned count = 0;
  const BilinearRowForms* forms = bilinear_row_forms(count);
  for (unsigned f = 0; f < count; ++f) {
    unsigned char bytes[15];
    for (auto& b : bytes) b = 9;
    unsigned char* const out[3] = {bytes, bytes + 5, bytes + 10};
    forms[f].sample_float(none, positions, 5, out);
    for (unsigned char b : bytes) EXPECT_EQ(b, 9) << forms[f].name;
  }
}
