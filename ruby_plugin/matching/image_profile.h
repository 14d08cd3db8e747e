// Colour profiles along a segment of a photo and their sliding comparison:
// the coarse search of the face matcher slides a short profile taken across
// a face in the left photo along a long one taken on the epipolar line in
// the right photo and keeps the offsets where the difference is smallest.
#pragma once

#include <cstdint>
#include <vector>

#include "vesk/geometry.h"
#include "vesk/image.h"

class ImageProfile {
 public:
  struct ProfileEntry {
    float colour[3] = {0.0f, 0.0f, 0.0f};  // red, green, blue in 0..1
    bool valid = false;
  };

  // The longest profile built: half a segment longer than this many pixels
  // is cut to it (no photo has more than 65535 pixels along a side).
  static constexpr int32_t kMaxHalfLength = 65536;

  std::vector<ProfileEntry> entries;  // 2 half_length + 1 samples
  int32_t half_length = 0;
  vesk::Coordinate2D<float> center;
  vesk::Coordinate2D<float> step;

  // Resamples the segment p1-p2 of `photo`: samples 1/density pixels apart
  // centred on the segment's midpoint, each the mean of three positions
  // across the segment. A sample off the photo, or a black one, is invalid.
  // Keeps the vector's storage between builds.
  void build(const vesk::RawImageBuffer& photo, const vesk::Coordinate2D<float>& p1,
             const vesk::Coordinate2D<float>& p2, double density);

  // Position of entry j: center + (j - half_length) step.
  vesk::Coordinate2D<float> position(int32_t j) const;
};

// Slides `templ`'s centre entry over every entry i of `search` (one value of
// `distances` per entry, the caller sizes it): the mean weighted colour
// difference over the valid overlapping pairs, 0 when no pair overlaps.
// False, `distances` untouched, when `search` is not longer than `templ`.
bool correlate(const ImageProfile& search, const ImageProfile& templ, std::vector<float>& distances);
