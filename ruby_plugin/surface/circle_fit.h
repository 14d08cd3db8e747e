// The circle through three 3D points, in the plane they span, and the
// placement of points onto it. Contour splitting uses it where a curve has a
// continuation at one end only: three points are all there is to go by.
#pragma once

#include "vesk/geometry.h"

struct CircleFit {
  using Point = vesk::Coordinate3D<double>;

  Point centroid;  // of the three fitted points
  Point normal;    // unit normal of their plane
  Point axis_u;    // unit in-plane axes, u along p1 - p0
  Point axis_v;
  // The centre in plane coordinates, measured from the centroid along u and v.
  double cx = 0.0;
  double cy = 0.0;
  Point center;  // cx * u + cy * v: the centre relative to the centroid
  double radius = 0.0;
  Point relative[3];  // the fitted points relative to the centroid

  // Fits the circle through p0, p1, p2. False for coincident, collinear or
  // non-finite points and for a centre system whose pivot falls below 1e-9;
  // the fields then hold no meaning.
  bool fit(const Point& p0, const Point& p1, const Point& p2);

  // q dropped onto the circle along the ray from the centre, within the
  // circle's plane (the offset along the normal is dropped). A point within
  // 1e-20 of the centre in plane coordinates is returned as it is. Only
  // meaningful after a successful fit.
  Point place_on_circle(const Point& q) const;
};
