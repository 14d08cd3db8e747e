// Sampling of RawImageBuffer rasters: block means over whole or fractional
// rectangles, bilinear interpolation, and a contrast stretch about the mean.
//
// Pixel (column c, row r) covers the square (c, r)-(c + 1, r + 1); x runs
// along columns. Only red, green and blue are sampled. Nothing here reads
// outside the raster, whatever position or rectangle it is given.
#pragma once

#include "vesk/geometry.h"
#include "vesk/image.h"

namespace vesk {

// Mean of columns x0..x1-1 and rows y0..y1-1 (the part inside the image),
// each channel's sum divided by `count` and rounded up; alpha 255. A count
// that is not positive gives black.
RGBColor8bit average(const RawImageBuffer& image, int x0, int y0, int x1, int y1, int count);

// Area-weighted mean over the fractional rectangle (x0, y0)-(x1, y1), clipped
// to the image, rounded with +0.499; alpha 255. An empty rectangle gives black.
RGBColor8bit average(const RawImageBuffer& image, float x0, float y0, float x1, float y1);

// The same over (x, y)-(x + size.width, y + size.height).
RGBColor8bit average(const RawImageBuffer& image, float x, float y, const Size<float>& size);

// Bilinear red, green and blue (0..255 as floats) at (x, y), for positions in
// 0..width-1 and 0..height-1. The cell is the pixel (trunc(x), trunc(y)) with
// its right and lower neighbours; in the last column or row the neighbour is
// the pixel itself, so that column and row are reproduced exactly. The
// fractions are taken in the position's precision and then in float, as are
// the weights and the sum. A position off the raster still reads inside it
// (the cell is clamped), and a raster without pixels gives zeros.
template <class P>
void bilinear_interpolate(const ImageBuffer<RGBColor8bit, true>& image, P x, P y,
                          Coordinate3D<float>& colour) {
  const int w = image.width(), h = image.height();
  if (!image.has_pixels() || w == 0 || h == 0) {
    colour = Coordinate3D<float>(0, 0, 0);
    return;
  }
  const int ix = x >= P(0) ? (x < P(w) ? int(x) : w - 1) : 0;
  const int iy = y >= P(0) ? (y < P(h) ? int(y) : h - 1) : 0;
  const int right = ix + 1 < w ? ix + 1 : ix;
  const int lower = iy + 1 < h ? iy + 1 : iy;
  const float fx = float(x - P(ix));
  const float fy = float(y - P(iy));
  const float w00 = (1 - fx) * (1 - fy), w01 = (1 - fx) * fy;
  const float w10 = fx * (1 - fy), w11 = fx * fy;
  const RGBColor8bit& p00 = image[iy][ix];
  const RGBColor8bit& p01 = image[lower][ix];
  const RGBColor8bit& p10 = image[iy][right];
  const RGBColor8bit& p11 = image[lower][right];
  colour.x = w00 * p00.r + w01 * p01.r + w10 * p10.r + w11 * p11.r;
  colour.y = w00 * p00.g + w01 * p01.g + w10 * p10.g + w11 * p11.g;
  colour.z = w00 * p00.b + w01 * p01.b + w10 * p10.b + w11 * p11.b;
}

// The bilinear sample rounded to bytes (+0.499, truncated); alpha 255.
RGBColor8bit bilinear_interpolate(const RawImageBuffer& image, float x, float y);

// Writes into `destination` (sized like the source) the image stretched per
// channel so that the minimum maps to 0, the mean to 128 and the maximum to
// 255. A channel without spread on one side of its mean maps that side to
// 128. Alpha is copied.
void copy_scaled_image_to(const RawImageBuffer& source, RawImageBuffer& destination);

}  // namespace vesk
