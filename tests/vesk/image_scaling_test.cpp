/*
 * Checks image reduction by comparing small hand-made planes with results worked out on paper. The
 * tests cover block averages with whole-number and fractional block sizes, dropping every other
 * pixel, the smoothing filter, and loading a file at reduced size. Pixels are written as nested
 * lists of int, turned into an image by make_image and turned back by plane_of, so whole planes
 * can be compared at once. Rounding is the main thing fixed here, and it differs: whole-number
 * blocks and the smoothing filter truncate, while fractional blocks round with just under one
 * half. Calls that are refused must leave the destination as it was.
 */
#include "vesk/image_scaling.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "vesk/image_file.h"

namespace vesk {
namespace {

// Indexed [y][x], so a nested list in a test reads like the picture. Int elements also make
// googletest print numbers, not characters.
typedef std::vector<std::vector<int>> Plane;

// A multi-plane image from red, green and blue rows; alpha 200 everywhere.
AlignedMultiPlaneRGBImage make_image(const Plane& r, const Plane& g, const Plane& b) {
  // The size comes from the red rows. Red needs at least one row, and green and blue must be no
  // smaller, since nothing checks them.
  AlignedMultiPlaneRGBImage image;
  const int height = int(r.size()), width = int(r[0].size());
  image.create(Size<unsigned short>(width, height));
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      image.red().row(y)[x] = static_cast<unsigned char>(r[y][x]);
      image.green().row(y)[x] = static_cast<unsigned char>(g[y][x]);
      image.blue().row(y)[x] = static_cast<unsigned char>(b[y][x]);
      image.alpha().row(y)[x] = 200;
    }
  return image;
}

// The function gets (x, y) although storage is [y][x]. Values should stay within 0 to 255, because
// make_image cuts them to a byte.
Plane filled(int width, int height, const std::function<int(int, int)>& value) {
  Plane p(height, std::vector<int>(width));
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) p[y][x] = value(x, y);
  return p;
}

Plane plane_of(const AlignedImage<unsigned char>& image) {
  return filled(image.width(), image.height(), [&](int x, int y) { return int(image.row(y)[x]); });
}

TEST(ImageScalingInteger, FiveByThreeByTwoAveragesFullAndPartialBlocks) {
  const Plane red = {{10, 21, 30, 41, 50}, {12, 20, 33, 40, 57}, {90, 91, 92, 93, 94}};
  const Plane green = {{0, 0, 0, 0, 255}, {0, 0, 0, 0, 254}, {0, 0, 0, 0, 0}};
  const AlignedMultiPlaneRGBImage source = make_image(red, green, filled(5, 3, [](int, int) { return 7; }));
  AlignedMultiPlaneRGBImage result;
  // Result sides round up, 5 / 2 to 3 and 3 / 2 to 2, so no source pixel is dropped. The middle
  // red block is (30 + 41 + 33 + 40) / 4 = 36, and the narrow one beside it (50 + 57) / 2, cut to
  // 53.
  ASSERT_TRUE(ScaleImage::scale_rectangular(source, result, Size<unsigned short>(2, 2)));
  ASSERT_EQ(result.width(), 3);
  ASSERT_EQ(result.height(), 2);
  // 63/4 truncates to 15; the last column averages two pixels, the last row
  // two, the corner is the one pixel that is left.
  EXPECT_EQ(plane_of(result.red()), (Plane{{15, 36, 53}, {90, 92, 94}}));
  // 509 over two pixels truncates to 254.
  EXPECT_EQ(plane_of(result.green()), (Plane{{0, 0, 254}, {0, 0, 0}}));
  // An even plane shows a wrong divisor: dividing the partial blocks by 4 would give 14 / 4 = 3 in
  // the last column and 1 in the corner.
  EXPECT_EQ(plane_of(result.blue()), (Plane{{7, 7, 7}, {7, 7, 7}}));
}

TEST(ImageScalingInteger, FactorsOfOneCopyAndLargeFactorsAverageEverything) {
  const Plane r = filled(7, 5, [](int x, int y) { return (x * 37 + y * 91) % 256; });
  const Plane g = filled(7, 5, [](int x, int y) { return (x * x + 3 * y) % 256; });
  const Plane b = filled(7, 5, [](int x, int y) { return 255 - x * y; });
  const AlignedMultiPlaneRGBImage source = make_image(r, g, b);
  AlignedMultiPlaneRGBImage copy;
  // Called here without the class name, as in several later tests, so both ways of calling are
  // covered.
  ASSERT_TRUE(scale_rectangular(source, copy, Size<unsigned short>(1, 1)));
  EXPECT_EQ(plane_of(copy.red()), r);
  EXPECT_EQ(plane_of(copy.green()), g);
  EXPECT_EQ(plane_of(copy.blue()), b);

  AlignedMultiPlaneRGBImage one;
  // Both factors exceed the 7 x 5 source, so the single block is clipped to the image and must
  // divide by its 35 pixels, not by 64 * 9.
  ASSERT_TRUE(scale_rectangular(source, one, Size<unsigned short>(64, 9)));
  ASSERT_EQ(one.get_size(), Size<unsigned short>(1, 1));
  int sum = 0;
  for (const auto& row : r)
    for (int v : row) sum += v;
  EXPECT_EQ(one.red().row(0)[0], sum / 35);
}

TEST(ImageScalingInteger, ZeroFactorIsRefusedAndLeavesTheDestination) {
  const AlignedMultiPlaneRGBImage source =
      make_image(filled(4, 4, [](int, int) { return 9; }), filled(4, 4, [](int, int) { return 9; }),
                 filled(4, 4, [](int, int) { return 9; }));
  AlignedMultiPlaneRGBImage destination =
      make_image(filled(2, 1, [](int, int) { return 1; }), filled(2, 1, [](int, int) { return 2; }),
                 filled(2, 1, [](int, int) { return 3; }));
  // One side is zero at a time, so each factor has to be checked on its own.
  for (auto factors : {Size<unsigned short>(0, 2), Size<unsigned short>(2, 0)}) {
    EXPECT_FALSE(ScaleImage::scale_rectangular(source, destination, factors));
    ASSERT_EQ(destination.get_size(), Size<unsigned short>(2, 1));
    EXPECT_EQ(destination.red().row(0)[1], 1);
  }
}

TEST(ImageScalingInteger, SourceMayBeTheDestination) {
  AlignedMultiPlaneRGBImage image = make_image(filled(4, 2, [](int x, int) { return x * 10; }),
                                               filled(4, 2, [](int, int y) { return y * 100; }),
                                               filled(4, 2, [](int, int) { return 5; }));
  // The image shrinks from 4 x 2 to 2 x 1 while it is also the input, so source pixels must not be
  // lost before they are read. Red gives (0 + 10 + 0 + 10) / 4 = 5 and (20 + 30 + 20 + 30) / 4 =
  // 25.
  ASSERT_TRUE(scale_rectangular(image, image, Size<unsigned short>(2, 2)));
  EXPECT_EQ(plane_of(image.red()), (Plane{{5, 25}}));
  EXPECT_EQ(plane_of(image.green()), (Plane{{50, 50}}));
}

TEST(ImageScalingSubsample, TakesEveryOtherPixelWithoutAveraging) {
  const Plane r = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
  const AlignedMultiPlaneRGBImage source = make_image(r, r, r);
  AlignedMultiPlaneRGBImage result;
  ScaleImage::subsample(source, result);
  // Columns and rows 0 and 2 remain, so an odd side of 3 becomes 2. Averaging the first block
  // would have given 3 instead of 1.
  EXPECT_EQ(plane_of(result.red()), (Plane{{1, 3}, {7, 9}}));
  EXPECT_EQ(plane_of(result.blue()), (Plane{{1, 3}, {7, 9}}));

  const AlignedMultiPlaneRGBImage single = make_image({{42}}, {{43}}, {{44}});
  // One pixel must stay one pixel, not become zero. The result still holds the 2 x 2 image from
  // above and has to shrink.
  ScaleImage::subsample(single, result);
  EXPECT_EQ(plane_of(result.green()), (Plane{{43}}));
}

TEST(ImageScalingLowPass, UniformImageIsUnchanged) {
  // The values probe both ends: 255 would show an overflow, and 1 would drop to 0 if the sum came
  // out slightly low before truncation.
  AlignedMultiPlaneRGBImage image = make_image(filled(5, 4, [](int, int) { return 255; }),
                                               filled(5, 4, [](int, int) { return 77; }),
                                               filled(5, 4, [](int, int) { return 1; }));
  ScaleImage::low_pass(image);
  EXPECT_EQ(plane_of(image.red()), filled(5, 4, [](int, int) { return 255; }));
  EXPECT_EQ(plane_of(image.green()), filled(5, 4, [](int, int) { return 77; }));
  EXPECT_EQ(plane_of(image.blue()), filled(5, 4, [](int, int) { return 1; }));
}

TEST(ImageScalingLowPass, NormalisesByTheWeightsInsideAndKeepsAlpha) {
  // Dark corner among bright pixels: (0.5 + 0.5 + 0.25) x 255 / 2.25.
  const Plane corner = filled(4, 3, [](int x, int y) { return x == 0 && y == 0 ? 0 : 255; });
  // One bright pixel: its weight over each neighbourhood's weight sum.
  const Plane impulse = filled(3, 3, [](int x, int y) { return x == 1 && y == 1 ? 255 : 0; });
  AlignedMultiPlaneRGBImage a = make_image(corner, corner, corner);
  ScaleImage::low_pass(a);
  // The sum is 318.75, and divided by 2.25 it is 141.67, cut to 141. The far corner checked next
  // is beyond the filter's reach of one pixel and stays 255.
  EXPECT_EQ(a.red().row(0)[0], 141);
  EXPECT_EQ(a.blue().row(2)[3], 255);
  AlignedMultiPlaneRGBImage b = make_image(impulse, impulse, impulse);
  ScaleImage::low_pass(b);
  // The weights are 1 at the centre, 0.5 beside it and 0.25 diagonally. They add up to 4 inside, 3
  // on an edge and 2.25 in a corner. So the centre is 255 / 4 = 63.75, an edge 127.5 / 3 = 42.5
  // and a corner 63.75 / 2.25 = 28.3, each cut down.
  EXPECT_EQ(plane_of(b.green()), (Plane{{28, 42, 28}, {42, 63, 42}, {28, 42, 28}}));
  EXPECT_EQ(plane_of(b.alpha()), filled(3, 3, [](int, int) { return 200; }));
}

TEST(ImageScalingFractional, BlockOfTwoSamplesBothOfItsEdges) {
  const Plane ramp = filled(4, 4, [](int x, int) { return 10 * x; });
  const AlignedMultiPlaneRGBImage source = make_image(ramp, ramp, ramp);
  AlignedMultiPlaneRGBImage result;
  // The float size selects the sampling version. Its samples lie half a block apart, three on each
  // axis, so a block of 2 reads columns 0, 10 and 20 of the ramp. Without the far edge the mean
  // would be 5.
  ASSERT_TRUE(scale_rectangular(source, result, Size<float>(2.0f, 2.0f)));
  ASSERT_EQ(result.get_size(), Size<unsigned short>(2, 2));
  // Samples at columns 0, 1 and 2: the far edge belongs to the block too.
  EXPECT_EQ(result.red().row(0)[0], 10);
}

TEST(ImageScalingFractional, RoundsMeansWithJustUnderOneHalf) {
  // Blocks of one pixel are sampled at 0, 0.5 and 1 on each axis, which
  // weighs the four pixels of a 2 x 2 image alike.
  const AlignedMultiPlaneRGBImage source =
      make_image({{255, 255}, {254, 254}}, {{255, 255}, {255, 254}}, {{0, 0}, {0, 1}});
  AlignedMultiPlaneRGBImage result;
  ASSERT_TRUE(scale_rectangular(source, result, Size<float>(1.0f, 1.0f)));
  // Tells the rounding from its neighbours: ordinary rounding would make this 255, and truncation
  // would make the green value below 254.
  EXPECT_EQ(result.red().row(0)[0], 254);    // 254.5
  EXPECT_EQ(result.green().row(0)[0], 255);  // 254.75
  EXPECT_EQ(result.blue().row(0)[0], 0);     // 0.25
}

TEST(ImageScalingFractional, PartialBlockGetsAnExtraColumn) {
  const Plane ramp = filled(5, 4, [](int x, int) { return 10 * x; });
  const AlignedMultiPlaneRGBImage source = make_image(ramp, ramp, ramp);
  AlignedMultiPlaneRGBImage result;
  ASSERT_TRUE(scale_rectangular(source, result, Size<float>(2.0f, 2.0f)));
  ASSERT_EQ(result.get_size(), Size<unsigned short>(3, 2));
  // The third block starts at column 4, the last one, so nothing beyond the image may enter the
  // mean: just the value 40 counts.
  EXPECT_EQ(result.red().row(0)[2], 40);
}

TEST(ImageScalingFractional, RegionSnapsToTheBlockGridOfTheImage) {
  const Plane ramp = filled(6, 6, [](int x, int y) { return 10 * x + y; });
  const AlignedMultiPlaneRGBImage source = make_image(ramp, ramp, ramp);
  AlignedMultiPlaneRGBImage result;
  // Blocks start at multiples of 2, so a region from 3 is moved back to 2 and gives the same
  // block. Samples at 2, 3 and 4 on both axes average to 10 * 3 + 3 = 33; a block really starting
  // at 3 would give 44.
  for (short start : {2, 3}) {
    const Rectangle2D<short> region(Coordinate2D<short>(start, start),
                                    Coordinate2D<short>(short(start + 2), short(start + 2)));
    ASSERT_TRUE(scale_rectangular(source, region, result, Size<float>(2.0f, 2.0f)));
    ASSERT_EQ(result.get_size(), Size<unsigned short>(1, 1));
    EXPECT_EQ(result.red().row(0)[0], 33) << start;
  }
}

TEST(ImageScalingFractional, RefusesBlocksThatDescribeNoReduction) {
  const Plane p = filled(4, 4, [](int, int) { return 3; });
  const AlignedMultiPlaneRGBImage source = make_image(p, p, p);
  AlignedMultiPlaneRGBImage result = make_image({{1}}, {{1}}, {{1}});
  // NaN compares false with everything, so a plain test for "not above zero" would let it through.
  // 1e-9 is positive, but 4 / 1e-9 asks for four billion columns, far more than an unsigned short
  // can count.
  for (Size<float> block : {Size<float>(0, 2), Size<float>(2, -1), Size<float>(NAN, 1),
                            Size<float>(1e-9f, 1)}) {
    EXPECT_FALSE(scale_rectangular(source, result, block));
    EXPECT_EQ(result.get_size(), Size<unsigned short>(1, 1));
  }
}

// --- loading reduced files -------------------------------------------------

std::string scratch_dir() {
  // The unnamed namespace lets this share its name with a helper in another test file. An empty
  // result means that no directory could be made.
  std::string base = KORVU_BINARY_DIR "/test-tmp";
  ::mkdir(base.c_str(), 0755);
  std::string pattern = base + "/scaling-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  return ::mkdtemp(name.data()) ? std::string(name.data()) : std::string();
}

TEST(ImageScalingLoad, LevelOneIsTheBoxAverageOfTheFile) {
  const std::string dir = scratch_dir();
  ASSERT_FALSE(dir.empty());
  // Both sides are odd, so halving gives 19 x 12 with a last column and row made of partial
  // blocks.
  const int width = 37, height = 23;
  const Plane r = filled(width, height, [](int x, int y) { return (x * 53 + y * 29) % 256; });
  const Plane g = filled(width, height, [](int x, int y) { return (x * y) % 256; });
  const Plane b = filled(width, height, [](int x, int y) { return 220 - 6 * x + y; });
  // PNG keeps the pixels exactly, so any difference found later comes from the reduction.
  const std::string path = dir + "/ramp.png";
  ASSERT_TRUE(save_image(path, make_image(r, g, b)));

  AlignedMultiPlaneRGBImage image;
  image.create(Size<unsigned short>(2, 2));
  // Marks the destination's header. The mark must survive the reduced load at level 1, but a load
  // at level 0 replaces it as a plain load does.
  image.red().make = "Before";
  ASSERT_TRUE(ScaleImage::load_scaled_image(1, path, image));
  ASSERT_EQ(image.get_size(), Size<unsigned short>(19, 12));
  EXPECT_EQ(image.red().focal_length, 0.0);
  EXPECT_EQ(image.red().make, "Before");
  // The order matches image.planes, where the first three entries are red, green and blue.
  const Plane* source[3] = {&r, &g, &b};
  for (int c = 0; c < 3; ++c)
    for (int y = 0; y < 12; ++y)
      for (int x = 0; x < 19; ++x) {
        double sum = 0;
        int n = 0;
        // n grows only for pixels inside the file, so partial blocks get their true mean. For x =
        // 18 and y = 11 that is the single pixel (36, 22).
        for (int yy = 2 * y; yy < 2 * y + 2 && yy < height; ++yy)
          for (int xx = 2 * x; xx < 2 * x + 2 && xx < width; ++xx, ++n) sum += (*source[c])[yy][xx];
        // A mean of four integers that is truncated can lie up to 0.75 below the exact one, which
        // a tolerance of 1 allows.
        EXPECT_NEAR(image.planes[c].row(y)[x], sum / n, 1.0) << c << " " << x << "," << y;
      }

  ASSERT_TRUE(ScaleImage::load_scaled_image(0, path, image));
  EXPECT_EQ(plane_of(image.red()), r);
  EXPECT_EQ(image.red().make, "");
}

TEST(ImageScalingLoad, MissingFileOrHugeLevelLeavesTheImage) {
  AlignedMultiPlaneRGBImage image = make_image({{1, 2}}, {{3, 4}}, {{5, 6}});
  const std::string missing = KORVU_BINARY_DIR "/test-tmp/no-such-image.png";
  testing::internal::CaptureStderr();
  EXPECT_FALSE(ScaleImage::load_scaled_image(1, missing, image));
  // The message carries the path as it was given, and nothing else may be printed before or after
  // it.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERROR:: 124 can not load " + missing + "\n");
  // Each level halves the sides, so level 16 means a factor of 65536, one more than an unsigned
  // short can hold.
  EXPECT_FALSE(ScaleImage::load_scaled_image(16, missing, image));
  EXPECT_EQ(plane_of(image.blue()), (Plane{{5, 6}}));
}

}  // namespace
}  // namespace vesk
