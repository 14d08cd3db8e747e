// The face matcher: finds a curve network's triangular faces of one
// calibrated photo (left) in a second one (right) by comparing image
// patches along epipolar lines. The operations are class-level; they report
// failure only by their results.
#pragma once

#include <cfloat>
#include <cstdint>
#include <vector>

#include "camera/camera_model.h"
#include "matching/epipolar_geometry.h"
#include "matching/image_patch.h"
#include "matching/image_profile.h"
#include "vesk/geometry.h"
#include "vesk/image.h"

class FaceMatching {
 public:
  // The plane a x + b y + c z + d = 0; (0, 0, 0, DBL_MAX) is no plane.
  struct Plane {
    double a = 0.0, b = 0.0, c = 0.0, d = DBL_MAX;
  };

  // How well a placement matches; the default is the no-match value.
  struct MatchQuality {
    Plane plane;
    float distance = FLT_MAX;
    float distance_peak = 0.0f;
    float normalized_distance = FLT_MAX;
    float normalized_distance_peak = 0.0f;
  };

  // --- Photometric distances ---

  // Samples the right photo under the patch's right triangle for every
  // pixel valid in the left photo; the number sampled, 0 (nothing changed)
  // when a right vertex lies off the photo.
  static uint32_t compute_face_texture_right(ImagePatch& patch, const vesk::RawImageBuffer& right);

  // Mean-compensated, colour-weighted mean absolute difference of the two
  // textures at the current right placement. mean[0] must be current.
  static bool compute_face_distance(ImagePatch& patch, const vesk::RawImageBuffer& right,
                                    const MatchParameters& parameters, float& distance);

  // Distance and sharpness of a match: the distance over the expected
  // noise, and how much it rises when the right placement moves by
  // +-offset. The no-match value when a step fails.
  static MatchQuality get_face_match_quality(ImagePatch& patch, const vesk::RawImageBuffer& right,
                                             const MatchParameters& parameters,
                                             const vesk::Coordinate2D<float>& offset, float distance,
                                             bool recompute_texture, bool recompute_distance);

  // --- Epipolar placement ---

  // The left triangle's centroid, and the right triangle's centroid moved
  // perpendicularly onto the epipolar line of the left one.
  static void get_left_right_centers(const ImagePatch& patch, const vesk::RawImageBuffer& left,
                                     const CameraPairConstraint& constraint,
                                     vesk::Coordinate2D<float>& left_center,
                                     vesk::Coordinate2D<float>& right_center);

  // --- Profiles ---

  // correlate with the template's mean moved to the overlap's mean (clamped
  // to 0.4..2.5 times it). False when `templ` is not shorter than `search`
  // or has no valid entry.
  static bool correlate_image_profiles_with_mean_offset(const ImageProfile& search, const ImageProfile& templ,
                                                        const MatchParameters& parameters,
                                                        std::vector<float>& distances);

  // Flags the inner positions whose non-zero distance is below `threshold`
  // and no larger than both non-zero neighbours; the number flagged.
  static int detect_local_minima(const std::vector<float>& distances, std::vector<uint8_t>& flags,
                                 float threshold);

  // Lists in `minima` (its length the caller's) the flagged positions with
  // the smallest distances, ascending, ties in position order, -1 in empty
  // slots. With `clear`, every position not listed gets distance and flag 0.
  static void collect_first_n_minima(std::vector<float>& distances, std::vector<uint8_t>& flags,
                                     std::vector<int32_t>& minima, bool clear);

  // Texture strength of the left photo along the left epipolar line through
  // `left_center` (half length `half_length`); writes the matching right
  // centre. 0 when the profile has no valid neighbour pair.
  static double check_center_left(const ImagePatch& patch, const vesk::RawImageBuffer& left,
                                  const CameraPairConstraint& constraint,
                                  const vesk::Coordinate2D<double>& left_center, double half_length,
                                  vesk::Coordinate2D<double>& right_center);

  // The left centre on the segments from the left centroid to the vertices
  // where the left photo has most texture along the epipolar line, and its
  // right centre. False, both (0, 0), when no candidate shows texture.
  static bool get_left_right_centers_with_search(const ImagePatch& patch, const vesk::RawImageBuffer& left,
                                                 const CameraPairConstraint& constraint, float half_length,
                                                 vesk::Coordinate2D<float>& left_center,
                                                 vesk::Coordinate2D<float>& right_center);

  // --- Dumps ---

  // Samples the right texture and writes the patch's left and right
  // textures as PPM files named after the dump prefix, the dump number,
  // the side, `first` and `second`. Nothing is written when the prefix is
  // empty or no right pixel could be sampled; the number advances anyway.
  static void dump_image_patch(ImagePatch& patch, const vesk::RawImageBuffer& right, double first, double second);
};
