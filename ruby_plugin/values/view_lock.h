// Geometry of view locks: how the host camera saw a point (from where, or
// along which direction, and how far away), and the projection line through
// a point as a locked camera saw it. The Ruby side keeps locks as arrays.
#pragma once

#include "vesk/geometry.h"

struct ViewLockGeometry {
  using Point = vesk::Coordinate3D<double>;

  // Origin of a lock: the eye for a perspective camera, else the unit view
  // direction from eye to target. False when that direction has no length
  // or any input is not finite.
  static bool lock_origin(bool perspective, const Point& eye, const Point& target, Point& origin);

  // Ten times the distance from the eye to the locked point.
  static double lock_distance(const Point& eye, const Point& point) { return 10.0 * norm(point - eye); }

  // Unit direction of a perspective projection line from the eye through
  // the point; false when they coincide or are not finite.
  static bool projection_direction(const Point& eye, const Point& point, Point& direction);
};
