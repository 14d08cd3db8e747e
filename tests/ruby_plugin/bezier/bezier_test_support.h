// What the Bezier tests share: building control polygons and sample lists
// from literals, and comparing points within a tolerance.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "bezier/bezier3d.h"

inline BezierPolygon polygon(BezierPoint a, BezierPoint b, BezierPoint c, BezierPoint d) {
  BezierPolygon p;
  p[0] = a;
  p[1] = b;
  p[2] = c;
  p[3] = d;
  return p;
}

inline BezierSamples samples_of(const std::vector<BezierPoint>& points) {
  BezierSamples s;
  for (const BezierPoint& p : points) s.push_back(p);
  return s;
}

inline void expect_near(const BezierPoint& a, const BezierPoint& b, double tol) {
  EXPECT_NEAR(a.x, b.x, tol);
  EXPECT_NEAR(a.y, b.y, tol);
  EXPECT_NEAR(a.z, b.z, tol);
}
