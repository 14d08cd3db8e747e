// Two-view triangulation: the 3-D point seen at one image position in each
// of two calibrated cameras (camera_model.h), as the photo matcher places
// matched positions in space.
#pragma once

#include "camera/camera_model.h"
#include "vesk/geometry.h"

// The point with the least sum of squared distances to the two viewing
// rays of (camera1, x1) and (camera2, x2), each ray taken as a whole line
// and each position first corrected for radial distortion: the meeting
// point of rays that meet, the midpoint of the common perpendicular of
// rays that do not. Nothing checks that it lies in front of the cameras.
// False, with `result` untouched, when the rays are parallel or nearly so
// (the point is not determined) or the answer is not finite.
bool triangulate_pair(const BACameraModel& camera1, const vesk::Coordinate2D<double>& x1,
                      const BACameraModel& camera2, const vesk::Coordinate2D<double>& x2,
                      vesk::Coordinate3D<double>& result);
