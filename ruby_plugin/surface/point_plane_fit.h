// Least-squares plane through a point list, for callers outside the builder.
#pragma once

#include <vector>

#include "vesk/geometry.h"

namespace surface {

// The plane a*x + b*y + c*z + d = 0 through the centroid of points, with
// (a, b, c) the unit direction of least spread. False for fewer than three
// points or a non-finite coordinate. Collinear or coincident points still give
// a plane (one of the directions the decomposition leaves).
bool fit_plane_to_points(const std::vector<vesk::Coordinate3D<double>>& points, double plane[4]);

}  // namespace surface
