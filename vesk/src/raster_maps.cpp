// Channel, colour and window-statistics maps of RawImageBuffer.
#include "vesk/raster_maps.h"

#include <cmath>
#include <cstdint>

#include "vesk/assert.h"
#include "vesk/codecs/jpeg_tables.h"

namespace vesk {

namespace {

// Sizes the destination like the source; true when it then holds exactly the
// source's pixel count, so a failed allocation never gets written through.
bool begin_like(const RawImageBuffer& source, RawImageBuffer& destination) {
  destination.begin(source.get_image_info());
  return destination.has_pixels() && destination.width() == source.width() &&
         destination.height() == source.height();
}

// Applies a 256-entry table to each colour byte; alpha is copied.
void map_colour_bytes(const RawImageBuffer& source, RawImageBuffer& destination,
                      const unsigned char* table) {
  if (!begin_like(source, destination)) return;
  const std::size_t n = source.pixel_count();
  const RGBColor8bit* in = source.pixels();
  RGBColor8bit* out = destination.pixels();
  for (std::size_t i = 0; i < n; ++i) {
    // The pixel is taken by value before the write, so source and destination may share one
    // buffer.
    const RGBColor8bit p = in[i];
    out[i] = RGBColor8bit(table[p.r], table[p.g], table[p.b], p.a);
  }
}

// Shared loop for the maps that show one number per pixel. The value function picks the number,
// and the result is opaque, so even the alpha channel can be viewed as a grey picture.
void map_to_grey(const RawImageBuffer& source, RawImageBuffer& destination,
                 unsigned char (*value)(const RGBColor8bit&, unsigned), unsigned selector) {
  if (!begin_like(source, destination)) return;
  const std::size_t n = source.pixel_count();
  const RGBColor8bit* in = source.pixels();
  RGBColor8bit* out = destination.pixels();
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char v = value(in[i], selector);
    out[i] = RGBColor8bit(v, v, v, 255);
  }
}

// A channel number above 2 means alpha.
unsigned char byte_at(const RGBColor8bit& p, unsigned channel) {
  switch (channel) {
    case 0: return p.r;
    case 1: return p.g;
    case 2: return p.b;
    default: return p.a;
  }
}

// Selector 2 is Cr and 1 is Cb; 0 and every other number fall through to the luma.
unsigned char ycbcr_component(const RGBColor8bit& p, unsigned selector) {
  if (selector == 2) return (unsigned char)RGBtoYCbCr8bit::cr(p.r, p.g, p.b);
  if (selector == 1) return (unsigned char)RGBtoYCbCr8bit::cb(p.r, p.g, p.b);
  return (unsigned char)RGBtoGrayscale8bit::luma(p.r, p.g, p.b);
}

// Makes the logarithm of 256 land on 255, so input byte 255 reaches the top of the range.
double logarithm_scale() {
  static const double scale = 255.0 / std::log(256.0);
  return scale;
}

// Makes the logarithm of 128 land on 127. The lower half of the curve then ends at 127 and the
// mirrored upper half begins at 128, without a gap.
double loglog_scale() {
  static const double scale = 127.0 / std::log(128.0);
  return scale;
}

// The log-log curve before truncation: mirrored about 127.5 so both ends rise
// steeply.
float loglog(unsigned c) {
  const double k = loglog_scale();
  // Byte 0 gives 0 and byte 63 gives about 108.9; its mirror image, byte 192, gives about 146.1
  // through the line below.
  if (c <= 127) return float(k * std::log(double(c) + 1.0));
  return 255.0f - float(k * std::log(256.0 - double(c)));
}

// The log-log values are checked under the raster source's name, at the line
// of the pass that computed them.
const char* const kSource = "vesk/src/RawImageBuffer";
// One number for each caller of the range check: the two passes of the normalising branch and the
// plain table. They go into the assertion in place of the real line.
constexpr int kFirstPassLine = 465, kSecondPassLine = 484, kPlainLine = 503;

// Clamps after asserting, so the result is a valid byte value even if the assertion lets execution
// continue. Fractions are cut off, not rounded.
int truncate_checked(float value, int line) {
  ASSERT_AT(value >= 0 && value <= 255, kSource, line, "value >= 0 && value <= 255");
  // True for NaN as well as for negative values, so neither reaches the conversion to int.
  if (!(value >= 0)) return 0;
  if (value > 255) return 255;
  return int(value);
}

// Integer window sums of the three colour channels.
struct WindowSums {
  // 64-bit integers keep the sums exact for windows far larger than 5x5; rounding starts only when
  // they are divided. Alpha is not counted.
  std::int64_t sum[3] = {0, 0, 0};
  std::int64_t squares[3] = {0, 0, 0};

  void add(const RGBColor8bit& p) {
    sum[0] += p.r;
    sum[1] += p.g;
    sum[2] += p.b;
    squares[0] += int(p.r) * p.r;
    squares[1] += int(p.g) * p.g;
    squares[2] += int(p.b) * p.b;
  }
};

// Calls f(x, y, mean, variance) for every pixel with the statistics of its
// mirrored 5x5 window. The image is cut into bands so that each band crossing
// mirrors only the directions in which its windows can leave the image.
template <bool MirrorRows, bool MirrorColumns, class F>
void window_band(const RawImageBuffer& image, int ys, int ye, int xs, int xe, F& f) {
  Coordinate3D<float> mean, variance;
  for (int y = ys; y < ye; ++y)
    for (int x = xs; x < xe; ++x) {
      // The end coordinates are exclusive, so x - 2 to x + 3 covers five columns and the window
      // holds 25 pixels. That fixed count is right only because the bands use a non-mirroring
      // direction where the whole window fits.
      calculate_mean_and_variance<MirrorRows, MirrorColumns>(image, x - 2, y - 2, x + 3, y + 3, 25,
                                                             mean, variance);
      f(x, y, mean, variance);
    }
}

// Splits the image into three by three bands and gives each the cheapest variant that is still
// correct. For width 10 the column bands are 0 to 2, 2 to 8 and 8 to 10; column 7 reads up to
// column 9, while column 8 would need column 10 and so must mirror.
template <class F>
void for_each_window(const RawImageBuffer& image, F& f) {
  const int w = image.width(), h = image.height();
  const int left_end = w < 2 ? w : 2;
  // Never less than left_end, so narrow images get an empty middle band instead of overlapping
  // ones: width 3 gives 0 to 2, 2 to 2 and 2 to 3. Each pixel is therefore visited exactly once.
  const int right_start = w - 2 > left_end ? w - 2 : left_end;
  const int top_end = h < 2 ? h : 2;
  const int bottom_start = h - 2 > top_end ? h - 2 : top_end;
  const int xb[4] = {0, left_end, right_start, w};
  const int yb[4] = {0, top_end, bottom_start, h};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      // Only the middle band of a direction can do without mirroring.
      const bool mirror_rows = r != 1, mirror_columns = c != 1;
      if (mirror_rows && mirror_columns)
        window_band<true, true>(image, yb[r], yb[r + 1], xb[c], xb[c + 1], f);
      else if (mirror_rows)
        window_band<true, false>(image, yb[r], yb[r + 1], xb[c], xb[c + 1], f);
      else if (mirror_columns)
        window_band<false, true>(image, yb[r], yb[r + 1], xb[c], xb[c + 1], f);
      else
        window_band<false, false>(image, yb[r], yb[r + 1], xb[c], xb[c + 1], f);
    }
}

// The window maps clear the destination before they read the source, so a
// source that is also the destination is read from a copy.
const RawImageBuffer& readable_source(const RawImageBuffer& source,
                                      const RawImageBuffer& destination, RawImageBuffer& copy) {
  // The result refers either to the source or to the caller's copy object, so that object has to
  // live as long as the reference is used.
  if (&source != &destination) return source;
  copy = source;
  return copy;
}

// Let the per-channel loops address x, y and z by index 0, 1 and 2; this one reads, the next one
// also writes.
float channel(const Coordinate3D<float>& v, int c) { return c == 0 ? v.x : c == 1 ? v.y : v.z; }
float& channel(Coordinate3D<float>& v, int c) { return c == 0 ? v.x : c == 1 ? v.y : v.z; }

unsigned char& colour_byte(RGBColor8bit& p, int c) { return c == 0 ? p.r : c == 1 ? p.g : p.b; }

}  // namespace

// Channels 0, 1 and 2 are red, green and blue, and any higher number selects alpha. The result is
// grey and opaque.
void copy_channel_to(const RawImageBuffer& source, RawImageBuffer& destination,
                     unsigned char channel) {
  map_to_grey(source, destination, byte_at, channel);
}

// Brightens dark tones along 255 * log(c + 1) / log(256): byte 0 stays 0 and byte 15 already
// reaches 127, since log(16) is half of log(256).
void copy_logarithm_to(const RawImageBuffer& source, RawImageBuffer& destination) {
  unsigned char table[256];
  const double k = logarithm_scale();
  for (unsigned c = 0; c < 256; ++c) {
    const float t = float(double(c) + 1.0);
    const float l = std::log(t);
    // The intermediate values are narrowed to float on purpose of the table's exact entries: since
    // the result is truncated, a different precision could move an entry that lies next to a whole
    // number.
    const float out = float(double(l) * k);
    table[c] = (unsigned char)(int(out) & 0xff);
  }
  map_colour_bytes(source, destination, table);
}

void copy_YCbCr_to(const RawImageBuffer& source, RawImageBuffer& destination) {
  if (!begin_like(source, destination)) return;
  const std::size_t n = source.pixel_count();
  const RGBColor8bit* in = source.pixels();
  RGBColor8bit* out = destination.pixels();
  for (std::size_t i = 0; i < n; ++i) {
    const RGBColor8bit p = in[i];
    // Red receives Cr, green the luma and blue Cb, so the picture is not in Y, Cb, Cr order. Alpha
    // is kept.
    out[i] = RGBColor8bit(ycbcr_component(p, 2), ycbcr_component(p, 0), ycbcr_component(p, 1), p.a);
  }
}

void copy_negative_to(const RawImageBuffer& source, RawImageBuffer& destination) {
  unsigned char table[256];
  // Byte 200 becomes 55, and applying the map twice restores the colours.
  for (unsigned c = 0; c < 256; ++c) table[c] = (unsigned char)(255 - c);
  map_colour_bytes(source, destination, table);
}

// Selector 2 shows Cr, 1 shows Cb and any other value the luma, as an opaque grey picture.
void copy_YCbCr_channel_to(const RawImageBuffer& source, RawImageBuffer& destination,
                           unsigned char selector) {
  map_to_grey(source, destination, ycbcr_component, selector);
}

// Without normalising, each byte maps by itself and a table is enough. With it, the result depends
// on the extremes of the whole image, so the curve values are kept in a float buffer between two
// passes.
void copy_loglog_to(const RawImageBuffer& source, RawImageBuffer& destination, bool normalise) {
  if (!normalise) {
    unsigned char table[256];
    for (unsigned c = 0; c < 256; ++c) table[c] = (unsigned char)truncate_checked(loglog(c), kPlainLine);
    map_colour_bytes(source, destination, table);
    return;
  }

  // First pass: the curve about 128, and each channel's extremes.
  ImageBuffer<Coordinate3D<float>, true> centred;
  centred.begin(source.get_image_info());
  const std::size_t n = source.pixel_count();
  // Leaves before the destination is touched if the float buffer could not be made. An empty image
  // goes on, and the loops then do nothing.
  if (n != 0 && centred.pixel_count() != n) return;
  float smallest[3] = {255, 255, 255}, largest[3] = {0, 0, 0};
  const RGBColor8bit* in = source.pixels();
  Coordinate3D<float>* work = centred.pixels();
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char bytes[3] = {in[i].r, in[i].g, in[i].b};
    for (int c = 0; c < 3; ++c) {
      const float f = loglog(bytes[c]);
      ASSERT_AT(f >= 0 && f <= 255, kSource, kFirstPassLine, "value >= 0 && value <= 255");
      // Centring makes the sign tell the half: bytes up to 127 give a negative value, bytes from
      // 128 on give zero or more.
      channel(work[i], c) = f - 128.0f;
      if (f < smallest[c]) smallest[c] = f;
      if (f > largest[c]) largest[c] = f;
    }
  }

  // Second pass: below 128 stretch onto 0..128, above onto 128..255. A
  // channel whose largest value is 128 has no upper span and keeps 128.
  // Each pixel is read before it is written, so the source may be the
  // destination here.
  if (!begin_like(source, destination)) return;
  // Both pixel pointers are taken after begin_like, because it may have acted on the source's own
  // buffer when the two are one object.
  RGBColor8bit* out = destination.pixels();
  in = source.pixels();
  for (std::size_t i = 0; i < n; ++i) {
    RGBColor8bit p;
    p.a = in[i].a;
    for (int c = 0; c < 3; ++c) {
      const float d = channel(work[i], c);
      const float upper = largest[c] - 128.0f, lower = 128.0f - smallest[c];
      float value;
      // A negative d means that this channel's smallest value is below 128, so lower cannot be
      // zero here. With smallest 108, a curve value of 118 gives -10 / 20 * 128 + 128 = 64; with
      // largest 148, a value of 138 gives 10 / 20 * 127 + 128 = 191.5, stored as 191.
      if (d < 0)
        value = d / lower * 128.0f + 128.0f;
      else
        value = upper > 0 ? d / upper * 127.0f + 128.0f : 128.0f;
      colour_byte(p, c) = (unsigned char)truncate_checked(value, kSecondPassLine);
    }
    out[i] = p;
  }
}

// Gives the mean and variance per colour channel over x0 to x1 and y0 to y1, ends exclusive. The
// divisor is the caller's count, which is not adjusted when the window is clipped.
template <bool MirrorRows, bool MirrorColumns>
void calculate_mean_and_variance(const RawImageBuffer& image, std::int32_t x0, std::int32_t y0,
                                 std::int32_t x1, std::int32_t y1, std::uint32_t count,
                                 Coordinate3D<float>& mean, Coordinate3D<float>& variance) {
  WindowSums sums;
  const int w = image.width(), h = image.height();
  // With no pixels to read, the sums stay zero, and so do both results.
  if (image.has_pixels() && w > 0 && h > 0 && x0 < x1 && y0 < y1) {
    // Without mirroring a direction, the part of the window outside the image
    // is left out instead of read.
    if (!MirrorColumns) {
      if (x0 < 0) x0 = 0;
      if (x1 > w) x1 = w;
    }
    if (!MirrorRows) {
      if (y0 < 0) y0 = 0;
      if (y1 > h) y1 = h;
    }
    for (std::int32_t y = y0; y < y1; ++y) {
      // A mirrored direction sends each coordinate through mirror_index; the other relies on the
      // clipping above to stay inside the image.
      const RGBColor8bit* row = image[MirrorRows ? mirror_index(y, h) : y];
      for (std::int32_t x = x0; x < x1; ++x) sums.add(row[MirrorColumns ? mirror_index(x, w) : x]);
    }
  }
  // Avoids dividing by zero and still sets both outputs.
  if (count == 0) {
    mean = variance = Coordinate3D<float>(0, 0, 0);
    return;
  }
  const float n = float(count);
  for (int c = 0; c < 3; ++c) {
    const float m = float(sums.sum[c]) / n;
    channel(mean, c) = m;
    // Mean of the squares minus the square of the mean: values 2 and 4 give 20 / 2 - 9 = 1. Float
    // rounding can push a nearly flat window slightly below zero, so the callers test for a
    // positive value before using it.
    channel(variance, c) = float(sums.squares[c]) / n - m * m;
  }
}

// The template body lives in this source file, so other source files can link only to the
// combinations instantiated here. All four are listed.
template void calculate_mean_and_variance<true, false>(const RawImageBuffer&, std::int32_t,
                                                       std::int32_t, std::int32_t, std::int32_t,
                                                       std::uint32_t, Coordinate3D<float>&,
                                                       Coordinate3D<float>&);
template void calculate_mean_and_variance<false, true>(const RawImageBuffer&, std::int32_t,
                                                       std::int32_t, std::int32_t, std::int32_t,
                                                       std::uint32_t, Coordinate3D<float>&,
                                                       Coordinate3D<float>&);
template void calculate_mean_and_variance<false, false>(const RawImageBuffer&, std::int32_t,
                                                        std::int32_t, std::int32_t, std::int32_t,
                                                        std::uint32_t, Coordinate3D<float>&,
                                                        Coordinate3D<float>&);
template void calculate_mean_and_variance<true, true>(const RawImageBuffer&, std::int32_t,
                                                      std::int32_t, std::int32_t, std::int32_t,
                                                      std::uint32_t, Coordinate3D<float>&,
                                                      Coordinate3D<float>&);

// Finds the smallest and largest byte of each colour channel; the alpha of min and max is left
// alone. If no pixel is visited, min stays 255 and max 0, so a caller can recognise an empty
// window by min being above max.
template <bool MirrorRows, bool MirrorColumns>
void calculate_min_max(const RawImageBuffer& image, std::uint32_t x0, std::uint32_t y0,
                       std::uint32_t x1, std::uint32_t y1, std::int32_t, RGBColor8bit& min,
                       RGBColor8bit& max) {
  min.r = min.g = min.b = 255;
  max.r = max.g = max.b = 0;
  if (!image.has_pixels()) return;
  // Only the far edges need clipping, since unsigned start coordinates cannot be negative and a
  // start past the edge simply gives an empty loop.
  if (x1 > image.width()) x1 = image.width();
  if (y1 > image.height()) y1 = image.height();
  for (std::uint32_t y = y0; y < y1; ++y) {
    const RGBColor8bit* row = image[int(y)];
    for (std::uint32_t x = x0; x < x1; ++x) {
      const RGBColor8bit p = row[x];
      if (p.r < min.r) min.r = p.r;
      if (p.g < min.g) min.g = p.g;
      if (p.b < min.b) min.b = p.b;
      if (p.r > max.r) max.r = p.r;
      if (p.g > max.g) max.g = p.g;
      if (p.b > max.b) max.b = p.b;
    }
  }
}

// The one combination that other source files can link to.
template void calculate_min_max<false, false>(const RawImageBuffer&, std::uint32_t, std::uint32_t,
                                              std::uint32_t, std::uint32_t, std::int32_t,
                                              RGBColor8bit&, RGBColor8bit&);

// Writes the variance of each pixel's mirrored 5x5 window into the colour bytes.
void copy_variance_to(const RawImageBuffer& source, RawImageBuffer& destination) {
  RawImageBuffer copy;
  const RawImageBuffer& src = readable_source(source, destination, copy);
  if (!begin_like(src, destination)) return;
  // The callback below writes only the colour bytes, so alpha keeps what this clearing leaves.
  safe_memset(destination.pixels(), 0, destination.pixel_count());
  auto store = [&](int x, int y, const Coordinate3D<float>&, const Coordinate3D<float>& variance) {
    RGBColor8bit& out = destination[y][x];
    for (int c = 0; c < 3; ++c) {
      const float v = channel(variance, c);
      // Variances of bytes can run into the thousands, so everything above 255 saturates; 12.7 is
      // stored as 12, and a slightly negative rounding result as 0.
      colour_byte(out, c) = v > 255.0f ? 255 : v > 0 ? (unsigned char)int(v) : 0;
    }
  };
  for_each_window(src, store);
}

// Like the variance map, but the deviations first go to a float buffer, because normalising needs
// the extremes of the whole image before the first pixel can be written. Alpha comes from the
// source.
void copy_std_to(const RawImageBuffer& source, RawImageBuffer& destination, bool normalise) {
  RawImageBuffer copy;
  const RawImageBuffer& src = readable_source(source, destination, copy);
  if (!begin_like(src, destination)) return;
  safe_memset(destination.pixels(), 0, destination.pixel_count());
  ImageBuffer<Coordinate3D<float>, true> deviation;
  deviation.begin(src.get_image_info());
  // If the float buffer is not available, the destination stays as the clearing above left it.
  if (deviation.pixel_count() != src.pixel_count()) return;

  // The deviation of byte values is at most 127.5, so the first window replaces this start value.
  float smallest[3] = {65536.0f, 65536.0f, 65536.0f}, largest[3] = {0, 0, 0};
  auto store = [&](int x, int y, const Coordinate3D<float>&, const Coordinate3D<float>& variance) {
    Coordinate3D<float>& s = deviation[y][x];
    for (int c = 0; c < 3; ++c) {
      const float v = channel(variance, c);
      // Guards the square root against a variance that rounding has made negative.
      const float d = v > 0 ? std::sqrt(v) : 0.0f;
      channel(s, c) = d;
      if (d < smallest[c]) smallest[c] = d;
      if (d > largest[c]) largest[c] = d;
    }
  };
  // Must finish before the loop below, which reads both the deviations and the final extremes.
  for_each_window(src, store);

  const std::size_t n = src.pixel_count();
  const RGBColor8bit* in = src.pixels();
  const Coordinate3D<float>* s = deviation.pixels();
  RGBColor8bit* out = destination.pixels();
  for (std::size_t i = 0; i < n; ++i) {
    RGBColor8bit p;
    p.a = in[i].a;
    for (int c = 0; c < 3; ++c) {
      float value = channel(s[i], c);
      if (normalise) {
        const float range = largest[c] - smallest[c];
        // Each channel is stretched on its own: with extremes 2 and 12, a deviation of 7 gives
        // 127.5 and is stored as 127. A channel with the same deviation everywhere has no range
        // and becomes 0.
        value = range > 0 ? (value - smallest[c]) / range * 255.0f : 0.0f;
      }
      colour_byte(p, c) = value >= 255.0f ? 255 : value > 0 ? (unsigned char)int(value) : 0;
    }
    out[i] = p;
  }
}

}  // namespace vesk
