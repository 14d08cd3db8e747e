// Operations that compute every output pixel of a RawImageBuffer from a small
// window of the source: a local contrast enhancement over a centred 5x5
// window, and grey and colour edge maps from the 2x2 window whose top-left
// corner is the pixel. Windows that cross a border read the image mirrored by
// whole-sample symmetric extension; the driver walks them with the clip
// iterators, one iterator kind per border band.
#pragma once

#include <cmath>
#include <cstdint>

#include "vesk/clip_iterators.h"
#include "vesk/geometry.h"
#include "vesk/image.h"

namespace vesk {

// Stretches each colour byte's deviation from its 5x5 window mean to a
// standard deviation of 10 where the window's deviation lies in 3..10;
// other bytes are copied. Alpha bytes of the destination are not written.
// The source may be the destination.
void copy_enhanced_image_to(const RawImageBuffer& source, RawImageBuffer& destination);

// Grey edge map (v, v, v, 255): the strongest gradient black, none white.
void copy_edges_to(const RawImageBuffer& source, RawImageBuffer& destination);

// Colour edge map (r, g, b, 255), one edge value per channel.
void copy_rgb_edges_to(const RawImageBuffer& source, RawImageBuffer& destination);

// Enhancement state: the current window's statistics and the destination.
class ImageEnhancementProcessor {
 public:
  explicit ImageEnhancementProcessor(RawImageBuffer& target) : destination(&target) {}

  // Sizes the destination like the source; a window holds width x height samples.
  void begin(const VKImageInfo& info, short window_width, short window_height);

  // Writes the red, green and blue bytes of `out` from the source pixel and
  // its window's mean and variance.
  static void perform_enhacement(const RGBColor8bit& in, RGBColor8bit& out,
                                 const Coordinate3D<float>& mean,
                                 const Coordinate3D<float>& variance);

  Coordinate3D<float> mean{0, 0, 0};
  Coordinate3D<float> variance{0, 0, 0};
  std::int32_t count = 0;
  RawImageBuffer* destination;
};

// The gradient shared by the edge maps.
struct EdgeDetectionProcessor {
  // Per colour channel the edge value of the 2x2 window P A / B C whose
  // top-left sample is `pixel`: `rows` stands on the pixel's row with its
  // walk starting at the pixel; it is left one row further down. `second`
  // is not used.
  template <class I>
  static void edge_detect(I& rows, I& second, const RGBColor8bit& pixel,
                          Coordinate3D<float>& result);
};

// Grey edge map: one strength per pixel, and the extremes for the output
// scaling.
class EdgeDetectionProcessorGrayscale {
 public:
  explicit EdgeDetectionProcessorGrayscale(RawImageBuffer& target) : destination(&target) {}

  void begin(const VKImageInfo& info);
  void store(int x, int y, const Coordinate3D<float>& edges);
  void end();

  ImageBuffer<float, true> strengths;
  float largest = 0;
  float smallest = 0;
  RawImageBuffer* destination;
};

// Colour edge map: one strength per channel and pixel, extremes per channel.
class EdgeDetectionProcessorRGB {
 public:
  explicit EdgeDetectionProcessorRGB(RawImageBuffer& target) : destination(&target) {}

  void begin(const VKImageInfo& info);
  void store(int x, int y, const Coordinate3D<float>& edges);
  void end();

  ImageBuffer<Coordinate3D<float>, true> strengths;
  Coordinate3D<float> largest{0, 0, 0};
  Coordinate3D<float> smallest{0, 0, 0};
  RawImageBuffer* destination;
};

// Walks a W x H window over every pixel of a source and hands each window to
// a processor. The centred form serves the 5x5 enhancement, the top-left
// form the 2x2 edge maps.
template <class Buffer, class Processor, short W, short H>
class ImageProcessor {
 public:
  ImageProcessor(short width, short height) : window_width(width), window_height(height) {}

  short left_half_size() const { return W / 2; }
  short right_half_size() const { return (W - 1) / 2; }
  short top_half_size() const { return H / 2; }
  short bottom_half_size() const { return (H - 1) / 2; }
  short right_half_width() const { return W - W / 2; }
  short bottom_half_width() const { return H - H / 2; }
  short top_half_width() const { return H - H / 2; }

  void process_pixels_via_centered_window(const Buffer& source, Processor& processor);
  void process_pixels_via_topleft_window(const Buffer& source, Processor& processor);

  short window_width;
  short window_height;
};

template <class I>
void EdgeDetectionProcessor::edge_detect(I& rows, I&, const RGBColor8bit& pixel,
                                         Coordinate3D<float>& result) {
  auto top = current_row(rows).begin();
  ++top;
  const RGBColor8bit a = *top;
  ++rows;
  auto bottom = current_row(rows).begin();
  const RGBColor8bit b = *bottom;
  ++bottom;
  const RGBColor8bit c = *bottom;
  // gx = 1.5 (A - P) + 0.5 (C - B) and gy = 1.5 (B - P) + 0.5 (C - A),
  // formed from the integer differences.
  auto edge = [](int p, int a, int b, int c) {
    const float gx = float(double(a - p) + double((c - p) - (b - a)) / 2.0);
    const float gy = float(double(b - p) + double((c - p) + (b - a)) / 2.0);
    return float(std::sqrt(gx * gx + gy * gy));
  };
  result.x = edge(pixel.r, a.r, b.r, c.r);
  result.y = edge(pixel.g, a.g, b.g, c.g);
  result.z = edge(pixel.b, a.b, b.b, c.b);
}

}  // namespace vesk
