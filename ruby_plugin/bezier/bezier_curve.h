// A fitted cubic with the samples it was fitted to (BezierCurve3D), and the
// bicubic patch spanned by four such curves around its border (BezierQuad3D).
// The patch's inner control points follow from the border by the
// parallelogram rule.
#pragma once

#include <cfloat>
#include <vector>

#include "bezier/bezier3d.h"

class BezierCurve3D {
 public:
  BezierSamples samples;
  std::vector<double> params;  // one curve parameter per sample, from the fit
  double error = DBL_MAX;      // RMS fit error; the largest double until fitted
  bool fitted = false;
  bool epsilon = false;  // made by replace_epsilon_curve from a collapsed side

  // Fits the curve to 2..17 samples. False when the fit fails; the
  // sample-limit flag is then as the fit left it, else it is cleared.
  bool create(const BezierSamples& list);

  // Reverses the direction: samples, parameters (t -> 1 - t) and polygon.
  void invert();

  const BezierPolygon& cpts() const { return control_points_; }
  BezierPolygon& cpts() { return control_points_; }

 private:
  BezierPolygon control_points_{};
};

class Bezier3DBase {
 public:
  // A side that collapsed to one point (exactly two equal samples) becomes a
  // curve resting at that point, sampled like the opposite side (reference)
  // with its parameters reversed as 1 - t. Any other curve is left alone.
  static void replace_epsilon_curve(BezierCurve3D& curve, const BezierCurve3D& reference);
};

// The border curves run around one loop: c0 from corner A to B, c1 from B to
// C, c2 from C to D, c3 from D back to A. value(0, v) = c0(v),
// value(u, 1) = c1(u), value(1, v) = c2(1 - v), value(u, 0) = c3(1 - u).
class BezierQuad3D : public Bezier3DBase {
 public:
  BezierCurve3D curves[4];
  // The net b_ij (i along u, j along v) in slot order: b11, b21, b12, b22 (the
  // inner points), b00, b03, b30, b33, b10, b13, b20, b23, b01, b02, b31, b32.
  vesk::StaticArray<BezierPoint, 16> control_points{};

  // Takes the border points from the curves (the corners from c0 and c2
  // only) and completes the inner ones. Call again after a border changes.
  void compute_control_points();

  BezierPoint value(double u, double v) const;
};

// The cubic Bernstein polynomials B0..B3 at x.
void bernstein_basis(double x, double basis[4]);
