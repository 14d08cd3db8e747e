// A tricubic Bezier volume over the unit parameter cube, built from twelve
// curves along the edges of a deformed box. The faces and the interior of the
// 4x4x4 control net follow from the edges by parallelogram rules, so the
// volume interpolates the edge curves and reproduces an affine map when the
// edges are straight and divided at their thirds.
//
// Corners as (u, v, w): V0 (0,0,0), V1 (0,1,0), V2 (0,1,1), V3 (0,0,1),
// V4 (1,0,0), V5 (1,1,0), V6 (1,1,1), V7 (1,0,1). Edge curves run V0-V1,
// V0-V4, V0-V3, V1-V5, V1-V2, V2-V6, V2-V3, V3-V7, V4-V7, V4-V5, V5-V6, V6-V7.
#pragma once

#include <vector>

#include "bezier/bezier_curve.h"

class BezierCube3D {
 public:
  BezierCurve3D curves[12];
  BezierPoint V[8];
  BezierPoint edge_points[12][2];  // P1 and P2 of each edge curve
  BezierPoint face_points[6][4];   // inner points of each face patch
  BezierPoint inner_points[8];     // the interior point next to each corner

  // Fits curve i to list i (each running from the curve's first corner to
  // its second, 2..17 points) and builds the net. False for anything but
  // twelve lists or when a fit fails; the cube is then partly filled and must
  // not be evaluated. Edge ends that miss a corner are reported, not refused.
  bool create(const std::vector<BezierSamples>& lists);

  BezierPoint value(double u, double v, double w) const;

 private:
  void assemble_net(BezierPoint b[4][4][4]) const;
};
