// The public adjustment operations of the photo-modelling library: outlier
// detection, point, camera, camera-group and full bundle adjustment, and
// the radial normal matrix, for the three track kinds. Each forwards to its
// driver; the forms without a task run under a do-nothing task. Results are
// the drivers' own: a mean reprojection error in pixels or -1, counts,
// failure flags and failed camera ids (camera-by-camera pass only). A camera
// adjustment whose task is stopped answers -1 with the flag set and the
// cameras and points as they were, and so does one whose final mean error
// is above the one it started from. In a pass over several cameras or
// groups, such a camera or group keeps its values and sets the flag, and
// the answer is the others' mean. The point adjustments treat a track the
// same way (they have no flag): one whose final mean error is above its
// start keeps its start point and is left out of the mean. They refuse the
// camera values the camera adjustments refuse, in every camera their
// tracks see: -1, one error line naming the camera, no point moved.
#pragma once

#include <cstdint>
#include <vector>

#include "bundle_adjustment/adjustment_settings.h"
#include "bundle_adjustment/observation_tracks.h"
#include "bundle_adjustment/runnable.h"
#include "camera/camera_model.h"
#include "camera/reference_vector.h"
#include "vesk/matrix.h"

using BACameraList = ReferenceVector<BACameraModel>;

// Outlier detection (see outlier_detection.h).
uint32_t detect_outliers_abs(const BACameraList& cameras, ReferenceVector<BAObservation>& tracks, double factor,
                             uint32_t min_views);
uint32_t detect_outliers_abs(const BACameraList& cameras, ReferenceVector<MultiVertex>& tracks, double factor,
                             uint32_t min_views);
uint32_t detect_outliers_random(const BACameraList& cameras, ReferenceVector<BAObservation>& tracks, double scale,
                                uint32_t min_views);
uint32_t detect_outliers_random(const BACameraList& cameras, ReferenceVector<MultiVertex>& tracks, double scale,
                                uint32_t min_views);
uint32_t detect_outliers_fixed(BACameraList& cameras, ReferenceVector<BAObservation>& tracks, double min_error,
                               double unused, uint32_t min_views, double& mean_error);
uint32_t detect_outliers_fixed(BACameraList& cameras, ReferenceVector<MultiVertex>& tracks, double min_error,
                               double unused, uint32_t min_views, double& mean_error);
double compute_radial_max(const BACameraList& cameras, ReferenceVector<BAObservation>& tracks);
double compute_radial_max(const BACameraList& cameras, ReferenceVector<MultiVertex>& tracks);

// RANSAC point adjustment (see ransac_inlier_selection.h); the depend form
// also requires every inlier's dependency to be an inlier.
double bundle_adjust_points_RANSAC(BACameraList& cameras, ReferenceVector<BAObservation>& tracks,
                                   const BAParameters& settings, double threshold, uint32_t min_views,
                                   uint32_t& accepted, bool use_camera_thresholds);
double bundle_adjust_points_RANSAC(BACameraList& cameras, ReferenceVector<MultiVertex>& tracks,
                                   const BAParameters& settings, double threshold, uint32_t min_views,
                                   uint32_t& accepted, bool use_camera_thresholds);
double bundle_adjust_points_depend(BACameraList& cameras, ReferenceVector<BAObservation>& tracks,
                                   const BAParameters& settings, double threshold, uint32_t min_views,
                                   uint32_t& accepted, bool use_camera_thresholds);
double bundle_adjust_points_depend(BACameraList& cameras, ReferenceVector<MultiVertex>& tracks,
                                   const BAParameters& settings, double threshold, uint32_t min_views,
                                   uint32_t& accepted, bool use_camera_thresholds);

// Point adjustment against fixed cameras (see single_point_adjuster.h).
double bundle_adjust_points(BACameraList& cameras, ReferenceVector<BAObservation>& tracks,
                            const BAParameters& settings, bool include_outliers);
double bundle_adjust_points(BACameraList& cameras, ReferenceVector<MultiVertex>& tracks, const BAParameters& settings,
                            bool include_outliers);
double bundle_adjust_points(Runnable& task, BACameraList& cameras, ReferenceVector<MatchingTupletObservation>& tracks,
                            const BAParameters& settings, bool include_outliers);
// The same without outliers, with uncertainties resized to one 4 x 4
// matrix per track and every entry written.
double bundle_adjust_points(Runnable& task, BACameraList& cameras, ReferenceVector<MatchingTupletObservation>& tracks,
                            const BAParameters& settings, std::vector<vesk::FixedMatrix<double, 4, 4>>& uncertainties);

// Camera adjustment with calibration groups (see camera_group_drivers.h).
double bundle_adjust_cameras(BACameraList& cameras, ReferenceVector<BAObservation>& tracks,
                             const BAParameters& settings, bool& failed, std::vector<uint32_t>* failed_cameras);
double bundle_adjust_cameras(BACameraList& cameras, ReferenceVector<MultiVertex>& tracks, const BAParameters& settings,
                             bool& failed, std::vector<uint32_t>* failed_cameras);
double bundle_adjust_cameras(Runnable& task, BACameraList& cameras, ReferenceVector<MatchingTupletObservation>& tracks,
                             const BAParameters& settings, bool& failed, std::vector<uint32_t>* failed_cameras);

// One camera group sharing its focal length, or its aspect ratio (the
// focal-radial form runs the aspect-ratio adjustment).
double bundle_adjust_same_focal_length_cameras(BACameraList& cameras, ReferenceVector<BAObservation>& tracks,
                                               const BAParameters& settings, bool& failed,
                                               std::vector<uint32_t>* failed_cameras);
double bundle_adjust_same_focal_length_cameras(BACameraList& cameras, ReferenceVector<MultiVertex>& tracks,
                                               const BAParameters& settings, bool& failed,
                                               std::vector<uint32_t>* failed_cameras);
double bundle_adjust_same_focal_radial_cameras(BACameraList& cameras, ReferenceVector<BAObservation>& tracks,
                                               const BAParameters& settings, bool& failed,
                                               std::vector<uint32_t>* failed_cameras);
double bundle_adjust_same_focal_radial_cameras(BACameraList& cameras, ReferenceVector<MultiVertex>& tracks,
                                               const BAParameters& settings, bool& failed,
                                               std::vector<uint32_t>* failed_cameras);
double bundle_adjust_same_focal_radial_cameras(Runnable& task, BACameraList& cameras,
                                               ReferenceVector<MatchingTupletObservation>& tracks,
                                               const BAParameters& settings, bool& failed,
                                               std::vector<uint32_t>* failed_cameras);
double bundle_adjust_same_aspect_ratio_cameras(BACameraList& cameras, ReferenceVector<BAObservation>& tracks,
                                               const BAParameters& settings, bool& failed,
                                               std::vector<uint32_t>* failed_cameras);
double bundle_adjust_same_aspect_ratio_cameras(BACameraList& cameras, ReferenceVector<MultiVertex>& tracks,
                                               const BAParameters& settings, bool& failed,
                                               std::vector<uint32_t>* failed_cameras);
double bundle_adjust_same_aspect_ratio_cameras(Runnable& task, BACameraList& cameras,
                                               ReferenceVector<MatchingTupletObservation>& tracks,
                                               const BAParameters& settings, bool& failed,
                                               std::vector<uint32_t>* failed_cameras);

// Full adjustment of poses, points and shared intrinsics (see
// full_adjuster.h).
double bundle_adjust_full(BACameraList& cameras, ReferenceVector<BAObservation>& tracks, const BAParameters& settings,
                          bool& failed, std::vector<uint32_t>* failed_cameras);
double bundle_adjust_full(BACameraList& cameras, ReferenceVector<MultiVertex>& tracks, const BAParameters& settings,
                          bool& failed, std::vector<uint32_t>* failed_cameras);
double bundle_adjust_full(Runnable& task, BACameraList& cameras, ReferenceVector<MatchingTupletObservation>& tracks,
                          const BAParameters& settings, bool& failed, std::vector<uint32_t>* failed_cameras);

// The radial normal matrix of one camera over tuplets (see
// single_camera_drivers.h).
bool get_radial_jacobian(Runnable& task, const BACameraModel& camera,
                         ReferenceVector<MatchingTupletObservation>& tracks, vesk::FixedMatrix<double, 2, 2>& out);
