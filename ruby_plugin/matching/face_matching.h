// The face matcher: finds a curve network's triangular faces of one
// calibrated photo (left) in a second one (right) by comparing image
// patches along epipolar lines. The operations are class-level; they report
// failure only by their results.
#pragma once

#include <cfloat>
#include <cstdint>
#include <deque>
#include <vector>

#include "camera/camera_model.h"
#include "matching/epipolar_geometry.h"
#include "matching/image_patch.h"
#include "matching/image_profile.h"
#include "vesk/geometry.h"
#include "vesk/image.h"

class ProjectedCurveOptimization;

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

  // One face to match and, after a pass, its result.
  struct FaceMatchData {
    FaceBase3D* face = nullptr;  // not owned
    BACameraModel left_camera;
    BACameraModel right_camera;
    const vesk::RawImageBuffer* left_image = nullptr;   // not owned
    const vesk::RawImageBuffer* right_image = nullptr;  // not owned
    double hf_variance_left = 0.0;  // texture strength in the left photo; the sort key
    vesk::Coordinate2D<double> right_vertices[3];
    MatchQuality quality;
  };

  std::deque<FaceMatchData> match_data;

  // A matching pass: ranks the records by texture strength (most textured
  // first, equal ones in queue order), searches the most textured 30 %
  // (at least one), measures the rest at their current placement, and
  // moves the network's nodes through a FaceMatchInfoMap. Each record's
  // quality is reset to the no-match value first, so a face whose match
  // fails contributes nothing. `optimiser` is not read.
  void match(ProjectedCurveOptimization& optimiser);

  // Matches one face by a search along the epipolar line (with `search`)
  // or measures its current placement; writes the right vertices of its
  // nodes and the quality with the plane of the triangulated face. False
  // when a step fails (outputs then untouched) or no distance could be
  // computed.
  static bool match_global(FaceBase3D& face, const BACameraModel& left_camera, const BACameraModel& right_camera,
                           const vesk::RawImageBuffer& left, const vesk::RawImageBuffer& right, bool search,
                           vesk::Coordinate2D<double>& r0, vesk::Coordinate2D<double>& r1,
                           vesk::Coordinate2D<double>& r2, MatchQuality& quality);

  // Matches a face next to a matched neighbour: its right placement is
  // predicted through the neighbour's plane, then the first node the
  // neighbour does not share is searched along the epipolar line. False
  // when the neighbour holds all three nodes or no distance could be
  // computed.
  bool match_local(FaceBase3D& face, const FaceBase3D& neighbour, const BACameraModel& left_camera,
                   const BACameraModel& right_camera, const vesk::RawImageBuffer& left,
                   const vesk::RawImageBuffer& right, const Plane& neighbour_plane, vesk::Coordinate2D<double>& r0,
                   vesk::Coordinate2D<double>& r1, vesk::Coordinate2D<double>& r2, MatchQuality& quality);

  // The patch of a face: its corners projected by both cameras and the
  // left texture. False when a corner lies behind or on a camera's plane,
  // or the left box does not fit 16 bits.
  static bool create_face_texture(const vesk::RawImageBuffer& left, const BACameraModel& left_camera,
                                  const BACameraModel& right_camera, const FaceBase3D& face, ImagePatch& patch);

  // The face's texture strength in the left photo along the epipolar line
  // at its centre; 0 when it cannot be measured.
  static double get_hf_variance_left(FaceBase3D& face, const BACameraModel& left_camera,
                                     const BACameraModel& right_camera, const vesk::RawImageBuffer& left,
                                     const vesk::RawImageBuffer& right);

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

  // Builds the right profile along the right epipolar line of pL (half
  // length rR around pR) and, for every level of profile_scales, slides a
  // template taken across pL in the left photo (half length rL, density
  // base^level * scale) along it; `distances` keeps per position the
  // smallest non-zero value of any level. False when a comparison fails.
  static bool correlate_profiles(const vesk::Coordinate2D<float>& left_point,
                                 const vesk::Coordinate2D<float>& right_point, const CameraPairConstraint& constraint,
                                 float left_radius, float right_radius, float scale,
                                 const MatchParameters& parameters, const vesk::RawImageBuffer& left,
                                 const vesk::RawImageBuffer& right, ImageProfile& right_profile,
                                 std::vector<float>& distances);

  // --- Search strategies ---
  // Each evaluates candidate right placements with compute_face_distance
  // and replaces `best` only by a strictly smaller distance. The transform
  // walks vary the working copy of `transform` and copy every improvement
  // into it; the patch's right triangle is left at the last candidate. The
  // `search_direction` arguments are not read: the transform's direction
  // is the one used.

  static float min_distance_translation_only(ImagePatch& patch, const vesk::RawImageBuffer& right,
                                             const MatchParameters& parameters,
                                             const vesk::Coordinate2D<float>& search_direction,
                                             const SearchInterval<float>& s, PlanarResidueTransform& transform,
                                             float& best);
  static float min_distance_alpha_only(ImagePatch& patch, const vesk::RawImageBuffer& right,
                                       const MatchParameters& parameters,
                                       const vesk::Coordinate2D<float>& search_direction,
                                       const ScaleSearchInterval<float>& a, PlanarResidueTransform& transform,
                                       float& best);
  static float min_distance_beta_only(ImagePatch& patch, const vesk::RawImageBuffer& right,
                                      const MatchParameters& parameters,
                                      const vesk::Coordinate2D<float>& search_direction,
                                      const SearchInterval<float>& b, PlanarResidueTransform& transform, float& best);
  static float min_distance_alpha_beta_only(ImagePatch& patch, const vesk::RawImageBuffer& right,
                                            const MatchParameters& parameters,
                                            const vesk::Coordinate2D<float>& search_direction,
                                            const ScaleSearchInterval<float>& a, const SearchInterval<float>& b,
                                            PlanarResidueTransform& transform, float& best);
  static float min_distance_full_search(ImagePatch& patch, const vesk::RawImageBuffer& right,
                                        const MatchParameters& parameters,
                                        const vesk::Coordinate2D<float>& search_direction,
                                        const SearchInterval<float>& s, const ScaleSearchInterval<float>& a,
                                        const SearchInterval<float>& b, PlanarResidueTransform& transform,
                                        float& best);

  // Drivers: start from `transform` moved so that the left centre maps onto
  // `right_center`, search coarse to fine (levels 0..min(levels, 3)) and
  // leave the best transform in `transform`; the best distance, FLT_MAX
  // when no candidate could be evaluated.
  static float min_distance(ImagePatch& patch, const vesk::RawImageBuffer& right, const MatchParameters& parameters,
                            const vesk::Coordinate2D<float>& search_direction,
                            const vesk::Coordinate2D<float>& right_center, PlanarResidueTransform& transform);
  static float min_distance_multires(ImagePatch& patch, const vesk::RawImageBuffer& right,
                                     const MatchParameters& parameters,
                                     const vesk::Coordinate2D<float>& search_direction,
                                     const vesk::Coordinate2D<float>& right_center, unsigned levels,
                                     PlanarResidueTransform& transform);
  static float min_distance_multires2(ImagePatch& patch, const vesk::RawImageBuffer& right,
                                      const MatchParameters& parameters,
                                      const vesk::Coordinate2D<float>& search_direction,
                                      const vesk::Coordinate2D<float>& right_center, unsigned levels,
                                      PlanarResidueTransform& transform);
  static float min_distance_multires3(ImagePatch& patch, const vesk::RawImageBuffer& right,
                                      const MatchParameters& parameters,
                                      const vesk::Coordinate2D<float>& search_direction,
                                      const vesk::Coordinate2D<float>& right_center, unsigned levels,
                                      PlanarResidueTransform& transform);

  // Vertex walks: move the right vertices along `direction` (not
  // normalised), every combination of offsets of `s`, or +-0.125 direction
  // one vertex at a time for up to 8 passes. The patch's right triangle
  // ends at the best placement found.
  static float min_distance_vertex_based_full_search(ImagePatch& patch, const vesk::RawImageBuffer& right,
                                                     const MatchParameters& parameters,
                                                     const vesk::Coordinate2D<double>& direction,
                                                     const SearchInterval<float>& s, float& best);
  static float min_distance_vertex_based_iterative_search(ImagePatch& patch, const vesk::RawImageBuffer& right,
                                                          const MatchParameters& parameters,
                                                          const vesk::Coordinate2D<double>& direction, float& best);

  // --- Dumps ---

  // Samples the right texture and writes the patch's left and right
  // textures as PPM files named after the dump prefix, the dump number,
  // the side, `first` and `second`. Nothing is written when the prefix is
  // empty or no right pixel could be sampled; the number advances anyway.
  static void dump_image_patch(ImagePatch& patch, const vesk::RawImageBuffer& right, double first, double second);
};
