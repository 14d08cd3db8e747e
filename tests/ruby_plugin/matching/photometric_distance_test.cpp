#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

#include "matching/face_matching.h"
#include "matching/face_texture.h"
#include "matching_test_support.h"

using vesk::Coordinate2D;
using vesk::Coordinate3D;
using vesk::RGBColor8bit;
using namespace matching_test;

namespace {

// A patch whose left texture is the triangle (4,4) (14,4) (4,14) of `left`,
// placed at the same position in the right photo.
ImagePatch patch_on(const vesk::RawImageBuffer& left) {
  ImagePatch patch;
  set_triangle(patch, 0, {4, 4}, {14, 4}, {4, 14});
  set_triangle(patch, 1, {4, 4}, {14, 4}, {4, 14});
  EXPECT_TRUE(fill_left_texture(left, patch));
  EXPECT_TRUE(patch.compute_mean(0));
  return patch;
}

// A grid of w x h records, each valid in photo 0 with colour f(x, y).
template <class F>
ImagePatch grid_patch(int w, int h, F f) {
  ImagePatch patch;
  patch.pixels.begin(vesk::VKImageInfo((unsigned short)w, (unsigned short)h));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      patch.pixels[y][x].valid[0] = 1;
      const float v = f(x, y);
      patch.pixels[y][x].colour[0] = Coordinate3D<float>(v, v, v);
    }
  return patch;
}

}  // namespace

TEST(PhotometricDistance, IdenticalPhotosAtTheSamePlacementHaveDistanceZero) {
  const vesk::RawImageBuffer photo = textured_photo(24, 24);
  ImagePatch patch = patch_on(photo);
  float distance = -1;
  ASSERT_TRUE(FaceMatching::compute_face_distance(patch, photo, MatchParameters(), distance));
  EXPECT_EQ(distance, 0.0f);
  // One pixel further along x it is not.
  set_triangle(patch, 1, {5, 4}, {15, 4}, {5, 14});
  ASSERT_TRUE(FaceMatching::compute_face_distance(patch, photo, MatchParameters(), distance));
  EXPECT_GT(distance, 5.0f);
}

TEST(PhotometricDistance, RightVerticesMustTruncateOntoThePhoto) {
  const vesk::RawImageBuffer photo = textured_photo(24, 24);
  ImagePatch patch = patch_on(photo);
  struct Case {
    double x;
    bool accepted;
  } cases[] = {{-0.5, true}, {-1.0, false}, {23.9, true}, {24.0, false}, {std::nan(""), false}, {-1e30, false}};
  for (const Case& c : cases) {
    set_triangle(patch, 1, {c.x, 4}, {14, 4}, {4, 14});
    patch.pixels[5][5].valid[1] = 7;  // left alone by a refusal
    const uint32_t n = FaceMatching::compute_face_texture_right(patch, photo);
    EXPECT_EQ(n != 0, c.accepted) << c.x;
    EXPECT_EQ(patch.pixels[5][5].valid[1], c.accepted ? 1 : 7) << c.x;
    float distance = 0;
    EXPECT_EQ(FaceMatching::compute_face_distance(patch, photo, MatchParameters(), distance), c.accepted);
  }
}

TEST(PhotometricDistance, LeftMeanIsClampedToTheRightMeanBeforeComparing) {
  // Uniform photos: the distance is |L - R + offset| in every channel.
  struct Case {
    unsigned char left, right;
    float distance;
  } cases[] = {
      {90, 30, 15.0f},  // above 2.5 R: compared as 75
      {10, 30, 2.0f},   // below 0.4 R: compared as 12
      {40, 30, 0.0f},   // inside: fully compensated
      {50, 0, 50.0f},   // a black right photo gives no offset
  };
  for (const Case& c : cases) {
    const vesk::RawImageBuffer left = uniform_photo(24, 24, RGBColor8bit(c.left, c.left, c.left));
    const vesk::RawImageBuffer right = uniform_photo(24, 24, RGBColor8bit(c.right, c.right, c.right));
    ImagePatch patch = patch_on(left);
    float distance = -1;
    ASSERT_TRUE(FaceMatching::compute_face_distance(patch, right, MatchParameters(), distance));
    EXPECT_NEAR(distance, c.distance, 1e-4) << int(c.left) << " " << int(c.right);
  }
}

TEST(PhotometricDistance, NeighbourClassOfTheDirection) {
  // Stripes along x differ between horizontal and diagonal neighbours; a
  // checkerboard differs between horizontal and vertical ones only.
  auto stripes = [](int x, int) { return x % 2 ? 100.0f : 0.0f; };
  auto checker = [](int x, int y) { return (x + y) % 2 ? 100.0f : 0.0f; };
  const double pi = std::acos(-1.0);
  struct Case {
    double degrees;
    float stripes, checker;
  } cases[] = {
      {0, 50, 50},    // horizontal
      {30, 50, 0},    // diagonal
      {45, 50, 0},    // diagonal
      {90, 0, 50},    // vertical
      {135, 50, 50},  // the other diagonal falls into the horizontal class
  };
  for (const Case& c : cases) {
    const Coordinate2D<float> d(float(std::cos(c.degrees * pi / 180)), float(std::sin(c.degrees * pi / 180)));
    ImagePatch a = grid_patch(6, 5, stripes), b = grid_patch(6, 5, checker);
    ASSERT_TRUE(a.compute_mean_and_hf_variance(0, d));
    ASSERT_TRUE(b.compute_mean_and_hf_variance(0, d));
    EXPECT_FLOAT_EQ(a.hf_variance[0], c.stripes) << c.degrees;
    EXPECT_FLOAT_EQ(b.hf_variance[0], c.checker) << c.degrees;
    EXPECT_FLOAT_EQ(a.mean[0].y, 50.0f);
  }
  ImagePatch single = grid_patch(1, 1, stripes);
  EXPECT_FALSE(single.compute_mean_and_hf_variance(0, Coordinate2D<float>(1, 0)));
  ImagePatch none;
  EXPECT_FALSE(none.compute_mean_and_hf_variance(0, Coordinate2D<float>(1, 0)));
  ImagePatch any = grid_patch(4, 4, stripes);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(any.compute_mean_and_hf_variance(0, Coordinate2D<float>(std::nanf(""), 0)));
  // A direction that is not a unit vector is reported under the distance's
  // source name and line.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "mesh/NSADDistance:150  ASSERT failed fabs(norm(direction) - 1) < 1e-3\n");
}

TEST(PhotometricDistance, VarianceAgainstThePhotoNeedsBothSamplesOnIt) {
  // One valid pixel at left position (px, 0) of a 2x2 photo.
  const vesk::RawImageBuffer photo = textured_photo(4, 4);
  struct Case {
    float x, offset;
    bool ok;
  } cases[] = {{0.5f, 1.0f, true}, {1.0f, 1.5f, true}, {1.0f, 2.0f, false}, {0.0f, 100.0f, false}};
  for (const Case& c : cases) {
    ImagePatch patch;
    set_triangle(patch, 0, {c.x, 0}, {c.x + 1, 0}, {c.x, 1});
    patch.pixels.begin(vesk::VKImageInfo(1, 1));
    patch.pixels[0][0].valid[0] = 1;
    patch.pixels[0][0].colour[0] = Coordinate3D<float>(10, 20, 30);
    EXPECT_EQ(patch.compute_mean_and_hf_variance2(0, photo, Coordinate2D<float>(c.offset, 0)), c.ok) << c.x;
    EXPECT_EQ(patch.mean[0].y, c.ok ? 20.0f : 0.0f);
  }
}

TEST(PhotometricDistance, MatchQualityOfATrueAndAFalsePlacement) {
  const vesk::RawImageBuffer photo = textured_photo(40, 40);
  ImagePatch patch;
  set_triangle(patch, 0, {8, 8}, {28, 8}, {8, 28});
  set_triangle(patch, 1, {8, 8}, {28, 8}, {8, 28});
  ASSERT_TRUE(fill_left_texture(photo, patch));
  const Coordinate2D<float> along(1, 0);
  ASSERT_TRUE(patch.compute_mean_and_hf_variance2(0, photo, along));
  const FaceMatching::MatchQuality good =
      FaceMatching::get_face_match_quality(patch, photo, MatchParameters(), along, 0, true, true);
  EXPECT_EQ(good.distance, 0.0f);
  EXPECT_EQ(good.normalized_distance, 0.0f);
  EXPECT_GT(good.normalized_distance_peak, MatchParameters::normalized_distance_peak_threshold);
  EXPECT_EQ(good.plane.d, DBL_MAX);
  // The same texture in both photos: hR = hL, so sigma is the closed form.
  const double h = patch.hf_variance[0];
  EXPECT_FLOAT_EQ(patch.hf_variance[1], patch.hf_variance[0]);
  const float peak_over_J = float(good.distance_peak / std::sqrt((2.0 * h) * (2.0 * h) + 0.25));
  EXPECT_NEAR(good.normalized_distance_peak, peak_over_J, 1e-5);
  // The right vertices are restored.
  EXPECT_EQ(patch.triangle[1][1].x, 28.0);

  // Three pixels off: a large distance that shifting reduces, no peak.
  set_triangle(patch, 1, {11, 8}, {31, 8}, {11, 28});
  const FaceMatching::MatchQuality bad =
      FaceMatching::get_face_match_quality(patch, photo, MatchParameters(), along, 0, true, true);
  EXPECT_GT(bad.distance, 5.0f);
  EXPECT_EQ(bad.distance_peak, 0.0f);
  EXPECT_GT(bad.normalized_distance, MatchParameters::normalized_distance_threshold);

  // A placement off the photo gives the no-match value.
  set_triangle(patch, 1, {-5, 8}, {31, 8}, {11, 28});
  const FaceMatching::MatchQuality none =
      FaceMatching::get_face_match_quality(patch, photo, MatchParameters(), along, 0, true, true);
  EXPECT_EQ(none.distance, FLT_MAX);
  EXPECT_EQ(none.normalized_distance, FLT_MAX);
  EXPECT_EQ(none.distance_peak, 0.0f);
}

TEST(PhotometricDistance, CentroidAndRadius) {
  ImagePatch patch;
  const double s = std::sqrt(3.0);
  set_triangle(patch, 0, {0, 0}, {2, 0}, {1, s});
  set_triangle(patch, 1, {3, 3}, {3, 3}, {3, 3});
  Coordinate2D<float> c;
  float r = 0;
  patch.get_center_and_radius(0, c, r);
  EXPECT_FLOAT_EQ(c.x, 1.0f);
  EXPECT_FLOAT_EQ(c.y, float(s / 3));
  EXPECT_FLOAT_EQ(r, float(2 / s));
  patch.get_center_and_radius(1, c, r);
  EXPECT_EQ(c.x, 3.0f);
  EXPECT_EQ(r, 0.0f);
}
