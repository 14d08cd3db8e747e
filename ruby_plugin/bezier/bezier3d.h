// The cubic Bezier toolbox: evaluation, sampling, closest points, fitting a
// curve to at most 17 samples, mapping points onto a curve, motion weights of
// the control points, and the process-wide curve ids. A curve is its control
// polygon P0..P3 (t from 0 to 1); every operation is static and the only
// state is the sample-limit flag and the curve-id generator.
#pragma once

#include <cstdint>
#include <vector>

#include "vesk/geometry.h"
#include "vesk/static_vector.h"

using BezierPoint = vesk::Coordinate3D<double>;
using BezierPolygon = vesk::StaticArray<BezierPoint, 4>;
using BezierSamples = vesk::StaticVector<BezierPoint, 18>;
using BezierWeights = vesk::StaticArray<double, 4>;

class Bezier3D {
 public:
  // B(t), B'(t), B''(t) of the control polygon; any real t is accepted and
  // evaluates the same polynomial outside [0, 1].
  static BezierPoint value(const BezierPolygon& p, double t);
  static BezierPoint first_derivative(const BezierPolygon& p, double t);
  static BezierPoint second_derivative(const BezierPolygon& p, double t);

  // C(t) = c0 + c1 t + c2 t^2 + c3 t^3 and the conversions between the two
  // forms of one curve (the control polygon comes first in both).
  static BezierPoint value_polynomial(const BezierPolygon& c, double t);
  static void control_to_polynomial(const BezierPolygon& p, BezierPolygon& c);
  static void polynomial_to_control(BezierPolygon& p, const BezierPolygon& c);

  // Empties out, then appends B(i/(n-1)) for i = 0..n-1, the last evaluated at
  // exactly 1. The sample list keeps only the first 18 points. False (and an
  // empty output) for n < 2.
  static bool sample(const BezierPolygon& p, unsigned n, BezierSamples& out);
  static bool sample(const BezierPolygon& p, unsigned n, std::vector<BezierPoint>& out);

  // The foot of the perpendicular from p on segment a-b. Outside the segment
  // (a zero-length one included): false without clamp, else the nearer end
  // point (b on a tie).
  static bool closest_point_on_line_segment(const BezierPoint& a, const BezierPoint& b,
                                            const BezierPoint& p, bool clamp, BezierPoint& out);

  // A starting parameter for p from the nearest segment of a polyline of the
  // curve. An empty polyline is filled with n samples first, so callers that
  // search many points keep one polyline. 0 when no segment qualifies.
  static double find_closest_point_roughly(const BezierPolygon& p, const BezierPoint& point,
                                           unsigned n, std::vector<BezierPoint>& polyline);

  // At most 10 Newton evaluations on (point - B(t)).B'(t) from t0, not
  // clamped. Writes the curve point and its t; returns the squared distance.
  static double refine_closest_point(const BezierPolygon& p, const BezierPoint& point, double t0,
                                     BezierPoint& out, double& t);

  // The parameter of the curve point nearest to point (rough search over
  // 1000 samples, then Newton). Not clamped to [0, 1].
  static double find_t(const BezierPolygon& p, const BezierPoint& point);

  // Fits a cubic from the first to the last of 2..17 samples, the inner
  // control points by least squares with re-parametrisation. Writes the RMS
  // distance of the interior samples and, when asked, one parameter per
  // sample. False for fewer than 2 or more than 17 samples (the latter also
  // sets sample_limit_exceeded), for coincident or non-finite samples and for
  // a solve that gives no finite curve; the polygon is then untouched.
  static bool fit_to_points(BezierPolygon& p, const BezierSamples& samples, double& error,
                            std::vector<double>* params);
  static bool fit_to_points_internal(BezierPolygon& p, const BezierSamples& samples,
                                     double& error, std::vector<double>* params);

  // The steps of the fit.
  static bool solve_bezier1(BezierPolygon& p, const BezierSamples& samples,
                            const std::vector<double>& t);
  static void solve_control_points(const BezierSamples& samples, const std::vector<double>& t,
                                   int coordinate, BezierPolygon& p);
  static double compute_average_error(const BezierPolygon& p, const BezierSamples& samples,
                                      const std::vector<double>& t);
  static bool solve_bezier_iterate2(BezierPolygon& p, const BezierSamples& samples,
                                    double& error, std::vector<double>& t, double lambda0);
  static bool solve_bezier2_stable(BezierPolygon& p, double& error, double& lambda,
                                   const BezierSamples& samples, const std::vector<double>& t,
                                   const std::vector<BezierPoint>& residuals);

  static unsigned max_bezier_samples() { return 15; }
  static void reset_sample_limit_exceeded() { sample_limit_exceeded = false; }

  // Set by a fit refused for more than 17 samples; cleared by every fit, by
  // the Ruby query and by the curve objects after a successful fit.
  static bool sample_limit_exceeded;

  // Output has the input's count: the ends become P0 and P3 exactly, every
  // interior point its nearest curve point. Fewer than two points are copied.
  static void map_points_to_bezier(const BezierPolygon& p, const BezierSamples& in,
                                   BezierSamples& out);

  // How a motion along v of the curve point a is shared by the control
  // points: [0, w1, w2, 0], w1 + w2 = 1, by a's place along the chord. A
  // direction parallel to the chord, a zero chord or non-finite input gives
  // [0, 0.5, 0.5, 0].
  static void get_bezier_motion_weights(const BezierPolygon& p, const BezierPoint& a,
                                        const BezierPoint& v, BezierWeights& weights);

  // The next curve id, 1..2147483647, from the process-wide generator.
  static int new_curve_id();
  // Re-seeds the generator from the calendar time in seconds.
  static void initialize_curve_id_generator();

  // Asks the user for a new vertex count in a modal dialog (defined with the
  // dialog): 0 when cancelled, unchanged or no dialog could be shown, else
  // the answer capped at 15.
  static unsigned ask_number_of_vertices(int count);
};
