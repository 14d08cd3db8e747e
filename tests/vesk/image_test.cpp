/*
 * Checks the pixel containers and the sinks that fill them. Fixture pixels go through one begin,
 * push_row and end sequence into a raw raster, separate colour planes, an interleaved image and a
 * grey image, and are then read back by row. Other cases deliver too many, too wide or too few
 * rows, copy or re-create containers, and look at alignment and memory use. The last tests build
 * flat images by hand, then sample or average them.
 */
#include "vesk/image.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <memory>
#include <vector>

namespace vesk {
namespace {

// A small fixture image whose every pixel is distinct, so a row or column
// landing in the wrong place shows.
std::vector<RGBColor8bit> fixture_pixels(int w, int h) {
  // Pixels are stored row by row. Red wraps past x = 25 in the wide fixtures (10 * 26 = 260 is
  // stored as 4), but green still gives y and blue still gives x, so pixels stay distinct.
  std::vector<RGBColor8bit> px;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      px.push_back(RGBColor8bit(uint8_t(10 * x + y), uint8_t(100 + y), uint8_t(200 - x),
                                uint8_t(255 - x - y)));
  return px;
}

// Delivers a whole image in the order a sink expects: begin, one push_row for each row from the
// top, then end. px must hold at least width * height pixels; its own shape does not matter, since
// rows are cut from it by info.width alone.
template <class Sink>
void feed(Sink& sink, const VKImageInfo& info, const std::vector<RGBColor8bit>& px) {
  sink.begin(info);
  for (int y = 0; y < info.height; ++y) sink.push_row(&px[std::size_t(y) * info.width], info.width);
  sink.end(true);
}

TEST(ImageBuffer, BeginLaysOutAlignedPackedRows) {
  RawImageBuffer raster;
  raster.begin(VKImageInfo(3, 2));
  // 24 bytes of pixels, two 8-byte row pointers, and 31 spare bytes, the most needed to move a
  // start address up to a multiple of 32.
  EXPECT_EQ(raster.storage_size(), 71u);  // 3*2*4 + 2*8 + 31
  EXPECT_EQ(reinterpret_cast<uintptr_t>(raster.pixels()) % 32, 0u);
  EXPECT_EQ(reinterpret_cast<const unsigned char*>(raster.row(1)) -
                reinterpret_cast<const unsigned char*>(raster.row(0)),
            12);
}

TEST(ImageBuffer, RowTableStaysPointerAlignedForTwelveBytePixels) {
  // 3 x 3 pixels of 12 bytes end on a 4-byte boundary; the table must not.
  ImageBuffer<Coordinate3D<float>, true> raster;
  // The pixels take 108 bytes, which is 13 * 8 + 4, so the table needs padding before its first
  // 8-byte pointer.
  raster.begin(VKImageInfo(3, 3));
  for (int y = 0; y < 3; ++y) {
    EXPECT_EQ(raster.row(y), raster.pixels() + 3 * y);
    for (int x = 0; x < 3; ++x) EXPECT_EQ(raster.row(y)[x], Coordinate3D<float>(0, 0, 0));
  }
}

TEST(ImageBuffer, SameSizeBeginKeepsPixelsAndTakesDescription) {
  RawImageBuffer raster;
  const auto px = fixture_pixels(4, 3);
  VKImageInfo info(4, 3);
  info.make = "A";
  feed(raster, info, px);
  info.make = "B";
  raster.begin(info);
  EXPECT_EQ(raster.get_image_info().make, "B");
  EXPECT_EQ(raster.row(2)[3], px[2 * 4 + 3]);
  // Delivery restarts at row 0.
  const RGBColor8bit red[4] = {{255, 0, 0}, {255, 0, 0}, {255, 0, 0}, {255, 0, 0}};
  raster.push_row(red, 4);
  EXPECT_EQ(raster.row(0)[0], red[0]);
  EXPECT_EQ(raster.row(1)[0], px[4]);
}

TEST(RawImageBuffer, FixturePassesThroughUnchanged) {
  RawImageBuffer raster;
  const auto px = fixture_pixels(7, 5);
  feed(raster, VKImageInfo(7, 5), px);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 7; ++x) ASSERT_EQ(raster.row(y)[x], px[std::size_t(y) * 7 + x]);
}

TEST(RawImageBuffer, ExtraAndWideRowsStayInBounds) {
  // A damaged file announcing 4 x 2 but delivering wider rows and more of
  // them: the raster keeps what fits and nothing else moves.
  RawImageBuffer raster;
  raster.begin(VKImageInfo(4, 2));
  const auto wide = fixture_pixels(64, 1);
  // The first two rows fill the raster, four pixels from each, and the other eight are dropped. A
  // row of negative width must also leave it as it is.
  for (int i = 0; i < 10; ++i) raster.push_row(wide.data(), 64);
  raster.push_row(wide.data(), -5);
  raster.end(true);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(raster.row(y)[x], wide[x]);
}

TEST(RawImageBuffer, UndeliveredRowsAreBlack) {
  RawImageBuffer raster;
  raster.begin(VKImageInfo(2, 3));
  const RGBColor8bit row[2] = {{9, 9, 9}, {9, 9, 9}};
  raster.push_row(row, 2);
  raster.end(true);
  EXPECT_EQ(raster.row(2)[1], RGBColor8bit(0, 0, 0, 0));
}

TEST(RawImageBuffer, EndPutsExchangedChannelsBack) {
  RawImageBuffer raster;
  const auto px = fixture_pixels(3, 2);
  feed(raster, VKImageInfo(3, 2), px);
  raster.end(true);  // flag clear: nothing changes
  EXPECT_EQ(raster.row(0)[1], px[1]);
  raster.exchangeRedBlueChannels();
  EXPECT_TRUE(raster.is_exchanged());
  EXPECT_EQ(raster.row(0)[1].r, px[1].b);
  EXPECT_EQ(raster.row(0)[1].b, px[1].r);
  // An end call with the flag set swaps the channels back and clears the flag, even when its
  // argument is false.
  raster.end(false);
  EXPECT_FALSE(raster.is_exchanged());
  for (int i = 0; i < 6; ++i) EXPECT_EQ(raster.pixels()[i], px[i]);

  RawImageBuffer empty;
  empty.exchangeRedBlueChannels();
  EXPECT_TRUE(empty.is_exchanged());
}

TEST(RawImageBuffer, CopyOwnsItsPixels) {
  const auto px = fixture_pixels(5, 4);
  auto source = std::make_unique<RawImageBuffer>();
  feed(*source, VKImageInfo(5, 4), px);
  RawImageBuffer copy(*source);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(copy.pixels()) % 32, 0u);
  EXPECT_NE(copy.pixels(), source->pixels());
  // The 1 x 20 fixture has the 20 pixels a 5 x 4 image needs, in another arrangement. Refilling
  // and then destroying the source shows whether the copy still leans on the source's memory.
  feed(*source, VKImageInfo(5, 4), fixture_pixels(1, 20));  // refill with other rows
  source.reset();
  for (int y = 0; y < 4; ++y) {
    // Row pointers copied as they were would still lead into the source's freed block, so the copy
    // needs a table built on its own pixels.
    EXPECT_EQ(copy.row(y), copy.pixels() + 5 * y);
    for (int x = 0; x < 5; ++x) EXPECT_EQ(copy.row(y)[x], px[std::size_t(y) * 5 + x]);
  }
}

TEST(AlignedImage, StrideAndRowAlignment) {
  // The stride is the row's byte count rounded up to a multiple of 16: five RGB pixels take 5 * 4
  // = 20 bytes and give 32, while four take exactly 16 and get no padding.
  struct Case {
    int width;
    bool rgb;
    uint32_t stride;
  } cases[] = {{5, false, 16}, {5, true, 32}, {4, true, 16}, {17, false, 32}, {1, false, 16}};
  for (const auto& c : cases) {
    uint32_t stride;
    std::vector<uintptr_t> starts;
    if (c.rgb) {
      AlignedRGBImage image;
      image.create(Size<unsigned short>(c.width, 3));
      stride = image.get_stride();
      for (int y = 0; y < 3; ++y) starts.push_back(reinterpret_cast<uintptr_t>(image.row(y)));
    } else {
      AlignedGrayscaleImage image;
      image.create(Size<unsigned short>(c.width, 3));
      stride = image.get_stride();
      for (int y = 0; y < 3; ++y) starts.push_back(reinterpret_cast<uintptr_t>(image.row(y)));
    }
    EXPECT_EQ(stride, c.stride) << "width " << c.width << (c.rgb ? " rgb" : " grey");
    for (int y = 0; y < 3; ++y) {
      EXPECT_EQ(starts[y] % 16, 0u);
      EXPECT_EQ(starts[y] - starts[0], uintptr_t(y) * stride);
    }
  }
}

TEST(AlignedImage, CreateReplacesBlockAndKeepsMakeAndModel) {
  AlignedGrayscaleImage image;
  image.create(Size<unsigned short>(4, 4));
  image.row(3)[3] = 77;
  image.focal_length = 35.0;
  image.make = "Maker";
  image.model = "M1";
  // A second create drops the old pixels and resets focal_length to 0, but make and model survive
  // until clear_header.
  image.create(Size<unsigned short>(6, 2));
  EXPECT_EQ(image.width(), 6);
  EXPECT_EQ(image.height(), 2);
  EXPECT_EQ(image.focal_length, 0.0);
  EXPECT_EQ(image.make, "Maker");
  EXPECT_EQ(image.model, "M1");
  EXPECT_EQ(image.row(1)[5], 0);  // zero-filled
  image.clear_header();
  EXPECT_TRUE(image.make.empty());
  EXPECT_TRUE(image.model.empty());
}

// Resident pages of this process, from /proc/self/statm; 0 where unknown.
std::size_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t total = 0, resident = 0;
  // The second field is the resident size in pages, taken as 4096 bytes each.
  if (!(statm >> total >> resident)) return 0;
  return resident * 4096;
}

// A new image is zero without its pages being touched: a caller that fills
// a large texture row by row (and may be interrupted between rows) pays for
// each row when it writes it, not all at once inside create.
TEST(AlignedImage, CreateLeavesALargeBlockUntouched) {
  if (resident_bytes() == 0) GTEST_SKIP() << "no /proc/self/statm";
  const Size<unsigned short> size(8192, 8192);  // 64 MiB of pixels
  const std::size_t before = resident_bytes();
  AlignedGrayscaleImage image;
  image.create(size);
  ASSERT_TRUE(image.has_block());
  // Touching every page inside create would add about 64 MiB, well over the 16 MiB allowed. The
  // pixel reads come after this measurement because reading touches pages as well.
  EXPECT_LT(resident_bytes() - before, std::size_t(16) << 20);
  EXPECT_EQ(image.row(8191)[8191], 0);
  EXPECT_EQ(image.row(4000)[17], 0);
}

TEST(AlignedImageStreams, FixturePassesThroughEachSink) {
  const auto px = fixture_pixels(6, 4);
  VKImageInfo info(6, 4);
  info.make = "Cam";
  info.model = "X";
  info.focal_length = 24.5;

  AlignedMultiPlaneRGBImage planes;
  AlignedMultiPlaneRGBStream to_planes(planes);
  feed(to_planes, info, px);
  AlignedRGBImage rgb;
  AlignedRGBStream to_rgb(rgb);
  feed(to_rgb, info, px);
  AlignedGrayscaleImage grey;
  Aligned8BitGrayScaleStream to_grey(grey);
  feed(to_grey, info, px);

  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x) {
      const RGBColor8bit& p = px[std::size_t(y) * 6 + x];
      ASSERT_EQ(planes.red().row(y)[x], p.r);
      ASSERT_EQ(planes.green().row(y)[x], p.g);
      ASSERT_EQ(planes.blue().row(y)[x], p.b);
      ASSERT_EQ(planes.alpha().row(y)[x], p.a);
      ASSERT_EQ(rgb.row(y)[x], p);
      ASSERT_EQ(grey.row(y)[x], p.r);
    }
  for (const auto& plane : planes.planes) {
    EXPECT_EQ(plane.make, "Cam");
    EXPECT_EQ(plane.focal_length, 24.5);
  }
  EXPECT_EQ(rgb.model, "X");
}

TEST(AlignedImageStreams, OverlongDeliveryStaysInBounds) {
  const auto wide = fixture_pixels(100, 1);
  AlignedMultiPlaneRGBImage planes;
  AlignedMultiPlaneRGBStream to_planes(planes);
  AlignedRGBImage rgb;
  AlignedRGBStream to_rgb(rgb);
  AlignedGrayscaleImage grey;
  Aligned8BitGrayScaleStream to_grey(grey);
  ImageStreamInterface* sinks[] = {&to_planes, &to_rgb, &to_grey};
  for (ImageStreamInterface* sink : sinks) {
    sink->begin(VKImageInfo(3, 2));
    for (int i = 0; i < 40; ++i) sink->push_row(wide.data(), 100);
    sink->end(true);
  }
  EXPECT_EQ(planes.red().row(1)[2], wide[2].r);
  EXPECT_EQ(rgb.row(1)[2], wide[2]);
  EXPECT_EQ(grey.row(1)[2], wide[2].r);
}

TEST(AlignedImageStreams, GreyKeepsTheRedByte) {
  AlignedGrayscaleImage grey;
  Aligned8BitGrayScaleStream sink(grey);
  // Unequal channels tell the rules apart: an average would give 20, a usual luma weighting about
  // 18, and the red byte gives 10.
  const RGBColor8bit p(10, 20, 30, 255);
  sink.begin(VKImageInfo(1, 1));
  sink.push_row(&p, 1);
  EXPECT_EQ(grey.row(0)[0], 10);
}

// Fills all planes with one value. Writing goes through row() because rows can be padded: a width
// of 5 has a stride of 16.
AlignedMultiPlaneRGBImage plain_image(int w, int h, unsigned char value) {
  AlignedMultiPlaneRGBImage image;
  image.create(Size<unsigned short>(w, h));
  for (auto& plane : image.planes)
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) plane.row(y)[x] = value;
  return image;
}

TEST(Bilinear, SamplesBetweenAndAtTheCorner) {
  AlignedMultiPlaneRGBImage image = plain_image(4, 3, 0);
  image.red().row(0)[1] = 100;
  image.red().row(0)[2] = 200;
  image.red().row(2)[3] = 42;
  Coordinate3D<float> rgb;
  // x = 1.5 lies midway between 100 and 200, so 0.5 * 100 + 0.5 * 200 = 150; y = 0 gives the next
  // row no weight.
  ASSERT_TRUE(bilinear_interpolate(image, Coordinate2D<float>(1.5f, 0.0f), rgb));
  EXPECT_FLOAT_EQ(rgb.x, 150.0f);
  // The last pixel has no neighbour to the right or below, yet it is a valid position and must
  // come back exactly.
  ASSERT_TRUE(bilinear_interpolate(image, Coordinate2D<float>(3.0f, 2.0f), rgb));
  EXPECT_FLOAT_EQ(rgb.x, 42.0f);
}

TEST(Bilinear, RefusesOutsideAndNotANumber) {
  AlignedMultiPlaneRGBImage image = plain_image(4, 3, 9);
  const float nan = std::nanf("");
  // Positions run from 0 to width - 1 and height - 1, here 3 and 2. NaN needs care: it compares
  // false with both bounds, so a test for being outside would let it through. A refused call
  // leaves its output alone.
  const Coordinate2D<float> refused[] = {{3.5f, 0.0f}, {-0.01f, 1.0f}, {0.0f, 2.01f}, {nan, 1.0f},
                                         {1.0f, nan}};
  for (const auto& p : refused) {
    Coordinate3D<float> rgb(-1, -2, -3);
    EXPECT_FALSE(bilinear_interpolate(image, p, rgb));
    EXPECT_EQ(rgb, Coordinate3D<float>(-1, -2, -3));
  }
  AlignedMultiPlaneRGBImage none;
  Coordinate3D<float> rgb;
  EXPECT_FALSE(bilinear_interpolate(none, Coordinate2D<float>(0, 0), rgb));
}

TEST(Bilinear, SinglePixelImageReadsOnlyItsPixel) {
  AlignedMultiPlaneRGBImage image = plain_image(1, 1, 77);
  Coordinate3D<float> rgb;
  ASSERT_TRUE(bilinear_interpolate(image, Coordinate2D<float>(0, 0), rgb));
  EXPECT_FLOAT_EQ(rgb.y, 77.0f);
}

TEST(ScaleUtilities, AverageOfOneColourAndOfNothing) {
  AlignedMultiPlaneRGBImage image = plain_image(5, 5, 60);
  Coordinate3D<float> mean;
  ScaleUtilities::average(mean, image,
                          Rectangle2D<float>(Coordinate2D<float>(1, 1), Coordinate2D<float>(3, 3)),
                          1.0f, 1.0f);
  EXPECT_FLOAT_EQ(mean.x, 60.0f);
  EXPECT_FLOAT_EQ(mean.z, 60.0f);
  // mean still holds 60 here, so an empty rectangle has to write the zeros itself.
  ScaleUtilities::average(mean, image,
                          Rectangle2D<float>(Coordinate2D<float>(2, 2), Coordinate2D<float>(2, 2)),
                          1.0f, 1.0f);
  EXPECT_EQ(mean, Coordinate3D<float>(0, 0, 0));
  // A step of zero would never finish the walk.
  ScaleUtilities::average(mean, image,
                          Rectangle2D<float>(Coordinate2D<float>(0, 0), Coordinate2D<float>(2, 2)),
                          0.0f, 1.0f);
  EXPECT_EQ(mean, Coordinate3D<float>(0, 0, 0));
}

}  // namespace
}  // namespace vesk
