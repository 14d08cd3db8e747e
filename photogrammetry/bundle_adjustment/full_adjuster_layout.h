// Where the unknowns of a full adjustment (full_adjuster.h) live, and
// whether its start is one it can adjust from.
//
// Only what is observed takes unknowns: a camera or track without a usable
// observation (a visible inlier at a finite position) would add rows that
// nothing constrains and make every step singular. It is left as it was,
// and the rest adjusts as it would without it; so is a group none of whose
// members is observed. A camera without a usable observation is never the
// scale camera.
//
// FullAdjusterLayout is the part of BundleAdjustFull that lays the unknowns
// out and checks the start; it moves no camera and, but for rescaling
// points to unit length, no point.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <type_traits>
#include <vector>

#include "bundle_adjustment/adjuster_core.h"
#include "bundle_adjustment/observation_tracks.h"
#include "bundle_adjustment/start_checks.h"
#include "camera/camera_model.h"
#include "camera/reference_vector.h"
#include "vesk/assert.h"

// The unknowns of a full adjustment of cameras Cam (pose blocks) and tracks
// Obs with one shared block S per group, in this order: six pose values
// per observed camera whose pose is free, the S values of every observed
// group, four coordinates per adjusted point, one unit-norm multiplier per
// adjusted point, and one scale multiplier when an observed camera with a
// free pose has pose_flags bit 1 set.
template <typename Cam, typename Obs, typename S>
class FullAdjusterLayout {
 public:
  struct CameraParameterIndices {
    int32_t pose_start = -1;
    int32_t shared_start = -1;
  };
  struct PointParameterIndices {
    int32_t point_start = -1;
    int32_t multiplier_index = -1;
  };

  std::vector<CameraParameterIndices> camera_indices;
  std::vector<PointParameterIndices> point_indices;
  double scale_reference = 0.0;
  int32_t scale_multiplier_index = -1;
  int32_t scale_camera = -1;

 protected:
  // How many unknowns of each kind lay_out gave out; camera_side counts
  // the poses and shared values, total every unknown.
  struct UnknownCounts {
    uint32_t poses = 0;
    uint32_t shared = 0;
    uint32_t points = 0;
    uint32_t point_multipliers = 0;
    uint32_t scale_multipliers = 0;
    uint64_t camera_side = 0;
    uint64_t total = 0;
  };

  // Gives the observed cameras, groups and tracks their unknowns (see the
  // class comment); camera_observed_ and track_observed_ must be filled.
  // Indices past INT32_MAX are held at INT32_MAX (the caller refuses such
  // a layout).
  UnknownCounts lay_out(const ReferenceVector<Cam>& cameras, const ReferenceVector<Obs>& tracks,
                        const std::vector<std::vector<uint32_t>>& groups);

  // Whether the run may start: the start checks of start_checks.h over
  // the observed cameras (their shared values too) and tracks, and a scale
  // camera that keeps a positive distance. Otherwise one "ERROR:: " line
  // names the first camera or track at fault. track_start and track_rows
  // are the camera rows of each track's adjustable pairs.
  bool start_is_usable(const ReferenceVector<Cam>& cameras, const ReferenceVector<Obs>& tracks, bool robust_weights,
                       const std::vector<uint32_t>& track_start, const std::vector<uint32_t>& track_rows) const;

  // Rescales the adjusted points that are off unit length to unit length.
  void normalize_points(ReferenceVector<Obs>& tracks) const;

  // Whether each camera row and track has a usable observation: only
  // those take unknowns.
  std::vector<char> camera_observed_;
  std::vector<char> track_observed_;

 private:
  // A point whose squared length is further than this from 1 is rescaled
  // before the run: the unit-norm row is linearised about the start, and a
  // point far off unit length asks for steps no damping can accept. Points
  // a previous run left behind are within rounding of it.
  static constexpr double kUnitLengthTolerance = 1e-6;
};

template <typename Cam, typename Obs, typename S>
typename FullAdjusterLayout<Cam, Obs, S>::UnknownCounts FullAdjusterLayout<Cam, Obs, S>::lay_out(
    const ReferenceVector<Cam>& cameras, const ReferenceVector<Obs>& tracks,
    const std::vector<std::vector<uint32_t>>& groups) {
  constexpr int K = S::parameter_count;
  const uint32_t n_cameras = cameras.size();
  const uint32_t n_points = tracks.size();
  UnknownCounts counts;
  uint64_t n = 0;
  camera_indices.assign(n_cameras, CameraParameterIndices());
  for (uint32_t c = 0; c < n_cameras; ++c) {
    if ((cameras[c]->pose_flags & kPoseFlagFixed) || !camera_observed_[c]) continue;
    camera_indices[c].pose_start = static_cast<int32_t>(std::min<uint64_t>(n, INT32_MAX));
    n += 6;
    counts.poses += 6;
  }
  for (const std::vector<uint32_t>& group : groups) {
    // A group with no observed member (an empty one too) takes nothing.
    bool observed = false;
    for (uint32_t m : group) {
      if (m < n_cameras && camera_observed_[m]) {
        camera_indices[m].shared_start = static_cast<int32_t>(std::min<uint64_t>(n, INT32_MAX));
        observed = true;
      }
    }
    if (!observed) continue;
    n += K;
    counts.shared += K;
  }
  counts.camera_side = n;
  const auto adjusted = [&](uint32_t p) {
    if constexpr (std::is_same<Obs, MatchingTupletObservation>::value) {
      if (tracks[p]->fixed_point) return false;
    }
    return track_observed_[p] != 0;
  };
  point_indices.assign(n_points, PointParameterIndices());
  for (uint32_t p = 0; p < n_points; ++p) {
    if (!adjusted(p)) continue;
    point_indices[p].point_start = static_cast<int32_t>(std::min<uint64_t>(n, INT32_MAX));
    n += 4;
    counts.points += 4;
  }
  for (uint32_t p = 0; p < n_points; ++p) {
    if (!adjusted(p)) continue;
    point_indices[p].multiplier_index = static_cast<int32_t>(std::min<uint64_t>(n, INT32_MAX));
    n += 1;
    counts.point_multipliers += 1;
  }
  // The scale camera must have pose variables for its constraint to act on.
  for (uint32_t c = 0; c < n_cameras; ++c) {
    const Cam& camera = *cameras[c];
    if ((camera.pose_flags & kPoseFlagScaleCamera) && camera_indices[c].pose_start >= 0) {
      scale_multiplier_index = static_cast<int32_t>(std::min<uint64_t>(n, INT32_MAX));
      n += 1;
      counts.scale_multipliers = 1;
      scale_camera = static_cast<int32_t>(c);
      scale_reference = camera.tx * camera.tx + camera.ty * camera.ty + camera.tz * camera.tz;
      break;
    }
  }
  counts.total = n;
  return counts;
}

template <typename Cam, typename Obs, typename S>
bool FullAdjusterLayout<Cam, Obs, S>::start_is_usable(const ReferenceVector<Cam>& cameras,
                                                      const ReferenceVector<Obs>& tracks, bool robust_weights,
                                                      const std::vector<uint32_t>& track_start,
                                                      const std::vector<uint32_t>& track_rows) const {
  const auto shared_fault = [&](uint32_t r, const char*& kind, const char*& name, double& value) {
    return camera_indices[r].shared_start >= 0 && ba_detail::unusable_shared_value<S>(*cameras[r], kind, name, value);
  };
  const auto each_pair = [&](auto visit) {
    for (uint32_t t = 0; t < tracks.size(); ++t) {
      for (uint32_t k = track_start[t]; k < track_start[t + 1]; ++k) {
        if (!visit(track_rows[k], t)) return;
      }
    }
  };
  if (!ba_detail::usable_start("BundleAdjustFull", true, cameras, camera_observed_, shared_fault, tracks,
                               track_observed_, robust_weights, each_pair)) {
    return false;
  }
  // The constraint 2 t.dt = 0 of a camera at the origin holds nothing.
  if (scale_camera >= 0 && !(scale_reference > 0.0 && std::isfinite(scale_reference))) {
    vesk::VKerror(0) << "BundleAdjustFull: scale camera " << scale_camera << " (id "
                     << cameras[scale_camera]->camera_id << ") keeps the squared distance " << scale_reference
                     << " from the origin; a scale needs a positive one" << std::endl;
    return false;
  }
  return true;
}

template <typename Cam, typename Obs, typename S>
void FullAdjusterLayout<Cam, Obs, S>::normalize_points(ReferenceVector<Obs>& tracks) const {
  for (uint32_t t = 0; t < tracks.size(); ++t) {
    if (point_indices[t].point_start < 0) continue;
    BAPointH& X = tracks[t]->point;
    const double length2 = ((X.X * X.X + X.Y * X.Y) + X.Z * X.Z) + X.W * X.W;
    if (std::fabs(length2 - 1.0) > kUnitLengthTolerance) X.normalize();
  }
}
