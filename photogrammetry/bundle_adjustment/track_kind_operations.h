// The operations of adjustment_operations.h that run without a task, for
// one kind of track: KORVU_OPERATIONS_WITHOUT_TASK(T) defines them for T.
// Each kind has a source file of its own, so that the kinds' many adjuster
// instantiations compile side by side.
#pragma once

#include "bundle_adjustment/adjustment_operations.h"
#include "bundle_adjustment/camera_group_drivers.h"
#include "bundle_adjustment/full_adjuster.h"
#include "bundle_adjustment/outlier_detection.h"
#include "bundle_adjustment/ransac_inlier_selection.h"
#include "bundle_adjustment/single_camera_drivers.h"
#include "bundle_adjustment/single_point_adjuster.h"

// Expand once per track type, at namespace scope and in a single source file: the functions are
// not inline, so a second expansion for the same T would define them twice. Each wrapper passes
// its arguments on and returns the driver's answer unchanged, failure values included. The RANSAC
// and depend variants differ only in the selector type. Each DummyRunnable lives until its driver
// returns, which matters because adjusters may keep a reference to it. The points wrapper passes
// nullptr, so no uncertainties are collected. Inside the body, a line comment would swallow
// everything after it, as the continued lines are joined first.
#define KORVU_OPERATIONS_WITHOUT_TASK(T)                                                                               \
  uint32_t detect_outliers_abs(const BACameraList& cameras, ReferenceVector<T>& tracks, double factor,               \
                               uint32_t min_views) {                                                                 \
    return detect_outliers_abs_t<T>(cameras, tracks, factor, min_views);                                             \
  }                                                                                                                  \
  uint32_t detect_outliers_random(const BACameraList& cameras, ReferenceVector<T>& tracks, double scale,             \
                                  uint32_t min_views) {                                                              \
    return detect_outliers_random_t<T>(cameras, tracks, scale, min_views);                                           \
  }                                                                                                                  \
  uint32_t detect_outliers_fixed(BACameraList& cameras, ReferenceVector<T>& tracks, double min_error, double unused, \
                                 uint32_t min_views, double& mean_error) {                                           \
    return detect_outliers_fixed_t<T>(cameras, tracks, min_error, unused, min_views, mean_error);                    \
  }                                                                                                                  \
  double compute_radial_max(const BACameraList& cameras, ReferenceVector<T>& tracks) {                               \
    return compute_radial_max_t<T>(cameras, tracks);                                                                 \
  }                                                                                                                  \
  double bundle_adjust_points_RANSAC(BACameraList& cameras, ReferenceVector<T>& tracks, const BAParameters& settings, \
                                     double threshold, uint32_t min_views, uint32_t& accepted,                       \
                                     bool use_camera_thresholds) {                                                   \
    return bundle_adjust_points_RANSAC_t<T, InlierSelector<T>>(cameras, tracks, settings, threshold, min_views,      \
                                                               accepted, use_camera_thresholds);                     \
  }                                                                                                                  \
  double bundle_adjust_points_depend(BACameraList& cameras, ReferenceVector<T>& tracks, const BAParameters& settings, \
                                     double threshold, uint32_t min_views, uint32_t& accepted,                       \
                                     bool use_camera_thresholds) {                                                   \
    return bundle_adjust_points_RANSAC_t<T, DependentInlierSelector<T>>(cameras, tracks, settings, threshold,        \
                                                                        min_views, accepted, use_camera_thresholds); \
  }                                                                                                                  \
  double bundle_adjust_points(BACameraList& cameras, ReferenceVector<T>& tracks, const BAParameters& settings,       \
                              bool include_outliers) {                                                               \
    DummyRunnable task;                                                                                              \
    return bundle_adjust_points_t<T>(task, cameras, tracks, settings, include_outliers, nullptr);                    \
  }                                                                                                                  \
  double bundle_adjust_cameras(BACameraList& cameras, ReferenceVector<T>& tracks, const BAParameters& settings,      \
                               bool& failed, std::vector<uint32_t>* failed_cameras) {                                \
    DummyRunnable task;                                                                                              \
    return bundle_adjust_cameras_t<T>(task, cameras, tracks, settings, failed, failed_cameras);                      \
  }                                                                                                                  \
  double bundle_adjust_same_focal_length_cameras(BACameraList& cameras, ReferenceVector<T>& tracks,                  \
                                                 const BAParameters& settings, bool& failed,                         \
                                                 std::vector<uint32_t>* failed_cameras) {                            \
    DummyRunnable task;                                                                                              \
    return bundle_adjust_same_focal_length_cameras_t<T>(task, cameras, tracks, settings, failed, failed_cameras);    \
  }                                                                                                                  \
  double bundle_adjust_same_focal_radial_cameras(BACameraList& cameras, ReferenceVector<T>& tracks,                  \
                                                 const BAParameters& settings, bool& failed,                         \
                                                 std::vector<uint32_t>* failed_cameras) {                            \
    DummyRunnable task;                                                                                              \
    return bundle_adjust_same_focal_radial_cameras_t<T>(task, cameras, tracks, settings, failed, failed_cameras);    \
  }                                                                                                                  \
  double bundle_adjust_same_aspect_ratio_cameras(BACameraList& cameras, ReferenceVector<T>& tracks,                  \
                                                 const BAParameters& settings, bool& failed,                         \
                                                 std::vector<uint32_t>* failed_cameras) {                            \
    DummyRunnable task;                                                                                              \
    return bundle_adjust_same_aspect_ratio_cameras_t<T>(task, cameras, tracks, settings, failed, failed_cameras);    \
  }                                                                                                                  \
  double bundle_adjust_full(BACameraList& cameras, ReferenceVector<T>& tracks, const BAParameters& settings,         \
                            bool& failed, std::vector<uint32_t>* failed_cameras) {                                   \
    DummyRunnable task;                                                                                              \
    return bundle_adjust_full_t<T>(task, cameras, tracks, settings, failed, failed_cameras);                         \
  }
