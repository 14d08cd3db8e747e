// Whether an adjustment may start from its cameras and tracks: the checks
// every camera adjuster (single camera, camera group, full) runs before it
// moves anything.
//
// An adjustment reads every value of an observed camera, the points of the
// tracks it sees and their start residuals. A value that is not a number,
// or is too large to square (the model squares translations, radii,
// rotation vectors, radial scales and point coordinates), makes every step
// meaningless; so does a focal length, aspect ratio or (where the shared
// focal length is read in millimetres) pixel size that is not positive or
// is too small for the camera to project with. Such a start is refused with
// one "ERROR:: " line that names the camera (its row and id) or the track.
#pragma once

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

// Largest magnitude of a camera value or point coordinate an adjustment
// starts from: the square of a larger value overflows.
constexpr double kLargestStartMagnitude = 1e150;
// Smallest focal length, aspect ratio, vertical focal length and pixel
// size a camera projects with: the equations hold their reciprocals'
// squares.
constexpr double kSmallestStartScale = 1e-150;

// Whether v is a number of at most kLargestStartMagnitude.
inline bool usable_magnitude(double v) { return std::fabs(v) <= kLargestStartMagnitude; }
// Whether v is a scale from kSmallestStartScale to kLargestStartMagnitude.
inline bool usable_scale(double v) { return v >= kSmallestStartScale && v <= kLargestStartMagnitude; }

// The name and value of the first of the camera's model values that is not
// a number of at most kLargestStartMagnitude, or of f, ar and ar * f the
// first that is no usable scale; false when all are usable.
inline bool unusable_camera_value(const BACameraModel& c, const char*& name, double& value) {
  const struct {
    const char* name;
    double value;
    bool scale;
  } values[] = {{"tx", c.tx, false}, {"ty", c.ty, false}, {"tz", c.tz, false}, {"emx", c.emx, false},
                {"emy", c.emy, false}, {"emz", c.emz, false}, {"f", c.f, true},     {"ar", c.ar, true},
                {"px", c.px, false}, {"py", c.py, false},   {"k0", c.k0, false}, {"k1", c.k1, false},
                {"k2", c.k2, false}, {"a1", c.a1, false},   {"a2", c.a2, false}};
  for (const auto& v : values) {
    if (!usable_magnitude(v.value) || (v.scale && !usable_scale(v.value))) {
      name = v.name;
      value = v.value;
      return true;
    }
  }
  if (!usable_scale(c.ar * c.f)) {
    name = "ar * f";
    value = c.ar * c.f;
    return true;
  }
  for (int r = 0; r < 3; ++r) {
    for (int k = 0; k < 3; ++k) {
      double entries[4] = {c.rotation[r][k], c.rotation_derivative[0][r][k], c.rotation_derivative[1][r][k],
                           c.rotation_derivative[2][r][k]};
      for (double e : entries) {
        if (!usable_magnitude(e)) {
          name = "rotation";
          value = e;
          return true;
        }
      }
    }
  }
  return false;
}

// The same for the values of shared block S loaded from camera (in S's
// units: focal length in millimetres, radial terms over the radial scale),
// and the pixel size where S reads it; kind becomes "shared " for a shared
// value and "" for the pixel size.
template <typename S>
bool unusable_shared_value(const BACameraModel& camera, const char*& kind, const char*& name, double& value) {
  if (S::uses_pixel_size && !usable_scale(camera.pixel_size)) {
    kind = "";
    name = "pixel_size";
    value = camera.pixel_size;
    return true;
  }
  S shared;
  shared.load(camera);
  kind = "shared ";
  return unusable_camera_value(shared, name, value);
}

// The check itself, for an adjustment named who (the start of its error
// line; a camera is named by its row and id, or with name_rows clear by its
// id alone). The cameras with camera_observed set are
// checked, and their shared
// values where shared_fault(row, kind, name, value) finds one at fault; the
// points of the tracks with track_observed set (with robust_weights a
// tuplet's own two points too); then the start residual of every pair
// for_each_pair(visit) hands to visit(row, track) (which answers false to
// stop it).
template <typename Cam, typename Obs, typename SharedFault, typename ForEachPair>
bool usable_start(const char* who, bool name_rows, const ReferenceVector<Cam>& cameras,
                  const std::vector<char>& camera_observed,
                  SharedFault shared_fault, const ReferenceVector<Obs>& tracks, const std::vector<char>& track_observed,
                  bool robust_weights, ForEachPair for_each_pair) {
  const char* name = nullptr;
  const char* kind = "";
  double value = 0.0;
  const auto camera_named = [&](uint32_t r) -> std::ostream& {
    std::ostream& line = vesk::VKerror(0) << who << ": camera ";
    if (name_rows) line << r << " ";
    return line << "(id " << cameras[r]->camera_id << ")";
  };
  for (uint32_t r = 0; r < cameras.size() && r < camera_observed.size(); ++r) {
    if (!camera_observed[r]) continue;
    kind = "";
    if (unusable_camera_value(*cameras[r], name, value) || shared_fault(r, kind, name, value)) {
      camera_named(r) << " has " << kind << name << " = " << value << ", not a number the adjustment can start from"
                      << std::endl;
      return false;
    }
  }
  const auto usable = [](std::initializer_list<double> coordinates) {
    for (double v : coordinates) {
      if (!usable_magnitude(v)) return false;
    }
    return true;
  };
  for (uint32_t t = 0; t < tracks.size() && t < track_observed.size(); ++t) {
    if (!track_observed[t]) continue;
    const Obs& track = *tracks[t];
    const BAPointH& X = track.point;
    if (!usable({X.X, X.Y, X.Z, X.W})) {
      vesk::VKerror(0) << who << ": track " << t << " has the point (" << X.X << ", " << X.Y << ", " << X.Z << ", "
                       << X.W << "), not a point the adjustment can start from" << std::endl;
      return false;
    }
    if constexpr (std::is_same<Obs, MatchingTupletObservation>::value) {
      // Robust weights read the tuplet's own two points.
      const vesk::Coordinate3D<double>& A = track.first_point;
      const vesk::Coordinate3D<double>& B = track.second_point;
      if (robust_weights && !usable({A.x, A.y, A.z, B.x, B.y, B.z})) {
        vesk::VKerror(0) << who << ": tuplet " << t << " has a point that is not finite" << std::endl;
        return false;
      }
    } else {
      (void)robust_weights;
    }
  }
  bool usable_residuals = true;
  for_each_pair([&](uint32_t r, uint32_t t) {
    const Cam& camera = *cameras[r];
    const Obs& track = *tracks[t];
    double rx, ry, depth;
    observation_residual(camera, track.point, observation_of(track, camera.camera_id), rx, ry, depth);
    if (std::isfinite(depth) && std::isfinite(rx * rx + ry * ry)) return true;
    camera_named(r) << " sees track " << t << " at a residual that is not finite" << std::endl;
    usable_residuals = false;
    return false;
  });
  return usable_residuals;
}

}  // namespace ba_detail
