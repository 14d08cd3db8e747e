// Outlier detection; see outlier_detection.h.
#include "bundle_adjustment/outlier_detection.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <vector>

namespace {

// Judges each camera's observation of a track by the distance between its radially corrected
// position and the projection of the track's point. The four classifiers read a copy of the
// observation with observation_of and write the verdict back with set_inlier_flag, both by
// camera_id, so the flags in the tracks carry the result from one pass or call to the next. The
// iterated detector and the radial maximum start from flags already set; the other detectors
// overwrite them. The number of required views is capped by the camera list: min_views 3 with 2
// cameras asks for 2.
uint32_t required_views(uint32_t min_views, const ReferenceVector<BACameraModel>& cameras) {
  return std::min<uint32_t>(min_views, cameras.size());
}

// Residual of (x, y) against the projection of P, with and without the
// radial correction of the observation.
void residuals(const BACameraModel& C, const BAPointH& P, const ObservedProjection& o, double& corrected,
               double& raw) {
  // The translation is multiplied by W, so scaling all four coordinates of P by one factor cancels
  // in the division by d.
  const double (*R)[4] = C.rotation;
  const double d = R[2][0] * P.X + R[2][1] * P.Y + R[2][2] * P.Z + C.tz * P.W;
  const double u = C.f * (R[0][0] * P.X + R[0][1] * P.Y + R[0][2] * P.Z + C.tx * P.W) / d + C.px;
  const double v = C.f * C.ar * (R[1][0] * P.X + R[1][1] * P.Y + R[1][2] * P.Z + C.ty * P.W) / d + C.py;
  const double x = o.x, y = o.y;
  const double dx = x - C.px, dy = y - C.py;
  const double q = dx * dx + dy * dy;
  // Offsets are in pixels, so q is in square pixels. With k0 = k2 = 0, k1 = 1e-6 and dx = 100, dy
  // = 0, q is 10000 and s is 1.01, which moves the observation outward by 1 pixel.
  const double s = 1.0 + C.k0 + C.k1 * q + C.k2 * q * q;
  const double rx = (C.px + dx * s) - u, ry = (C.py + dy * s) - v;
  corrected = std::sqrt(rx * rx + ry * ry);
  raw = std::sqrt((x - u) * (x - u) + (y - v) * (y - v));
}

// The pointer leads into the track's own vector, so it holds only until that vector is resized.
template <typename Entry>
Entry* entry_at(std::vector<Entry>& list, int32_t camera_id) {
  if (camera_id < 0 || static_cast<size_t>(camera_id) >= list.size()) return nullptr;
  return &list[static_cast<size_t>(camera_id)];
}

}  // namespace

double corrected_residual_length(const BACameraModel& C, const BAPointH& P, const ObservedProjection& o) {
  double corrected, raw;
  residuals(C, P, o, corrected, raw);
  return corrected;
}

double raw_residual_length(const BACameraModel& C, const BAPointH& P, const ObservedProjection& o) {
  double corrected, raw;
  residuals(C, P, o, corrected, raw);
  return raw;
}

void set_inlier_flag(BAObservation& track, int32_t camera_id, bool inlier) {
  if (ObservedProjection* o = entry_at(track.projections, camera_id)) o->inlier = inlier;
}

void set_inlier_flag(MultiVertex& track, int32_t camera_id, bool inlier) { track.set_inlier(camera_id, inlier); }

void clear_every_inlier(BAObservation& track) {
  for (ObservedProjection& o : track.projections) o.inlier = false;
}

void clear_every_inlier(MultiVertex& track) {
  for (std::vector<Location2D>& view : track.views) {
    // front() of an empty vector is undefined, hence the test.
    if (!view.empty()) view.front().inlier = false;
  }
}

uint32_t whole_list_inlier_count(const BAObservation& track) {
  uint32_t m = 0;
  for (const ObservedProjection& o : track.projections) {
    if (is_usable(o)) ++m;
  }
  return m;
}

uint32_t whole_list_inlier_count(const MultiVertex& track) {
  uint32_t m = 0;
  for (const std::vector<Location2D>& view : track.views) {
    // Same test as is_usable, written out because Location2D is a separate type. Later candidates
    // do not count.
    if (!view.empty() && view.front().inlier && view.front().weight >= 0.0f) ++m;
  }
  return m;
}

// Each pass has two sweeps: the first only reads flags to get the mean, the second rewrites them
// from the resulting bound.
template <typename T>
uint32_t detect_outliers_abs_t(const ReferenceVector<BACameraModel>& cameras, ReferenceVector<T>& tracks,
                               double factor, uint32_t min_views) {
  const uint32_t n = required_views(min_views, cameras);
  double previous = 0.0;
  uint32_t accepted = 0;
  // Indices of tracks with some but too few inliers. Clearing them waits until the mean is known,
  // so a pass that stops early has changed nothing.
  std::vector<uint32_t> short_tracks;
  for (uint32_t pass = 0; pass < kMaxOutlierPasses; ++pass) {
    double sum = 0.0;
    accepted = 0;
    short_tracks.clear();
    for (uint32_t i = 0; i < tracks.size(); ++i) {
      const T& track = *tracks[i];
      uint32_t j = 0;
      for (const BACameraModel* camera : cameras) {
        const ObservedProjection o = observation_of(track, camera->camera_id);
        if (!is_usable(o)) continue;
        ++j;
        sum += corrected_residual_length(*camera, track.point, o);
      }
      if (j >= n) {
        ++accepted;
      } else if (j > 0) {
        short_tracks.push_back(i);
      }
    }
    const double mean = sum / static_cast<double>(accepted);
    // One usable observation with a NaN residual is enough to make the sum NaN. Flags written by
    // earlier passes stay.
    if (std::isnan(mean)) return 0;
    for (uint32_t i : short_tracks) clear_listed_inliers(cameras, *tracks[i]);
    const double bound = mean * factor;
    for (T* track : tracks) {
      for (const BACameraModel* camera : cameras) {
        const ObservedProjection o = observation_of(*track, camera->camera_id);
        if (!is_visible(o)) continue;
        // The old flag plays no part, so an observation rejected earlier, or cleared just above,
        // can become an inlier again.
        set_inlier_flag(*track, camera->camera_id, bound > corrected_residual_length(*camera, track->point, o));
      }
    }
    if (mean == previous) break;
    previous = mean;
  }
  // This count comes from the flags as they stood when the last pass began, before it rewrote
  // them.
  return accepted;
}

template <typename T>
uint32_t detect_outliers_random_t(const ReferenceVector<BACameraModel>& cameras, ReferenceVector<T>& tracks,
                                  double scale, uint32_t min_views) {
  const uint32_t n = required_views(min_views, cameras);
  double total = 0.0;
  uint32_t accepted = 0;
  for (T* track : tracks) {
    uint32_t kept = 0;
    double ksum = 0.0;
    for (const BACameraModel* camera : cameras) {
      const ObservedProjection o = observation_of(*track, camera->camera_id);
      if (!is_visible(o)) continue;
      // Without this replacement a weight of 0 would give exp(0) = 1, and the base view would be
      // accepted almost regardless of its residual.
      const double w = o.weight == 0.0f ? 1.0 : static_cast<double>(o.weight);
      const double r = corrected_residual_length(*camera, track->point, o);
      // With w = 1, r = 2 and scale = 2, p is exp(-1), about 0.37, so the observation is kept in
      // roughly 37 of 100 draws.
      const double p = std::exp(-(w * r) / scale);
      // The draw happens before the outcome is known, so the random sequence depends on visibility
      // and list order, not on residuals.
      const double u = static_cast<double>(rand()) / 2147483647.0;
      const bool inlier = p > u;
      set_inlier_flag(*track, camera->camera_id, inlier);
      if (inlier) {
        ++kept;
        ksum += r;
      }
    }
    if (kept >= n) {
      ++accepted;
      // Each accepted track adds its own mean, so a track seen by ten cameras weighs no more than
      // one seen by two.
      total += ksum / static_cast<double>(kept);
    } else if (kept > 0) {
      clear_listed_inliers(cameras, *track);
    }
  }
  std::cout << " total_error / count= " << total / static_cast<double>(accepted) << " count= " << accepted
            << std::endl;
  return accepted;
}

template <typename T>
double compute_radial_max_t(const ReferenceVector<BACameraModel>& cameras, ReferenceVector<T>& tracks) {
  double best = 0.0;
  for (const T* track : tracks) {
    for (const BACameraModel* camera : cameras) {
      const ObservedProjection o = observation_of(*track, camera->camera_id);
      if (!is_usable(o)) continue;
      // Calling residuals directly yields both lengths from a single projection.
      double corrected, raw;
      residuals(*camera, track->point, o, corrected, raw);
      const double e = raw - corrected;
      // Magnitudes are compared but the sign is kept: changes of 0.4, -0.9 and 0.7 give -0.9. On a
      // tie the first one stays.
      if (std::fabs(best) < std::fabs(e)) best = e;
    }
  }
  return best;
}

template <typename T>
uint32_t count_and_set_inliers(const ReferenceVector<BACameraModel>& cameras, T& track, uint32_t min_views,
                               double threshold, bool& base_inlier, bool use_camera_thresholds) {
  const uint32_t n = required_views(min_views, cameras);
  uint32_t count = 0;
  double t = threshold;
  for (const BACameraModel* camera : cameras) {
    const ObservedProjection o = observation_of(track, camera->camera_id);
    if (!is_visible(o)) continue;
    if (use_camera_thresholds) t = camera->inlier_threshold;
    const bool inlier = t > corrected_residual_length(*camera, track.point, o);
    set_inlier_flag(track, camera->camera_id, inlier);
    if (inlier) {
      ++count;
      // Set as soon as the base view passes, even if the track is cleared below. The caller must
      // initialise it.
      if (o.weight == 0.0f) base_inlier = true;
    }
  }
  // With n = 3, three inliers return 3, while two are cleared and return 0. A count of 0 needs no
  // clearing, since each visible flag was just set to false.
  if (count >= n || count == 0) return count;
  clear_listed_inliers(cameras, track);
  return 0;
}

template <typename T>
uint32_t detect_outliers_fixed_t(ReferenceVector<BACameraModel>& cameras, ReferenceVector<T>& tracks,
                                 double min_error, double, uint32_t min_views, double& mean_error) {
  // Without cameras no track has a view to accept (and the required count
  // would fall to 0, accepting every track with an empty mean).
  if (cameras.size() == 0) {
    mean_error = -1.0;
    return 0;
  }
  const uint32_t n = required_views(min_views, cameras);
  double b = 0.0;
  uint32_t accepted = 0;
  for (T* track : tracks) {
    uint32_t k = 0;
    double s = 0.0;
    for (const BACameraModel* camera : cameras) {
      const ObservedProjection o = observation_of(*track, camera->camera_id);
      bool inlier = false;
      if (is_visible(o)) {
        const double r = corrected_residual_length(*camera, track->point, o);
        // Both ends are inclusive, unlike the strict comparisons of the other detectors. A NaN
        // residual fails.
        inlier = min_error <= r && r <= camera->inlier_threshold;
        if (inlier) {
          ++k;
          // The weight scales the residual but not the divisor k: residuals 2 and 4 with weights
          // 0.5 and 1 give (1 + 4) / 2 = 2.5.
          s += r * camera->camera_weight;
        }
      }
      // Invisible observations are written too, so no stale flag of a listed camera survives.
      set_inlier_flag(*track, camera->camera_id, inlier);
    }
    if (k >= n) {
      ++accepted;
      b += s / static_cast<double>(k);
    }
  }

  for (BACameraModel* camera : cameras) {
    camera->visible_tracks = 0;
    camera->counted_tracks = 0;
    camera->inlier_tracks = 0;
  }
  std::vector<uint32_t> whole(tracks.size());
  for (uint32_t i = 0; i < tracks.size(); ++i) {
    const T& track = *tracks[i];
    // This also counts inliers in cameras outside the list. With n = 2, a track with one listed
    // and one unlisted inlier is not accepted above, yet m = 2 keeps it from being cleared.
    const uint32_t m = whole_list_inlier_count(track);
    whole[i] = m;
    for (BACameraModel* camera : cameras) {
      const ObservedProjection o = observation_of(track, camera->camera_id);
      if (!is_visible(o)) continue;
      ++camera->visible_tracks;
      // With min_views 3, at least 3 cameras and m = 2, a camera that sees the track as an outlier
      // still counts it, because its view would complete the three. With m = 1 no camera counts
      // it.
      if (m > 0 && m < n) {
        // The track lacks just this view.
        if (!o.inlier && min_views == m + 1) ++camera->counted_tracks;
      } else if (m >= n) {
        ++camera->counted_tracks;
        if (o.inlier) ++camera->inlier_tracks;
      }
    }
  }
  for (uint32_t i = 0; i < tracks.size(); ++i) {
    // Clearing comes after the counting loop, which still reads these flags. Inliers in unlisted
    // cameras remain.
    if (whole[i] > 0 && whole[i] < n) clear_listed_inliers(cameras, *tracks[i]);
  }
  mean_error = accepted > 0 ? b / static_cast<double>(accepted) : -1.0;
  return accepted;
}

// The header only declares these templates, so each track type must be instantiated here. A new
// type also needs overloads of observation_of, set_inlier_flag and whole_list_inlier_count.
#define KORVU_OUTLIER_INSTANCES(T)                                                                            \
  template uint32_t detect_outliers_abs_t<T>(const ReferenceVector<BACameraModel>&, ReferenceVector<T>&, double, \
                                             uint32_t);                                                      \
  template uint32_t detect_outliers_random_t<T>(const ReferenceVector<BACameraModel>&, ReferenceVector<T>&,     \
                                                double, uint32_t);                                           \
  template double compute_radial_max_t<T>(const ReferenceVector<BACameraModel>&, ReferenceVector<T>&);          \
  template uint32_t count_and_set_inliers<T>(const ReferenceVector<BACameraModel>&, T&, uint32_t, double,       \
                                             bool&, bool);                                                   \
  template uint32_t detect_outliers_fixed_t<T>(ReferenceVector<BACameraModel>&, ReferenceVector<T>&, double,    \
                                               double, uint32_t, double&);

KORVU_OUTLIER_INSTANCES(BAObservation)
KORVU_OUTLIER_INSTANCES(MultiVertex)
