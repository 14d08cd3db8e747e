// Moving points onto a curve, and sharing a motion of a curve point among the
// control points.
#include <cmath>

#include "bezier/bezier3d.h"

void Bezier3D::map_points_to_bezier(const BezierPolygon& p, const BezierSamples& in,
                                    BezierSamples& out) {
  out = in;
  const unsigned n = in.size();
  BezierSamples uniform;
  if (!sample(p, n, uniform)) return;

  // One polyline serves every point of the call.
  std::vector<BezierPoint> polyline;
  sample(p, 1000, polyline);
  for (unsigned j = 1; j + 1 < n; ++j) {
    const double t0 = find_closest_point_roughly(p, in[j], 1000, polyline);
    double t = t0;
    refine_closest_point(p, in[j], t0, uniform[j], t);
  }
  out = uniform;
}

void Bezier3D::get_bezier_motion_weights(const BezierPolygon& p, const BezierPoint& a,
                                         const BezierPoint& v, BezierWeights& weights) {
  weights[0] = 0.0;
  weights[3] = 0.0;
  const BezierPoint normal = cross(p[3] - p[0], v);
  const double area = norm(normal);
  const BezierPoint n = normal / area;
  const double w1 = std::fabs(n * cross(p[3] - a, v)) / area;
  const double w2 = std::fabs(n * cross(a - p[0], v)) / area;
  const double w1_share = w1 / (w1 + w2);
  const double w2_share = w2 / (w1 + w2);
  // A direction parallel to the chord or a chord of length zero leaves the
  // point's place along the chord undefined: share the motion equally.
  if (!(area > 0.0) || !std::isfinite(w1_share) || !std::isfinite(w2_share)) {
    weights[1] = 0.5;
    weights[2] = 0.5;
    return;
  }
  weights[1] = w1_share;
  weights[2] = w2_share;
}
