// Module functions of the cubic Bezier toolbox: fitting a curve to samples,
// mapping points onto a curve, a point's curve parameter, the motion weights
// of the control points, the sample-limit report and the curve ids. A control
// polygon is an array of exactly four [x, y, z] arrays.
#pragma once

#include <ruby.h>

namespace korvu_ext {

// fit_bezier_to_points(samples, log): [[P0, P1, P2, P3], error] for 2..17
// [x, y, z] samples, or nil. A log path captures the console during the fit.
// fit_curve_to_points is its second entry point.
VALUE korvu_fit_bezier_to_points(VALUE self, VALUE samples, VALUE log);
VALUE korvu_fit_curve_to_points(VALUE self, VALUE samples, VALUE log);

// bezier_sample_limit_exceeded: whether the last fit refused a list longer
// than 17 samples; reading clears it.
VALUE korvu_bezier_sample_limit_exceeded(VALUE self);

// get_bezier_motion_weights(control, point, direction): four Floats
// [0, w1, w2, 0] with w1 + w2 = 1, or nil.
VALUE korvu_get_bezier_motion_weights(VALUE self, VALUE control, VALUE point, VALUE direction);

// map_points_to_bezier(control, samples): the first 18 samples moved onto the
// curve (the ends onto its end points), or nil. map_points_to_curve is its
// second entry point.
VALUE korvu_map_points_to_bezier(VALUE self, VALUE control, VALUE samples);
VALUE korvu_map_points_to_curve(VALUE self, VALUE control, VALUE samples);

// find_bezier_t(control, point): the parameter of the curve point nearest
// point, not clamped to [0, 1], or nil.
VALUE korvu_find_bezier_t(VALUE self, VALUE control, VALUE point);

// initialize_bezier_curve_id_generator: re-seeds the curve ids from the clock
// and returns the module. new_bezier_curve_id: the next id, 1..2^31-1.
VALUE korvu_initialize_bezier_curve_id_generator(VALUE self);
VALUE korvu_new_bezier_curve_id(VALUE self);

}  // namespace korvu_ext
