/*
 * Compares the image enhancement and the two edge maps with slow, direct versions of the same
 * arithmetic written here. The references read neighbours through fold(), which mirrors positions
 * beyond the border, and expect_processors_match_reference runs all three processors on one source
 * and demands equal pixels. Smaller tests fix single rules with hand-computed values: the variance
 * limits, alpha handling, flat images, a sharp step and writing over the source. A range of sizes
 * down to one pixel exercises the borders.
 */
#include "vesk/window_processors.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <ostream>
#include <random>
#include <vector>

#include "raster_test_support.h"

namespace vesk {
namespace {

// Values around `base` with a spread that puts many 5x5 windows into the
// variance range the enhancement acts on.
RawImageBuffer noisy_image(int w, int h, unsigned seed, int base, int spread) {
  // A fixed seed repeats the same image on each run. Red spans spread values from base, blue about
  // half as many, green all byte values, and alpha holds the column. With spread 12, red has a
  // variance near 12, inside the active range, blue one near 4, below it, and green one far above
  // it. base + spread must stay within a byte.
  std::mt19937 rng(seed);
  RawImageBuffer image = make_image(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      image[y][x] = RGBColor8bit(uint8_t(base + int(rng() % spread)), uint8_t(rng()),
                                 uint8_t(base + int(rng() % (spread / 2 + 1))), uint8_t(x));
  return image;
}

// Whole-sample symmetric fold, repeated for images smaller than the window.
int fold(int i, int n) {
  // With one sample the reflection would swing between 1 and -1 for ever, so this case has to
  // leave first.
  if (n == 1) return 0;
  // The border sample itself is not repeated: for n = 3, -1 gives 1 and 4 gives 0. Small images
  // can need several turns: for n = 2, 3 becomes -1 and then 1.
  for (;;) {
    if (i < 0)
      i = -i;
    else if (i >= n)
      i = 2 * (n - 1) - i;
    else
      return i;
  }
}

// The enhancement computed by a plain loop over mirrored windows.
RawImageBuffer reference_enhancement(const RawImageBuffer& source) {
  const int w = source.width(), h = source.height();
  RawImageBuffer out = make_image(w, h, RGBColor8bit(0, 0, 0, 0));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Integer sums are exact and fit easily: 25 squares of 255 come to 1625625.
      int sum[3] = {0, 0, 0}, squares[3] = {0, 0, 0};
      for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx) {
          const RGBColor8bit p = source[fold(y + dy, h)][fold(x + dx, w)];
          const int v[3] = {p.r, p.g, p.b};
          for (int c = 0; c < 3; ++c) {
            sum[c] += v[c];
            squares[c] += v[c] * v[c];
          }
        }
      const int in[3] = {source[y][x].r, source[y][x].g, source[y][x].b};
      int result[3];
      for (int c = 0; c < 3; ++c) {
        // Variance is the mean of the squares minus the square of the mean. The results are
        // compared byte for byte, so changing the float and double steps here could shift a
        // truncated value by one.
        const float m = float(sum[c]) / 25.0f;
        const float v = float(squares[c]) / 25.0f - m * m;
        result[c] = in[c];
        // The lower limit is included and the upper one is not. Inside the range, the factor
        // sqrt(100 / v) stretches deviations towards a standard deviation of 10; a variance of 25
        // doubles them.
        if (v >= 9.0f && v < 100.0f) {
          const float t = float(std::sqrt(100.0 / v)) * (float(in[c]) - m) + m;
          // A value outside the byte range is discarded in favour of the source byte, not clamped.
          // Otherwise the fraction is cut off.
          if (t >= 0.0f && t <= 255.0f) result[c] = int(t);
        }
      }
      out[y][x] = RGBColor8bit(uint8_t(result[0]), uint8_t(result[1]), uint8_t(result[2]), 0);
    }
  return out;
}

// Edge strengths per channel from P, A, B, C with the far neighbours mirrored.
std::vector<Coordinate3D<float>> reference_edges(const RawImageBuffer& source) {
  const int w = source.width(), h = source.height();
  // Filled row by row, so the pixel at x, y is entry y * w + x, which the comparison relies on.
  std::vector<Coordinate3D<float>> edges;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const RGBColor8bit p = source[y][x], a = source[y][fold(x + 1, w)];
      const RGBColor8bit b = source[fold(y + 1, h)][x], c = source[fold(y + 1, h)][fold(x + 1, w)];
      auto e = [](int p, int a, int b, int c) {
        // On a vertical step from 0 to 255, the last dark pixel has a = c = 255 and p = b = 0.
        // That gives gx = 382.5 + 127.5 = 510 and gy = 0, a strength of 510.
        const float gx = float(1.5 * (a - p) + 0.5 * (c - b));
        const float gy = float(1.5 * (b - p) + 0.5 * (c - a));
        return std::sqrt(gx * gx + gy * gy);
      };
      edges.push_back(Coordinate3D<float>(e(p.r, a.r, b.r, c.r), e(p.g, a.g, b.g, c.g),
                                          e(p.b, a.b, b.b, c.b)));
    }
  return edges;
}

int edge_output(float s, float lo, float hi) {
  // A flat range would divide by zero and is mapped to white. Written with a negation, the test
  // also catches a NaN difference.
  if (!(hi - lo > 0)) return 255;
  // The strongest edge becomes 0 and the weakest 255. Truncation happens before the subtraction:
  // halfway, 127.5 is cut to 127 and gives 128.
  return 255 - int(double(s - lo) * 255.0 / double(hi - lo));
}

void expect_processors_match_reference(const RawImageBuffer& source) {
  const int w = source.width(), h = source.height();
  RawImageBuffer enhanced, grey, colour;
  copy_enhanced_image_to(source, enhanced);
  copy_edges_to(source, grey);
  copy_rgb_edges_to(source, colour);
  ASSERT_EQ(enhanced.width(), w);
  ASSERT_EQ(grey.height(), h);

  const RawImageBuffer expected = reference_enhancement(source);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) ASSERT_EQ(enhanced[y][x], expected[y][x]) << x << "," << y;

  const std::vector<Coordinate3D<float>> e = reference_edges(source);
  std::vector<float> s;
  // The grey map takes the length of the three channel strengths and stretches it over one common
  // range. The colour map stretches each channel over its own range, so a weak channel still
  // reaches from 255 to 0.
  float lo = FLT_MAX, hi = -FLT_MAX;
  Coordinate3D<float> clo(FLT_MAX, FLT_MAX, FLT_MAX), chi(-FLT_MAX, -FLT_MAX, -FLT_MAX);
  for (const auto& v : e) {
    s.push_back(std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z));
    lo = std::min(lo, s.back());
    hi = std::max(hi, s.back());
    clo = Coordinate3D<float>(std::min(clo.x, v.x), std::min(clo.y, v.y), std::min(clo.z, v.z));
    chi = Coordinate3D<float>(std::max(chi.x, v.x), std::max(chi.y, v.y), std::max(chi.z, v.z));
  }
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const size_t i = size_t(y) * w + x;
      const uint8_t g = uint8_t(edge_output(s[i], lo, hi));
      ASSERT_EQ(grey[y][x], RGBColor8bit(g, g, g, 255)) << x << "," << y;
      ASSERT_EQ(colour[y][x], RGBColor8bit(uint8_t(edge_output(e[i].x, clo.x, chi.x)),
                                           uint8_t(edge_output(e[i].y, clo.y, chi.y)),
                                           uint8_t(edge_output(e[i].z, clo.z, chi.z)), 255))
          << x << "," << y;
    }
}

TEST(Enhancement, ScalesDeviationsOnlyForModerateVariance) {
  // A variance of 25 doubles the distance from 100, so 106 gives 112 and 94 gives 88. At 9 the
  // factor is 3.33, and 101 gives 103.33, cut to 103. Variances 4 and 100 lie outside the range,
  // and NaN fails both comparisons, so the input byte is kept.
  const Coordinate3D<float> mean(100, 100, 250);
  const struct {
    float variance;
    unsigned char in, out;
  } cases[] = {{25, 106, 112}, {25, 94, 88}, {4, 106, 106}, {100, 106, 106},
               {9, 101, 103},  {NAN, 106, 106}};
  for (const auto& c : cases) {
    // Starting values differ from all expected results, so a channel left unwritten would be
    // noticed. Alpha 77 has to survive although the source alpha is 5.
    RGBColor8bit out(1, 2, 3, 77);
    const Coordinate3D<float> variance(c.variance, c.variance, 25);
    ImageEnhancementProcessor::perform_enhacement(RGBColor8bit(c.in, c.in, 253, 5), out, mean,
                                                  variance);
    EXPECT_EQ(out.r, c.out) << c.variance << " " << int(c.in);
    EXPECT_EQ(out.g, c.out);
    EXPECT_EQ(out.b, 253) << "250 + 2 x 3 leaves 0..255: the byte is kept";
    EXPECT_EQ(out.a, 77);
  }
}

TEST(Enhancement, MatchesAMirroredLoopOnNoisyImages) {
  const RawImageBuffer source = noisy_image(61, 47, 7, 100, 12);
  expect_processors_match_reference(source);
  // With spread 40, the red variance is mostly above the upper limit while blue, near 37, falls
  // inside the range. The two images thus reach the limits through different channels.
  expect_processors_match_reference(noisy_image(23, 31, 8, 10, 40));
  // The fixture reaches the active variance range: many bytes change.
  RawImageBuffer enhanced;
  copy_enhanced_image_to(source, enhanced);
  // Guards the fixture itself: if hardly any byte changed, agreement with the reference would say
  // little about the stretching.
  int changed = 0;
  for (int y = 0; y < 47; ++y)
    for (int x = 0; x < 61; ++x) changed += enhanced[y][x].r != source[y][x].r;
  EXPECT_GT(changed, 61 * 47 / 2);
}

TEST(Enhancement, KeepsDestinationAlphaAndCopiesUniformImages) {
  const RawImageBuffer source = make_image(6, 5, RGBColor8bit(10, 20, 30, 40));
  // A uniform image has variance 0, so colours are copied. The destination decides alpha: a newly
  // sized one ends up with 0, while one that already has the right size keeps its 99.
  RawImageBuffer fresh, used = make_image(6, 5, RGBColor8bit(0, 0, 0, 99));
  copy_enhanced_image_to(source, fresh);
  copy_enhanced_image_to(source, used);
  EXPECT_EQ(fresh[4][5], RGBColor8bit(10, 20, 30, 0));
  EXPECT_EQ(used[2][3], RGBColor8bit(10, 20, 30, 99));
}

TEST(Enhancement, SourceAsDestinationReadsTheOriginal) {
  const RawImageBuffer source = noisy_image(9, 8, 3, 100, 12);
  RawImageBuffer expected, in_place = source;
  copy_enhanced_image_to(source, expected);
  // Windows reach two rows up and two columns left, where results have already been produced.
  // Reading those in place of the original pixels would change later sums. Alpha stays that of the
  // source, because here the source is also the destination.
  copy_enhanced_image_to(in_place, in_place);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 9; ++x) {
      EXPECT_EQ(in_place[y][x].r, expected[y][x].r);
      EXPECT_EQ(in_place[y][x].a, source[y][x].a);
    }
}

TEST(EdgeMaps, UniformImageIsWhite) {
  // All strengths are 0, so there is no range to stretch and each pixel becomes white. The edge
  // maps write alpha 255 themselves, whatever the source holds.
  const RawImageBuffer source = make_image(5, 4, RGBColor8bit(70, 80, 90, 1));
  RawImageBuffer grey, colour;
  copy_edges_to(source, grey);
  copy_rgb_edges_to(source, colour);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 5; ++x) {
      EXPECT_EQ(grey[y][x], RGBColor8bit(255, 255, 255, 255));
      EXPECT_EQ(colour[y][x], RGBColor8bit(255, 255, 255, 255));
    }
}

TEST(EdgeMaps, StepIsBlackAlongItsLastDarkColumnOrRow) {
  const int w = 8, h = 6;
  RawImageBuffer vertical = make_image(w, h), horizontal = make_image(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Strength looks right and down, so the edge belongs to the last dark column, x = 2, or the
      // last dark row, y = 1. The remaining pixels have strength 0, the bottom of the range, and
      // become 255.
      if (x >= 3) vertical[y][x] = RGBColor8bit(255, 255, 255, 255);
      if (y >= 2) horizontal[y][x] = RGBColor8bit(255, 255, 255, 255);
    }
  RawImageBuffer grey, colour, grey_h;
  copy_edges_to(vertical, grey);
  copy_rgb_edges_to(vertical, colour);
  copy_edges_to(horizontal, grey_h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint8_t v = x == 2 ? 0 : 255;
      EXPECT_EQ(grey[y][x], RGBColor8bit(v, v, v, 255)) << x << "," << y;
      EXPECT_EQ(colour[y][x], RGBColor8bit(v, v, v, 255)) << x << "," << y;
      const uint8_t u = y == 1 ? 0 : 255;
      EXPECT_EQ(grey_h[y][x], RGBColor8bit(u, u, u, 255)) << x << "," << y;
    }
}

TEST(EdgeMaps, LastColumnMirrorsOntoColumnBeforeIt) {
  const int w = 6, h = 4;
  RawImageBuffer source = make_image(w, h);
  // Only the last column is bright. Its missing right neighbour is mirrored to the dark column
  // before it, giving gx = -510, as strong as the 510 of that dark column. Repeating the border
  // pixel instead would leave the last column white.
  for (int y = 0; y < h; ++y) source[y][w - 1] = RGBColor8bit(255, 255, 255, 255);
  RawImageBuffer grey;
  copy_edges_to(source, grey);
  for (int y = 0; y < h; ++y) {
    EXPECT_EQ(grey[y][w - 2].r, 0) << y;
    EXPECT_EQ(grey[y][w - 1].r, 0) << y;
    EXPECT_EQ(grey[y][w - 3].r, 255) << y;
  }
}

TEST(EdgeMaps, MayWriteOverTheirSource) {
  const RawImageBuffer source = noisy_image(7, 5, 4, 0, 255);
  RawImageBuffer expected, in_place = source;
  copy_rgb_edges_to(source, expected);
  // Each pixel needs its right and lower neighbours, so an overwritten source pixel must not be
  // read again as input. Whole pixels can be compared here, since alpha is 255 in both results.
  copy_rgb_edges_to(in_place, in_place);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 7; ++x) EXPECT_EQ(in_place[y][x], expected[y][x]);
}

class ProcessorSizes : public testing::TestWithParam<RasterSize> {};

// Every processor on degenerate and odd sizes gives the mirrored result and
// stays inside its rasters (the sanitizer tree checks the latter).
TEST_P(ProcessorSizes, MatchMirroredReferenceAndStayInside) {
  const RasterSize c = GetParam();
  // The seed depends on the size, so each size gets its own noise yet repeats exactly. A spread of
  // 30 gives red a variance near 75, inside the active range.
  expect_processors_match_reference(noisy_image(c.w, c.h, unsigned(c.w * 31 + c.h), 60, 30));
}

// Sides shorter than the window of five make it cross both borders at once, and a side of one
// leaves no neighbour to mirror to. The larger sizes also have pixels whose whole window lies
// inside.
INSTANTIATE_TEST_SUITE_P(Processors, ProcessorSizes,
                         testing::Values(RasterSize{1, 1}, RasterSize{1, 8}, RasterSize{8, 1},
                                         RasterSize{2, 2}, RasterSize{3, 2}, RasterSize{3, 3},
                                         RasterSize{3, 7}, RasterSize{7, 3}, RasterSize{4, 4},
                                         RasterSize{5, 5}, RasterSize{4, 9}, RasterSize{9, 5},
                                         RasterSize{13, 11}));

TEST(ProcessorSizes, EmptySourceGivesEmptyDestination) {
  const RawImageBuffer empty;
  // The destination starts with pixels, so the first call has to shrink it; the edge maps then
  // receive an output that is already empty.
  RawImageBuffer out = make_image(2, 2);
  copy_enhanced_image_to(empty, out);
  EXPECT_EQ(out.pixel_count(), 0u);
  copy_edges_to(empty, out);
  copy_rgb_edges_to(empty, out);
  EXPECT_EQ(out.width(), 0);
}

}  // namespace
}  // namespace vesk
