/*
 * Checks reads that yield one colour from a raster, as area means over whole or fractional
 * rectangles and as bilinear samples at float or double positions, then a copy that rescales each
 * channel by its own minimum, mean and maximum. Most expected values are worked by hand from
 * rasters a few pixels wide. Raster reads accept positions off the image, whereas the multi-plane
 * form reports them by returning false.
 */
#include "vesk/raster_sampling.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

#include "raster_test_support.h"

namespace vesk {
namespace {

TEST(IntegerAverage, RoundsTheMeanUpAndDividesByTheCallersCount) {
  RawImageBuffer image = make_image(3, 2);
  image[0][0] = RGBColor8bit(10, 0, 0, 1);
  image[0][1] = RGBColor8bit(11, 0, 0, 1);
  // The sum 21 is divided by the count passed in and rounded up, whatever the rectangle covers: 21
  // / 2 gives 11 and 21 / 4 gives 6.
  EXPECT_EQ(average(image, 0, 0, 2, 1, 2), RGBColor8bit(11, 0, 0, 255));
  EXPECT_EQ(average(image, 0, 0, 2, 1, 4), RGBColor8bit(6, 0, 0, 255));
}

TEST(IntegerAverage, RectangleBeyondTheImageAndZeroCountStayInside) {
  const RawImageBuffer image = make_image(3, 2, RGBColor8bit(40, 40, 40, 40));
  // The rectangle is cut to the 3 x 2 image, so a count of 6 fits the pixels really read. A count
  // of 0 gives opaque black instead of a division by zero.
  EXPECT_EQ(average(image, -5, -5, 100, 100, 6), RGBColor8bit(40, 40, 40, 255));
  EXPECT_EQ(average(image, 0, 0, 3, 2, 0), RGBColor8bit(0, 0, 0, 255));
}

TEST(FractionalAverage, WeighsPartialPixelsByTheirCover) {
  RawImageBuffer image = make_image(3, 2);
  image[0][0] = RGBColor8bit(10, 0, 0, 1);
  image[0][1] = RGBColor8bit(20, 0, 0, 1);
  image[0][2] = RGBColor8bit(30, 0, 0, 1);
  // Half of 10 plus half of 20 over an area of 1 gives 15. The overload below takes a size in
  // place of the second corner.
  EXPECT_EQ(average(image, 0.5f, 0.0f, 1.5f, 1.0f), RGBColor8bit(15, 0, 0, 255));
  EXPECT_EQ(average(image, 0.5f, 0.0f, Size<float>(1.0f, 1.0f)), RGBColor8bit(15, 0, 0, 255));
}

TEST(FractionalAverage, WholeImageIncludesTheLastColumnAndRow) {
  RawImageBuffer image = make_image(3, 3, RGBColor8bit(0, 0, 0, 255));
  image[2][2] = RGBColor8bit(90, 0, 0, 255);
  EXPECT_EQ(average(image, 0.0f, 0.0f, 3.0f, 3.0f), RGBColor8bit(10, 0, 0, 255));
  EXPECT_EQ(average(image, 1.5f, 1.5f, 3.0f, 3.0f).r, 40);  // 90 x 1 / 2.25
}

TEST(FractionalAverage, RectangleInsideOnePixelGivesThatPixel) {
  RawImageBuffer image = make_image(2, 2, RGBColor8bit(200, 100, 50, 255));
  // Both corners lie in pixel (0, 0); the cover 0.5 x 0.3 = 0.15 weighs the colour and is divided
  // out again.
  EXPECT_EQ(average(image, 0.2f, 0.3f, 0.7f, 0.6f), RGBColor8bit(200, 100, 50, 255));
}

TEST(FractionalAverage, EmptyOrOutsideRectangleGivesBlack) {
  const RawImageBuffer image = make_image(4, 4, RGBColor8bit(9, 9, 9, 9));
  const RGBColor8bit black(0, 0, 0, 255);
  EXPECT_EQ(average(image, 2.0f, 2.0f, 2.0f, 3.0f), black);
  EXPECT_EQ(average(image, 5.0f, 5.0f, 9.0f, 9.0f), black);
  // A NaN edge still leaves a rectangle with pixels in it; the image is uniform, so whichever ones
  // are read give 9.
  EXPECT_EQ(average(image, NAN, 0.0f, 1.0f, 1.0f).r, 9);
  EXPECT_EQ(average(RawImageBuffer(), 0.0f, 0.0f, 1.0f, 1.0f), black);
}

TEST(RasterBilinear, CentreOfTwoByTwoIsTheMeanAndLastColumnIsExact) {
  RawImageBuffer image = make_image(2, 2);
  image[0][0] = RGBColor8bit(0, 10, 100, 0);
  image[0][1] = RGBColor8bit(40, 10, 0, 0);
  image[1][0] = RGBColor8bit(80, 10, 0, 0);
  image[1][1] = RGBColor8bit(120, 10, 0, 0);
  Coordinate3D<float> c;
  bilinear_interpolate(image, 0.5f, 0.5f, c);
  EXPECT_FLOAT_EQ(c.x, 60.0f);
  EXPECT_FLOAT_EQ(c.y, 10.0f);
  EXPECT_FLOAT_EQ(c.z, 25.0f);
  bilinear_interpolate(image, 1.0f, 0.25f, c);
  // Column 1 is the last, so there is no right neighbour and the sample moves only between rows 0
  // and 1.
  EXPECT_FLOAT_EQ(c.x, 40.0f + 0.25f * 80.0f);
  bilinear_interpolate(image, 1.0f, 1.0f, c);
  EXPECT_FLOAT_EQ(c.x, 120.0f);
}

TEST(RasterBilinear, DoublePositionsSampleLikeFloatOnes) {
  std::mt19937 rng(3);
  RawImageBuffer image = make_image(5, 4);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 5; ++x) image[y][x] = RGBColor8bit(uint8_t(rng()), uint8_t(rng()), 0, 0);
  // The steps are exact in binary, so the loops reach 3 and 4 precisely and the results can be
  // compared for equality.
  for (float y = 0; y <= 3.0f; y += 0.25f)
    for (float x = 0; x <= 4.0f; x += 0.125f) {
      Coordinate3D<float> f, d;
      bilinear_interpolate(image, x, y, f);
      bilinear_interpolate(image, double(x), double(y), d);
      EXPECT_EQ(f, d) << x << "," << y;
    }
}

TEST(RasterBilinear, SlightlyNegativeCoordinateTruncatesToZeroAndExtrapolates) {
  RawImageBuffer image = make_image(2, 1);
  image[0][0] = RGBColor8bit(100, 0, 0, 0);
  image[0][1] = RGBColor8bit(200, 0, 0, 0);
  Coordinate3D<float> c;
  bilinear_interpolate(image, -0.5f, 0.0f, c);
  // Truncation takes -0.5 to column 0, leaving a weight of -0.5 for column 1: 100 - 0.5 * (200 -
  // 100) = 50.
  EXPECT_FLOAT_EQ(c.x, 50.0f);
}

TEST(RasterBilinear, PositionsOffTheRasterStillReadInsideIt) {
  const RawImageBuffer image = make_image(3, 2, RGBColor8bit(7, 7, 7, 7));
  const float positions[][2] = {{-40.0f, 0.0f}, {3.5f, 1.0f}, {1e9f, 1e9f},
                                {NAN, 0.0f},    {0.0f, NAN}, {INFINITY, -INFINITY}};
  for (const auto& p : positions) {
    Coordinate3D<float> c;
    bilinear_interpolate(image, p[0], p[1], c);
    bilinear_interpolate(image, p[0], p[1]);
  }
  Coordinate3D<float> c(1, 1, 1);
  bilinear_interpolate(RawImageBuffer(), 0.0f, 0.0f, c);
  EXPECT_EQ(c, Coordinate3D<float>(0, 0, 0));
}

TEST(RasterBilinear, ByteFormRoundsWithPoint499) {
  RawImageBuffer image = make_image(2, 1);
  image[0][0] = RGBColor8bit(12, 0, 0, 0);
  image[0][1] = RGBColor8bit(13, 100, 0, 0);
  // Adding 0.499 before the cut turns 12.5 into 12.999 and so 12, while 12.502 becomes 13.001 and
  // so 13.
  EXPECT_EQ(bilinear_interpolate(image, 0.5f, 0.0f).r, 12);  // 12.5
  EXPECT_EQ(bilinear_interpolate(image, 0.12502f, 0.0f).g, 13);  // 12.502
  EXPECT_EQ(bilinear_interpolate(image, 0.5f, 0.0f).a, 255);
}

TEST(PlaneBilinear, DoublePositionsUseFloatWeights) {
  int x0 = -1, y0 = -1;
  float w00, w01, w10, w11;
  bilinear_weights<double>(Size<unsigned short>(5, 6), Coordinate2D<double>(2.25, 3.5), x0, y0, w00,
                           w01, w10, w11);
  EXPECT_EQ(x0, 2);
  EXPECT_EQ(y0, 3);
  // The first digit of a weight counts the step in x, the second in y: with fractions 0.25 and
  // 0.5, w01 is 0.75 * 0.5 = 0.375 and w10 is 0.25 * 0.5 = 0.125.
  EXPECT_EQ(w00, 0.375f);
  EXPECT_EQ(w01, 0.375f);
  EXPECT_EQ(w10, 0.125f);
  EXPECT_EQ(w11, 0.125f);

  AlignedMultiPlaneRGBImage image;
  image.create(Size<unsigned short>(4, 3));
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x)
      for (int c = 0; c < 3; ++c) image.planes[c][y][x] = (unsigned char)(17 * x + 50 * y + c);
  Coordinate3D<float> rgb(-1, -1, -1);
  // The last column and row, (3, 2), are still valid: 17 * 3 + 50 * 2 = 151 in plane 0. The next
  // two positions lie just below 0 and just past 3 and are refused.
  ASSERT_TRUE(bilinear_interpolate(image, Coordinate2D<double>(3.0, 2.0), rgb));
  EXPECT_EQ(rgb, Coordinate3D<float>(151, 152, 153));
  EXPECT_FALSE(bilinear_interpolate(image, Coordinate2D<double>(-0.001, 0.0), rgb));
  EXPECT_FALSE(bilinear_interpolate(image, Coordinate2D<double>(4 - 0.999, 0.0), rgb));
  // A double position samples exactly as the same position in float.
  Coordinate3D<float> from_float;
  for (double x = 0; x <= 3.0; x += 0.375) {
    ASSERT_TRUE(bilinear_interpolate(image, Coordinate2D<double>(x, 1.25), rgb));
    ASSERT_TRUE(bilinear_interpolate(image, Coordinate2D<float>(float(x), 1.25f), from_float));
    EXPECT_EQ(rgb, from_float) << x;
  }
}

TEST(ScaledCopy, MapsMinimumMeanAndMaximumTo0_128_255) {
  RawImageBuffer image = make_image(3, 1);
  image[0][0] = RGBColor8bit(0, 5, 60, 1);
  image[0][1] = RGBColor8bit(50, 5, 60, 2);
  image[0][2] = RGBColor8bit(100, 5, 60, 3);
  RawImageBuffer out;
  copy_scaled_image_to(image, out);
  ASSERT_EQ(out.width(), 3);
  // Red's minimum 0, mean 50 and maximum 100 become 0, 128 and 255. Green and blue have no spread
  // and go to 128 throughout.
  EXPECT_EQ(out[0][0], RGBColor8bit(0, 128, 128, 1));
  EXPECT_EQ(out[0][1], RGBColor8bit(128, 128, 128, 2));
  EXPECT_EQ(out[0][2], RGBColor8bit(255, 128, 128, 3));
  // In place gives the same.
  copy_scaled_image_to(image, image);
  EXPECT_EQ(image[0][2], RGBColor8bit(255, 128, 128, 3));
}

TEST(ScaledCopy, LargeWhiteImageDoesNotOverflowItsSums) {
  // 40000 white pixels: a sum of squares beyond 32 bits.
  const RawImageBuffer image = make_image(200, 200, RGBColor8bit(255, 255, 0, 255));
  RawImageBuffer out;
  // 40000 * 65025 = 2,601,000,000 passes the signed 32-bit limit of 2,147,483,647.
  copy_scaled_image_to(image, out);
  EXPECT_EQ(out[199][199], RGBColor8bit(128, 128, 128, 255));
}

}  // namespace
}  // namespace vesk
