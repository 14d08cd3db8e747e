/*
 * Derives the origin and the projection direction of a view lock from eye, target and point
 * positions, returning false when an input it uses is not finite or a direction has no usable
 * length.
 */
#include "values/view_lock.h"

#include <cmath>

namespace {

bool unit(const ViewLockGeometry::Point& v, ViewLockGeometry::Point& out) {
  const double length = norm(v);
  if (!(length > 0.0) || !std::isfinite(length)) return false;
  out = v / length;
  return vesk::is_finite(out);
}

}  // namespace

bool ViewLockGeometry::lock_origin(bool perspective, const Point& eye, const Point& target,
                                   Point& origin) {
  if (!vesk::is_finite(eye)) return false;
  // The target is not looked at in this case.
  if (perspective) {
    origin = eye;
    return true;
  }
  if (!vesk::is_finite(target)) return false;
  return unit(target - eye, origin);
}

bool ViewLockGeometry::projection_direction(const Point& eye, const Point& point, Point& direction) {
  if (!vesk::is_finite(eye) || !vesk::is_finite(point)) return false;
  return unit(point - eye, direction);
}
