// The texture of one network face as seen in two photographs: a grid of
// pixel records over the face's bounding box in the left photo, each with
// its position inside the triangle and its colour in both photos, plus the
// face's triangle in both photos and the per-photo mean colour and
// high-frequency variance. Image index 0 is the left photo, 1 the right.
//
// Also the face matcher's settings (MatchParameters). Colours are
// Coordinate3D<float> with red, green and blue from 0 to 255.
#pragma once

#include <cmath>
#include <cstdint>

#include "transport/search_interval.h"
#include "vesk/geometry.h"
#include "vesk/image.h"

struct FaceBase3D;

// Settings of the face matcher. The constants never change.
struct MatchParameters {
  static constexpr float match_ratio = 0.3f;
  static constexpr float normalized_distance_peak_threshold = 0.2f;
  static constexpr float normalized_distance_threshold = 1.5f;
  static constexpr float mean_distance_threshold_high = 2.5f;
  static constexpr float mean_distance_threshold_low = 0.4f;
  static constexpr float noise_level = 1.0f;
  static constexpr float hf_variance_ratio_max = 2.5f;
  static constexpr float hf_variance_ratio_min = 0.4f;
  static constexpr int32_t number_of_translation_deviation_values = 8;
  static constexpr int32_t number_of_beta_deviation_values = 8;
  static constexpr int32_t number_of_alpha_deviation_values = 8;
  static constexpr float translation_deviation = 1.0f;
  static constexpr float beta_deviation = 0.3f;
  static constexpr float min_alpha = 0.3f;
  static constexpr int32_t number_of_minima = 50;
  static constexpr float max_color_difference = 100.0f;
  static constexpr float radius_right = 50.0f;
  // Weights of red, green and blue in every colour distance.
  static constexpr float color_weights[3] = {0.25f, 0.5f, 0.25f};
  // cos 70 degrees: two face normals further apart make an edge bent.
  static constexpr double bending_threshold = 0.3420201433256688;

  // The grids of one match, set by the driver before it searches.
  ScaleSearchInterval<float> profile_scales;
  AlphaSearchInterval<float> alpha_scales;
  SearchInterval<float> beta_interval;
  SearchInterval<float> translation_interval;
};

class ImagePatch {
 public:
  struct PixelInfo {
    uint16_t valid[2] = {0, 0};  // non-zero: the pixel has a colour from photo i
    // Position inside the left triangle: p0 + u (p1 - p0) + v (p2 - p0).
    float u = 0.0f;
    float v = 0.0f;
    vesk::Coordinate3D<float> colour[2];
  };

  const FaceBase3D* face = nullptr;  // not owned
  // One record per pixel of the left triangle's bounding box.
  vesk::ImageBuffer<PixelInfo, true> pixels;
  // The face's corners in the left (0) and right (1) photo, in pixels.
  vesk::Coordinate2D<double> triangle[2][3];
  vesk::Coordinate3D<float> mean[2];
  float hf_variance[2] = {0.0f, 0.0f};

  // Centroid of triangle i and the largest distance from it to a vertex.
  void get_center_and_radius(int i, vesk::Coordinate2D<float>& center, float& radius) const;
  float get_radius(int i) const;

  // mean[i] over the pixels valid in photo i; false (mean zero) when none is.
  bool compute_mean(int i);

  // mean[i] and the high-frequency variance of texture i between grid
  // neighbours in the class of `direction` (a unit vector): horizontal,
  // vertical or down-right diagonal. False when no pixel, or no neighbour
  // pair, is valid; also for a direction that is not finite.
  bool compute_mean_and_hf_variance(int i, const vesk::Coordinate2D<float>& direction);

  // mean[i] and the high-frequency variance of texture i against `photo`
  // (photo i) sampled at each pixel's position minus and plus `offset`; the
  // variance is the smaller of the two sides. False when no pixel is valid
  // or no pixel has both samples inside the photo.
  bool compute_mean_and_hf_variance2(int i, const vesk::RawImageBuffer& photo,
                                     const vesk::Coordinate2D<float>& offset);

  // Every record back to all zeros; the grid keeps its size.
  void clear_pixels();
};

namespace matching_detail {

// Whether (x, y), truncated toward zero, lies on a w x h raster. Compared in
// floating point before any conversion, so NaN and huge values are refused.
template <typename T>
inline bool truncates_inside(T x, T y, int w, int h) {
  return x > T(-1) && x < T(w) && y > T(-1) && y < T(h);
}

// Half the absolute difference of two channel values, in the form every
// high-frequency measure uses.
inline float pair_term(float p, float q) {
  const float a = (p + q) * 0.5f;
  return (std::fabs(q - a) + std::fabs(p - a)) * 0.5f;
}

// Weighted sum of three channel values.
inline float weighted(const vesk::Coordinate3D<float>& c) {
  return MatchParameters::color_weights[0] * c.x + MatchParameters::color_weights[1] * c.y +
         MatchParameters::color_weights[2] * c.z;
}

}  // namespace matching_detail
