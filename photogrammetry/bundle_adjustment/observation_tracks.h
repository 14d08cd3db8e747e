// Observation tracks: one 3-D point of the reconstruction with what every
// camera saw of it. Three kinds exist:
//   BAObservation              one observed position per camera;
//   MultiVertex                per camera a list of candidate positions, the
//                              first being the observation;
//   MatchingTupletObservation  a matched tuplet seen through per-camera
//                              records, with robust weights per camera row.
// Each holds its point in the member `point`.
//
// A track never refers to a camera by its place in a camera list: its
// per-camera entry is the one at the camera's camera_id, so one track
// serves any sub-list of cameras in any order. Every accessor checks the id
// against the list it indexes: -1, or an id past the end, is a camera that
// does not see the track. Tracks are plain values, copied freely.
#pragma once

#include <cmath>
#include <cstdint>
#include <set>
#include <vector>

#include "bundle_adjustment/homogeneous_point.h"
#include "camera/reference_vector.h"
#include "vesk/geometry.h"

class BACameraModel;

// One camera's observation of a track. Visible exactly when weight >= 0
// (NaN is not visible); -1 marks a camera without the observation; a weight
// of 0 marks the track's base view. Only visible inliers take part in
// adjustments.
struct ObservedProjection {
  float x = 0.0f;  // image column, pixels
  float y = 0.0f;  // image row, pixels
  float weight = -1.0f;
  bool inlier = false;
  // Camera id of the observation this one depends on; -1 none.
  int16_t dependency = -1;
};

// One candidate position of a MultiVertex track; fields as above.
struct Location2D {
  float x = 0.0f;
  float y = 0.0f;
  float weight = -1.0f;
  bool inlier = false;
  int16_t dependency = -1;
};

// weight >= 0, NaN excluded.
inline bool is_visible(const ObservedProjection& o) { return o.weight >= 0.0f; }
// A visible inlier: the observations adjustments use.
inline bool is_usable(const ObservedProjection& o) { return o.inlier && o.weight >= 0.0f; }
// A usable observation at a finite position: the observations the camera
// adjusters evaluate. One position that is not a number would otherwise
// make every system singular and stop the whole adjustment.
inline bool is_adjustable(const ObservedProjection& o) {
  return is_usable(o) && std::isfinite(o.x) && std::isfinite(o.y);
}

class BAObservation {
 public:
  BAPointH point;
  // Filled by whoever builds the track; copied, never read here.
  std::set<uint32_t> id_set;
  bool spare_flag = false;
  // One entry per camera id.
  std::vector<ObservedProjection> projections;

  // Copies the entry of camera_id into out (the default, invisible entry
  // when the id names none) and returns whether it is visible.
  bool is_visible(int32_t camera_id, ObservedProjection& out) const;
  // Cameras of the list (a camera listed twice counts twice) that see it.
  uint32_t visible_count(const ReferenceVector<BACameraModel>& cameras) const;
};

class MultiVertex {
 public:
  // One list per camera id; the first element is the observation.
  std::vector<std::vector<Location2D>> views;
  uint64_t spare_words[4] = {0, 0, 0, 0};
  bool spare_flag = false;
  BAPointH point;
  std::set<uint32_t> id_set;
  int32_t spare_index = -1;
  bool spare_state = false;

  // Sets the inlier flag of the first candidate of camera_id's view; no
  // effect when the id names no view or the view is empty.
  void set_inlier(int32_t camera_id, bool inlier);
  // The inlier flag of that candidate; false when there is none.
  bool is_inlier(int32_t camera_id) const;
  // Whether that candidate exists and its weight is >= 0.
  bool is_visible(int32_t camera_id) const;
  uint32_t visible_count(const ReferenceVector<BACameraModel>& cameras) const;
};

// One camera's record of a tuplet: bit 0 of flags set means visible.
struct TupletCameraRecord {
  uint16_t flags = 0;
  float x = 0.0f;
  float y = 0.0f;
  // Filled by whoever builds the records; copied, never read here.
  uint32_t spare_a = 0, spare_b = 0, spare_c = 0;
  uint64_t spare_d = 0;
  uint32_t spare_e = 0;
  uint64_t spare_f = 0, spare_g = 0;

  bool visible() const { return (flags & 1u) != 0; }
};

// The point of a tuplet with one robust weight per camera row of the
// running adjuster (indexed by the camera's place in the adjuster's list,
// not by camera_id).
class BAPointHEx : public BAPointH {
 public:
  std::vector<double> weights;

  // weights[c]. Past the end it reports the failed assertion
  // "c < weights.size()" and answers 1.0, the neutral weight.
  double get_weight(unsigned int c) const;
};

class MatchingTupletObservation {
 public:
  uint16_t header_word = 0;
  uint32_t header_values[6] = {0, 0, 0, 0, 0, 0};
  // One record per camera id.
  std::vector<TupletCameraRecord> records;
  uint32_t spare_values[2] = {0, 0};
  // The single-point driver evaluates the track without refining its point.
  bool fixed_point = false;
  BAPointHEx point;
  // The tuplet's base weight, multiplied into its robust weights.
  double tuplet_weight = 1.0;
  // The tuplet's own points; the pixel distance of their projections
  // scales its robust weights.
  vesk::Coordinate3D<double> first_point;
  vesk::Coordinate3D<double> second_point;
  std::set<uint32_t> id_set;

  // Whether the record of camera_id exists and is visible.
  bool is_visible(int32_t camera_id) const;
};

// The observation of a track in the camera with camera_id, as adjusters
// read it: a copy of the entry (the first candidate for MultiVertex). A
// visible tuplet record reads as x, y, weight 1, inlier set and dependency
// camera_id; an invisible one, or an id that names no entry, reads as the
// default invisible observation.
inline ObservedProjection observation_of(const BAObservation& track, int32_t camera_id) {
  if (camera_id < 0 || static_cast<size_t>(camera_id) >= track.projections.size()) return ObservedProjection();
  return track.projections[static_cast<size_t>(camera_id)];
}
ObservedProjection observation_of(const MultiVertex& track, int32_t camera_id);
ObservedProjection observation_of(const MatchingTupletObservation& track, int32_t camera_id);
