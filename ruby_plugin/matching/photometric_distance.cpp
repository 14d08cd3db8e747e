// The right texture of a placement, the face distance and the match quality.
#include <cfloat>
#include <cmath>

#include "matching/face_matching.h"
#include "vesk/raster_sampling.h"

using vesk::Coordinate2D;
using vesk::Coordinate3D;

// Returns the number of pixels sampled, or 0 as soon as one vertex fails the test. In that case no
// pixel has been touched, so colours and flags of an earlier placement remain.
uint32_t FaceMatching::compute_face_texture_right(ImagePatch& patch, const vesk::RawImageBuffer& right) {
  float rx[3], ry[3];
  for (int k = 0; k < 3; ++k) {
    rx[k] = float(patch.triangle[1][k].x);
    ry[k] = float(patch.triangle[1][k].y);
    if (!matching_detail::truncates_inside(rx[k], ry[k], right.width(), right.height())) return 0;
  }
  const float e1x = rx[1] - rx[0], e1y = ry[1] - ry[0];
  const float e2x = rx[2] - rx[0], e2y = ry[2] - ry[0];
  uint32_t n = 0;
  const std::size_t count = patch.pixels.pixel_count();
  ImagePatch::PixelInfo* p = patch.pixels.pixels();
  for (std::size_t k = 0; k < count; ++k) {
    if (!p[k].valid[0]) {
      // Clears a flag an earlier placement may have left, so both sides agree on which pixels take
      // part.
      p[k].valid[1] = 0;
      continue;
    }
    // u and v are weights along the two edges from vertex 0, so a pixel keeps its place in the
    // triangle under any placement. With vertex x values 10, 30 and 50, u = 0.5 and v = 0.25 give
    // 10 + 10 + 10 = 30.
    const float x = e2x * p[k].v + (e1x * p[k].u + rx[0]);
    const float y = e2y * p[k].v + (e1y * p[k].u + ry[0]);
    // The vertices were tested; interior samples stay within them up to
    // rounding, and the sampler clamps its cell to the raster.
    vesk::bilinear_interpolate(right, x, y, p[k].colour[1]);
    p[k].valid[1] = 1;
    ++n;
  }
  return n;
}

// Only the right mean is computed here; the left colours and mean[0] must be in the patch already.
// `distance` is written only on success.
bool FaceMatching::compute_face_distance(ImagePatch& patch, const vesk::RawImageBuffer& right,
                                         const MatchParameters&, float& distance) {
  const uint32_t n = compute_face_texture_right(patch, right);
  if (n == 0) return false;
  if (!patch.compute_mean(1)) return false;
  const float mL[3] = {patch.mean[0].x, patch.mean[0].y, patch.mean[0].z};
  const float mR[3] = {patch.mean[1].x, patch.mean[1].y, patch.mean[1].z};
  float offset[3];
  for (int c = 0; c < 3; ++c) {
    const float hi = MatchParameters::mean_distance_threshold_high * mR[c];
    const float lo = MatchParameters::mean_distance_threshold_low * mR[c];
    // Inside the band the full difference of the means is taken out, so a plain brightness change
    // costs nothing. Outside it, part of the difference stays as a penalty: with a high threshold
    // of 1.2, mR 0.5 and mL 0.7, the offset is -0.1 instead of -0.2.
    offset[c] = mL[c] > hi ? mR[c] - hi : (mL[c] < lo ? mR[c] - lo : mR[c] - mL[c]);
  }
  float sum = 0.0f;
  const std::size_t count = patch.pixels.pixel_count();
  const ImagePatch::PixelInfo* p = patch.pixels.pixels();
  for (std::size_t k = 0; k < count; ++k) {
    if (!p[k].valid[0] || !p[k].valid[1]) continue;
    const Coordinate3D<float>& a = p[k].colour[0];
    const Coordinate3D<float>& b = p[k].colour[1];
    sum += MatchParameters::color_weights[0] * std::fabs(a.x - b.x + offset[0]) +
           MatchParameters::color_weights[1] * std::fabs(a.y - b.y + offset[1]) +
           MatchParameters::color_weights[2] * std::fabs(a.z - b.z + offset[2]);
  }
  distance = sum / float(n);
  return true;
}

// Rates a placement by its distance and by how much that distance rises when the triangle moves by
// `offset` either way. With both flags false, the given distance and the texture already in the
// patch must belong to the current triangle.
FaceMatching::MatchQuality FaceMatching::get_face_match_quality(ImagePatch& patch, const vesk::RawImageBuffer& right,
                                                                const MatchParameters& parameters,
                                                                const Coordinate2D<float>& offset, float distance,
                                                                bool recompute_texture, bool recompute_distance) {
  const MatchQuality failure;
  if (recompute_distance) {
    if (!compute_face_distance(patch, right, parameters, distance)) return failure;
  } else if (recompute_texture) {
    if (compute_face_texture_right(patch, right) == 0) return failure;
  }
  if (!patch.compute_mean_and_hf_variance2(1, right, offset)) return failure;

  const float hL = patch.hf_variance[0], hR = patch.hf_variance[1];
  const float ratio = hR / hL;
  float c;
  // Limits how much a difference in variance can widen sigma. With a maximum ratio of 2, hL 0.1
  // and hR 0.5, c is 0.1 and not 0.4. The sign of c doesn't matter, as it is only used squared.
  if (ratio > MatchParameters::hf_variance_ratio_max)
    c = (MatchParameters::hf_variance_ratio_max - 1) * hL;
  else if (ratio < MatchParameters::hf_variance_ratio_min)
    c = (1 - MatchParameters::hf_variance_ratio_min) * hL;
  else
    c = hR - hL;
  const double sum = double(hL) + double(hR);
  const double noise = MatchParameters::noise_level;
  const float sigma =
      float(std::sqrt(0.34 * sum * sum + 1.1 * double(c) * c + 1.5999999940395355 * noise * noise));

  Coordinate2D<double> kept[3];
  for (int k = 0; k < 3; ++k) kept[k] = patch.triangle[1][k];
  float shifted[2];
  for (int side = 0; side < 2; ++side) {
    const double sign = side == 0 ? 1.0 : -1.0;
    for (int k = 0; k < 3; ++k)
      patch.triangle[1][k] = Coordinate2D<double>(kept[k].x + sign * offset.x, kept[k].y + sign * offset.y);
    float d = 0.0f;
    if (compute_face_distance(patch, right, parameters, d)) {
      d -= distance;
      // A neighbour that matches as well or better counts as no rise; the negated test also turns
      // NaN into 0.
      if (!(d > 0.0f)) d = 0.0f;
    } else {
      // A shift that can't be compared gives 0 as well, and since the smaller side is used below,
      // the peak becomes 0.
      d = 0.0f;
    }
    shifted[side] = d;
  }
  // The triangle is put back, but the right colours and mean may still be those of a shifted
  // placement.
  for (int k = 0; k < 3; ++k) patch.triangle[1][k] = kept[k];

  MatchQuality q;
  q.distance = distance;
  // The smaller rise counts, so a slope towards one side is no peak: 0.04 and 0.01 give 0.01.
  q.distance_peak = shifted[0] <= shifted[1] ? shifted[0] : shifted[1];
  const float lo = hL < hR ? hL : hR, hi = hL < hR ? hR : hL;
  // Leans towards the smoother side: 0.1 and 0.3 give 0.15 + 0.15 = 0.3, less than their sum of
  // 0.4.
  const float I = float(1.5 * lo + 0.5 * hi);
  const float half_noise = 0.5f * MatchParameters::noise_level;
  const float J = float(std::sqrt(double(I * I + half_noise * half_noise)));
  q.normalized_distance = distance / sigma;
  q.normalized_distance_peak = q.distance_peak / J;
  return q;
}
