// The single-point adjuster: refines the homogeneous point of one track
// against cameras that stay fixed, and the driver that runs it over every
// track of a list. Each iteration is an undamped Gauss-Newton step on the
// four homogeneous coordinates, bordered by the constraint that the point
// keeps unit length (a 5 x 5 system: four coordinates, one multiplier).
//
// The adjuster reads its cameras' projection values, camera_id and
// camera_weight and never changes a camera. It uses only the observations
// that are visible and inlier (see observation_tracks.h) and needs at least
// two of them.
//
// The drivers refuse the whole call, before any fit, when a camera their
// tracks see has a value the camera adjusters refuse to start from
// (start_checks.h): a fit against such a camera answers an error that is
// not finite, or one that counts its views as exact.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <type_traits>
#include <vector>

#include "bundle_adjustment/adjuster_core.h"
#include "bundle_adjustment/adjustment_settings.h"
#include "bundle_adjustment/homogeneous_point.h"
#include "bundle_adjustment/observation_tracks.h"
#include "bundle_adjustment/parameter_blocks.h"
#include "bundle_adjustment/runnable.h"
#include "bundle_adjustment/start_checks.h"
#include "camera/camera_model.h"
#include "camera/reference_vector.h"
#include "solvers/linear_solvers.h"
#include "vesk/matrix.h"

// Cam is BAFixedCamera<2>, Pt BAPointH; Obs any track type. The first track
// of `track` is the one refined. The lists must outlive the adjuster.
template <typename Cam, typename Pt, typename Obs>
class BundleAdjustSinglePoint : public BundleAdjustBase<Cam, Pt, Obs, BundleAdjustSinglePointParams<4, 1>> {
  using Base = BundleAdjustBase<Cam, Pt, Obs, BundleAdjustSinglePointParams<4, 1>>;

 public:
  // Stored, never consulted: a point fit is too short to cancel.
  Runnable& task;

  // One residual record per camera, zero, depth state 0; gradient and
  // normal matrix zero.
  BundleAdjustSinglePoint(Runnable& runnable, ReferenceVector<Cam>& camera_list, ReferenceVector<Obs>& track,
                          const BAParameters& settings)
      : Base(camera_list, track, settings), task(runnable) {}

  // Forms the normal matrix and gradient of the bordered system at the
  // current point from the residuals of the last error evaluation; returns
  // the summed camera_weight of the cameras that contributed.
  double compute_jacobian_and_gradient();

  // Refines the point of the first track; returns the mean reprojection
  // error in pixels afterwards, or -1 when the track fails: fewer than two
  // usable observations, a point that moves behind a camera, a usable
  // observation that is not a finite position, a start or final mean error
  // that is not finite, or a final mean error above the start's (what no
  // iterations would answer). A failed track keeps its starting point. The
  // point keeps unit length after every step.
  double optimize(bool include_outliers);

  // Zeroes every residual record and gives it the settings' initial depth
  // state, as optimize does before it starts.
  void reset_residuals();

 private:
  // Whether every observation this fit may use (visible inliers, and the
  // visible outliers when include_outliers is set) is a finite position.
  bool observations_finite(bool include_outliers) const;
};

// Refines every track's point against the cameras, which stay unchanged
// (the adjuster works on copies). Tracks that fail keep their points and
// count in nothing, among them those that would end above their start
// (fixed tuplets are evaluated only, so never do) and fixed tuplets whose
// error is not finite. When
// `uncertainties` is given, entry i becomes the upper left 4 x 4 block of
// the normal matrix last formed for track i (not inverted), or zero when
// track i failed; the list is grown to one matrix per track when shorter.
// Returns the mean of the successful tracks' errors, or -1 when none
// succeeded (or the list is empty). A call whose cameras
// point_cameras_usable refuses answers -1 at once, with one "ERROR:: "
// line naming the camera, every point as it was and every uncertainty
// zero. Writes one line naming the call to the standard output.
template <typename Obs>
double bundle_adjust_points_t(Runnable& task, ReferenceVector<BACameraModel>& cameras, ReferenceVector<Obs>& tracks,
                              const BAParameters& settings, bool include_outliers,
                              std::vector<vesk::FixedMatrix<double, 4, 4>>* uncertainties);

// Whether a point adjustment named who may start from the cameras: the
// camera adjusters' start check over every camera that some track's fit
// may read, that is one with a visible observation at a finite position
// that is an inlier, or any such observation where any_view is set
// (outliers included, or inliers still to be chosen). Cameras no track
// sees are not read, and points are not checked here: a point that cannot
// be fitted fails its own track only.
template <typename Obs>
bool point_cameras_usable(const char* who, const ReferenceVector<BACameraModel>& cameras,
                          const ReferenceVector<Obs>& tracks, bool any_view) {
  std::vector<char> seen(cameras.size(), 0);
  for (uint32_t r = 0; r < cameras.size(); ++r) {
    const int32_t id = cameras[r]->camera_id;
    for (const Obs* track : tracks) {
      const ObservedProjection o = observation_of(*track, id);
      if (is_visible(o) && (o.inlier || any_view) && std::isfinite(o.x) && std::isfinite(o.y)) {
        seen[r] = 1;
        break;
      }
    }
  }
  const auto no_shared_values = [](uint32_t, const char*&, const char*&, double&) { return false; };
  const auto no_pairs = [](auto) {};
  return ba_detail::usable_start(who, true, cameras, seen, no_shared_values, tracks, std::vector<char>(), false,
                                 no_pairs);
}

// Fixed working copies of the caller's cameras for the point adjusters,
// with a list over them; the caller's cameras are never changed.
struct FixedCameraCopies {
  std::vector<BAFixedCamera<2>> store;
  ReferenceVector<BAFixedCamera<2>> list;

  explicit FixedCameraCopies(const ReferenceVector<BACameraModel>& cameras) {
    store.reserve(cameras.size());
    for (const BACameraModel* camera : cameras) {
      BAFixedCamera<2> fixed;
      fixed.mode = kCameraModeInternalFixed | kCameraModePoseFixed | kCameraModeRadialFixed;
      fixed.copy(*camera);
      store.push_back(fixed);
    }
    list = ReferenceVector<BAFixedCamera<2>>(store);
  }
  FixedCameraCopies(const FixedCameraCopies&) = delete;
  FixedCameraCopies& operator=(const FixedCameraCopies&) = delete;
};

// The part of a track that point adjustment produces, copied from `from`
// into `to`: the point, and for tuplets also its weights, tuplet weight and
// its two spread points.
inline void copy_point_part(const BAObservation& from, BAObservation& to) { to.point = from.point; }
inline void copy_point_part(const MultiVertex& from, MultiVertex& to) { to.point = from.point; }
inline void copy_point_part(const MatchingTupletObservation& from, MatchingTupletObservation& to) {
  to.point = from.point;
  to.tuplet_weight = from.tuplet_weight;
  to.first_point = from.first_point;
  to.second_point = from.second_point;
}

template <typename Cam, typename Pt, typename Obs>
double BundleAdjustSinglePoint<Cam, Pt, Obs>::compute_jacobian_and_gradient() {
  vesk::FixedMatrix<double, 5, 1>& g = this->gradient;
  vesk::FixedMatrix<double, 5, 5>& A = this->normal_matrix;
  g = vesk::FixedMatrix<double, 5, 1>();
  A = vesk::FixedMatrix<double, 5, 5>();
  double W = 0.0;
  if (this->observations.size() == 0) return W;
  const Obs& track = *this->observations[0];
  const BAPointH& P = track.point;
  const uint32_t rows = std::min<uint32_t>(this->camera_count, this->cameras.size());
  for (uint32_t c = 0; c < rows && c < this->errors.size(); ++c) {
    const Cam& camera = *this->cameras[c];
    if (!is_usable(observation_of(track, camera.camera_id))) continue;
    vesk::FixedMatrix<double, 2, 4> J;
    P.jacobian(camera, J);
    const double w = camera.camera_weight;
    W += w;
    const ObservationError& e = this->errors[c];
    for (int r = 0; r < 4; ++r) {
      for (int k = r; k < 4; ++k) A[r][k] += w * J[0][r] * J[0][k] + w * J[1][r] * J[1][k];
    }
    for (int k = 0; k < 4; ++k) g[k][0] += w * J[0][k] * e.rx + w * J[1][k] * e.ry;
  }
  const double p[4] = {P.X, P.Y, P.Z, P.W};
  for (int k = 0; k < 4; ++k) A[k][4] += 2.0 * p[k];
  g[4][0] = 1.0 - (p[0] * p[0] + p[1] * p[1] + p[2] * p[2] + p[3] * p[3]);
  for (int r = 0; r < 5; ++r) {
    for (int k = r + 1; k < 5; ++k) A[k][r] = A[r][k];
  }
  return W;
}

template <typename Cam, typename Pt, typename Obs>
void BundleAdjustSinglePoint<Cam, Pt, Obs>::reset_residuals() {
  for (ObservationError& e : this->errors) {
    e.rx = 0.0;
    e.ry = 0.0;
    e.depth_state = this->parameters.initial_depth_state;
  }
}

template <typename Cam, typename Pt, typename Obs>
bool BundleAdjustSinglePoint<Cam, Pt, Obs>::observations_finite(bool include_outliers) const {
  const Obs& track = *this->observations[0];
  for (const Cam* camera : this->cameras) {
    const ObservedProjection o = observation_of(track, camera->camera_id);
    if (!is_visible(o) || (!o.inlier && !include_outliers)) continue;
    if (!std::isfinite(o.x) || !std::isfinite(o.y) || !std::isfinite(o.weight)) return false;
  }
  return true;
}

template <typename Cam, typename Pt, typename Obs>
double BundleAdjustSinglePoint<Cam, Pt, Obs>::optimize(bool include_outliers) {
  if (this->observations.size() == 0) return -1.0;
  reset_residuals();
  this->gradient = vesk::FixedMatrix<double, 5, 1>();
  this->normal_matrix = vesk::FixedMatrix<double, 5, 5>();
  // A position that is not a number would count as a sample without adding
  // to the error, hiding the fault behind a plausible mean.
  if (!observations_finite(include_outliers)) return -1.0;
  const BAParameters& s = this->parameters;
  BAPointH& P = this->observations[0]->point;
  // The final evaluation: the settings' scaling applies to it only.
  const auto evaluate = [&] {
    return this->compute_error(s.scale_residuals, include_outliers, s.tolerate_negative_depth, 2);
  };
  // The start is what a run of no iterations answers. Its evaluation sees
  // the point and records the first step's evaluation sees, and depth and
  // count do not depend on the scaling: a failed start fails that one too.
  // An error that is not finite measures nothing a step could lower.
  const BAPointH start_point = P;
  const double start = evaluate();
  if (start < 0.0 || !std::isfinite(start)) return -1.0;
  if (s.max_iterations == 0) return start;
  reset_residuals();
  for (uint32_t iteration = 0; iteration < s.max_iterations; ++iteration) {
    const double e = this->compute_error(false, include_outliers, s.tolerate_negative_depth, 2);
    if (e < 0.0) {
      P = start_point;
      return -1.0;
    }
    const double W = compute_jacobian_and_gradient();
    vesk::FixedMatrix<double, 5, 1> d;
    // A singular system means the usable views do not fix the point (no
    // baseline); the point then stays where it is and the final error
    // decides.
    if (!solve(this->normal_matrix, this->gradient, d)) break;
    P.X += s.step_factor * d[0][0];
    P.Y += s.step_factor * d[1][0];
    P.Z += s.step_factor * d[2][0];
    P.W += s.step_factor * d[3][0];
    const double n = std::sqrt(P.X * P.X + P.Y * P.Y + P.Z * P.Z + P.W * P.W);
    P.X /= n;
    P.Y /= n;
    P.Z /= n;
    P.W /= n;
    double largest = 0.0;
    for (int k = 0; k < 5; ++k) largest = std::max(largest, std::fabs(d[k][0]));
    if (s.absolute_tolerance / W > largest) break;
  }
  const double end = evaluate();
  // Undamped steps may overshoot; a fit that ends worse than it began has
  // found nothing, whatever it passed on the way.
  if (end < 0.0 || !std::isfinite(end) || end > start) {
    P = start_point;
    return -1.0;
  }
  return end;
}

template <typename Obs>
double bundle_adjust_points_t(Runnable& task, ReferenceVector<BACameraModel>& cameras, ReferenceVector<Obs>& tracks,
                              const BAParameters& settings, bool include_outliers,
                              std::vector<vesk::FixedMatrix<double, 4, 4>>* uncertainties) {
  std::cout << "BundleAdjust points called with " << " p_uncertainties= " << static_cast<const void*>(uncertainties)
            << std::endl;
  if (tracks.size() == 0) return -1.0;
  if (uncertainties && uncertainties->size() < tracks.size()) uncertainties->resize(tracks.size());
  if (!point_cameras_usable("BundleAdjustPoints", cameras, tracks, include_outliers)) {
    if (uncertainties) {
      for (uint32_t i = 0; i < tracks.size(); ++i) (*uncertainties)[i] = vesk::FixedMatrix<double, 4, 4>();
    }
    return -1.0;
  }

  std::vector<Obs> working_store(1, *tracks[0]);
  ReferenceVector<Obs> working(working_store);
  Obs& scratch = working_store[0];
  FixedCameraCopies fixed(cameras);
  BundleAdjustSinglePoint<BAFixedCamera<2>, BAPointH, Obs> adjuster(task, fixed.list, working, settings);

  double total = 0.0;
  uint32_t succeeded = 0;
  for (uint32_t i = 0; i < tracks.size(); ++i) {
    scratch = *tracks[i];
    double e;
    bool evaluated_only = false;
    if constexpr (std::is_same<Obs, MatchingTupletObservation>::value) evaluated_only = scratch.fixed_point;
    if (evaluated_only) {
      // Records start afresh for every track: a depth seen for the
      // previous track says nothing about this one.
      adjuster.reset_residuals();
      e = adjuster.compute_error(settings.scale_residuals, include_outliers, settings.tolerate_negative_depth, 1);
      adjuster.compute_jacobian_and_gradient();
    } else {
      e = adjuster.optimize(include_outliers);
    }
    if (e >= 0.0 && std::isfinite(e)) {
      total += e;
      ++succeeded;
      copy_point_part(scratch, *tracks[i]);
      if (uncertainties) {
        vesk::FixedMatrix<double, 4, 4>& U = (*uncertainties)[i];
        for (int r = 0; r < 4; ++r) {
          for (int k = 0; k < 4; ++k) U[r][k] = adjuster.normal_matrix[r][k];
        }
      }
    } else if (uncertainties) {
      (*uncertainties)[i] = vesk::FixedMatrix<double, 4, 4>();
    }
  }
  return succeeded > 0 ? total / static_cast<double>(succeeded) : -1.0;
}
