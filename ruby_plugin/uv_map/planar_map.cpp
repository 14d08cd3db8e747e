// Planar maps: a plane given by its normal or fitted to the points, its
// in-plane frame, and the bounds that fit the points to the texture.
#include <cmath>
#include <limits>

#include "uv_map/input_checks.h"
#include "uv_map/korvu_uv_map.h"

bool KorvuUVMap::build_planar(const PointList& points, const FacePlaneList& face_planes, const EdgeList& edges,
                              uint32_t width, uint32_t height, const Vector3& normal, const PointList& frame_points) {
  return build_planar_map2(points, face_planes, edges, width, height, normal, frame_points);
}

// Takes the plane's direction from the caller and its position from the mean of the points.
// Normal, centroid and offset must be set before set_axes, which reads them; the bounds come last
// because they are measured along the finished axes. A failure part way leaves the members already
// written changed.
bool KorvuUVMap::build_planar_map2(const PointList& points, const FacePlaneList& face_planes,
                                   const EdgeList& edges, uint32_t width, uint32_t height, const Vector3& normal,
                                   const PointList& frame_points) {
  map_kind = kPlanar;
  if (points.size() < 3) return false;
  if (!uv_map::all_finite(points) || !uv_map::all_finite(frame_points) || !uv_map::all_finite(face_planes) ||
      !uv_map::all_finite(edges) || !vesk::is_finite(normal))
    return false;
  // The projections below assume a unit normal; a caller's plane
  // coefficients need not be one.
  const double length = vesk::norm(normal);
  // The negated comparison makes NaN fail too; a finite normal whose length overflows is caught by
  // the second test.
  if (!(length > 0.0) || !std::isfinite(length)) return false;
  plane_normal = normal / length;
  plane_centroid = uv_map::mean_point(points);
  // The product of two vectors is their dot product, so a point p of the plane satisfies p *
  // plane_normal + plane_offset = 0: normal (0, 0, 1) through z = 5 gives offset -5.
  plane_offset = -(plane_centroid * plane_normal);
  if (!set_axes(points, frame_points, face_planes, edges)) return false;
  return set_bound_and_scale_planar(points, width, height);
}

bool KorvuUVMap::build_planar_map(const PointList& points, const FacePlaneList& face_planes, const EdgeList& edges,
                                  uint32_t width, uint32_t height) {
  map_kind = kPlanar;
  if (!fit(points)) return false;
  if (!set_axes(points, points, face_planes, edges)) return false;
  return set_bound_and_scale_planar(points, width, height);
}

bool KorvuUVMap::set_axes(const PointList& points, const PointList& frame_points, const FacePlaneList& face_planes,
                          const EdgeList& edges) {
  if (points.size() < 3 || frame_points.size() < 3) return false;
  const double spread = uv_map::largest_distance(points, plane_centroid);
  Vector3 x, y, z;
  if (!uv_map::principal_plane_axes(frame_points, plane_centroid, spread, plane_normal, x, y, z)) return false;
  // Signed distance of the centroid from the plane; subtracting it along the normal puts the
  // origin on the plane even when the centroid is off it.
  const double s = plane_normal * plane_centroid + plane_offset;
  origin = plane_centroid - s * plane_normal;
  x_axis = x;
  y_axis = y;
  z_axis = z;
  // Needs the origin and axes set above, and may turn x_axis and y_axis, so the extents are
  // measured only afterwards. It also resets the bounds to 0 and the scales to 1, so the bounds
  // step has to follow it.
  set_manhattan_frame(edges, false);
  double x_low = HUGE_VAL, x_high = -HUGE_VAL, y_low = HUGE_VAL, y_high = -HUGE_VAL;
  for (const Vector3& p : points) {
    // Dividing by spread makes the extents relative to the size of the point set, so the 1e-8
    // floor below does not depend on the model's units.
    const Vector3 r = (p - plane_centroid) / spread;
    const Vector3 q = r - (plane_normal * r) * plane_normal;
    x_low = std::fmin(x_low, q * x_axis);
    x_high = std::fmax(x_high, q * x_axis);
    y_low = std::fmin(y_low, q * y_axis);
    y_high = std::fmax(y_high, q * y_axis);
  }
  const double aspect_xy = y_high - y_low > 1e-8 ? (x_high - x_low) / (y_high - y_low) : 1e10;
  orient_plane_frame(face_planes, aspect_xy);
  return true;
}

bool KorvuUVMap::set_bound_and_scale_planar(const PointList& points, uint32_t width, uint32_t height) {
  // An inverted range, which remains when there are too few points to measure.
  u_min = v_min = std::numeric_limits<double>::max();
  u_max = v_max = -std::numeric_limits<double>::max();
  if (points.size() < 3) return false;
  double low_u = HUGE_VAL, high_u = -HUGE_VAL, low_v = HUGE_VAL, high_v = -HUGE_VAL;
  for (const Vector3& p : points) {
    const Vector3 d = p - origin;
    low_u = std::fmin(low_u, d * x_axis);
    high_u = std::fmax(high_u, d * x_axis);
    low_v = std::fmin(low_v, d * y_axis);
    high_v = std::fmax(high_v, d * y_axis);
  }
  return apply_bounds_rule(low_u, high_u, low_v, high_v, width, height);
}
