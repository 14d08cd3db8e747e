// Ruby adapters of the Bezier toolbox. Each reads every argument into plain
// C++ values first (the interpreter's conversions may raise), answers nil for
// malformed or non-finite geometry, and only then runs the toolbox.
#include "bezier_functions.h"

#include <string>

#include "bezier/bezier3d.h"
#include "ruby_values.h"

namespace korvu_ext {

namespace {

VALUE make_point_list(const BezierPoint* points, long count) {
  VALUE list = rb_ary_new_capa(count);
  for (long i = 0; i < count; ++i) rb_ary_push(list, make_point(points[i]));
  return list;
}

VALUE fit_bezier_impl(VALUE samples, VALUE log) {
  // The samples are kept in fixed storage; the log path, the one value that
  // owns memory, is checked last and copied only where running out of
  // memory answers nil, so that no raise can skip its destructor.
  BezierSamples list;
  const bool readable = read_strict_point_list(samples, list);
  check_log_path(log);
  if (!readable) return Qnil;

  BezierPolygon polygon{};
  double error = 0.0;
  bool fitted = false;
  try {
    LogCapture capture(read_log_path(log));
    fitted = Bezier3D::fit_to_points(polygon, list, error, nullptr);
  } catch (...) {
    return Qnil;
  }
  if (!fitted) return Qnil;
  return rb_ary_new_from_args(2, make_point_list(polygon.elements, 4), DBL2NUM(error));
}

VALUE map_points_impl(VALUE control, VALUE samples) {
  BezierPolygon polygon;
  BezierSamples in;
  if (!read_strict_points_exactly(control, 4, polygon) || !read_strict_point_list(samples, in)) return Qnil;
  BezierSamples out;
  try {
    Bezier3D::map_points_to_bezier(polygon, in, out);
  } catch (...) {
    return Qnil;
  }
  return make_point_list(out.begin(), long(out.size()));
}

}  // namespace

/*
 * call-seq:
 *   KorvuExt.fit_bezier_to_points(samples, log) -> [[p0, p1, p2, p3], error] or nil
 *
 * Fits a cubic Bezier curve from the first to the last of 2 to 17 +samples+
 * (an Array of <tt>[x, y, z]</tt>): +p0+ and +p3+ are the first and last
 * sample, +p1+ and +p2+ are found by least squares. +error+ is the RMS
 * distance of the inner samples from the curve, in model units. +log+ is nil
 * or a log path that receives the console output of the fit.
 *
 * Nil for fewer than 2 or more than 17 samples (the latter also sets
 * bezier_sample_limit_exceeded), for malformed, non-finite or coincident
 * samples, and when no finite curve results.
 */
VALUE korvu_fit_bezier_to_points(VALUE, VALUE samples, VALUE log) { return fit_bezier_impl(samples, log); }

VALUE korvu_fit_curve_to_points(VALUE, VALUE samples, VALUE log) { return fit_bezier_impl(samples, log); }

/*
 * call-seq:
 *   KorvuExt.bezier_sample_limit_exceeded -> true or false
 *
 * True when the last fit refused a list of more than 17 samples. Reading it
 * clears it, and every fit clears it first.
 */
VALUE korvu_bezier_sample_limit_exceeded(VALUE) {
  const bool exceeded = Bezier3D::sample_limit_exceeded;
  Bezier3D::reset_sample_limit_exceeded();
  return exceeded ? Qtrue : Qfalse;
}

/*
 * call-seq:
 *   KorvuExt.get_bezier_motion_weights(control, point, direction) -> [0.0, w1, w2, 0.0] or nil
 *
 * How a motion of the curve point +point+ along +direction+ is shared by the
 * control points of +control+ (four <tt>[x, y, z]</tt> points): the two ends
 * stay, the inner two move by <tt>w1 + w2 = 1</tt> by the point's place along
 * the chord. A direction along the chord, or a zero chord, gives
 * <tt>[0, 0.5, 0.5, 0]</tt>. Nil when an argument is malformed or not finite.
 */
VALUE korvu_get_bezier_motion_weights(VALUE, VALUE control, VALUE point, VALUE direction) {
  BezierPolygon polygon;
  Point3 a, v;
  if (!read_strict_points_exactly(control, 4, polygon) || !read_loose_point(point, a) ||
      !read_loose_point(direction, v))
    return Qnil;
  BezierWeights weights;
  Bezier3D::get_bezier_motion_weights(polygon, a, v, weights);
  return rb_ary_new_from_args(4, DBL2NUM(weights[0]), DBL2NUM(weights[1]), DBL2NUM(weights[2]),
                              DBL2NUM(weights[3]));
}

/*
 * call-seq:
 *   KorvuExt.map_points_to_bezier(control, samples) -> Array or nil
 *
 * Moves +samples+ (an Array of <tt>[x, y, z]</tt>, the first 18 kept) onto
 * the curve of +control+ (four points): the first and last become the curve's
 * end points, every other sample its nearest curve point. Nil when an
 * argument is malformed or not finite.
 */
VALUE korvu_map_points_to_bezier(VALUE, VALUE control, VALUE samples) { return map_points_impl(control, samples); }

VALUE korvu_map_points_to_curve(VALUE, VALUE control, VALUE samples) { return map_points_impl(control, samples); }

/*
 * call-seq:
 *   KorvuExt.find_bezier_t(control, point) -> Float or nil
 *
 * The curve parameter of the point of the curve of +control+ (four points)
 * nearest to +point+; not clamped to 0..1. Nil when an argument is malformed
 * or not finite.
 */
VALUE korvu_find_bezier_t(VALUE, VALUE control, VALUE point) {
  BezierPolygon polygon;
  Point3 p;
  if (!read_strict_points_exactly(control, 4, polygon) || !read_loose_point(point, p)) return Qnil;
  double t = 0.0;
  try {
    t = Bezier3D::find_t(polygon, p);
  } catch (...) {
    return Qnil;
  }
  return DBL2NUM(t);
}

/*
 * call-seq:
 *   KorvuExt.initialize_bezier_curve_id_generator -> KorvuExt
 *
 * Re-seeds the curve-id generator from the clock (seconds).
 */
VALUE korvu_initialize_bezier_curve_id_generator(VALUE) {
  Bezier3D::initialize_curve_id_generator();
  return korvu_module;
}

/*
 * call-seq:
 *   KorvuExt.new_bezier_curve_id -> Integer
 *
 * The next curve id, 1 to 2**31 - 1, from the process-wide generator.
 */
VALUE korvu_new_bezier_curve_id(VALUE) { return INT2NUM(Bezier3D::new_curve_id()); }

}  // namespace korvu_ext
