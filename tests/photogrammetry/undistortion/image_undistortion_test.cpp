// Undistortion, its cache and sub-pixel translation: the mapping's
// geometry (a distorted dot grid comes out on its pinhole projections),
// the agreement of the three operations where they must agree, the cache's
// replacement order, and refusals of cameras that describe no mapping.
#include "undistortion/image_undistortion.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <string>

#include "undistortion_test_support.h"

using namespace undistortion_test;
using vesk::Coordinate3D;

namespace {

// Leaves k0 as the model's constructor sets it. A test that needs another value assigns it to the
// returned camera afterwards.
BACameraModel lens(double px, double py, double k1, double k2) {
  BACameraModel camera;
  camera.f = 240;
  camera.px = px;
  camera.py = py;
  camera.k1 = k1;
  camera.k2 = k2;
  return camera;
}

// Counts the occurrences of start that begin a line, so the same words in the middle of a line do
// not count. start must not be empty: the search moves on by its length and would otherwise stay
// in place for ever.
int count_lines(const std::string& text, const std::string& start) {
  int n = 0;
  for (std::size_t at = 0; (at = text.find(start, at)) != std::string::npos; at += start.size())
    if (at == 0 || text[at - 1] == '\n') ++n;
  return n;
}

}  // namespace

TEST(BilinearSampling, WeightsAndBoundsOfTheSharedTemplate) {
  int x0 = 0, y0 = 0;
  float w00 = 0, w01 = 0, w10 = 0, w11 = 0;
  // The fractions are 0.25 across and 0.5 down, which gives w00 = 0.75 * 0.5 = 0.375 and w10 =
  // 0.25 * 0.5 = 0.125. The first digit of a weight's name therefore steps in x and the second in
  // y. Swapping them would exchange w01 and w10.
  vesk::bilinear_weights<double>(vesk::Size<unsigned short>(10, 10), Coordinate2D<double>(2.25, 3.5), x0, y0, w00,
                                 w01, w10, w11);
  EXPECT_EQ(x0, 2);
  EXPECT_EQ(y0, 3);
  EXPECT_FLOAT_EQ(w00, 0.375f);
  EXPECT_FLOAT_EQ(w01, 0.375f);
  EXPECT_FLOAT_EQ(w10, 0.125f);
  EXPECT_FLOAT_EQ(w11, 0.125f);

  const AlignedMultiPlaneRGBImage image = make_image(5, 4, [](int x, int y, int p) { return 10 * x + 50 * y + p; });
  Coordinate3D<float> rgb(-1, -1, -1);
  // Column 4 and row 3 are the last ones, so a position exactly on them has no neighbour beyond,
  // yet it must be accepted. The expected value is 10 * 4 + 50 * 3 = 190 in plane 0 and 192 in
  // plane 2.
  ASSERT_TRUE((vesk::bilinear_interpolate<double, float>(image, Coordinate2D<double>(4, 3), rgb)));
  EXPECT_EQ(rgb.x, 190);
  EXPECT_EQ(rgb.z, 192);
  // Each position is just outside one bound: left of column 0, at 4.001 past column 4, below row
  // 3. The NaN fails every ordered comparison, so it must end up on the refused side as well. A
  // refusal leaves rgb as it was.
  for (const Coordinate2D<double>& outside : {Coordinate2D<double>(-0.001, 0), Coordinate2D<double>(5 - 0.999, 0),
                                              Coordinate2D<double>(0, 3.0001),
                                              Coordinate2D<double>(std::nan(""), 1)}) {
    rgb = Coordinate3D<float>(-1, -1, -1);
    EXPECT_FALSE((vesk::bilinear_interpolate<double, float>(image, outside, rgb))) << outside.x << " " << outside.y;
    EXPECT_EQ(rgb.x, -1);
  }
}

TEST(TranslateImage, WholeAndHalfPixelShifts) {
  // The values run from 1 to 40 * 5 + 7 * 2 + 2 + 1 = 217. None is clipped and none is 0, so a 0
  // in the target means that nothing was sampled there.
  const AlignedMultiPlaneRGBImage source = make_image(6, 3, [](int x, int y, int p) { return 40 * x + 7 * y + p + 1; });
  // Starts with another size and no black pixel, so the right size and the zero alpha below can
  // come only from the call.
  AlignedMultiPlaneRGBImage target = make_image(2, 9, [](int, int, int) { return 99; });

  ASSERT_TRUE(translate_image(source, target, Coordinate2D<double>(0, 0)));
  ASSERT_EQ(target.get_size(), source.get_size());
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 6; ++x) {
      for (int p = 0; p < 3; ++p) EXPECT_EQ(target.planes[p].row(y)[x], source.planes[p].row(y)[x]);
      EXPECT_EQ(target.planes[3].row(y)[x], 0);  // alpha is not sampled
    }

  ASSERT_TRUE(translate_image(source, target, Coordinate2D<double>(0.5, 0)));
  for (int y = 0; y < 3; ++y) {
    // Horizontal neighbours differ by 40, so their mean is a whole number and rounding plays no
    // part: in row 0 of plane 1, 2 and 42 give 22.
    for (int x = 0; x < 5; ++x)
      EXPECT_EQ(target.planes[1].row(y)[x], (source.planes[1].row(y)[x] + source.planes[1].row(y)[x + 1]) / 2);
    EXPECT_EQ(target.planes[1].row(y)[5], 0) << "x = width - 0.5 lies outside";
  }
}

// Without distortion every radius maps to itself, so undistortion is a
// translation by offset + shift.
TEST(UndistortImage, WithoutDistortionEqualsTranslation) {
  const AlignedMultiPlaneRGBImage source = make_waves(41, 29);
  struct Case {
    double px, py, ox, oy, sx, sy;
  };
  // The principal points include one off the image, since without distortion the centre must not
  // matter. Offset and shift are split in different ways: 0.5 with -0.5 adds up to no movement at
  // all, and the last case samples row 0 at y = -0.5, outside the source.
  const Case cases[] = {
      {20.5, 14.5, 0.5, 0.5, 0, 0},    {13.25, 21.75, 0.5, 0.5, -0.5, -0.5}, {-3, 40, 0.25, 0.75, 0, 0},
      {20.5, 14.5, 0, 0, 0.5, 0.25},  {7.125, 3.375, 1, 0, 0, -0.5},
  };
  for (const Case& c : cases) {
    BACameraModel camera = lens(c.px, c.py, 0, 0);
    AlignedMultiPlaneRGBImage undistorted, translated;
    ASSERT_TRUE(undistort_image(camera, source, undistorted, Coordinate2D<double>(c.ox, c.oy),
                                Coordinate2D<double>(c.sx, c.sy)));
    ASSERT_TRUE(translate_image(source, translated, Coordinate2D<double>(c.ox + c.sx, c.oy + c.sy)));
    EXPECT_TRUE(same_pixels(undistorted, translated)) << c.px << " " << c.py << " " << c.ox << " " << c.sx;
  }
}

// The geometric claim: undistorting the photograph of a dot grid puts every
// dot on the pinhole projection of its grid point. Output pixel (k, j)
// shows the ideal position (k + 0.5, j + 0.5), and source samples are at
// camera coordinates.
TEST(UndistortImage, DistortedDotGridLandsOnPinholeProjections) {
  const int w = 320, h = 240;
  // The correction multiplies a distance from the centre by 1 + k1 * r^2 + k2 * r^4. At 100 pixels
  // that is 1 + 0.022 + 0.003, so a dot seen there belongs 2.5 pixels further out.
  const BACameraModel camera = lens(163.3, 118.7, 2.2e-6, 3e-11);
  const DotGrid grid;
  const AlignedMultiPlaneRGBImage photo = grid.photograph(camera, w, h, 0);
  std::vector<Coordinate2D<double>> expected = grid.projections(camera);
  // Output pixel k shows position k + 0.5, so a projection at x = 163.3 must appear at pixel index
  // 162.8.
  for (Coordinate2D<double>& e : expected) e = Coordinate2D<double>(e.x - 0.5, e.y - 0.5);

  int measured = 0;
  // Without this check an operation that merely copied the photograph could pass the limits below.
  EXPECT_GT(centroid_rms(photo, expected, 5, 8), 1.0) << "the fixture must be visibly distorted";

  AlignedMultiPlaneRGBImage by_radius, by_table;
  ASSERT_TRUE(undistort_image(camera, photo, by_radius, Coordinate2D<double>(0.5, 0.5), Coordinate2D<double>(0, 0)));
  EXPECT_LT(centroid_rms(by_radius, expected, 5, 8, &measured), 0.15);
  // A small error measured on a handful of dots would prove little, so enough of the grid must
  // have been found.
  EXPECT_GE(measured, 120);

  ASSERT_TRUE(undistort_image_cached(camera, photo, by_table, Coordinate2D<double>(0.5, 0.5)));
  EXPECT_LT(centroid_rms(by_table, expected, 5, 8), 0.15);
}

TEST(UndistortImage, SameImageAsSourceAndTargetIsCopiedFirst) {
  const BACameraModel camera = lens(30.5, 11.25, 8e-5, 1e-8);
  const AlignedMultiPlaneRGBImage source = make_waves(57, 31);
  const Coordinate2D<double> offset(0.5, 0.5), shift(-0.5, 0.25);

  // The result in separate images is the reference. If the operation wrote into the image it still
  // reads, later samples would mix in pixels already replaced.
  AlignedMultiPlaneRGBImage apart, in_place = source;
  ASSERT_TRUE(undistort_image(camera, source, apart, offset, shift));
  ASSERT_TRUE(undistort_image(camera, in_place, in_place, offset, shift));
  EXPECT_TRUE(same_pixels(apart, in_place));

  // The call before has overwritten in_place, so each operation needs a fresh copy of the source.
  in_place = source;
  ASSERT_TRUE(undistort_image_cached(camera, source, apart, offset));
  ASSERT_TRUE(undistort_image_cached(camera, in_place, in_place, offset));
  EXPECT_TRUE(same_pixels(apart, in_place));

  in_place = source;
  ASSERT_TRUE(translate_image(source, apart, shift));
  ASSERT_TRUE(translate_image(in_place, in_place, shift));
  EXPECT_TRUE(same_pixels(apart, in_place));
}

// The radius table interpolates the inverse between whole radii, the cached
// table solves it per pixel: both describe one mapping.
TEST(UndistortImage, CachedTableAgreesWithRadiusTable) {
  const BACameraModel camera = lens(81.7, 52.2, -6e-6, 4e-10);
  const AlignedMultiPlaneRGBImage source = make_waves(160, 110);
  AlignedMultiPlaneRGBImage by_radius, by_table;
  ASSERT_TRUE(undistort_image(camera, source, by_radius, Coordinate2D<double>(0.5, 0.5), Coordinate2D<double>(0, 0)));
  ASSERT_TRUE(undistort_image_cached(camera, source, by_table, Coordinate2D<double>(0.5, 0.5)));
  int far = 0, filled = 0;
  for (int y = 0; y < 110; ++y)
    for (int x = 0; x < 160; ++x)
      for (int p = 0; p < 3; ++p) {
        const int a = by_radius.planes[p].row(y)[x], b = by_table.planes[p].row(y)[x];
        // A zero is taken as a pixel that one of the two did not sample. The two can differ on
        // that at the rim, where a tiny difference in position decides whether the source is left.
        if (a && b) ++filled;
        if (a && b && std::abs(a - b) > 2) ++far;
      }
  // Keeps the comparison from passing on a mostly black image: at least 80 percent of the 52800
  // values must be filled in both results.
  EXPECT_GT(filled, 160 * 110 * 3 * 8 / 10);
  EXPECT_EQ(far, 0);
}

TEST(UndistortImage, OffsetBeyondTheSourceLeavesTheTargetBlack) {
  const AlignedMultiPlaneRGBImage source = make_image(20, 10, [](int, int, int) { return 200; });
  const BACameraModel camera = lens(10, 5, 1e-4, 0);
  // The second offset is far beyond the range of int, where converting a position to a pixel index
  // is undefined in C++. The bounds have to be decided while the position is still floating point.
  // Sampling nothing counts as success, unlike a refused camera.
  for (const Coordinate2D<double>& offset : {Coordinate2D<double>(500, 0), Coordinate2D<double>(-1e12, 3e15)}) {
    AlignedMultiPlaneRGBImage target;
    ASSERT_TRUE(undistort_image(camera, source, target, offset, Coordinate2D<double>(0, 0)));
    ASSERT_TRUE(translate_image(source, target, offset));
    for (int y = 0; y < 10; ++y)
      for (int x = 0; x < 20; ++x) EXPECT_EQ(target.planes[0].row(y)[x], 0);
  }
}

// A camera that is not a number, or that would size the radius table or
// overflow the correction from garbage, is refused quickly with a black
// target of the source's size.
TEST(UndistortImage, RefusesCamerasThatDescribeNoMapping) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* what;
    double px, py, k0, k1, k2;
  };
  // The last case is finite by itself but overflows within the image. The corner (30, 20) is at
  // r^2 = 20^2 + 10^2 = 500 from the centre, and 1e305 * 500^2 = 2.5e310 exceeds the largest
  // double.
  const Case cases[] = {
      {"NaN principal point", nan, 10, 0, 1e-6, 0},   {"infinite principal point", 10, -inf, 0, 1e-6, 0},
      {"huge principal point", 1e12, 10, 0, 1e-6, 0}, {"NaN k0", 10, 10, nan, 0, 0},
      {"infinite k1", 10, 10, 0, inf, 0},             {"NaN k2", 10, 10, 0, 0, nan},
      {"overflowing k2", 10, 10, 0, 0, 1e305},
  };
  const AlignedMultiPlaneRGBImage source = make_image(30, 20, [](int, int, int) { return 77; });
  for (const Case& c : cases) {
    BACameraModel camera = lens(c.px, c.py, c.k1, c.k2);
    camera.k0 = c.k0;
    // Neither the size nor the fives may survive the refusal, so both checks below depend on what
    // the call does to the target.
    AlignedMultiPlaneRGBImage target = make_image(3, 3, [](int, int, int) { return 5; });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(undistort_image(camera, source, target, Coordinate2D<double>(0.5, 0.5), Coordinate2D<double>(0, 0)))
        << c.what;
    EXPECT_EQ(target.get_size(), source.get_size()) << c.what;
    EXPECT_EQ(target.planes[0].row(10)[15], 0) << c.what;
    // Gives the cached call a target full of 77, so its black result cannot be left over from the
    // call above.
    target = source;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(undistort_image_cached(camera, source, target, Coordinate2D<double>(0.5, 0.5))) << c.what;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << c.what << ": the cache is not consulted";
    EXPECT_EQ(target.planes[1].row(3)[4], 0) << c.what;
    // One limit covers both calls. It is generous for a refusal and is there to catch a table or
    // loop sized from the bad numbers.
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 10.0) << c.what;
  }
}

TEST(UndistortImage, SourceWithPlanesOfDifferentSizesIsRefused) {
  AlignedMultiPlaneRGBImage source = make_image(30, 20, [](int, int, int) { return 77; });
  // Plane 2 now has 3x2 pixels beside planes of 30x20. Reading it with the size of the others
  // would run past its end.
  source.planes[2].create(vesk::Size<unsigned short>(3, 2));
  AlignedMultiPlaneRGBImage target;
  EXPECT_FALSE(undistort_image(lens(15, 10, 1e-5, 0), source, target, Coordinate2D<double>(0.5, 0.5),
                               Coordinate2D<double>(0, 0)));
  EXPECT_FALSE(undistort_image_cached(lens(15, 10, 1e-5, 0), source, target, Coordinate2D<double>(0.5, 0.5)));
  EXPECT_FALSE(translate_image(source, target, Coordinate2D<double>(0.5, 0.5)));
  EXPECT_EQ(target.get_size(), source.get_size());
}

TEST(UndistortCache, MissesReplaceEntriesInTurnAndHitsPrintFound) {
  const BACameraModel camera = lens(12.5, 7.5, 1e-4, 0);
  // Offsets no other test uses, so every first request misses.
  const Coordinate2D<double> offsets[4] = {{0.11, 0}, {0.22, 0}, {0.33, 0}, {0.44, 0}};
  // Addresses identify the cache's places, because an entry is replaced where it stands. After the
  // loop entries[0] therefore points at the data of the fourth request.
  const UndistortInfo* entries[4];
  testing::internal::CaptureStdout();
  for (int i = 0; i < 4; ++i) entries[i] = &find_undistort_info(camera, 25, 15, offsets[i]);
  std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(count_lines(printed, "caching "), 4) << printed;
  // Three places filled in turn bring the fourth miss back to the place of the first, wherever in
  // the cycle the earlier tests stopped.
  EXPECT_EQ(entries[3], entries[0]) << "the fourth miss replaces the first entry";
  EXPECT_NE(entries[1], entries[0]);
  EXPECT_NE(entries[2], entries[1]);

  testing::internal::CaptureStdout();
  // The second entry has not been replaced yet, so this is a hit and must return the same address.
  const UndistortInfo& again = find_undistort_info(camera, 25, 15, offsets[1]);
  printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(&again, entries[1]);
  EXPECT_EQ(printed, "found  width= 25 height= 15 camera.px()= 12.5 camera.py()= 7.5 offset= 0.22 0\n");

  // The table holds the distorted position of every output pixel.
  ASSERT_EQ(again.table.size(), 25u * 15u);
  // The table is stored row by row, so index 4 * 25 + 20 is pixel (20, 4). Correcting its
  // distorted position must give back the pixel plus the offset, (20.22, 4).
  const Coordinate2D<float> at = again.table[4 * 25 + 20];
  const Coordinate2D<double> back = corrected(camera, at.x, at.y);
  EXPECT_NEAR(back.x, 20.22, 0.1);  // the inverse stops within 0.1 pixels
  EXPECT_NEAR(back.y, 4, 0.1);

  // The next miss takes the place that again refers to, so its table has to be read before these
  // lookups.
  testing::internal::CaptureStdout();
  BACameraModel nan_camera = camera;
  nan_camera.k1 = std::nan("");
  find_undistort_info(nan_camera, 3, 2, offsets[1]);
  find_undistort_info(nan_camera, 3, 2, offsets[1]);
  EXPECT_EQ(count_lines(testing::internal::GetCapturedStdout(), "caching "), 2) << "a NaN never matches";
  testing::internal::CaptureStdout();
  EXPECT_TRUE(find_undistort_info(camera, 0, 7, offsets[0]).table.empty());
  testing::internal::GetCapturedStdout();
}

// k0 scales every radius of the table, so a camera that differs only in k0
// must not be handed another camera's entry.
TEST(UndistortCache, CamerasDifferingOnlyInK0GetTheirOwnTables) {
  const Coordinate2D<double> offset(0.55, 0.05);  // no other test uses it
  BACameraModel plain = lens(12.5, 7.5, 1e-4, 0);
  BACameraModel scaled = plain;
  // At the top left pixel, about 14 pixels from the centre, this raises the correction factor from
  // about 1.02 to 1.26. The distorted x moves from about 0.8 to 3.0.
  scaled.k0 = 0.25;
  testing::internal::CaptureStdout();
  // The tables are copied because later misses rebuild the entries behind the returned references.
  const std::vector<Coordinate2D<float>> plain_table = find_undistort_info(plain, 25, 15, offset).table;
  const std::vector<Coordinate2D<float>> scaled_table = find_undistort_info(scaled, 25, 15, offset).table;
  // Three misses push both out of the cache, so the next two are built anew.
  for (double dx : {0.61, 0.62, 0.63}) find_undistort_info(plain, 25, 15, Coordinate2D<double>(dx, 0.05));
  const std::vector<Coordinate2D<float>> scaled_fresh = find_undistort_info(scaled, 25, 15, offset).table;
  const std::vector<Coordinate2D<float>> plain_fresh = find_undistort_info(plain, 25, 15, offset).table;
  const std::string printed = testing::internal::GetCapturedStdout();
  // Two first requests, three that push them out and two rebuilds make seven misses. Fewer would
  // mean that a lookup was answered with an existing entry.
  EXPECT_EQ(count_lines(printed, "caching "), 7) << printed;

  ASSERT_EQ(plain_table.size(), 25u * 15u);
  ASSERT_EQ(scaled_table.size(), 25u * 15u);
  EXPECT_TRUE(scaled_table != plain_table) << "the entry of the other k0 was handed out";
  // The rebuilt tables must match exactly, so the result does not depend on what the cache held
  // before or on the order of the requests.
  EXPECT_TRUE(scaled_table == scaled_fresh);
  EXPECT_TRUE(plain_table == plain_fresh);
  // A corner pixel lies far enough out for k0 to move it by pixels.
  EXPECT_GT(std::fabs(scaled_table[0].x - plain_table[0].x), 1.0f);
}
