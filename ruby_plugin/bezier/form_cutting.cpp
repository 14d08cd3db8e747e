// Form cutting; see form_cutting.h.
#include "bezier/form_cutting.h"

#include <cmath>

#include "vesk/assert.h"

namespace FormCutting {

bool get_orthogonal_silhouette(bool, const vesk::Coordinate3D<double>&, const RotationAxis&,
                               std::vector<vesk::Coordinate3D<double>>&) {
  return true;
}

bool intersect_plane_slice(const Plane& plane, const Slice& slice) {
  vesk::Coordinate3D<double> n = vesk::cross(slice.P1 - slice.P0, slice.P2 - slice.P0);
  // Unit length keeps the size of the slice's triangle out of the parallel test below; the three
  // points must not be collinear.
  n /= vesk::norm(n);
  const vesk::Coordinate3D<double> tangent =
      vesk::cross(n, vesk::Coordinate3D<double>(plane.normal_x, plane.normal_y, plane.normal_z));
  // Equals the cutting normal's length times the sine of the angle between the planes: for a unit
  // normal, the 1e-3 limit is about 0.06 degrees.
  const double length = vesk::norm(tangent);
  ASSERT_AT(length > 1e-3, "ruby_plugin/FormCutting", 30, "norm(tangent) > 1e-3");
  const vesk::Coordinate3D<double> direction = tangent / length;
  // A unit vector has some component of at least 0.577 in size, so it passes; NaN components fail
  // every comparison.
  const bool has_direction =
      std::fabs(direction.x) > 0.01 || std::fabs(direction.y) > 0.01 || std::fabs(direction.z) > 0.01;
  ASSERT_AT(has_direction, "ruby_plugin/FormCutting", 58, "false");
  return true;
}

}  // namespace FormCutting
