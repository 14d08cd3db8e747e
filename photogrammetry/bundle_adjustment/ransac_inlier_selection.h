// RANSAC inlier selection: refines every track's point against fixed
// cameras while choosing which of its observations to trust. For each track
// small samples of its visible views are tried; a sample is flagged as the
// track's only inliers, the single-point adjuster fits the point to it, and
// every visible observation is then classified against a pixel threshold.
// The sample gathering the most inliers wins (the lower fit error among
// equals); the winning point and flags are written back, refitted to all
// inliers when there are more than the sample. A fit fails as the point
// adjuster's does, also when it would end above its start: a failed trial
// is skipped, and a failed refit leaves the winning point.
//
// Samples come from a selector: InlierSelector draws views at random with
// rand() (or enumerates the pairs with the track's base view), and
// DependentInlierSelector also rejects samples and classifications in which
// an inlier depends on an outlier (the observations' `dependency`). Works
// for BAObservation and MultiVertex tracks.
#pragma once

#include <cstdint>
#include <vector>

#include "bundle_adjustment/adjustment_settings.h"
#include "bundle_adjustment/observation_tracks.h"
#include "camera/camera_model.h"
#include "camera/reference_vector.h"

template <typename T>
class InlierSelector {
 public:
  // Position in the camera list of the track's base view; -1 for none.
  int32_t base_frame = -1;
  // Views per sample.
  int32_t sample_size = 0;
  // Next camera position to pair with the base view.
  uint32_t cursor = 0;

  InlierSelector() = default;
  InlierSelector(int32_t base, int32_t size) : base_frame(base), sample_size(size) {}

  // The base view: the one observation among the listed cameras whose
  // weight is exactly 0 (-0.0 included, NaN not); -1 when there are none
  // or several.
  static int32_t get_base_frame(const ReferenceVector<BACameraModel>& cameras, const T& track);

  // Trials worth running on the track: C(v, n) samples without a base view,
  // 2 * C(v - 1, n - 1) * ln v with one (v visible views, n sample_size).
  // Formed in 64 bits and saturated, never negative.
  int64_t get_maximum_number_of_trials(const ReferenceVector<BACameraModel>& cameras, T& track) const;

  // Flags the next sample as the track's only inliers among the listed
  // cameras. Without a base view: n distinct visible views at random; with
  // one: the base view and n - 1 random others, or for n = 2 the next pair
  // (base view, visible view) in list order. False when no sample can be
  // formed: too few visible views, pairs exhausted, or 999 draws failing to
  // find a fresh visible view (the whole per-camera list is then cleared).
  bool select_inliers(const ReferenceVector<BACameraModel>& cameras, T& track);

 private:
  // Whether a random pick of a fresh visible view succeeded.
  bool pick_view(const ReferenceVector<BACameraModel>& cameras, T& track);
  // Drawn marks of the current sample, one per camera position.
  std::vector<bool> drawn_;
};

template <typename T>
class DependentInlierSelector : public InlierSelector<T> {
 public:
  using InlierSelector<T>::InlierSelector;

  // False when the base view exists and is not an inlier, or when a visible
  // inlier names (by its dependency, a camera id) an entry that is not an
  // inlier or does not exist. A negative dependency depends on nothing.
  bool is_valid_reconstruction(const ReferenceVector<BACameraModel>& cameras, const T& track) const;
};

// The driver; S is InlierSelector<T> or DependentInlierSelector<T>. The
// threshold is the pixel bound of the classification (each camera's own
// inlier_threshold when use_camera_thresholds is set); a track needs
// n = min(min_views, number of cameras) inliers (a min_views of 0 counts as
// 1). Every track's listed inlier flags are cleared first; an accepted
// track takes the winning point and flags, a rejected one keeps its point.
// Returns the mean fit error of the winning samples and sets accepted, or
// -1 with accepted 0 when no track was accepted; an empty camera or track
// list answers -1 and leaves accepted alone. A call whose cameras
// point_cameras_usable (single_point_adjuster.h) refuses, over every
// visible view, answers -1 with accepted 0 and one "ERROR:: " line naming
// the camera, before it clears or moves anything and without the summary
// line. Otherwise prints one summary line on the standard output.
template <typename T, typename S>
double bundle_adjust_points_RANSAC_t(ReferenceVector<BACameraModel>& cameras, ReferenceVector<T>& tracks,
                                     const BAParameters& settings, double threshold, uint32_t min_views,
                                     uint32_t& accepted, bool use_camera_thresholds);

// C(n, k) in 64 bits, saturated at the largest int64_t; 0 when k > n.
int64_t saturated_binomial(int64_t n, int64_t k);
