// Outlier detection: which observations of a list of tracks are inliers.
// Each detector writes the inlier flags of the observations (see
// observation_tracks.h) and reports how many tracks keep enough inliers.
// They work for BAObservation and MultiVertex tracks.
//
// Common ground. A track's observation in a camera is its entry at the
// camera's camera_id; it is visible when its weight is >= 0. Its residual
// is the observation corrected for radial distortion minus the pinhole
// projection of the track's point (camera_model.h), r its length; a point
// at depth 0 gives a residual that is not a number, which never passes a
// threshold. A track needs n = min(min_views, number of cameras) inliers.
// Clearing a track clears the inlier flag of its observation in every
// listed camera. Cameras and tracks are visited in list order.
#pragma once

#include <cstdint>

#include "bundle_adjustment/observation_tracks.h"
#include "camera/camera_model.h"
#include "camera/reference_vector.h"

// Upper bound of detect_outliers_abs_t's passes: the mean normally settles
// in a few, but nothing guarantees that it stops changing.
constexpr uint32_t kMaxOutlierPasses = 100;

// Iterated relative threshold. Starting from the flags on entry, each pass
// takes the mean residual of the visible inliers of the tracks that keep n
// of them, clears tracks with fewer (but some), and makes every visible
// observation an inlier exactly when its residual is below mean * factor.
// Passes repeat until the mean repeats exactly (at most kMaxOutlierPasses).
// Returns the tracks accepted by the last pass; when the mean is not a
// number (nothing accepted, or a residual that is not a number) the
// detection stops at once with that pass's flags untouched and returns 0.
template <typename T>
uint32_t detect_outliers_abs_t(const ReferenceVector<BACameraModel>& cameras, ReferenceVector<T>& tracks,
                               double factor, uint32_t min_views);

// Stochastic acceptance: every visible observation becomes an inlier with
// probability exp(-(w * r) / scale) (w its weight, 1 for weight 0), one
// rand() draw per visible observation, tracks then cameras in order. A
// track with fewer than n inliers (but some) is cleared. Prints the mean of
// the accepted tracks' mean residuals on the standard output; returns the
// number of accepted tracks.
template <typename T>
uint32_t detect_outliers_random_t(const ReferenceVector<BACameraModel>& cameras, ReferenceVector<T>& tracks,
                                  double scale, uint32_t min_views);

// The signed change of residual length caused by the radial correction
// (uncorrected minus corrected) with the largest magnitude over the visible
// inliers; 0 when none qualifies. Changes nothing.
template <typename T>
double compute_radial_max_t(const ReferenceVector<BACameraModel>& cameras, ReferenceVector<T>& tracks);

// Classifies the visible observations of one track: inlier exactly when the
// residual is below threshold (each camera's own inlier_threshold when
// use_camera_thresholds is set). Sets base_inlier (never clears it) when an
// inlier has weight exactly 0. Returns the inlier count when it is 0 or at
// least n; otherwise clears the track and returns 0.
template <typename T>
uint32_t count_and_set_inliers(const ReferenceVector<BACameraModel>& cameras, T& track, uint32_t min_views,
                               double threshold, bool& base_inlier, bool use_camera_thresholds);

// Fixed window per camera: a visible observation is an inlier exactly when
// min_error <= r <= its camera's inlier_threshold; invisible observations
// become outliers. Fills every camera's visible_tracks, counted_tracks and
// inlier_tracks, then clears the tracks that keep some but fewer than n
// inliers over their whole per-camera list. mean_error becomes the mean of
// the accepted tracks' weighted mean residuals, or -1 when none was
// accepted. The second double is not read. Returns the accepted count.
template <typename T>
uint32_t detect_outliers_fixed_t(ReferenceVector<BACameraModel>& cameras, ReferenceVector<T>& tracks,
                                 double min_error, double unused, uint32_t min_views, double& mean_error);

// Residual length of observation o of point P in camera C, and the same
// without the radial correction.
double corrected_residual_length(const BACameraModel& C, const BAPointH& P, const ObservedProjection& o);
double raw_residual_length(const BACameraModel& C, const BAPointH& P, const ObservedProjection& o);

// Sets the inlier flag of the track's entry of camera_id (the first
// candidate of a MultiVertex view); no effect when the id names none.
void set_inlier_flag(BAObservation& track, int32_t camera_id, bool inlier);
void set_inlier_flag(MultiVertex& track, int32_t camera_id, bool inlier);
// Clears the inlier flag of the track's entry in every listed camera.
template <typename T>
void clear_listed_inliers(const ReferenceVector<BACameraModel>& cameras, T& track) {
  for (const BACameraModel* camera : cameras) set_inlier_flag(track, camera->camera_id, false);
}
// Clears the inlier flag of every entry of the track's per-camera list.
void clear_every_inlier(BAObservation& track);
void clear_every_inlier(MultiVertex& track);
// Visible inliers over the track's whole per-camera list.
uint32_t whole_list_inlier_count(const BAObservation& track);
uint32_t whole_list_inlier_count(const MultiVertex& track);
