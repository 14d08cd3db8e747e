// Least-squares plane and in-plane principal axes.
#include "geometry/plane_frame.h"

#include <cmath>

#include "surface/scatter_decomposition.h"
#include "vesk/assert.h"

namespace uv_map {

Vector3 mean_point(const PointList& points) {
  Vector3 sum;
  for (const Vector3& p : points) sum += p;
  return points.empty() ? sum : sum / double(points.size());
}

double largest_distance(const PointList& points, const Vector3& centre) {
  double largest = 0.0;
  for (const Vector3& p : points) largest = std::fmax(largest, vesk::norm(p - centre));
  return largest;
}

Vector3 normalized(const Vector3& v) {
  const double length = vesk::norm(v);
  return length > 0.0 ? v / length : v;
}

bool fit_least_squares_plane(const PointList& points, Vector3& normal, Vector3& centroid, double& offset) {
  if (points.size() < 3) return false;
  const Vector3 c = mean_point(points);
  surface::Scatter3 scatter;
  for (const Vector3& p : points) scatter.add(p - c);
  Vector3 columns[3];
  double singular[3];
  if (!surface::decompose_scatter(scatter, columns, singular)) return false;
  normal = columns[2];
  centroid = c;
  offset = -(normal * c);
  return true;
}

bool principal_plane_axes(const PointList& frame_points, const Vector3& centre, double spread,
                          const Vector3& normal, Vector3& x_axis, Vector3& y_axis, Vector3& z_axis) {
  // Coincident points leave no direction to follow: dividing by a zero
  // spread would only turn the frame into NaN.
  if (!(spread > 0.0) || !std::isfinite(spread)) return false;
  surface::Scatter3 scatter;
  for (const Vector3& f : frame_points) {
    // Scaling by 1/spread keeps the entries near unit size; no direction
    // changes. Only the in-plane part counts: were the height of `centre`
    // above the plane kept in it, a frame far off the plane would take the
    // normal for its x axis.
    const Vector3 r = (f - centre) / spread;
    scatter.add(r - (normal * r) * normal);
  }
  Vector3 columns[3];
  double singular[3];
  if (!surface::decompose_scatter(scatter, columns, singular)) return false;
  x_axis = normalized(columns[0]);
  y_axis = normalized(columns[1]);
  z_axis = normalized(vesk::cross(columns[0], columns[1]));
  return true;
}

}  // namespace uv_map

bool PlaneFrame::fit(const PointList& points) {
  return uv_map::fit_least_squares_plane(points, normal, centroid, offset);
}

bool PlaneFrame::set_axes(const PointList& points, const Vector3& direction, bool use_direction) {
  if (points.size() < 3) return false;
  if (use_direction) {
    const double normal_length = vesk::norm(normal);
    if (normal_length > 0.0) {
      const Vector3 z = normal / normal_length;
      const Vector3 x = direction - (z * direction) * z;
      const double x_length = vesk::norm(x);
      if (x_length > 0.0 && std::isfinite(x_length)) {
        x_axis = x / x_length;
        z_axis = z;
        ASSERT_AT(std::fabs(x_axis * z_axis) < 1e-8, "ruby_plugin/PlaneFrame", 105, "fabs(x_axis * z_axis) < 1e-8");
        y_axis = uv_map::normalized(vesk::cross(z_axis, x_axis));
        return true;
      }
    }
  }
  const Vector3 m = uv_map::mean_point(points);
  const double spread = uv_map::largest_distance(points, m);
  Vector3 x, y, z;
  if (!uv_map::principal_plane_axes(points, m, spread, normal, x, y, z)) return false;
  x_axis = x;
  y_axis = y;
  z_axis = z;
  origin = m - (normal * m + offset) * normal;
  return true;
}
