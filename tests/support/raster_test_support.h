// Small rasters and size cases the raster unit tests build their fixtures
// from.
#pragma once

#include <ostream>

#include "vesk/image.h"

namespace vesk {

// A w x h raster with every pixel set to fill (opaque black by default).
inline RawImageBuffer make_image(int w, int h, RGBColor8bit fill = RGBColor8bit(0, 0, 0, 255)) {
  RawImageBuffer image;
  image.begin(VKImageInfo((unsigned short)w, (unsigned short)h));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) image[y][x] = fill;
  return image;
}

// One raster size of a parameterised test, printed as WxH in test output.
struct RasterSize {
  int w, h;
};
inline void PrintTo(const RasterSize& c, std::ostream* os) { *os << c.w << "x" << c.h; }

}  // namespace vesk
