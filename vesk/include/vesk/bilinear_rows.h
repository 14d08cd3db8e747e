// Bilinear sampling of a row of positions at a time from the red, green and
// blue planes of a multi-plane image: the same samples as image.h's
// bilinear_interpolate, truncated to bytes, for every position in a row.
//
// Each form gives exactly the bytes of the per-position reference (the first
// form): the positions, fractions and weights are taken in the same
// precisions and the weighted sum is added up in the same order, only for
// several positions at once.
#pragma once

#include "vesk/geometry.h"
#include "vesk/image.h"

namespace vesk {

// One way of sampling a row. For i in 0..n-1 whose position lies inside
// [0, width-1] x [0, height-1] of the image (not a number is outside),
// out[c][i] becomes int() of the bilinear sample of plane c (0 red, 1
// green, 2 blue); the other out bytes are left alone. The planes must share
// one size; an image without pixels leaves every byte alone.
struct BilinearRowForms {
  const char* name;
  void (*sample_float)(const AlignedMultiPlaneRGBImage& image, const Coordinate2D<float>* positions, int n,
                       unsigned char* const out[3]);
  void (*sample_double)(const AlignedMultiPlaneRGBImage& image, const Coordinate2D<double>* positions, int n,
                        unsigned char* const out[3]);
};

// The forms of this build that this processor runs, the per-position
// reference first and the fastest last; `count` receives their number.
const BilinearRowForms* bilinear_row_forms(unsigned& count);

// Makes bilinear_sample_row use forms `index` of that list (the last one
// when it is past the end); for tests that compare whole operations.
void bilinear_select_row_forms(unsigned index);

// Samples a row through the selected form (the fastest unless a test chose).
void bilinear_sample_row(const AlignedMultiPlaneRGBImage& image, const Coordinate2D<float>* positions, int n,
                         unsigned char* const out[3]);
void bilinear_sample_row(const AlignedMultiPlaneRGBImage& image, const Coordinate2D<double>* positions, int n,
                         unsigned char* const out[3]);

}  // namespace vesk
