// Circle through three points: an orthonormal frame in their plane, then the
// centre from the two perpendicular-bisector equations.
#include "surface/circle_fit.h"

#include <cmath>
#include <utility>

namespace {

using Point = CircleFit::Point;

// v / |v| into out; false when |v| is below 1e-20 (or not a number).
bool normalised(const Point& v, Point& out) {
  const double length = vesk::norm(v);
  if (!(length >= 1e-20)) return false;
  out = v / length;
  return true;
}

}  // namespace

bool CircleFit::fit(const Point& p0, const Point& p1, const Point& p2) {
  if (!vesk::is_finite(p0) || !vesk::is_finite(p1) || !vesk::is_finite(p2)) return false;
  centroid = (p0 + p1 + p2) / 3.0;
  relative[0] = p0 - centroid;
  relative[1] = p1 - centroid;
  relative[2] = p2 - centroid;

  Point w;
  if (!normalised(p1 - p0, axis_u) || !normalised(p2 - p0, w)) return false;
  if (!normalised(vesk::cross(axis_u, w), normal)) return false;
  if (!normalised(vesk::cross(normal, axis_u), axis_v)) return false;

  double x[3], y[3];
  for (int k = 0; k < 3; ++k) {
    x[k] = relative[k] * axis_u;
    y[k] = relative[k] * axis_v;
  }

  // Equal distance from the centre to p1 and p0, and to p1 and p2.
  double a[2][2] = {{2 * (x[1] - x[0]), 2 * (y[1] - y[0])}, {2 * (x[1] - x[2]), 2 * (y[1] - y[2])}};
  double b[2] = {x[1] * x[1] - x[0] * x[0] + y[1] * y[1] - y[0] * y[0],
                 x[1] * x[1] - x[2] * x[2] + y[1] * y[1] - y[2] * y[2]};
  if (std::fabs(a[1][0]) > std::fabs(a[0][0])) {
    std::swap(a[0][0], a[1][0]);
    std::swap(a[0][1], a[1][1]);
    std::swap(b[0], b[1]);
  }
  // Nearly dependent equations put the centre anywhere along a line: no
  // circle worth following, so the caller falls back to the straight edge.
  constexpr double kMinPivot = 1e-9;
  if (!(std::fabs(a[0][0]) >= kMinPivot)) return false;
  const double factor = a[1][0] / a[0][0];
  const double a11 = a[1][1] - factor * a[0][1];
  const double b1 = b[1] - factor * b[0];
  if (!(std::fabs(a11) >= kMinPivot)) return false;
  cy = b1 / a11;
  cx = (b[0] - a[0][1] * cy) / a[0][0];

  center = cx * axis_u + cy * axis_v;
  radius = vesk::norm(relative[0] - center);
  return std::isfinite(radius);
}

Point CircleFit::place_on_circle(const Point& q) const {
  const Point r = q - centroid;
  const double k = r * axis_u - cx;
  const double l = r * axis_v - cy;
  const double m = std::sqrt(k * k + l * l);
  if (!(m >= 1e-20)) return q;
  return centroid + (cx + radius * k / m) * axis_u + (cy + radius * l / m) * axis_v;
}
