/*
 * Fits a plane through the centroid, with its normal taken from the decomposed scatter of the
 * points.
 */
#include "surface/point_plane_fit.h"

#include "surface/scatter_decomposition.h"

namespace surface {

bool fit_plane_to_points(const std::vector<vesk::Coordinate3D<double>>& points, double plane[4]) {
  if (points.size() < 3) return false;
  Vector3 c;
  for (const Vector3& p : points) c += p;
  c /= double(points.size());
  Scatter3 s;
  // Without subtracting c, distance from the origin would count as spread and tilt the normal.
  for (const Vector3& p : points) s.add(p - c);
  Vector3 u[3];
  double singular[3];
  if (!decompose_scatter(s, u, singular)) return false;
  // Written only after every check, so a failed fit leaves plane untouched.
  plane[0] = u[2].x;
  plane[1] = u[2].y;
  plane[2] = u[2].z;
  plane[3] = -(u[2] * c);
  return true;
}

}  // namespace surface
