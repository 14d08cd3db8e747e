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
#include <initializer_list>
#include <iostream>
#include <type_traits>
#include <vector>

#include "bundle_adjustment/adjuster_core.h"
#include "bundle_adjustment/observation_tracks.h"
#include "camera/camera_model.h"
#include "camera/reference_vector.h"
#include "vesk/assert.h"

namespace ba_detail {

// Largest magnitude of a camera value or point coordinate the full
// adjustment starts from: the model squares translations, radii, rotation
// vectors and radial scales, and the square of a larger value overflows.
constexpr double kLargestStartMagnitude = 1e150;

// The name and value of the first of the camera's model values that is
// not a number of at most kLargestStartMagnitude; false when all are.
inline bool unusable_camera_value(const BACameraModel& c, const char*& name, double& value) {
  const struct {
    const char* name;
    double value;
  } values[] = {{"tx", c.tx}, {"ty", c.ty}, {"tz", c.tz}, {"emx", c.emx}, {"emy", c.emy}, {"emz", c.emz},
                {"f", c.f},   {"ar", c.ar}, {"px", c.px}, {"py", c.py},   {"k0", c.k0},   {"k1", c.k1},
                {"k2", c.k2}, {"a1", c.a1}, {"a2", c.a2}};
  for (const auto& v : values) {
    if (!(std::fabs(v.value) <= kLargestStartMagnitude)) {
      name = v.name;
      value = v.value;
      return true;
    }
  }
  for (int r = 0; r < 3; ++r) {
    for (int k = 0; k < 3; ++k) {
      double entries[4] = {c.rotation[r][k], c.rotation_derivative[0][r][k], c.rotation_derivative[1][r][k],
                           c.rotation_derivative[2][r][k]};
      for (double e : entries) {
        if (!(std::fabs(e) <= kLargestStartMagnitude)) {
          name = "rotation";
          value = e;
          return true;
        }
      }
    }
  }
  return false;
}

}  // namespace ba_detail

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

  // Whether the run may start: every value it reads from an observed
  // camera or track is a finite number small enough to square, every
  // observation's start residual is finite, and the scale camera keeps a
  // positive distance. Otherwise one "ERROR:: " line names the first
  // camera or track at fault. track_start and track_rows are the camera
  // rows of each track's adjustable pairs.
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
  const uint32_t rows = cameras.size();
  const uint32_t n_tracks = tracks.size();
  const char* name = nullptr;
  double value = 0.0;
  S shared;
  for (uint32_t r = 0; r < rows; ++r) {
    if (!camera_observed_[r]) continue;
    const Cam& camera = *cameras[r];
    bool bad = ba_detail::unusable_camera_value(camera, name, value);
    const char* kind = "";
    if (!bad && camera_indices[r].shared_start >= 0) {
      // The shared values in their own units (focal length in millimetres,
      // radial terms scaled) bring in the pixel size and the radial scale.
      shared.load(camera);
      bad = ba_detail::unusable_camera_value(shared, name, value);
      kind = "shared ";
    }
    if (bad) {
      vesk::VKerror(0) << "BundleAdjustFull: camera " << r << " (id " << camera.camera_id << ") has " << kind << name
                       << " = " << value << ", not a number the adjustment can start from" << std::endl;
      return false;
    }
  }
  const auto usable = [](std::initializer_list<double> coordinates) {
    for (double v : coordinates) {
      if (!(std::fabs(v) <= ba_detail::kLargestStartMagnitude)) return false;
    }
    return true;
  };
  for (uint32_t t = 0; t < n_tracks; ++t) {
    if (!track_observed_[t]) continue;
    const Obs& track = *tracks[t];
    const BAPointH& X = track.point;
    if (!usable({X.X, X.Y, X.Z, X.W})) {
      vesk::VKerror(0) << "BundleAdjustFull: track " << t << " has the point (" << X.X << ", " << X.Y << ", " << X.Z
                       << ", " << X.W << "), not a point the adjustment can start from" << std::endl;
      return false;
    }
    if constexpr (std::is_same<Obs, MatchingTupletObservation>::value) {
      // Robust weights read the tuplet's own two points.
      const vesk::Coordinate3D<double>& A = track.first_point;
      const vesk::Coordinate3D<double>& B = track.second_point;
      if (robust_weights && !usable({A.x, A.y, A.z, B.x, B.y, B.z})) {
        vesk::VKerror(0) << "BundleAdjustFull: tuplet " << t << " has a point that is not finite" << std::endl;
        return false;
      }
    }
  }
  for (uint32_t t = 0; t < n_tracks; ++t) {
    const Obs& track = *tracks[t];
    for (uint32_t k = track_start[t]; k < track_start[t + 1]; ++k) {
      const uint32_t r = track_rows[k];
      const Cam& camera = *cameras[r];
      double rx, ry, depth;
      observation_residual(camera, track.point, observation_of(track, camera.camera_id), rx, ry, depth);
      if (!std::isfinite(depth) || !std::isfinite(rx * rx + ry * ry)) {
        vesk::VKerror(0) << "BundleAdjustFull: camera " << r << " (id " << camera.camera_id << ") sees track " << t
                         << " at a residual that is not finite" << std::endl;
        return false;
      }
    }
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
