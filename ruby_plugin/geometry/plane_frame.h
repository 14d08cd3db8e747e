// A least-squares plane through a point set with a right-handed frame of
// axes lying in it: the UV map's planar builds, face classification and the
// host-mesh face triangulation all frame their points this way.
#pragma once

#include "vesk/geometry.h"
#include "vesk/static_vector.h"

namespace uv_map {

using Vector3 = vesk::Coordinate3D<double>;
// The points of one face group; callers keep the first 151 and drop the rest.
using PointList = vesk::StaticVector<Vector3, 151>;

}  // namespace uv_map

struct PlaneFrame {
  using Vector3 = uv_map::Vector3;
  using PointList = uv_map::PointList;

  Vector3 normal;    // unit normal of the fitted plane
  Vector3 centroid;  // mean of the fitted points
  double offset = 0; // d of normal·p + d = 0
  Vector3 x_axis;    // first in-plane axis (widest spread), unit
  Vector3 y_axis;    // second in-plane axis, unit
  Vector3 z_axis;    // x_axis × y_axis: the normal up to sign
  Vector3 origin;    // the points' mean dropped into the plane

  // Fits normal, centroid and offset. False, changing nothing, with fewer
  // than three points or a coordinate that is not finite.
  bool fit(const PointList& points);

  // Sets the axes and origin of the plane `fit` set. With use_direction the
  // x axis is `direction` made perpendicular to the normal (origin left as
  // it is); otherwise, or when that direction is parallel to the normal, the
  // axes follow the points' principal directions within the plane. False,
  // changing nothing, with fewer than three points, points that all
  // coincide, or input that is not finite.
  bool set_axes(const PointList& points, const Vector3& direction, bool use_direction);
};

namespace uv_map {

// The plane fit both PlaneFrame and the UV map run: centroid, the direction
// of least spread as normal (sign as the decomposition gives it) and the
// offset. False, outputs untouched, for fewer than three points or input
// that is not finite.
bool fit_least_squares_plane(const PointList& points, Vector3& normal, Vector3& centroid, double& offset);

// Principal in-plane axes of `frame_points`: each point's offset from
// `centre`, scaled by 1/spread, with its part along the unit `normal`
// removed; x along the widest spread, y next, z = x × y. False, outputs
// untouched, when spread is not above 0 or anything is not finite.
bool principal_plane_axes(const PointList& frame_points, const Vector3& centre, double spread,
                          const Vector3& normal, Vector3& x_axis, Vector3& y_axis, Vector3& z_axis);

// Mean of the points; (0, 0, 0) for none.
Vector3 mean_point(const PointList& points);

// Largest distance of a point from centre.
double largest_distance(const PointList& points, const Vector3& centre);

// v / |v|, or v itself when its length is 0.
Vector3 normalized(const Vector3& v);

}  // namespace uv_map
