// Centroid, radius, mean colour and high-frequency variance of a patch.
#include "matching/image_patch.h"

#include <cmath>

#include "vesk/assert.h"
#include "vesk/raster_sampling.h"

using vesk::Coordinate2D;
using vesk::Coordinate3D;
using matching_detail::pair_term;

// Computes the geometry and colour statistics of one patch for a chosen photo i. The statistics
// read the grid's records, skip those not valid for photo i, and store their results in mean[i]
// and hf_variance[i], so the grid must be filled first. Both are zeroed before the work starts, so
// a failed call leaves zeros and not an earlier result. The high-frequency variance is no squared
// deviation but an average of half absolute differences, weighted over the channels: 100 against
// 110 contributes 5.
void ImagePatch::get_center_and_radius(int i, Coordinate2D<float>& center, float& radius) const {
  const Coordinate2D<double>* t = triangle[i];
  const double cx = (t[0].x + t[1].x + t[2].x) / 3.0;
  const double cy = (t[0].y + t[1].y + t[2].y) / 3.0;
  double r = 0.0;
  for (int k = 0; k < 3; ++k) {
    const double dx = t[k].x - cx, dy = t[k].y - cy;
    const double d = std::sqrt(dx * dx + dy * dy);
    // Starting from 0 gives radius 0 when the three corners coincide.
    if (d > r) r = d;
  }
  center = Coordinate2D<float>(float(cx), float(cy));
  radius = float(r);
}

float ImagePatch::get_radius(int i) const {
  Coordinate2D<float> center;
  float radius = 0.0f;
  get_center_and_radius(i, center, radius);
  return radius;
}

bool ImagePatch::compute_mean(int i) {
  mean[i] = Coordinate3D<float>(0, 0, 0);
  Coordinate3D<float> sum(0, 0, 0);
  uint32_t n = 0;
  const std::size_t count = pixels.pixel_count();
  const PixelInfo* p = pixels.pixels();
  for (std::size_t k = 0; k < count; ++k) {
    if (!p[k].valid[i]) continue;
    sum += p[k].colour[i];
    ++n;
  }
  // Guards the division; the mean keeps the zero set at the top.
  if (n == 0) return false;
  mean[i] = sum / float(n);
  return true;
}

bool ImagePatch::compute_mean_and_hf_variance(int i, const Coordinate2D<float>& direction) {
  ASSERT_AT(std::fabs(vesk::norm(direction) - 1) < 1e-3, "mesh/NSADDistance", 150,
            "fabs(norm(direction) - 1) < 1e-3");
  mean[i] = Coordinate3D<float>(0, 0, 0);
  hf_variance[i] = 0.0f;
  // Absolute values make opposite directions fall into the same class.
  const float a = std::fabs(direction.x), b = std::fabs(direction.y);
  // Length of the direction's projection on the down-right diagonal. For (0.6, 0.8) it is about
  // 0.99 and beats both axes; for (0.6, -0.8) it is about 0.14, so the vertical class wins with
  // 0.8.
  const float g = float(std::fabs(direction.x + direction.y) / 1.4142135623730951);
  int dr, dc;
  if (a >= b && a >= g) {
    dr = 0, dc = 1;
  } else if (b >= a && b >= g) {
    dr = 1, dc = 0;
  } else if (g >= a && g >= b) {
    dr = 1, dc = 1;
  } else {
    return false;  // not finite: no neighbour class
  }
  const int w = pixels.width(), h = pixels.height();
  if (!pixels.has_pixels()) return false;
  Coordinate3D<float> sum(0, 0, 0);
  float hr = 0, hg = 0, hb = 0;
  uint32_t n = 0, m = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const PixelInfo& p = pixels[y][x];
      if (!p.valid[i]) continue;
      sum += p.colour[i];
      ++n;
      // Looks only forward, right and/or down, so a pair of neighbours is counted once.
      const int ny = y + dr, nx = x + dc;
      // A pixel on the far border still counts towards the mean but opens no pair, which is why n
      // and m are separate.
      if (ny >= h || nx >= w) continue;
      const PixelInfo& q = pixels[ny][nx];
      if (!q.valid[i]) continue;
      hr += pair_term(p.colour[i].x, q.colour[i].x);
      hg += pair_term(p.colour[i].y, q.colour[i].y);
      hb += pair_term(p.colour[i].z, q.colour[i].z);
      ++m;
    }
  }
  // Without a single pair the call fails as a whole, and the mean stays zero even if valid pixels
  // were found.
  if (n == 0 || m == 0) return false;
  mean[i] = sum / float(n);
  hf_variance[i] = matching_detail::weighted(Coordinate3D<float>(hr, hg, hb)) / float(m);
  return true;
}

bool ImagePatch::compute_mean_and_hf_variance2(int i, const vesk::RawImageBuffer& photo,
                                               const Coordinate2D<float>& offset) {
  mean[i] = Coordinate3D<float>(0, 0, 0);
  hf_variance[i] = 0.0f;
  const float q0x = float(triangle[i][0].x), q0y = float(triangle[i][0].y);
  const float e1x = float(triangle[i][1].x) - q0x, e1y = float(triangle[i][1].y) - q0y;
  const float e2x = float(triangle[i][2].x) - q0x, e2y = float(triangle[i][2].y) - q0y;
  const int pw = photo.width(), ph = photo.height();
  Coordinate3D<float> sum(0, 0, 0), minus(0, 0, 0), plus(0, 0, 0);
  uint32_t n = 0, k = 0;
  const std::size_t count = pixels.pixel_count();
  const PixelInfo* p = pixels.pixels();
  for (std::size_t j = 0; j < count; ++j) {
    if (!p[j].valid[i]) continue;
    const Coordinate3D<float>& c = p[j].colour[i];
    sum += c;
    ++n;
    // Rebuilds the position in photo i from the triangle coordinates, so a grid laid out over the
    // left photo also serves the right one. With corner (10,20), edges (8,0) and (0,4), u 0.25 and
    // v 0.5, the position is (12, 22).
    const float x = e2x * p[j].v + (e1x * p[j].u + q0x);
    const float y = e2y * p[j].v + (e1y * p[j].u + q0y);
    const float xm = x - offset.x, ym = y - offset.y, xp = x + offset.x, yp = y + offset.y;
    // Both samples must be usable, so that the two sums cover the same pixels and can share the
    // divisor k. A pixel dropped here has already counted towards the mean.
    if (!matching_detail::truncates_inside(xm, ym, pw, ph) ||
        !matching_detail::truncates_inside(xp, yp, pw, ph))
      continue;
    Coordinate3D<float> A, B;
    vesk::bilinear_interpolate(photo, xm, ym, A);
    vesk::bilinear_interpolate(photo, xp, yp, B);
    // Compares the recorded colour with the shifted photo samples, not with other grid records.
    minus += Coordinate3D<float>(pair_term(c.x, A.x), pair_term(c.y, A.y), pair_term(c.z, A.z));
    plus += Coordinate3D<float>(pair_term(c.x, B.x), pair_term(c.y, B.y), pair_term(c.z, B.z));
    ++k;
  }
  if (n == 0 || k == 0) return false;
  mean[i] = sum / float(n);
  const float d_minus = matching_detail::weighted(minus) / float(k);
  const float d_plus = matching_detail::weighted(plus) / float(k);
  hf_variance[i] = d_plus < d_minus ? d_plus : d_minus;
  return true;
}

// Needed when a grid is reused at the same size, because the valid flags of its old records would
// otherwise still be read.
void ImagePatch::clear_pixels() {
  const std::size_t count = pixels.pixel_count();
  PixelInfo* p = pixels.pixels();
  for (std::size_t k = 0; k < count; ++k) p[k] = PixelInfo();
}
