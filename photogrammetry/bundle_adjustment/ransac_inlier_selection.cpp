// RANSAC inlier selection; see ransac_inlier_selection.h.
#include "bundle_adjustment/ransac_inlier_selection.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <limits>

#include "bundle_adjustment/outlier_detection.h"
#include "bundle_adjustment/runnable.h"
#include "bundle_adjustment/single_point_adjuster.h"

namespace {

// Ceiling shared by the binomial and the trial count: a larger result is reported as this value,
// so the signed loop bound cannot wrap to a negative number.
constexpr int64_t kMaxTrials = std::numeric_limits<int64_t>::max();
// Draws allowed for one pick before the sample is given up.
constexpr int kMaxDraws = 999;

template <typename T>
uint32_t visible_views(const ReferenceVector<BACameraModel>& cameras, const T& track) {
  return track.visible_count(cameras);
}

}  // namespace

int64_t saturated_binomial(int64_t n, int64_t k) {
  if (k < 0 || n < 0 || k > n) return 0;
  // The running value stays below 2^63 between steps and n - i is below 2^63 too, so their product
  // fits in 128 bits. For n = 5 and k = 2 the value goes 1, 5 * 1 / 1 = 5, then 5 * 4 / 2 = 10.
  __int128 c = 1;
  for (int64_t i = 0; i < k; ++i) {
    // C(n, i) * (n - i) is divisible by i + 1: every partial value is exact.
    c = c * (n - i) / (i + 1);
    if (c >= kMaxTrials) return kMaxTrials;
  }
  return static_cast<int64_t>(c);
}

template <typename T>
int32_t InlierSelector<T>::get_base_frame(const ReferenceVector<BACameraModel>& cameras, const T& track) {
  int32_t count = 0;
  int32_t position = -1;
  for (uint32_t i = 0; i < cameras.size(); ++i) {
    if (observation_of(track, cameras[i]->camera_id).weight == 0.0f) {
      ++count;
      // Later zero weights overwrite this position, which does no harm because it is returned only
      // when exactly one was counted. Weights 1, 0, 1 give position 1; weights 0, 0, 1 give -1.
      position = static_cast<int32_t>(i);
    }
  }
  return count == 1 ? position : -1;
}

template <typename T>
int64_t InlierSelector<T>::get_maximum_number_of_trials(const ReferenceVector<BACameraModel>& cameras,
                                                        T& track) const {
  const int64_t v = visible_views(cameras, track);
  const int64_t n = sample_size;
  if (base_frame < 0) return saturated_binomial(v, n);
  // The base view is in each sample, so only the other n - 1 views are chosen, out of v - 1. With
  // v = 5 and n = 3 that is C(4, 2) = 6, and 2 * 6 * ln 5 = 19.3 becomes 19 trials.
  const int64_t c = n <= 1 ? 1 : saturated_binomial(v - 1, n - 1);
  const double trials = 2.0 * static_cast<double>(c) * std::log(static_cast<double>(v));
  // Written as a negated comparison so that NaN also ends here. With v = 0 the logarithm is minus
  // infinity, and 0 times it is NaN; with v = 1 the logarithm is 0. Each gives no trials.
  if (!(trials > 0.0)) return 0;
  // The bound lies just under 2^63 (about 9.223e18), because converting a double outside the
  // int64_t range is undefined.
  if (!(trials < 9.2e18)) return kMaxTrials;
  return static_cast<int64_t>(trials);
}

// Rejection sampling: positions are drawn until one is both fresh and visible. A refused position
// still uses up one of the draws. The caller must have sized drawn_ to the camera list, and that
// list must not be empty, since count is the divisor of the remainder.
template <typename T>
bool InlierSelector<T>::pick_view(const ReferenceVector<BACameraModel>& cameras, T& track) {
  const uint32_t count = cameras.size();
  for (int draw = 0; draw < kMaxDraws; ++draw) {
    const uint32_t position = static_cast<uint32_t>(rand()) % count;
    if (drawn_[position]) continue;
    const int32_t id = cameras[position]->camera_id;
    if (!is_visible(observation_of(track, id))) continue;
    set_inlier_flag(track, id, true);
    drawn_[position] = true;
    return true;
  }
  // Views flagged by earlier picks of the same sample are dropped too, so a half-built sample is
  // not left on the track.
  clear_every_inlier(track);
  return false;
}

template <typename T>
bool InlierSelector<T>::select_inliers(const ReferenceVector<BACameraModel>& cameras, T& track) {
  const uint32_t count = cameras.size();
  const uint32_t v = visible_views(cameras, track);
  if (base_frame >= 0 && sample_size == 2) {
    // In pair mode the cursor carries over from call to call, so this is the end of the
    // enumeration. With base 1 and four visible views the calls give (1, 0), (1, 2), (1, 3), and
    // the fourth call returns false.
    if (cursor == count) return false;
    clear_listed_inliers(cameras, track);
    if (v <= 1) return false;
    set_inlier_flag(track, cameras[static_cast<uint32_t>(base_frame)]->camera_id, true);
    while (cursor < count && (cursor == static_cast<uint32_t>(base_frame) ||
                              !is_visible(observation_of(track, cameras[cursor]->camera_id)))) {
      ++cursor;
    }
    if (cursor >= count) return false;
    set_inlier_flag(track, cameras[cursor]->camera_id, true);
    // Moves past the view just used; without this the next call would return the same pair again.
    ++cursor;
    return true;
  }

  drawn_.assign(count, false);
  clear_listed_inliers(cameras, track);
  // The sign is tested first because a negative size cast to unsigned would turn into a huge
  // count.
  if (sample_size < 0 || v < static_cast<uint32_t>(sample_size)) return false;
  int32_t picks = sample_size;
  if (base_frame >= 0 && picks > 0) {
    // Marking the base view as drawn keeps pick_view from choosing it again, which would leave the
    // sample one view short.
    drawn_[static_cast<uint32_t>(base_frame)] = true;
    set_inlier_flag(track, cameras[static_cast<uint32_t>(base_frame)]->camera_id, true);
    --picks;
  }
  for (int32_t p = 0; p < picks; ++p) {
    if (!pick_view(cameras, track)) return false;
  }
  return true;
}

template <typename T>
bool DependentInlierSelector<T>::is_valid_reconstruction(const ReferenceVector<BACameraModel>& cameras,
                                                         const T& track) const {
  if (this->base_frame >= 0 &&
      !observation_of(track, cameras[static_cast<uint32_t>(this->base_frame)]->camera_id).inlier) {
    return false;
  }
  bool result = true;
  for (const BACameraModel* camera : cameras) {
    const ObservedProjection o = observation_of(track, camera->camera_id);
    // Only usable observations with a dependency are checked. The dependency is a camera id, so it
    // goes to observation_of directly, not through a position in cameras.
    if (!is_usable(o) || o.dependency < 0) continue;
    result = result && observation_of(track, o.dependency).inlier;
  }
  return result;
}

namespace {

// The checks that tell the two selectors apart: whether a flagged sample,
// or a classification, may stand.
template <typename T>
bool sample_stands(const InlierSelector<T>& selector, const ReferenceVector<BACameraModel>& cameras,
                   const T& track) {
  if (selector.base_frame < 0) return true;
  return observation_of(track, cameras[static_cast<uint32_t>(selector.base_frame)]->camera_id).inlier;
}

// For a DependentInlierSelector argument this overload matches exactly, while the one above needs
// a conversion to the base class, so the compiler picks this one. The driver therefore needs no
// branch on the selector type.
template <typename T>
bool sample_stands(const DependentInlierSelector<T>& selector, const ReferenceVector<BACameraModel>& cameras,
                   const T& track) {
  return selector.is_valid_reconstruction(cameras, track);
}

}  // namespace

template <typename T, typename S>
double bundle_adjust_points_RANSAC_t(ReferenceVector<BACameraModel>& cameras, ReferenceVector<T>& tracks,
                                     const BAParameters& settings, double threshold, uint32_t min_views,
                                     uint32_t& accepted, bool use_camera_thresholds) {
  const std::clock_t start = std::clock();
  if (tracks.size() == 0 || cameras.size() == 0) return -1.0;
  accepted = 0;
  // Any visible view may be drawn, whatever the flags say now; a refused
  // call leaves those flags too as they were.
  if (!point_cameras_usable("BundleAdjustPointsRANSAC", cameras, tracks, true)) return -1.0;

  // The adjuster is built once around this single element, and each trial hands it a track by
  // assigning to scratch. The vector must not grow or be replaced while the adjuster is in use, or
  // the references to its element would dangle.
  std::vector<T> scratch_store(1, *tracks[0]);
  ReferenceVector<T> scratch_list(scratch_store);
  T& scratch = scratch_store[0];
  FixedCameraCopies fixed(cameras);
  DummyRunnable task;
  BundleAdjustSinglePoint<BAFixedCamera<2>, BAPointH, T> adjuster(task, fixed.list, scratch_list, settings);

  // A sample of no views cannot fit a point; the least that can is one.
  const uint32_t n = std::min<uint32_t>(min_views == 0 ? 1 : min_views, cameras.size());
  double total = 0.0;
  uint32_t count = 0;
  for (T* track_pointer : tracks) {
    T& track = *track_pointer;
    // Done before the visibility test below, so a track skipped for having too few views also ends
    // with its listed flags cleared.
    clear_listed_inliers(cameras, track);
    T best;
    const uint32_t v = visible_views(cameras, track);
    if (v < n) continue;
    // A new selector for each track starts the pair cursor at 0 again.
    S selector(InlierSelector<T>::get_base_frame(cameras, track), static_cast<int32_t>(n));
    const int64_t trials = selector.get_maximum_number_of_trials(cameras, track);
    uint32_t best_inliers = 0;
    double best_error = std::numeric_limits<double>::max();
    for (int64_t trial = 0; trial < trials; ++trial) {
      // Each trial restarts from the track's own point and cleared flags, so the result of one fit
      // does not become the start of the next.
      scratch = track;
      if (!selector.select_inliers(cameras, scratch)) break;
      // From three views on, a sample that cannot stand is dropped before the cost of a fit.
      // Smaller samples go straight to the fit and are judged only after classification.
      if (n >= 3 && !sample_stands(selector, cameras, scratch)) continue;
      const double e = adjuster.optimize(false);
      if (e < 0.0) continue;
      bool base_inlier = false;
      // Replaces the sample's flags with the classification of the fitted point, so the check on
      // the next line judges the final inliers and not the drawn views.
      uint32_t k = count_and_set_inliers(cameras, scratch, n, threshold, base_inlier, use_camera_thresholds);
      // A refused classification counts as 0 inliers. It may still be stored as best while
      // best_inliers is 0, but n is at least 1, so the test after the loop rejects it.
      if (!sample_stands(selector, cameras, scratch)) k = 0;
      if (k == best_inliers) {
        if (best_error > e) {
          best = scratch;
          best_error = e;
        }
      } else if (k > best_inliers) {
        best = scratch;
        best_inliers = k;
        best_error = e;
        // No later trial can gather more than all v visible views, so the search stops here
        // without looking for an equal count with a lower error.
        if (k == v) break;
      }
    }
    if (best_inliers < n) continue;
    // This is the error of the winning trial's fit, taken before the refit, so the reported mean
    // does not include what the refit gains.
    total += best_error;
    track = best;
    if (best_inliers > n) {
      scratch = track;
      // The return value is not needed, because a failed refit leaves the winning point in
      // scratch. The inliers are not classified again after it.
      adjuster.optimize(false);
      track = scratch;
    }
    ++count;
  }

  // clock() counts processor time, not elapsed time, and the divisor is the one million ticks per
  // second that POSIX prescribes.
  const double seconds = static_cast<double>(std::clock() - start) / 1000000.0;
  std::cout << "BA RANSAC: " << " visibility_count= " << n << " time: " << seconds << " s. "
            << " count= " << count << " point_error / count= " << total / static_cast<double>(count)
            << " observations.size()= " << tracks.size() << std::endl;
  accepted = count;
  return count > 0 ? total / static_cast<double>(count) : -1.0;
}

// The member templates are defined in this source file, so other translation units can link only
// against the types instantiated here. A new track type needs its own lines here and below.
template class InlierSelector<BAObservation>;
template class InlierSelector<MultiVertex>;
template class DependentInlierSelector<BAObservation>;
template class DependentInlierSelector<MultiVertex>;

#define KORVU_RANSAC_INSTANCE(T, S)                                                                            \
  template double bundle_adjust_points_RANSAC_t<T, S<T>>(ReferenceVector<BACameraModel>&, ReferenceVector<T>&, \
                                                          const BAParameters&, double, uint32_t, uint32_t&, bool);

KORVU_RANSAC_INSTANCE(BAObservation, InlierSelector)
KORVU_RANSAC_INSTANCE(BAObservation, DependentInlierSelector)
KORVU_RANSAC_INSTANCE(MultiVertex, InlierSelector)
KORVU_RANSAC_INSTANCE(MultiVertex, DependentInlierSelector)
