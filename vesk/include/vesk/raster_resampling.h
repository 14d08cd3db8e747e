// Filling one RawImageBuffer from another at a new size or over a region:
// block means, nearest pixel (rounded down or to the closest) and bilinear
// interpolation.
//
// Every operation sizes its destination through the destination's begin with
// the source's description at the new size, and writes every destination
// pixel. A failed precondition prints its ASSERT line and the operation goes
// on without reading outside the source. The source may be the destination.
#pragma once

#include "vesk/geometry.h"
#include "vesk/image.h"

namespace vesk {

// Reduction by whole blocks (each pixel the mean of a trunc(W/width) x
// trunc(H/height) block, rounded up) when both block sides are at least 1,
// else bilinear enlargement that maps corner pixels onto corner pixels.
void scale_to(const RawImageBuffer& source, RawImageBuffer& destination, unsigned width,
              unsigned height);

// Nearest pixel by integer stepping: destination column j takes source column
// floor(j * W / width), likewise for rows; alpha included.
void zoom_to(const RawImageBuffer& source, RawImageBuffer& destination, unsigned width,
             unsigned height);

// Area-weighted block means over blocks of W/width x H/height source pixels.
// Needs width <= W and height <= H.
void downscale_to(const RawImageBuffer& source, RawImageBuffer& destination, unsigned width,
                  unsigned height);

// Area-weighted block means of the given block size over the whole source.
void downscale_to(const RawImageBuffer& source, RawImageBuffer& destination,
                  const Size<float>& block);

// Destination pixel (i, j) is the area-weighted mean of the block of
// block_size source pixels at ((x0 + j) * bw, (y0 + i) * bh), where the
// region (x0, y0)-(x1, y1) is given in destination pixels.
void downscale_rectangular(const RawImageBuffer& source, const Rectangle2D<int>& dest_region,
                           RawImageBuffer& destination, const Size<float>& block_size);
void downscale_rectangular(const RawImageBuffer& source, const Rectangle2D<short>& dest_region,
                           RawImageBuffer& destination, const Size<float>& block_size);

// As downscale_rectangular, with the region given in source pixels.
void scale_rectangular(const RawImageBuffer& source, const Rectangle2D<int>& source_region,
                       RawImageBuffer& destination, const Size<float>& block_size);
void scale_rectangular(const RawImageBuffer& source, const Rectangle2D<short>& source_region,
                       RawImageBuffer& destination, const Size<float>& block_size);

// Destination pixel (i, j) of the region (in destination pixels) shows the
// source at ((x0 + j) / zoom.width, (y0 + i) / zoom.height): the pixel there
// rounded down, the pixel rounded to the closest, or the bilinear sample.
void floor_rectangular(const RawImageBuffer& source, const Rectangle2D<int>& region,
                       RawImageBuffer& destination, const Size<float>& zoom);
void floor_rectangular(const RawImageBuffer& source, const Rectangle2D<short>& region,
                       RawImageBuffer& destination, const Size<float>& zoom);
void round_rectangular(const RawImageBuffer& source, const Rectangle2D<int>& region,
                       RawImageBuffer& destination, const Size<float>& zoom);
void round_rectangular(const RawImageBuffer& source, const Rectangle2D<short>& region,
                       RawImageBuffer& destination, const Size<float>& zoom);
void interpolate_rectangular(const RawImageBuffer& source, const Rectangle2D<int>& region,
                             RawImageBuffer& destination, const Size<float>& zoom);
void interpolate_rectangular(const RawImageBuffer& source, const Rectangle2D<short>& region,
                             RawImageBuffer& destination, const Size<float>& zoom);

}  // namespace vesk
