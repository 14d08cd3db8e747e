// The map object's own arithmetic: homography equations, the plane fit into
// the map, texture coordinates by kind and the bounds rule shared by the
// planar and spherical maps.
#include "uv_map/korvu_uv_map.h"

#include <algorithm>
#include <cmath>

const double KorvuUVMap::quality_threshold = 1e-4;

// Accumulates with +=, so the caller starts from a zeroed matrix and adds one correspondence per
// call.
void KorvuUVMap::add_homography_equations(vesk::FixedMatrix<double, 9, 9>& normal_matrix, const Vector2& target,
                                          const Vector2& source) {
  const double x = source.x, y = source.y, tx = target.x, ty = target.y;
  // Multiplying tx = (h1·x + h2·y + h3) / (h7·x + h8·y + h9) by its denominator gives the first
  // row, linear in h; ty gives the second.
  const double rows[2][9] = {{x, y, 1, 0, 0, 0, -x * tx, -y * tx, -tx}, {0, 0, 0, x, y, 1, -x * ty, -y * ty, -ty}};
  for (const auto& row : rows)
    for (int i = 0; i < 9; ++i)
      for (int k = i; k < 9; ++k) normal_matrix(i, k) += row[i] * row[k];
}

bool KorvuUVMap::fit(const PointList& points) {
  return uv_map::fit_least_squares_plane(points, plane_normal, plane_centroid, plane_offset);
}

KorvuUVMap::Vector2 KorvuUVMap::raw_spherical_coord(const Vector3& point) const {
  const Vector3 d = point - origin;
  const double r = vesk::norm(d);
  // A point at the origin keeps its zero vector, so theta becomes pi/2 instead of NaN.
  const Vector3 unit = r != 0.0 ? d / r : d;
  // Rounding can push the dot product just past 1, where acos returns NaN.
  const double theta = std::acos(std::clamp(unit * z_axis, -1.0, 1.0));
  const double phi = std::atan2(d * y_axis, d * x_axis);
  // The angle from z_axis becomes the distance from (0, 0): a point 90 degrees off towards x_axis
  // gives (pi/2, 0).
  return Vector2(theta * std::cos(phi), theta * std::sin(phi));
}

KorvuUVMap::Vector2 KorvuUVMap::get_uv_coord(const Vector3& point) const {
  switch (map_kind) {
    case kPlanar: {
      const Vector3 d = point - origin;
      return Vector2((d * x_axis - u_min) / u_scale, (d * y_axis - v_min) / v_scale);
    }
    case kSpherical: {
      const Vector2 raw = raw_spherical_coord(point);
      return Vector2((raw.x - u_min) / u_scale, (raw.y - v_min) / v_scale);
    }
    case kAffine: {
      // Maps straight to texture fractions, so bounds and scales are not applied; z is ignored.
      const double* a = flatten_transform;
      return Vector2(a[0] * point.x + a[1] * point.y + a[4], a[2] * point.x + a[3] * point.y + a[5]);
    }
    default:
      return Vector2(0.0, 0.0);
  }
}

bool KorvuUVMap::apply_bounds_rule(double raw_u_min, double raw_u_max, double raw_v_min, double raw_v_max,
                                   uint32_t width, uint32_t height) {
  const double du = raw_u_max - raw_u_min;
  const double dv = raw_v_max - raw_v_min;
  const double margin = 0.05 * (dv < du ? dv : du);
  // Bounds are stored before the size check, so a refused texture still changes them but leaves
  // the scales alone.
  u_min = raw_u_min - margin;
  v_min = raw_v_min - margin;
  u_max = raw_u_max + margin;
  v_max = raw_v_max + margin;
  const double du_wide = u_max - u_min;
  const double dv_wide = v_max - v_min;
  // A texture without width or height has no aspect to keep: the ratio
  // would make one scale 0, infinite or NaN.
  if (width == 0 || height == 0) return false;
  const double w = width, h = height;
  // Ranges 10 by 4 widen to 10.4 by 4.4; on a square texture 1 > 0.42, so both scales become 10.4.
  if (du_wide > dv_wide && h / w > dv_wide / du_wide) {
    u_scale = du_wide;
    v_scale = du_wide * h / w;
  } else {
    // With the same ranges and w/h = 4, v_scale is 4.4 and u_scale 17.6.
    u_scale = dv_wide * w / h;
    v_scale = dv_wide;
  }
  // Coincident points make both scales 0 and fail here; a single zero range still passes.
  return u_scale > 0.0 && v_scale > 0.0 && std::isfinite(u_scale) && std::isfinite(v_scale);
}
