// Undistorted, reduced copies of calibrated photographs: the image step
// here, the camera step in LineMatchModel::build_cameras (declared with the
// model, defined in undistorted_cameras.cpp).
#pragma once

#include "camera/camera_model.h"
#include "vesk/image.h"

// Writes into target the source reduced by 2^reduction_shift (box means)
// and undistorted for `camera`, whose principal point and radials are in
// pixels of the source. Returns the reduced width over the source width (1.0 for
// shift 0), or 0 with target untouched for a shift of 16 or more, a
// source without pixels or that cannot be reduced, or a camera that
// undistort_image refuses for the source or, reduced, for the reduced
// image (whether or not its radials need undistorting). Also 0, with
// the target not to be used, when the source's planes differ in size or
// the target's storage cannot be had.
double scale_and_undistort_image(const BACameraModel& camera, const vesk::AlignedMultiPlaneRGBImage& source,
                                 vesk::AlignedMultiPlaneRGBImage& target, unsigned reduction_shift);
