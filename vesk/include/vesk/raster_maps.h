// Per-pixel channel and colour maps of a RawImageBuffer, the 5x5 local
// variance and deviation maps, and the window statistics they rest on.
//
// Every map sizes its destination like the source (through the destination's
// begin) and writes all four bytes of every destination pixel. A destination
// may be the source itself: the window maps then work from a private copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "vesk/geometry.h"
#include "vesk/image.h"

namespace vesk {

// Grey pixels (v, v, v, 255), v the byte at `channel` (0 red, 1 green, 2 blue,
// 3 alpha) of each source pixel. An index above 3 reads alpha.
void copy_channel_to(const RawImageBuffer& source, RawImageBuffer& destination,
                     unsigned char channel);

// Each colour byte c through 255 * ln(c + 1) / ln 256; alpha copied.
void copy_logarithm_to(const RawImageBuffer& source, RawImageBuffer& destination);

// JFIF YCbCr stored as (Cr, Y, Cb, alpha): Cr in red, luma in green, Cb in blue.
void copy_YCbCr_to(const RawImageBuffer& source, RawImageBuffer& destination);

// (255 - r, 255 - g, 255 - b, a).
void copy_negative_to(const RawImageBuffer& source, RawImageBuffer& destination);

// Grey pixels of one YCbCr component: selector 2 Cr, 1 Cb, anything else Y.
void copy_YCbCr_channel_to(const RawImageBuffer& source, RawImageBuffer& destination,
                           unsigned char selector);

// Per colour channel the variance of the 5x5 window around each pixel, the
// window mirrored at the borders, capped at 255; alpha 0.
void copy_variance_to(const RawImageBuffer& source, RawImageBuffer& destination);

// Each colour byte through the log-log curve, which is steep at both ends and
// flat in the middle. With `normalise` each channel is stretched about 128 so
// that its extremes reach 0 and 255; alpha copied.
void copy_loglog_to(const RawImageBuffer& source, RawImageBuffer& destination, bool normalise);

// Per colour channel the standard deviation of the mirrored 5x5 window, or,
// with `normalise`, that deviation stretched to 0..255 per channel; alpha copied.
void copy_std_to(const RawImageBuffer& source, RawImageBuffer& destination, bool normalise);

// Mean and variance per colour channel (x red, y green, z blue) of the window
// of columns x0..x1-1 and rows y0..y1-1, dividing by `count`. With
// MirrorRows / MirrorColumns the indices in that direction are folded back
// into the image by whole-sample symmetry (-1 reads 1, n reads n-2); without,
// the part of the window outside the image is left out. An empty window or a
// count of 0 gives zeros.
template <bool MirrorRows, bool MirrorColumns>
void calculate_mean_and_variance(const RawImageBuffer& image, std::int32_t x0, std::int32_t y0,
                                 std::int32_t x1, std::int32_t y1, std::uint32_t count,
                                 Coordinate3D<float>& mean, Coordinate3D<float>& variance);

// Per colour channel the smallest and largest byte of the window of columns
// x0..x1-1 and rows y0..y1-1 (clipped to the image). Starts from min 255 and
// max 0, so an empty window leaves those; alpha bytes are not touched.
// `count` is not used.
template <bool MirrorRows, bool MirrorColumns>
void calculate_min_max(const RawImageBuffer& image, std::uint32_t x0, std::uint32_t y0,
                       std::uint32_t x1, std::uint32_t y1, std::int32_t count, RGBColor8bit& min,
                       RGBColor8bit& max);

// Sets every byte of n consecutive pixels to the low byte of `value`.
template <class T>
T* safe_memset(T* pixels, int value, std::size_t n) {
  if (pixels && n) std::memset(static_cast<void*>(pixels), value, n * sizeof(T));
  return pixels;
}

// Whole-sample symmetric index: i < 0 reads -i, i >= n reads 2(n-1) - i,
// folded again as often as needed, so any i lands inside 0..n-1 (n >= 1).
inline int mirror_index(int i, int n) {
  if (n <= 1) return 0;
  const int period = 2 * (n - 1);
  i %= period;
  if (i < 0) i += period;
  return i < n ? i : period - i;
}

}  // namespace vesk
