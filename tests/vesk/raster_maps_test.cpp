/*
 * Checks functions that turn a source raster into a map of the same size: tone curves, YCbCr,
 * single channels, and the variance and deviation of a 5 x 5 window. Small hand-made rasters are
 * compared with worked byte values, while random ones go through expect_maps_match_reference,
 * which recomputes each window with a plain loop. That helper makes no allowance for rounding, so
 * its float steps have to stay in line with those of the maps. The size tests go down to 1 x 1 but
 * call the reference only from 3 x 3 upwards, where its mirroring holds.
 */
#include "vesk/raster_maps.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <ostream>
#include <random>
#include <vector>

#include "raster_test_support.h"

namespace vesk {
namespace {

// The seed fixes the generator's sequence, but C++ leaves open in which order the four rng()
// arguments are evaluated. Compare results with values computed from the same image, not with
// literal bytes.
RawImageBuffer random_image(int w, int h, unsigned seed) {
  std::mt19937 rng(seed);
  RawImageBuffer image = make_image(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      image[y][x] = RGBColor8bit(uint8_t(rng()), uint8_t(rng()), uint8_t(rng()), uint8_t(rng()));
  return image;
}

// A one-row image holding the given bytes in red, reversed in green, 0 in
// blue and alpha 7, so a channel mixed up with another shows.
RawImageBuffer row_of(const std::vector<int>& values) {
  const int n = int(values.size());
  RawImageBuffer image = make_image(n, 1);
  for (int i = 0; i < n; ++i)
    image[0][i] = RGBColor8bit(uint8_t(values[i]), uint8_t(values[n - 1 - i]), 0, 7);
  return image;
}

// One row of inputs and the bytes a curve must give for them. The lists in and out run in
// parallel, and in[0] must be 0 because the blue channel, 0 in each pixel, is compared with
// out[0].
struct CurveCase {
  const char* name;
  void (*map)(const RawImageBuffer&, RawImageBuffer&);
  std::vector<int> in, out;
};

void PrintTo(const CurveCase& c, std::ostream* os) { *os << c.name; }

// Binds the stretch flag to false, since CurveCase::map has room for two arguments only.
void loglog_plain(const RawImageBuffer& s, RawImageBuffer& d) { copy_loglog_to(s, d, false); }

class ToneCurve : public testing::TestWithParam<CurveCase> {};

TEST_P(ToneCurve, MapsEachColourByteAndCopiesAlpha) {
  const CurveCase& c = GetParam();
  const RawImageBuffer source = row_of(c.in);
  RawImageBuffer out;
  c.map(source, out);
  const int n = int(c.in.size());
  ASSERT_EQ(out.width(), n);
  for (int i = 0; i < n; ++i) {
    EXPECT_EQ(out[0][i].r, c.out[i]) << "input " << c.in[i];
    EXPECT_EQ(out[0][i].g, c.out[n - 1 - i]);
    EXPECT_EQ(out[0][i].b, c.out[0]) << "input 0 in blue";
    EXPECT_EQ(out[0][i].a, 7);
  }
}

// The logarithm values fit 255 * log2(1 + v) / 8 cut to an integer: 15 gives 127.5 and so 127. The
// loglog values fit 127 * log2(1 + v) / 7 up to 127 and its mirror, 255 - 127 * log2(256 - v) / 7,
// above: 64 gives 109.3 and so 109, 192 gives 146.1 and so 146.
INSTANTIATE_TEST_SUITE_P(
    Maps, ToneCurve,
    testing::Values(CurveCase{"logarithm", copy_logarithm_to, {0, 1, 15, 127, 255},
                              {0, 31, 127, 223, 255}},
                    CurveCase{"loglog", loglog_plain,
                              {0, 1, 64, 127, 128, 192, 254, 255},
                              {0, 18, 109, 127, 128, 146, 236, 255}},
                    CurveCase{"negative", copy_negative_to, {0, 1, 100, 254, 255},
                              {255, 254, 155, 1, 0}}));

TEST(YCbCrMap, StoresCrLumaCbAndKeepsAlpha) {
  RawImageBuffer source = make_image(3, 1);
  source[0][0] = RGBColor8bit(255, 255, 255, 9);
  source[0][1] = RGBColor8bit(0, 0, 0, 10);
  source[0][2] = RGBColor8bit(255, 0, 0, 11);
  RawImageBuffer out;
  copy_YCbCr_to(source, out);
  // Red holds Cr, green luma and blue Cb. Greys have no chroma and land on the midpoint 128; for
  // pure red, luma is 0.299 * 255 = 76.2, and Cr would be 255.5 but ends at 255.
  EXPECT_EQ(out[0][0], RGBColor8bit(128, 255, 128, 9));
  EXPECT_EQ(out[0][1], RGBColor8bit(128, 0, 128, 10));
  EXPECT_EQ(out[0][2], RGBColor8bit(255, 76, 85, 11));
}

TEST(YCbCrMap, ChannelSelectorPicksCrCbOrLuma) {
  RawImageBuffer source = make_image(1, 1, RGBColor8bit(255, 0, 0, 3));
  const struct {
    unsigned char selector;
    unsigned char value;
  } cases[] = {{0, 76}, {1, 85}, {2, 255}, {3, 76}, {200, 76}};
  // Selectors 1 and 2 pick Cb and Cr; 0 and the tested values past 2 give luma. Alpha comes out as
  // 255, not as the source's 3.
  for (const auto& c : cases) {
    RawImageBuffer out;
    copy_YCbCr_channel_to(source, out, c.selector);
    EXPECT_EQ(out[0][0], RGBColor8bit(c.value, c.value, c.value, 255)) << int(c.selector);
  }
}

TEST(ChannelMap, EachIndexGivesThatByteAsGrey) {
  RawImageBuffer source = make_image(2, 1, RGBColor8bit(10, 20, 30, 40));
  for (unsigned char channel = 0; channel < 4; ++channel) {
    RawImageBuffer out;
    copy_channel_to(source, out, channel);
    const unsigned char v = (unsigned char)(10 * (channel + 1));
    EXPECT_EQ(out[0][1], RGBColor8bit(v, v, v, 255)) << int(channel);
  }
}

TEST(LogLogMap, StretchKeepsFullRangeChannelsAndLiftsHighOnes) {
  // Red reaches 0 and 255 (spans 128 and 127: the plain curve), green lies
  // at 129 and above (only the upper span), blue is 128 throughout.
  RawImageBuffer source = make_image(3, 1);
  source[0][0] = RGBColor8bit(0, 129, 128, 1);
  source[0][1] = RGBColor8bit(64, 150, 128, 2);
  source[0][2] = RGBColor8bit(255, 200, 128, 3);
  RawImageBuffer plain, stretched;
  copy_loglog_to(source, plain, false);
  copy_loglog_to(source, stretched, true);
  for (int x = 0; x < 3; ++x) {
    EXPECT_NEAR(stretched[0][x].r, plain[0][x].r, 1) << x;
    EXPECT_EQ(stretched[0][x].b, 128);
    EXPECT_EQ(stretched[0][x].a, x + 1);
  }
  EXPECT_EQ(stretched[0][0].r, 0);
  EXPECT_EQ(stretched[0][2].r, 255);
  // 200 is green's highest value and is stretched to 255, while the lowest, 129, still lands above
  // the midpoint 128.
  EXPECT_EQ(stretched[0][2].g, 255);
  EXPECT_GT(stretched[0][0].g, 128);
  EXPECT_LT(stretched[0][0].g, stretched[0][1].g);
}

// Reference window statistics, written as a plain loop with reflect-101
// borders (valid for images of at least 3 x 3).
int reflect(int i, int n) { return i < 0 ? -i : i >= n ? 2 * (n - 1) - i : i; }

// Gives the unclamped variance as the mean of squares minus the square of the mean. The integer
// sums stay exact as floats, since 25 * 255 * 255 = 1,625,625 is below 2^24, so rounding enters
// only from the divisions on.
void reference_variance(const RawImageBuffer& image, int x, int y, float variance[3]) {
  int32_t sum[3] = {0, 0, 0}, squares[3] = {0, 0, 0};
  for (int dy = -2; dy <= 2; ++dy)
    for (int dx = -2; dx <= 2; ++dx) {
      const RGBColor8bit p = image[reflect(y + dy, image.height())][reflect(x + dx, image.width())];
      const int v[3] = {p.r, p.g, p.b};
      for (int c = 0; c < 3; ++c) {
        sum[c] += v[c];
        squares[c] += v[c] * v[c];
      }
    }
  for (int c = 0; c < 3; ++c) {
    const float mean = float(sum[c]) / 25.0f;
    variance[c] = float(squares[c]) / 25.0f - mean * mean;
  }
}

// Takes images of at least 3 x 3, the limit of reflect. The first pass checks the two unstretched
// maps and gathers each channel's lowest and highest deviation; the stretched map needs those for
// the whole image, hence the second pass. A failed ASSERT returns from this helper, not from the
// test that called it.
void expect_maps_match_reference(const RawImageBuffer& source) {
  const int w = source.width(), h = source.height();
  RawImageBuffer variance, deviation, stretched;
  copy_variance_to(source, variance);
  copy_std_to(source, deviation, false);
  copy_std_to(source, stretched, true);
  ASSERT_EQ(variance.width(), w);
  ASSERT_EQ(deviation.height(), h);

  std::vector<float> s(size_t(w) * h * 3);
  float lo[3] = {1e9f, 1e9f, 1e9f}, hi[3] = {0, 0, 0};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      float v[3];
      reference_variance(source, x, y, v);
      const unsigned char got[3] = {variance[y][x].r, variance[y][x].g, variance[y][x].b};
      const unsigned char dev[3] = {deviation[y][x].r, deviation[y][x].g, deviation[y][x].b};
      for (int c = 0; c < 3; ++c) {
        // The variance can reach about 16230 and is clamped to a byte; the deviation tops out near
        // 127 and is only cut to an integer.
        const int expected = v[c] > 255.0f ? 255 : int(v[c]);
        ASSERT_EQ(got[c], expected) << "variance at " << x << "," << y << " channel " << c;
        const float d = std::sqrt(v[c]);
        ASSERT_EQ(dev[c], int(d)) << "deviation at " << x << "," << y;
        // Keeps the uncut root, because the stretch works on floats and the byte from the plain
        // map would give other results.
        s[(size_t(y) * w + x) * 3 + c] = d;
        lo[c] = std::min(lo[c], d);
        hi[c] = std::max(hi[c], d);
      }
      ASSERT_EQ(variance[y][x].a, 0);
      ASSERT_EQ(deviation[y][x].a, source[y][x].a);
    }
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const unsigned char got[3] = {stretched[y][x].r, stretched[y][x].g, stretched[y][x].b};
      for (int c = 0; c < 3; ++c) {
        // A channel with the same deviation everywhere has range 0 and maps to 0, which avoids
        // dividing by it.
        const float range = hi[c] - lo[c];
        const int expected =
            range > 0 ? int((s[(size_t(y) * w + x) * 3 + c] - lo[c]) / range * 255.0f) : 0;
        ASSERT_EQ(got[c], expected) << "stretched deviation at " << x << "," << y;
      }
    }
}

TEST(WindowMaps, VarianceAndDeviationMatchAReflectedLoopOnARandomImage) {
  expect_maps_match_reference(random_image(61, 47, 1234));
}

TEST(WindowMaps, SingleWhitePixelFillsItsFiveByFiveBlock) {
  RawImageBuffer source = make_image(9, 8);
  source[4][4] = RGBColor8bit(255, 255, 255, 255);
  RawImageBuffer variance, deviation, stretched;
  copy_variance_to(source, variance);
  copy_std_to(source, deviation, false);
  copy_std_to(source, stretched, true);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 9; ++x) {
      const bool near = std::abs(x - 4) <= 2 && std::abs(y - 4) <= 2;
      // One 255 among 25 pixels gives mean 10.2 and variance 2601 - 104.04 = 2496.96, clamped to
      // 255. The root is 49.97, cut to 49, and as the channel's maximum it stretches to 255.
      EXPECT_EQ(variance[y][x], RGBColor8bit(near ? 255 : 0, near ? 255 : 0, near ? 255 : 0, 0));
      EXPECT_EQ(deviation[y][x].g, near ? 49 : 0) << x << "," << y;
      EXPECT_EQ(stretched[y][x].b, near ? 255 : 0) << x << "," << y;
    }
}

TEST(WindowMaps, MirroredWindowCountsAPixelNextToTheBorderTwice) {
  RawImageBuffer source = make_image(9, 9);
  source[4][1] = RGBColor8bit(255, 255, 255, 255);
  RawImageBuffer deviation;
  copy_std_to(source, deviation, false);
  // Columns 0 and 1 see the pixel at columns -1 and 1: mean 20.4, variance
  // 4785.84. Column 2 sees it once.
  EXPECT_EQ(deviation[4][0].r, 69);
  EXPECT_EQ(deviation[4][1].r, 69);
  EXPECT_EQ(deviation[4][2].r, 49);
}

TEST(WindowMaps, UniformImageGivesZeroEverywhere) {
  const RawImageBuffer source = make_image(7, 5, RGBColor8bit(90, 90, 90, 200));
  RawImageBuffer variance, stretched;
  copy_variance_to(source, variance);
  copy_std_to(source, stretched, true);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 7; ++x) {
      EXPECT_EQ(variance[y][x], RGBColor8bit(0, 0, 0, 0));
      EXPECT_EQ(stretched[y][x], RGBColor8bit(0, 0, 0, 200));
    }
}

TEST(WindowMaps, SourceAsDestinationGivesTheSameMap) {
  const RawImageBuffer source = random_image(11, 9, 5);
  RawImageBuffer expected, in_place = source;
  copy_variance_to(source, expected);
  // Each result needs neighbours on both sides of it, so the map has to work from original pixels
  // even while its output takes their place.
  copy_variance_to(in_place, in_place);
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 11; ++x) EXPECT_EQ(in_place[y][x], expected[y][x]);
}

TEST(WindowStatistics, MinMaxOfEmptyWindowKeepsStartValues) {
  const RawImageBuffer source = random_image(4, 4, 9);
  RGBColor8bit low(1, 2, 3, 44), high(5, 6, 7, 88);
  // Columns 2 up to but not including 2 hold no pixel. The colour bytes passed in are replaced by
  // the start values, 255 for low and 0 for high, and alpha is left alone.
  calculate_min_max<false, false>(source, 2, 2, 2, 4, 0, low, high);
  EXPECT_EQ(low, RGBColor8bit(255, 255, 255, 44));
  EXPECT_EQ(high, RGBColor8bit(0, 0, 0, 88));
}

TEST(WindowStatistics, MeanAndVarianceOfAMirroredWindow) {
  RawImageBuffer source = make_image(3, 1);
  source[0][0] = RGBColor8bit(0, 10, 0, 0);
  source[0][1] = RGBColor8bit(30, 10, 0, 0);
  source[0][2] = RGBColor8bit(60, 10, 0, 0);
  Coordinate3D<float> mean, variance;
  // Columns -1..1 read 1, 0, 1: red 30, 0, 30.
  calculate_mean_and_variance<false, true>(source, -1, 0, 2, 1, 3, mean, variance);
  EXPECT_FLOAT_EQ(mean.x, 20.0f);
  // The mean of squares, 1800 / 3 = 600, less 20 * 20 gives 200; the 3 passed before mean is the
  // pixel count used as divisor.
  EXPECT_FLOAT_EQ(variance.x, 200.0f);
  EXPECT_FLOAT_EQ(variance.y, 0.0f);
}

class MapSizes : public testing::TestWithParam<RasterSize> {};

// Every map on degenerate and odd sizes: the destination takes the size and
// nothing is read or written outside (the sanitizer tree checks that).
TEST_P(MapSizes, EveryMapStaysInsideAndSizesItsDestination) {
  const RasterSize c = GetParam();
  const RawImageBuffer source = random_image(c.w, c.h, unsigned(c.w * 100 + c.h));
  // Captureless lambdas convert to plain function pointers and bring the maps with an extra
  // argument to one signature. Channel 9 lies outside 0..3 on purpose.
  void (*const maps[])(const RawImageBuffer&, RawImageBuffer&) = {
      copy_logarithm_to, copy_YCbCr_to, copy_negative_to, copy_variance_to,
      [](const RawImageBuffer& s, RawImageBuffer& d) { copy_channel_to(s, d, 9); },
      [](const RawImageBuffer& s, RawImageBuffer& d) { copy_YCbCr_channel_to(s, d, 1); },
      [](const RawImageBuffer& s, RawImageBuffer& d) { copy_loglog_to(s, d, true); },
      [](const RawImageBuffer& s, RawImageBuffer& d) { copy_std_to(s, d, true); },
      [](const RawImageBuffer& s, RawImageBuffer& d) { copy_std_to(s, d, false); }};
  for (auto map : maps) {
    RawImageBuffer out;
    map(source, out);
    EXPECT_EQ(out.width(), c.w);
    EXPECT_EQ(out.height(), c.h);
  }
  if (c.w >= 3 && c.h >= 3) expect_maps_match_reference(source);
}

INSTANTIATE_TEST_SUITE_P(Maps, MapSizes,
                         testing::Values(RasterSize{1, 1}, RasterSize{1, 9}, RasterSize{9, 1},
                                         RasterSize{2, 2}, RasterSize{2, 5}, RasterSize{3, 3},
                                         RasterSize{3, 7}, RasterSize{5, 3}, RasterSize{4, 4},
                                         RasterSize{5, 5}, RasterSize{7, 9}, RasterSize{13, 11}));

TEST(MapSizes, EmptySourceGivesEmptyDestination) {
  const RawImageBuffer empty;
  // Starts at 3 x 3 so that a map that returned without resizing would show.
  RawImageBuffer out = make_image(3, 3);
  copy_variance_to(empty, out);
  EXPECT_EQ(out.width(), 0);
  copy_std_to(empty, out, true);
  copy_loglog_to(empty, out, true);
  EXPECT_EQ(out.pixel_count(), 0u);
}

}  // namespace
}  // namespace vesk
