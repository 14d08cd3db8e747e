// Row sinks of the rasters and the box average of the multi-plane image.
#include "vesk/image.h"

#include <cstring>

namespace vesk {

// Stores rows of decoded pixels in the different raster layouts and averages a region of a
// multi-plane image. An aligned sink is begun first, which sizes the target, copies the camera
// fields and sets next_row to zero; each accepted row then fills the line at next_row and moves it
// on, so rows must arrive in storage order. The averaging is separate from the sinks and samples a
// finished image through bilinear_interpolate.
void RawImageBuffer::push_row(const RGBColor8bit* row, int count) {
  if (!data || !row || count <= 0) return;
  if (next_row < 0 || next_row >= int(info.height)) return;
  // A longer row is cut to the image width; a shorter one leaves the rest of the line as it was.
  const int n = count < int(info.width) ? count : int(info.width);
  std::memcpy(rows[next_row], row, std::size_t(n) * sizeof(RGBColor8bit));
  ++next_row;
}

void RawImageBuffer::end(bool) {
  if (exchanged) exchangeRedBlueChannels();
}

void RawImageBuffer::exchangeRedBlueChannels() {
  const std::size_t n = pixel_count();
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char red = data[i].r;
    data[i].r = data[i].b;
    data[i].b = red;
  }
  // Flipping the flag makes a second call to end do nothing, while a direct second exchange
  // restores the first order.
  exchanged = !exchanged;
}

namespace {

template <class I>
void copy_header(I& image, const VKImageInfo& info) {
  image.focal_length = info.focal_length;
  image.make = info.make;
  image.model = info.model;
}

}  // namespace

template <>
void AlignedImageStream<AlignedMultiPlaneRGBImage>::begin(const VKImageInfo& info) {
  target->create(Size<unsigned short>(info.width, info.height));
  for (auto& plane : target->planes) copy_header(plane, info);
  next_row = 0;
}

template <>
void AlignedImageStream<AlignedRGBImage>::begin(const VKImageInfo& info) {
  target->create(Size<unsigned short>(info.width, info.height));
  copy_header(*target, info);
  next_row = 0;
}

template <>
void AlignedImageStream<AlignedGrayscaleImage>::begin(const VKImageInfo& info) {
  target->create(Size<unsigned short>(info.width, info.height));
  copy_header(*target, info);
  next_row = 0;
}

void AlignedMultiPlaneRGBStream::push_row(const RGBColor8bit* row, int count) {
  if (!target->has_block() || !row) return;
  const int n = accepted_pixels(count, target->width(), target->height());
  // A negative count means the row is refused, and next_row stays where it is.
  if (n < 0) return;
  unsigned char* r = target->red().row(next_row);
  unsigned char* g = target->green().row(next_row);
  unsigned char* b = target->blue().row(next_row);
  unsigned char* a = target->alpha().row(next_row);
  for (int i = 0; i < n; ++i) {
    r[i] = row[i].r;
    g[i] = row[i].g;
    b[i] = row[i].b;
    a[i] = row[i].a;
  }
  ++next_row;
}

void AlignedRGBStream::push_row(const RGBColor8bit* row, int count) {
  if (!target->has_block() || !row) return;
  const int n = accepted_pixels(count, target->width(), target->height());
  if (n < 0) return;
  std::memcpy(target->row(next_row), row, std::size_t(n) * sizeof(RGBColor8bit));
  ++next_row;
}

void Aligned8BitGrayScaleStream::push_row(const RGBColor8bit* row, int count) {
  if (!target->has_block() || !row) return;
  const int n = accepted_pixels(count, target->width(), target->height());
  if (n < 0) return;
  unsigned char* grey = target->row(next_row);
  // Only red is kept, which is exact for grey sources whose three channels are equal.
  for (int i = 0; i < n; ++i) grey[i] = row[i].r;
  ++next_row;
}

void ScaleUtilities::average(Coordinate3D<float>& mean, const AlignedMultiPlaneRGBImage& image,
                             const Rectangle2D<float>& region, float step_x, float step_y) {
  // The mean stays zero if a step is zero, negative or NaN, or if the region is empty.
  mean = Coordinate3D<float>(0.0f, 0.0f, 0.0f);
  // A step that does not advance would never leave the loop.
  if (!(step_x > 0.0f) || !(step_y > 0.0f)) return;
  Coordinate3D<float> sample(0.0f, 0.0f, 0.0f);
  double n = 0.0;
  // The far edges are excluded: from 0 to 2 in steps of 0.5, the samples lie at 0, 0.5, 1 and 1.5.
  for (float y = region.p0.y; y < region.p1.y; y += step_y) {
    for (float x = region.p0.x; x < region.p1.x; x += step_x) {
      bilinear_interpolate(image, Coordinate2D<float>(x, y), sample);
      mean.x += sample.x;
      mean.y += sample.y;
      mean.z += sample.z;
      n += 1.0;
      // In float, 16777216 + 1 is still 16777216, so the loop condition alone would not end it.
      if (x + step_x == x) break;  // step lost to rounding: stop rather than spin
    }
    if (y + step_y == y) break;
  }
  if (n > 0.0) {
    mean.x = float(mean.x / n);
    mean.y = float(mean.y / n);
    mean.z = float(mean.z / n);
  }
}

}  // namespace vesk
