// Form cutting: the silhouette of a point set orthogonal to a rotation
// axis, as seen from a point, and the direction in which a slice's plane
// meets a cutting plane. The silhouette is not computed: the operation
// reports success and leaves the points as they are, so callers get their
// points back. The plane-slice operation only checks its input.
#pragma once

#include <vector>

#include "vesk/geometry.h"

namespace FormCutting {

// Two points given by the caller; nothing reads them.
struct RotationAxis {
  vesk::Coordinate3D<double> first;
  vesk::Coordinate3D<double> second;
};

// A cutting plane; only its normal is read.
struct Plane {
  double normal_x = 0.0;
  double normal_y = 0.0;
  double normal_z = 0.0;
};

// A slice's plane, spanned by three points.
struct Slice {
  vesk::Coordinate3D<double> P0, P1, P2;
};

// True; the points are left unchanged.
bool get_orthogonal_silhouette(bool flag, const vesk::Coordinate3D<double>& point, const RotationAxis& axis,
                               std::vector<vesk::Coordinate3D<double>>& points);

// True. Reports an assertion when the slice's plane is (nearly) parallel
// to the cutting plane, so that they meet in no line.
bool intersect_plane_slice(const Plane& plane, const Slice& slice);

}  // namespace FormCutting
