// Module functions of the photo geometry and form cutting:
// get_transport_transformation and form_cutting.
#pragma once

#include <ruby.h>

namespace korvu_ext {

// get_transport_transformation(cameras_a, cameras_b, points_a, points_b):
// the 4 x 4 matrix, 16 Floats in column order, carrying the space of the
// first camera set onto the second, or nil. A camera list holds eight
// values per camera: eye, target and up ([x, y, z] each), view distance,
// vertical field of view in degrees, aspect ratio, and the image's width
// and height in pixels.
VALUE korvu_get_transport_transformation(VALUE self, VALUE cameras_a, VALUE cameras_b, VALUE points_a,
                                         VALUE points_b);

// form_cutting(flag, point, axis_start, axis_end, points): the points as
// [x, y, z] Float triples ([0.0, 0.0, 0.0] for an element that is not a
// three-element array), or nil. cut_form is its second entry point.
VALUE korvu_form_cutting(VALUE self, VALUE flag, VALUE point, VALUE axis_start, VALUE axis_end, VALUE points);
VALUE korvu_cut_form(VALUE self, VALUE flag, VALUE point, VALUE axis_start, VALUE axis_end, VALUE points);

}  // namespace korvu_ext
