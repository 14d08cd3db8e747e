// Drivers of the camera-group adjusters and the grouping dispatcher.
//
// A group driver adjusts a list of cameras that share one intrinsic value
// (principal point, radial distortion, focal length or aspect ratio): it
// loads each camera into a pose block, runs the group adjuster once and
// copies the blocks back only when the result is a number of 0 or more.
// The inner drivers (..._internal) answer the adjuster's error (-1 for one
// that is not a number); the outer drivers (..._t) also set `failed` and
// write a warning when the adjustment fails. No group driver writes
// failed_ids, and none answers a value that is not finite. A stopped task
// answers -1, with the cameras and the points as they were on entry.
//
// bundle_adjust_cameras_t splits a camera list into runs of adjacent
// cameras with one positive group_id, adjusts each run of two or more with
// the group driver the first camera's mode selects, and the other cameras
// one by one (bundle_adjust_cameras_nogrouping).
#pragma once

#include <cmath>
#include <cstdint>
#include <iostream>
#include <vector>

#include "bundle_adjustment/camera_group_adjuster.h"
#include "bundle_adjustment/single_camera_drivers.h"
#include "vesk/assert.h"

namespace ba_detail {

// Runs a group adjuster of type Adjuster over pose blocks loaded from the
// cameras and copies them back when the result is 0 or more and the task
// was not stopped (the points are put back then).
template <typename Adjuster, typename Obs, typename Run>
double run_group(Runnable& task, ReferenceVector<BACameraModel>& cameras, ReferenceVector<Obs>& tracks,
                 const BAParameters& settings, Run run) {
  const SavedStart<Obs> start(cameras, tracks, nullptr);
  std::vector<BAExternalOnly> blocks(cameras.size());
  ReferenceVector<BAExternalOnly> list(blocks);
  for (uint32_t i = 0; i < cameras.size(); ++i) blocks[i].copy(*cameras[i]);
  double error;
  {
    Adjuster adjuster(task, list, tracks, settings);
    error = run(adjuster);
  }
  if (task.isStopped()) {
    start.restore(cameras, tracks, nullptr);
    return -1.0;
  }
  if (!(error >= 0.0 && std::isfinite(error))) return -1.0;
  for (uint32_t i = 0; i < cameras.size(); ++i) *cameras[i] = static_cast<const BACameraModel&>(blocks[i]);
  return error;
}

template <typename S, typename SUpdater, typename Obs>
double same_param_cameras(Runnable& task, ReferenceVector<BACameraModel>& cameras, ReferenceVector<Obs>& tracks,
                          const BAParameters& settings, std::vector<uint32_t>* failed_ids) {
  using Adjuster = BundleAdjustSameParamCameras<BAExternalOnly, BAPointH, Obs, S, SUpdater>;
  return run_group<Adjuster>(task, cameras, tracks, settings,
                             [failed_ids](Adjuster& adjuster) { return adjuster.optimize(failed_ids); });
}

// The warning of the pose-and-shared-block drivers.
inline void warn_group_failed() { vesk::VKwarning(546) << "At least one camera failed " << std::endl; }

// The warning of the aspect-ratio drivers: every camera's id on the
// standard output after the line start on the standard error.
inline void warn_group_failed_with_ids(const ReferenceVector<BACameraModel>& cameras) {
  vesk::VKwarning(0) << "At least one camera failed:";
  std::cerr.flush();
  for (uint32_t i = 0; i < cameras.size(); ++i) std::cout << " " << static_cast<uint32_t>(cameras[i]->camera_id);
  std::cout << std::endl;
}

}  // namespace ba_detail

template <typename Cam, typename Obs>
double bundle_adjust_same_principal_point_cameras_internal(Runnable& task, ReferenceVector<BACameraModel>& cameras,
                                                           ReferenceVector<Obs>& tracks, const BAParameters& settings,
                                                           std::vector<uint32_t>* failed_ids) {
  return ba_detail::same_param_cameras<BAPrincipalOnly, BAPrincipalOnlyUpdater>(task, cameras, tracks, settings,
                                                                               failed_ids);
}

template <typename Cam, typename Obs>
double bundle_adjust_same_radial_distortion_cameras_internal(Runnable& task, ReferenceVector<BACameraModel>& cameras,
                                                             ReferenceVector<Obs>& tracks,
                                                             const BAParameters& settings,
                                                             std::vector<uint32_t>* failed_ids) {
  return ba_detail::same_param_cameras<BAScaledRadialOnly, BAScaledRadialOnlyUpdater>(task, cameras, tracks,
                                                                                     settings, failed_ids);
}

template <typename Cam, typename Obs>
double bundle_adjust_same_focal_length_cameras_internal(Runnable& task, ReferenceVector<BACameraModel>& cameras,
                                                        ReferenceVector<Obs>& tracks, const BAParameters& settings,
                                                        std::vector<uint32_t>* failed_ids) {
  return ba_detail::same_param_cameras<BACCDFocalOnly, BACCDFocalOnlyUpdater>(task, cameras, tracks, settings,
                                                                             failed_ids);
}

template <typename Cam, typename Obs>
double bundle_adjust_same_aspect_ratio_cameras_internal(Runnable& task, ReferenceVector<BACameraModel>& cameras,
                                                        ReferenceVector<Obs>& tracks, const BAParameters& settings,
                                                        std::vector<uint32_t>*) {
  using Adjuster = BundleAdjustSameParamOnly<BAExternalOnly, BAPointH, Obs, BAAspectRatioOnly,
                                             BAAspectRatioOnlyUpdater>;
  return ba_detail::run_group<Adjuster>(task, cameras, tracks, settings,
                                        [](Adjuster& adjuster) { return adjuster.optimize(); });
}

// Outer drivers: the inner driver's result; a negative one sets failed and
// writes "WARNING:: 546 At least one camera failed " on the standard error.
// The focal-length driver clears failed first.
template <typename Obs>
double bundle_adjust_same_principal_point_cameras_t(Runnable& task, ReferenceVector<BACameraModel>& cameras,
                                                    ReferenceVector<Obs>& tracks, const BAParameters& settings,
                                                    bool& failed, std::vector<uint32_t>* failed_ids) {
  const double e =
      bundle_adjust_same_principal_point_cameras_internal<BAExternalOnly, Obs>(task, cameras, tracks, settings,
                                                                               failed_ids);
  if (e < 0.0) {
    failed = true;
    ba_detail::warn_group_failed();
  }
  return e;
}

template <typename Obs>
double bundle_adjust_same_radial_distortion_cameras_t(Runnable& task, ReferenceVector<BACameraModel>& cameras,
                                                      ReferenceVector<Obs>& tracks, const BAParameters& settings,
                                                      bool& failed, std::vector<uint32_t>* failed_ids) {
  const double e = bundle_adjust_same_radial_distortion_cameras_internal<BAExternalOnly, Obs>(
      task, cameras, tracks, settings, failed_ids);
  if (e < 0.0) {
    failed = true;
    ba_detail::warn_group_failed();
  }
  return e;
}

template <typename Obs>
double bundle_adjust_same_focal_length_cameras_t(Runnable& task, ReferenceVector<BACameraModel>& cameras,
                                                 ReferenceVector<Obs>& tracks, const BAParameters& settings,
                                                 bool& failed, std::vector<uint32_t>* failed_ids) {
  failed = false;
  const double e = bundle_adjust_same_focal_length_cameras_internal<BAExternalOnly, Obs>(task, cameras, tracks,
                                                                                         settings, failed_ids);
  if (e < 0.0) {
    failed = true;
    ba_detail::warn_group_failed();
  }
  return e;
}

// A negative result sets failed and writes "WARNING:: 0 At least one
// camera failed:" on the standard error, then every camera's id (as an
// unsigned number, each after a blank) and a line end on the standard
// output.
template <typename Obs>
double bundle_adjust_same_aspect_ratio_cameras_t(Runnable& task, ReferenceVector<BACameraModel>& cameras,
                                                 ReferenceVector<Obs>& tracks, const BAParameters& settings,
                                                 bool& failed, std::vector<uint32_t>* failed_ids) {
  const double e = bundle_adjust_same_aspect_ratio_cameras_internal<BAExternalOnly, Obs>(task, cameras, tracks,
                                                                                         settings, failed_ids);
  if (e < 0.0) {
    failed = true;
    ba_detail::warn_group_failed_with_ids(cameras);
  }
  return e;
}

// The groups whose focal length and radial distortion are both free: the
// shared aspect ratio is what this driver refines (the same operation as
// bundle_adjust_same_aspect_ratio_cameras_t).
template <typename Obs>
double bundle_adjust_same_focal_radial_cameras_t(Runnable& task, ReferenceVector<BACameraModel>& cameras,
                                                 ReferenceVector<Obs>& tracks, const BAParameters& settings,
                                                 bool& failed, std::vector<uint32_t>* failed_ids) {
  return bundle_adjust_same_aspect_ratio_cameras_t(task, cameras, tracks, settings, failed, failed_ids);
}

// Adjusts the list group by group (see the top of this file). The group
// driver follows from the first camera's mode: focal free (bits 16 and 1
// clear) with radial fixed (bit 4) -> focal length; focal free otherwise ->
// focal-radial; focal fixed, radial free -> radial distortion; focal and
// radial fixed, principal free (bits 8 and 1 clear) -> principal point;
// else the whole list goes camera by camera. Returns the mean error over
// all cameras (a successful group's cameras count with its error, the
// others with the camera-by-camera mean; several successful groups
// combine weighted by their camera counts), or -1 when that is not above
// 0. An empty list answers -1 and leaves failed as it was. The task is
// asked before and after every group and the camera-by-camera pass.
template <typename Obs>
double bundle_adjust_cameras_t(Runnable& task, ReferenceVector<BACameraModel>& cameras, ReferenceVector<Obs>& tracks,
                               const BAParameters& settings, bool& failed, std::vector<uint32_t>* failed_ids) {
  const uint32_t n = cameras.size();
  if (n == 0) return -1.0;
  const uint16_t mode = cameras[0]->mode;
  const bool radial_fixed = (mode & 4) != 0;
  const bool focal_free = (mode & 16) == 0 && (mode & 1) == 0;
  const bool principal_free = (mode & 8) == 0 && (mode & 1) == 0;
  if (radial_fixed && !focal_free && !principal_free) {
    return bundle_adjust_cameras_nogrouping(task, cameras, tracks, settings, failed, failed_ids);
  }
  using Driver = double (*)(Runnable&, ReferenceVector<BACameraModel>&, ReferenceVector<Obs>&, const BAParameters&,
                            bool&, std::vector<uint32_t>*);
  const Driver driver = focal_free ? (radial_fixed ? &bundle_adjust_same_focal_length_cameras_t<Obs>
                                                   : &bundle_adjust_same_focal_radial_cameras_t<Obs>)
                                   : (!radial_fixed ? &bundle_adjust_same_radial_distortion_cameras_t<Obs>
                                                    : &bundle_adjust_same_principal_point_cameras_t<Obs>);

  failed = false;
  const ba_detail::SavedStart<Obs> start(cameras, tracks, failed_ids);
  const auto stopped = [&] {
    start.restore(cameras, tracks, failed_ids);
    failed = true;
    return -1.0;
  };
  bool local_failed = false;
  uint32_t grouped = 0;       // cameras of successful groups
  double grouped_sum = 0.0;   // their errors, each weighted by its camera count
  ReferenceVector<BACameraModel> left_over;
  left_over.reserve(n);
  for (uint32_t i = 0; i < n;) {
    uint32_t j = i + 1;
    while (j < n && cameras[j]->group_id == cameras[i]->group_id) ++j;
    if (j - i >= 2 && cameras[i]->group_id > 0) {
      if (task.isStopped()) return stopped();
      ReferenceVector<BACameraModel> group;
      group.reserve(j - i);
      for (uint32_t k = i; k < j; ++k) group.push_back(cameras[k]);
      const double r = driver(task, group, tracks, settings, local_failed, failed_ids);
      if (task.isStopped()) return stopped();
      if (local_failed) failed = true;
      if (r >= 0.0) {
        grouped += j - i;
        grouped_sum += r * static_cast<double>(j - i);
      }
    } else {
      for (uint32_t k = i; k < j; ++k) left_over.push_back(cameras[k]);
    }
    i = j;
  }
  const double S = grouped > 0 ? grouped_sum / static_cast<double>(grouped) : 0.0;
  double V = S;
  if (left_over.size() > 0) {
    const double e = bundle_adjust_cameras_nogrouping(task, left_over, tracks, settings, local_failed, failed_ids);
    if (task.isStopped()) return stopped();
    if (local_failed) failed = true;
    if (e >= 0.0) {
      V = (e * static_cast<double>(n - grouped) + static_cast<double>(grouped) * S) / static_cast<double>(n);
    }
  }
  return V > 0.0 ? V : -1.0;
}
