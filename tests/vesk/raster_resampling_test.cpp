/*
 * Checks resamplers that make a new raster from a source by block means, whole-pixel stepping or
 * bilinear samples. Rasters from position_image carry their coordinates as colour, so comparing
 * pixels shows which source position was taken. Some calls name the new size; the rectangular ones
 * take a region and a Size<float>, which acts as a zoom factor for floor, round and interpolate
 * and as a block size for the scaling ones. Several bad arguments print an assertion without
 * ending the call, so tests that expect this capture stderr around it.
 */
#include "vesk/raster_resampling.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace vesk {
namespace {

// Opaque black unless a fill is given. The make and focal length are set so that a test can see
// whether metadata travels with the pixels; sides must fit 16 bits because of the casts.
RawImageBuffer make_image(int w, int h, RGBColor8bit fill = RGBColor8bit(0, 0, 0, 255)) {
  RawImageBuffer image;
  VKImageInfo info((unsigned short)w, (unsigned short)h);
  info.make = "maker";
  info.focal_length = 35;
  image.begin(info);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) image[y][x] = fill;
  return image;
}

// Pixel (x, y) holds red x, green y, so a resampled pixel tells where it came from.
RawImageBuffer position_image(int w, int h) {
  RawImageBuffer image = make_image(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) image[y][x] = RGBColor8bit(uint8_t(x), uint8_t(y), 0, uint8_t(x + y));
  return image;
}

// p0 is inside the region and p1 just past it, so rect(0, 0, 6, 4) covers six columns and four
// rows.
Rectangle2D<int> rect(int x0, int y0, int x1, int y1) {
  return Rectangle2D<int>(Coordinate2D<int>(x0, y0), Coordinate2D<int>(x1, y1));
}

TEST(ScaleTo, ReductionTakesBlockMeansRoundedUp) {
  std::mt19937 rng(11);
  RawImageBuffer source = make_image(7, 4);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x) source[y][x] = RGBColor8bit(uint8_t(rng()), uint8_t(rng()), 3, 0);
  // 7 / 3 is a whole block width of 2, so three blocks end at column 5. White here would lift the
  // last column's means if it were read.
  for (int y = 0; y < 4; ++y) source[y][6] = RGBColor8bit(255, 255, 255, 255);  // not used
  RawImageBuffer out;
  scale_to(source, out, 3, 2);
  ASSERT_EQ(out.width(), 3);
  ASSERT_EQ(out.height(), 2);
  EXPECT_EQ(out.get_image_info().make, "maker");
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 3; ++j) {
      int r = 0, g = 0;
      for (int y = 2 * i; y < 2 * i + 2; ++y)
        for (int x = 2 * j; x < 2 * j + 2; ++x) {
          r += source[y][x].r;
          g += source[y][x].g;
        }
      // Adding 3 before dividing by 4 rounds up: a sum of 9 gives 3, not 2. Alpha is 255 although
      // the averaged pixels have 0.
      EXPECT_EQ(out[i][j], RGBColor8bit(uint8_t((r + 3) / 4), uint8_t((g + 3) / 4), 3, 255));
    }
}

TEST(ScaleTo, EnlargementInterpolatesAndKeepsTheCorners) {
  RawImageBuffer source = make_image(2, 2);
  source[0][0] = RGBColor8bit(0, 0, 0, 0);
  source[0][1] = RGBColor8bit(100, 0, 0, 0);
  source[1][0] = RGBColor8bit(0, 200, 0, 0);
  source[1][1] = RGBColor8bit(100, 200, 0, 0);
  RawImageBuffer out;
  scale_to(source, out, 3, 3);
  EXPECT_EQ(out[0][0].r, 0);
  EXPECT_EQ(out[0][2].r, 100);
  EXPECT_EQ(out[2][0].g, 200);
  EXPECT_EQ(out[2][2], RGBColor8bit(100, 200, 0, 255));
  // Corners map to corners, so the step is (2 - 1) / (3 - 1) = 0.5 and the middle pixel samples
  // (0.5, 0.5), the mean of all four.
  EXPECT_EQ(out[1][1], RGBColor8bit(50, 100, 0, 255));
}

// columns[j] is the source index expected for destination index j, on either axis, and the list
// must be as long as the new size. For 6 to 4, j = 3 gives 18 / 4, cut to 4.
struct ZoomCase {
  int from, to;
  std::vector<int> columns;
};
void PrintTo(const ZoomCase& c, std::ostream* os) { *os << c.from << "to" << c.to; }

class ZoomTo : public testing::TestWithParam<ZoomCase> {};

// Columns and rows both step to floor(j * size / new size): the remainder is
// spread over the whole destination (3 -> 4 takes 0, 0, 1, 2, not column 0
// four times; 8 -> 3 takes 0, 2, 5).
TEST_P(ZoomTo, TakesWholeSourcePixelsByIntegerStepping) {
  const ZoomCase& c = GetParam();
  // One axis is scaled at a time while the other stays at 2; checking index 1 on the unscaled axis
  // also shows that it is not stuck at 0.
  const RawImageBuffer across = position_image(c.from, 2);
  const RawImageBuffer down = position_image(2, c.from);
  RawImageBuffer out_across, out_down;
  zoom_to(across, out_across, unsigned(c.to), 2);
  zoom_to(down, out_down, 2, unsigned(c.to));
  ASSERT_EQ(out_across.width(), c.to);
  ASSERT_EQ(out_down.height(), c.to);
  for (int j = 0; j < c.to; ++j) {
    EXPECT_EQ(out_across[1][j], across[1][c.columns[j]]) << "column " << j;
    EXPECT_EQ(out_down[j][1], down[c.columns[j]][1]) << "row " << j;
  }
}

INSTANTIATE_TEST_SUITE_P(Resampling, ZoomTo,
                         testing::Values(ZoomCase{6, 4, {0, 1, 3, 4}}, ZoomCase{2, 4, {0, 0, 1, 1}},
                                         ZoomCase{3, 4, {0, 0, 1, 2}}, ZoomCase{8, 3, {0, 2, 5}},
                                         ZoomCase{5, 5, {0, 1, 2, 3, 4}}, ZoomCase{1, 3, {0, 0, 0}},
                                         ZoomCase{7, 1, {0}}));

TEST(DownscaleTo, AveragesAreaWeightedBlocksIncludingTheLastColumn) {
  std::mt19937 rng(5);
  RawImageBuffer source = make_image(6, 4);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x) source[y][x] = RGBColor8bit(uint8_t(rng()), 0, 0, 0);
  RawImageBuffer out;
  downscale_to(source, out, 3, 2);
  ASSERT_EQ(out.width(), 3);
  ASSERT_EQ(out.height(), 2);
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 3; ++j) {
      int r = 0;
      for (int y = 2 * i; y < 2 * i + 2; ++y)
        for (int x = 2 * j; x < 2 * j + 2; ++x) r += source[y][x].r;
      // This mean is cut after adding 0.499, so a half goes down: a sum of 2 gives 0.999 and so 0,
      // where scale_to's rounding up would give 1.
      EXPECT_EQ(out[i][j].r, int(float(r) / 4.0f + 0.499)) << i << "," << j;
    }
}

TEST(DownscaleTo, WiderThanTheSourcePrintsItsAssertionAndStaysInside) {
  const RawImageBuffer source = position_image(6, 4);
  RawImageBuffer out;
  testing::internal::CaptureStderr();
  downscale_to(source, out, 7, 2);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find(" ASSERT failed newwidth <= width()"), std::string::npos) << err;
  EXPECT_EQ(out.width(), 7);
}

TEST(ScaleRectangular, SourceRegionBecomesTheDestinationRegion) {
  const RawImageBuffer source = position_image(6, 4);
  RawImageBuffer out, again;
  // The region is in source pixels and the size is the block: 6 / 2 by 4 / 2 gives 3 x 2.
  // Downscaling the whole raster by the same block must agree.
  scale_rectangular(source, rect(0, 0, 6, 4), out, Size<float>(2, 2));
  EXPECT_EQ(out.width(), 3);
  EXPECT_EQ(out.height(), 2);
  downscale_to(source, again, Size<float>(2, 2));
  EXPECT_EQ(again.width(), 3);
  EXPECT_EQ(again[1][2], out[1][2]);
}

TEST(FloorAndRound, ZoomTwoRepeatsOrRoundsToTheClosestPixel) {
  const RawImageBuffer source = position_image(4, 4);
  RawImageBuffer floor_out, round_out;
  floor_rectangular(source, rect(0, 0, 4, 4), floor_out, Size<float>(2, 2));
  round_rectangular(source, rect(0, 0, 4, 4), round_out, Size<float>(2, 2));
  // Destination index j samples j / 2, that is 0, 0.5, 1, 1.5: floor repeats pixels, round sends
  // the halves up.
  const int floor_index[] = {0, 0, 1, 1}, round_index[] = {0, 1, 1, 2};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      EXPECT_EQ(floor_out[i][j], source[floor_index[i]][floor_index[j]]);
      EXPECT_EQ(round_out[i][j], source[round_index[i]][round_index[j]]);
    }
}

TEST(InterpolateRectangular, ZoomTwoSamplesHalfwayBetweenPixels) {
  RawImageBuffer source = make_image(3, 1);
  source[0][0] = RGBColor8bit(0, 0, 0, 0);
  source[0][1] = RGBColor8bit(100, 0, 0, 0);
  source[0][2] = RGBColor8bit(50, 0, 0, 0);
  RawImageBuffer out;
  // Here the region is in destination pixels: columns 1 to 4 at zoom 2 sample 0.5, 1, 1.5 and 2,
  // hence 50, 100, 75 and 50.
  interpolate_rectangular(source, rect(1, 0, 5, 1), out, Size<float>(2, 1));
  ASSERT_EQ(out.width(), 4);
  EXPECT_EQ(out[0][0].r, 50);
  EXPECT_EQ(out[0][1].r, 100);
  EXPECT_EQ(out[0][2].r, 75);
  EXPECT_EQ(out[0][3].r, 50);
}

TEST(RectangularResampling, ShortRegionsBehaveLikeIntRegions) {
  const RawImageBuffer source = position_image(9, 7);
  const Rectangle2D<short> small(Coordinate2D<short>(1, 2), Coordinate2D<short>(5, 6));
  const Rectangle2D<int> wide = rect(1, 2, 5, 6);
  // The declared pointer types pick the int or short overload of each name. Both arrays must list
  // the functions in the same order, and the loop's count of 5 must match them.
  void (*const int_forms[])(const RawImageBuffer&, const Rectangle2D<int>&, RawImageBuffer&,
                            const Size<float>&) = {floor_rectangular, round_rectangular,
                                                   interpolate_rectangular, downscale_rectangular,
                                                   scale_rectangular};
  void (*const short_forms[])(const RawImageBuffer&, const Rectangle2D<short>&, RawImageBuffer&,
                              const Size<float>&) = {floor_rectangular, round_rectangular,
                                                     interpolate_rectangular,
                                                     downscale_rectangular, scale_rectangular};
  for (int k = 0; k < 5; ++k) {
    RawImageBuffer a, b;
    const Size<float> size = k < 3 ? Size<float>(1.5f, 1.25f) : Size<float>(1.5f, 1.0f);
    int_forms[k](source, wide, a, size);
    short_forms[k](source, small, b, size);
    ASSERT_EQ(a.width(), b.width()) << k;
    ASSERT_EQ(a.height(), b.height()) << k;
    for (int y = 0; y < a.height(); ++y)
      for (int x = 0; x < a.width(); ++x) EXPECT_EQ(a[y][x], b[y][x]) << k;
  }
}

TEST(RectangularResampling, RegionBeyondTheSourcePrintsAndReadsOnlyInside) {
  const RawImageBuffer source = position_image(4, 3);
  RawImageBuffer out;
  // The capture joins the output of all five calls, so the searches below show that a message was
  // printed, not by which call.
  testing::internal::CaptureStderr();
  floor_rectangular(source, rect(0, 0, 20, 9), out, Size<float>(1, 1));
  round_rectangular(source, rect(2, 2, 30, 30), out, Size<float>(0.5f, 0.5f));
  interpolate_rectangular(source, rect(0, 0, 50, 50), out, Size<float>(1, 1));
  downscale_rectangular(source, rect(0, 0, 40, 40), out, Size<float>(3, 3));
  floor_rectangular(source, rect(0, 0, 3, 3), out, Size<float>(0, -1));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find(" ASSERT failed source.inside(y1, x1)"), std::string::npos) << err;
  EXPECT_NE(err.find(" ASSERT failed (x1 <= source.width()) && (y1 <= source.height())"),
            std::string::npos);
  EXPECT_EQ(out.width(), 3);
}

TEST(RectangularResampling, EmptyRegionPrintsAndLeavesAnEmptyDestination) {
  const RawImageBuffer source = position_image(4, 3);
  RawImageBuffer out = make_image(2, 2);
  testing::internal::CaptureStderr();
  // The region runs from x 3 back to 1 and the block has width 0. Both messages are expected, so
  // the first failed check must not end the call, and the 2 x 2 raster passed in has to be
  // emptied.
  downscale_rectangular(source, rect(3, 0, 1, 2), out, Size<float>(0, 1));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("(block_size.width() > 0) && (block_size.height() > 0)"), std::string::npos);
  EXPECT_NE(err.find("(dest_region.p0.x() < dest_region.p1.x()) && (dest_region.p0.y() < "
                     "dest_region.p1.y())"),
            std::string::npos);
  EXPECT_EQ(out.pixel_count(), 0u);
}

struct SizeCase {
  int sw, sh, dw, dh;
};
void PrintTo(const SizeCase& c, std::ostream* os) {
  *os << c.sw << "x" << c.sh << "to" << c.dw << "x" << c.dh;
}

class ResampleSizes : public testing::TestWithParam<SizeCase> {};

// Every resampler on degenerate, odd and zero sizes, and with the source as
// its own destination: the sanitizer tree checks that nothing strays.
TEST_P(ResampleSizes, EveryResamplerStaysInside) {
  const SizeCase c = GetParam();
  const RawImageBuffer source = position_image(c.sw, c.sh);
  const unsigned dw = unsigned(c.dw), dh = unsigned(c.dh);
  // Some cases print, and the text is dropped at the end. Use EXPECT rather than ASSERT in
  // between: an early return would leave the capture running, and GoogleTest allows one stderr
  // capture at a time.
  testing::internal::CaptureStderr();
  RawImageBuffer out;
  // A side of 0 or beyond 16 bits leaves an empty destination.
  const bool fits = c.dw > 0 && c.dh > 0 && c.dw <= 65535 && c.dh <= 65535;
  scale_to(source, out, dw, dh);
  EXPECT_EQ(out.width(), fits ? c.dw : 0);
  zoom_to(source, out, dw, dh);
  EXPECT_EQ(out.height(), fits ? c.dh : 0);
  downscale_to(source, out, dw, dh);
  downscale_to(source, out, Size<float>(1.5f, 2.5f));
  floor_rectangular(source, rect(0, 0, c.dw, c.dh), out, Size<float>(1.3f, 0.7f));
  round_rectangular(source, rect(0, 0, c.dw, c.dh), out, Size<float>(1.3f, 0.7f));
  interpolate_rectangular(source, rect(0, 0, c.dw, c.dh), out, Size<float>(1.3f, 0.7f));
  RawImageBuffer self = source;
  scale_to(self, self, dw, dh);
  // The call above resized self, so it is set back before each further in-place run.
  self = source;
  zoom_to(self, self, dw, dh);
  self = source;
  interpolate_rectangular(self, rect(0, 0, c.dw, c.dh), self, Size<float>(2, 2));
  RawImageBuffer empty;
  scale_to(empty, out, dw, dh);
  zoom_to(empty, out, dw, dh);
  testing::internal::GetCapturedStderr();
}

INSTANTIATE_TEST_SUITE_P(Resampling, ResampleSizes,
                         testing::Values(SizeCase{1, 1, 1, 1}, SizeCase{1, 1, 3, 5},
                                         SizeCase{1, 9, 1, 4}, SizeCase{9, 1, 4, 1},
                                         SizeCase{1, 9, 5, 17}, SizeCase{5, 3, 7, 2},
                                         SizeCase{7, 5, 3, 3}, SizeCase{3, 7, 2, 9},
                                         SizeCase{13, 11, 5, 1}, SizeCase{5, 5, 0, 3},
                                         SizeCase{5, 5, 3, 0}, SizeCase{2, 2, 70000, 1}));

}  // namespace
}  // namespace vesk
