#include "matching/image_profile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "matching/face_matching.h"
#include "matching_test_support.h"

using vesk::Coordinate2D;
using vesk::RGBColor8bit;
using namespace matching_test;

namespace {

// A profile of single-channel entries (grey g / 255); 0 makes an invalid one.
ImageProfile grey_profile(const std::vector<float>& greys) {
  ImageProfile p;
  p.half_length = int32_t(greys.size() / 2);
  for (float g : greys) {
    ImageProfile::ProfileEntry e;
    e.valid = g != 0;
    for (float& c : e.colour) c = g;
    p.entries.push_back(e);
  }
  return p;
}

}  // namespace

TEST(ImageProfile, BuildSamplesAlongTheSegment) {
  // A horizontal ramp: red = 10 + x.
  vesk::RawImageBuffer photo = uniform_photo(64, 16, RGBColor8bit(0, 50, 50));
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 64; ++x) photo[y][x].r = (unsigned char)(10 + x);
  ImageProfile p;
  p.build(photo, Coordinate2D<float>(10, 8), Coordinate2D<float>(30, 8), 1.0);
  ASSERT_EQ(p.half_length, 10);
  ASSERT_EQ(p.entries.size(), 21u);
  for (int j = 0; j <= 20; ++j) {
    EXPECT_TRUE(p.entries[j].valid);
    EXPECT_NEAR(p.entries[j].colour[0] * 255, 20 + j, 1e-3) << j;
    EXPECT_NEAR(p.position(j).x, 10 + j, 1e-5);
  }
  // Density 2: the middle half of the segment, half-pixel steps.
  p.build(photo, Coordinate2D<float>(10, 8), Coordinate2D<float>(30, 8), 2.0);
  EXPECT_EQ(p.entries.size(), 21u);
  EXPECT_NEAR(p.entries.front().colour[0] * 255, 25, 1e-3);
  EXPECT_NEAR(p.entries.back().colour[0] * 255, 35, 1e-3);
  // Running off the photo: invalid entries there, zero colour.
  p.build(photo, Coordinate2D<float>(-10, 8), Coordinate2D<float>(10, 8), 1.0);
  EXPECT_FALSE(p.entries[0].valid);
  EXPECT_EQ(p.entries[0].colour[0], 0.0f);
  EXPECT_FALSE(p.entries[8].valid);  // x = -2
  EXPECT_TRUE(p.entries[10].valid);  // x = 0
  // Under 2 pixels: a single entry at the midpoint; a point: invalid.
  p.build(photo, Coordinate2D<float>(10, 8), Coordinate2D<float>(11.5f, 8), 1.0);
  ASSERT_EQ(p.entries.size(), 1u);
  EXPECT_NEAR(p.entries[0].colour[0] * 255, 20.75, 1e-3);
  p.build(photo, Coordinate2D<float>(10, 8), Coordinate2D<float>(10, 8), 1.0);
  ASSERT_EQ(p.entries.size(), 1u);
  EXPECT_FALSE(p.entries[0].valid);
}

TEST(ImageProfile, BlackSamplesAndAbsurdLengths) {
  vesk::RawImageBuffer photo = uniform_photo(32, 8, RGBColor8bit(9, 9, 9));
  photo[3][5] = RGBColor8bit(0, 0, 0);
  ImageProfile p;
  p.build(photo, Coordinate2D<float>(1, 4), Coordinate2D<float>(9, 4), 1.0);
  // Entry at x = 5 samples (5, 3), (5, 4) and (5, 5): the first is black.
  EXPECT_FALSE(p.entries[4].valid);
  EXPECT_TRUE(p.entries[3].valid);
  // Lengths that are not finite or beyond every photo are capped.
  p.build(photo, Coordinate2D<float>(0, 0), Coordinate2D<float>(std::nanf(""), 0), 1.0);
  EXPECT_EQ(p.entries.size(), 1u);
  p.build(photo, Coordinate2D<float>(0, 0), Coordinate2D<float>(1e30f, 0), 1.0);
  EXPECT_EQ(p.half_length, ImageProfile::kMaxHalfLength);
  EXPECT_EQ(p.entries.size(), std::size_t(2 * ImageProfile::kMaxHalfLength + 1));
}

TEST(ImageProfile, CorrelateSlidesTheTemplateCentre) {
  const ImageProfile search = grey_profile({0.1f, 0.2f, 0.3f, 0.9f, 0.3f, 0.2f, 0.1f});
  const ImageProfile templ = grey_profile({0.3f, 0.9f, 0.3f});
  std::vector<float> d(search.entries.size(), -1.0f);
  ASSERT_TRUE(correlate(search, templ, d));
  EXPECT_EQ(d[3], 0.0f);
  // Position 0 overlaps the template's centre and upper half only.
  EXPECT_NEAR(d[0], (0.8f + 0.1f) / 2, 1e-6);
  for (std::size_t i = 0; i < d.size(); ++i) {
    if (i != 3) {
      EXPECT_GT(d[i], 0.0f);
    }
  }
  // An invalid search entry is skipped.
  const ImageProfile holey = grey_profile({0.1f, 0.2f, 0.0f, 0.9f, 0.3f, 0.2f, 0.1f});
  ASSERT_TRUE(correlate(holey, templ, d));
  EXPECT_EQ(d[3], 0.0f);
  // The search must be longer than the template.
  std::vector<float> untouched(3, 5.0f);
  EXPECT_FALSE(correlate(templ, templ, untouched));
  EXPECT_EQ(untouched[0], 5.0f);
  // The mean-compensated form finds a darker copy exactly.
  const ImageProfile darker = grey_profile({0.2f, 0.8f, 0.2f});
  ASSERT_TRUE(FaceMatching::correlate_image_profiles_with_mean_offset(search, darker, MatchParameters(), d));
  EXPECT_NEAR(d[3], 0.0f, 1e-6);
  for (std::size_t i = 0; i < d.size(); ++i) {
    if (i != 3) {
      EXPECT_GT(d[i], 0.01f);
    }
  }
  EXPECT_FALSE(FaceMatching::correlate_image_profiles_with_mean_offset(templ, templ, MatchParameters(), d));
  EXPECT_FALSE(FaceMatching::correlate_image_profiles_with_mean_offset(search, grey_profile({0, 0, 0}),
                                                                     MatchParameters(), d));
}

TEST(ImageProfile, LocalMinima) {
  struct Case {
    std::vector<float> d;
    float threshold;
    std::vector<uint8_t> flags;
  } cases[] = {
      {{0.5f, 0.2f, 0.4f, 0.1f, 0.3f}, 1.0f, {0, 1, 0, 1, 0}},
      {{0.5f, 0.2f, 0.4f, 0.1f, 0.3f}, 0.15f, {0, 0, 0, 1, 0}},  // below the threshold only
      {{0.1f, 0.3f, 0.5f, 0.05f}, 1.0f, {0, 0, 0, 0}},           // the ends never
      {{0.5f, 0.2f, 0.2f, 0.2f, 0.5f}, 1.0f, {0, 1, 1, 1, 0}},  // a flat stretch
      {{0.5f, 0.2f, 0.2f, 0.5f}, 1.0f, {0, 1, 1, 0}},            // equal neighbours both
      {{0.5f, 0.2f, 0.0f, 0.5f}, 1.0f, {0, 0, 0, 0}},            // 0 is unmeasured
      {{}, 1.0f, {}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> flags(9, 9);
    int expected = 0;
    for (uint8_t f : c.flags) expected += f;
    EXPECT_EQ(FaceMatching::detect_local_minima(c.d, flags, c.threshold), expected);
    EXPECT_EQ(flags, c.flags);
  }
}

TEST(ImageProfile, CollectingMinimaKeepsTheSmallest) {
  std::vector<float> d = {0.9f, 0.5f, 0.9f, 0.3f, 0.9f, 0.5f, 0.9f, 0.1f, 0.9f};
  std::vector<uint8_t> flags = {0, 1, 0, 1, 0, 1, 0, 1, 0};
  std::vector<int32_t> minima(3, 77);
  FaceMatching::collect_first_n_minima(d, flags, minima, false);
  // Ascending distance; the two 0.5 in position order, the second lost.
  EXPECT_EQ(minima, (std::vector<int32_t>{7, 3, 1}));
  EXPECT_EQ(d[5], 0.5f);
  FaceMatching::collect_first_n_minima(d, flags, minima, true);
  EXPECT_EQ(d, (std::vector<float>{0, 0.5f, 0, 0.3f, 0, 0, 0, 0.1f, 0}));
  EXPECT_EQ(flags, (std::vector<uint8_t>{0, 1, 0, 1, 0, 0, 0, 1, 0}));
  std::vector<int32_t> wide(5, 77);
  FaceMatching::collect_first_n_minima(d, flags, wide, false);
  EXPECT_EQ(wide, (std::vector<int32_t>{7, 3, 1, -1, -1}));
}

TEST(ImageProfile, CentreSearchFollowsTheTexture) {
  // Side-by-side cameras: epipolar lines are rows.
  const BACameraModel left = make_camera(500, 40, 30, {0, 0, 0}, {0, 0, 0});
  const BACameraModel right = make_camera(500, 40, 30, {0, 0, 0}, {1, 0, 0});
  vesk::FixedMatrix<double, 3, 3> F;
  compute_fundamental_matrix(left, right, F);
  const CameraPairConstraint constraint(F);
  ImagePatch patch;
  set_triangle(patch, 0, {10, 10}, {40, 10}, {10, 40});
  set_triangle(patch, 1, {5, 12}, {35, 12}, {5, 42});
  // Texture only on rows 30..35: the best left centre lies there.
  vesk::RawImageBuffer photo = uniform_photo(80, 60, RGBColor8bit(100, 100, 100));
  for (int y = 30; y < 36; ++y)
    for (int x = 0; x < 80; ++x) photo[y][x] = x % 2 ? RGBColor8bit(200, 200, 200) : RGBColor8bit(20, 20, 20);
  Coordinate2D<float> cl, cr;
  ASSERT_TRUE(FaceMatching::get_left_right_centers_with_search(patch, photo, constraint, 8.0f, cl, cr));
  EXPECT_GE(cl.y, 29.0f);
  EXPECT_LE(cl.y, 36.0f);
  EXPECT_NEAR(cr.y, cl.y, 1e-4);  // on the left centre's row
  Coordinate2D<double> right_centre;
  EXPECT_NEAR(FaceMatching::check_center_left(patch, photo, constraint, Coordinate2D<double>(20, 32), 8.0,
                                              right_centre),
              90.0, 1e-3);  // half of |200 - 20| between every pair
  // A black photo shows no texture anywhere.
  const vesk::RawImageBuffer black = uniform_photo(80, 60, RGBColor8bit(0, 0, 0));
  EXPECT_EQ(FaceMatching::check_center_left(patch, black, constraint, Coordinate2D<double>(20, 20), 8.0,
                                            right_centre),
            0.0);
  EXPECT_FALSE(FaceMatching::get_left_right_centers_with_search(patch, black, constraint, 8.0f, cl, cr));
  EXPECT_EQ(cl.x, 0.0f);
  EXPECT_EQ(cr.y, 0.0f);
}

TEST(ImageProfile, ALongSegmentMostlyOffThePhoto) {
  // Only the part over the photo is valid, and it samples as a short
  // segment through the same points does.
  const vesk::RawImageBuffer photo = textured_photo(40, 30);
  ImageProfile longer, shorter;
  longer.build(photo, Coordinate2D<float>(-50000, 10), Coordinate2D<float>(50020, 10), 1.0);
  shorter.build(photo, Coordinate2D<float>(-20, 10), Coordinate2D<float>(60, 10), 1.0);
  ASSERT_EQ(longer.half_length, 50010);
  int valid = 0;
  for (std::size_t j = 0; j < longer.entries.size(); ++j) {
    if (!longer.entries[j].valid) continue;
    ++valid;
    const int32_t k = int32_t(j) - longer.half_length + shorter.half_length - 10;  // centres 10 and 20
    ASSERT_GE(k, 0);
    ASSERT_LT(k, int32_t(shorter.entries.size()));
    EXPECT_TRUE(shorter.entries[std::size_t(k)].valid);
    EXPECT_FLOAT_EQ(longer.entries[j].colour[1], shorter.entries[std::size_t(k)].colour[1]);
  }
  EXPECT_EQ(valid, 40);
  // Entirely off the photo, or along a row outside it: nothing valid.
  for (float y : {-10.0f, 45.0f}) {
    longer.build(photo, Coordinate2D<float>(-50000, y), Coordinate2D<float>(50020, y), 1.0);
    for (const ImageProfile::ProfileEntry& e : longer.entries) EXPECT_FALSE(e.valid);
  }
}
