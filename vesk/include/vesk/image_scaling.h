// Reduction and smoothing of multi-plane images: integer box reduction,
// 2:1 decimation, 3x3 smoothing, loading a file reduced by a power of two,
// and reduction by fractional blocks sampled bilinearly.
//
// Every operation works on the red, green and blue planes and creates all
// four planes of its result; the result's alpha plane carries no meaning
// (it holds zeros, except that low_pass leaves the image's own alpha alone).
// A factor or block size that cannot describe a reduction (0, negative, not
// a number, a result wider than 65535 pixels) is refused: the function
// answers false and leaves the destination as it was.
#pragma once

#include <string>

#include "vesk/geometry.h"
#include "vesk/image.h"

namespace vesk {

struct ScaleImage {
  // Box reduction by whole factors: each result pixel is the truncated mean
  // of an fx x fy source block; blocks cut by the right and bottom edges
  // average the pixels that exist. False for a zero factor.
  static bool scale_rectangular(const AlignedMultiPlaneRGBImage& source,
                                AlignedMultiPlaneRGBImage& destination,
                                Size<unsigned short> factors);

  // 2:1 decimation without averaging: result pixel (i, j) is source pixel
  // (2i, 2j); odd sizes round up.
  static void subsample(const AlignedMultiPlaneRGBImage& source,
                        AlignedMultiPlaneRGBImage& destination);

  // In-place 3x3 smoothing with weights 1/4, 1/2, 1/4 per axis, normalised
  // by the weights that fall inside the image; alpha is kept. Red, green and
  // blue planes are re-created, so their focal length becomes 0.
  static void low_pass(AlignedMultiPlaneRGBImage& image);

  // Loads `path` reduced by 2^level (level 0 or less: full size, with the
  // file's camera data; otherwise focal length 0 and the image's own make
  // and model). False, with "ERROR:: 124 can not load <path>" when the file
  // does not load, or for a level above 15; `image` is then unchanged.
  static bool load_scaled_image(short level, const std::string& path,
                                AlignedMultiPlaneRGBImage& image);
};

// The same as ScaleImage::scale_rectangular.
bool scale_rectangular(const AlignedMultiPlaneRGBImage& source,
                       AlignedMultiPlaneRGBImage& destination, Size<unsigned short> factors);

// Reduction by blocks of sx x sy pixels (each > 0): every result pixel is the
// mean of bilinear samples spaced at most one pixel apart over its block,
// rounded. A partial block at the right or bottom gets its own pixel when it
// holds at least one sample step.
bool scale_rectangular(const AlignedMultiPlaneRGBImage& source,
                       AlignedMultiPlaneRGBImage& destination, Size<float> block);

// The same over `region` of the source (p1 exclusive), with the blocks laid
// on the grid of the whole image: the region's start is snapped down to a
// block corner.
bool scale_rectangular(const AlignedMultiPlaneRGBImage& source, const Rectangle2D<short>& region,
                       AlignedMultiPlaneRGBImage& destination, Size<float> block);

}  // namespace vesk
