// Block means, the byte form of bilinear sampling and the contrast stretch.
#include "vesk/raster_sampling.h"

#include <cstdint>

#include "vesk/raster_maps.h"

namespace vesk {

namespace {

const RGBColor8bit kBlack(0, 0, 0, 255);

unsigned char rounded_byte(double value) {
  const double t = value + 0.499;
  if (!(t >= 0)) return 0;
  if (t >= 255) return 255;
  return (unsigned char)int(t);
}

unsigned char clamped_byte(std::int64_t value) {
  return (unsigned char)(value < 0 ? 0 : value > 255 ? 255 : value);
}

// The span [lo, hi) of one axis cut into pixels: first and last pixel index
// and the weight of each. Partial end pixels weigh what they cover; a span
// inside one pixel weighs its length.
struct AxisSpan {
  int first, last;
  float first_weight, last_weight;

  AxisSpan(float lo, float hi) {
    first = int(lo);
    const int end = int(hi);
    const float lo_fraction = lo - float(first);
    const float hi_fraction = hi - float(end);
    last = hi_fraction != 0 ? end : end - 1;
    if (first == end) {
      first_weight = last_weight = hi - lo;
    } else {
      first_weight = lo_fraction != 0 ? 1 - lo_fraction : 1;
      last_weight = hi_fraction != 0 ? hi_fraction : 1;
    }
  }
  float weight(int i) const {
    return i == first ? first_weight : i == last ? last_weight : 1.0f;
  }
};

}  // namespace

RGBColor8bit average(const RawImageBuffer& image, int x0, int y0, int x1, int y1, int count) {
  if (count <= 0 || !image.has_pixels()) return kBlack;
  if (x0 < 0) x0 = 0;
  if (y0 < 0) y0 = 0;
  if (x1 > image.width()) x1 = image.width();
  if (y1 > image.height()) y1 = image.height();
  std::int64_t sum[3] = {0, 0, 0};
  for (int y = y0; y < y1; ++y) {
    const RGBColor8bit* row = image[y];
    for (int x = x0; x < x1; ++x) {
      sum[0] += row[x].r;
      sum[1] += row[x].g;
      sum[2] += row[x].b;
    }
  }
  return RGBColor8bit(clamped_byte((sum[0] + count - 1) / count),
                      clamped_byte((sum[1] + count - 1) / count),
                      clamped_byte((sum[2] + count - 1) / count), 255);
}

RGBColor8bit average(const RawImageBuffer& image, float x0, float y0, float x1, float y1) {
  const int w = image.width(), h = image.height();
  if (!image.has_pixels() || w == 0 || h == 0) return kBlack;
  // The far corner is clipped to the image's own edge, so a rectangle that
  // reaches the right or bottom border still takes the last column and row.
  const float xe = x1 < float(w) ? x1 : float(w);
  const float ye = y1 < float(h) ? y1 : float(h);
  if (!(x0 >= 0)) x0 = 0;
  if (!(y0 >= 0)) y0 = 0;
  if (!(xe > x0) || !(ye > y0)) return kBlack;
  const float area = (xe - x0) * (ye - y0);

  const AxisSpan columns(x0, xe), rows(y0, ye);
  double sum[3] = {0, 0, 0};
  for (int y = rows.first; y <= rows.last; ++y) {
    const float wy = rows.weight(y);
    const RGBColor8bit* row = image[y];
    for (int x = columns.first; x <= columns.last; ++x) {
      const double weight = double(wy * columns.weight(x));
      sum[0] += weight * row[x].r;
      sum[1] += weight * row[x].g;
      sum[2] += weight * row[x].b;
    }
  }
  return RGBColor8bit(rounded_byte(float(sum[0]) / area), rounded_byte(float(sum[1]) / area),
                      rounded_byte(float(sum[2]) / area), 255);
}

RGBColor8bit average(const RawImageBuffer& image, float x, float y, const Size<float>& size) {
  return average(image, x, y, x + size.width, y + size.height);
}

RGBColor8bit bilinear_interpolate(const RawImageBuffer& image, float x, float y) {
  Coordinate3D<float> colour;
  bilinear_interpolate<float>(image, x, y, colour);
  return RGBColor8bit(rounded_byte(colour.x), rounded_byte(colour.y), rounded_byte(colour.z), 255);
}

void copy_scaled_image_to(const RawImageBuffer& source, RawImageBuffer& destination) {
  const int w = source.width(), h = source.height();
  RGBColor8bit low(255, 255, 255, 255), high(0, 0, 0, 0);
  Coordinate3D<float> mean(0, 0, 0), variance(0, 0, 0);
  calculate_min_max<false, false>(source, 0, 0, w, h, 0, low, high);
  calculate_mean_and_variance<false, false>(source, 0, 0, w, h, std::uint32_t(w) * h, mean,
                                            variance);

  // The statistics are taken first, so the source may be the destination.
  destination.begin(source.get_image_info());
  if (!destination.has_pixels() || destination.width() != w || destination.height() != h) return;

  const float mu[3] = {mean.x, mean.y, mean.z};
  const float lo[3] = {float(low.r), float(low.g), float(low.b)};
  const float hi[3] = {float(high.r), float(high.g), float(high.b)};
  const std::size_t n = source.pixel_count();
  const RGBColor8bit* in = source.pixels();
  RGBColor8bit* out = destination.pixels();
  for (std::size_t i = 0; i < n; ++i) {
    const RGBColor8bit p = in[i];
    const unsigned char bytes[3] = {p.r, p.g, p.b};
    unsigned char result[3];
    for (int c = 0; c < 3; ++c) {
      const float d = float(bytes[c]) - mu[c];
      // A side of the mean with no spread (a uniform channel) keeps 128
      // rather than dividing by zero.
      float value = 128.0f;
      if (d < 0) {
        const float spread = mu[c] - lo[c];
        if (spread > 0) value = d / spread * 128.0f + 128.0f;
      } else {
        const float spread = hi[c] - mu[c];
        if (spread > 0) value = d / spread * 127.0f + 128.0f;
      }
      result[c] = value >= 255.0f ? 255 : value > 0 ? (unsigned char)int(value) : 0;
    }
    out[i] = RGBColor8bit(result[0], result[1], result[2], p.a);
  }
}

}  // namespace vesk
