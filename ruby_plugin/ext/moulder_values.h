// Arguments the moulder and terrain classes share: the eight reference
// corners, and the fitted transformation as 16 floats.
#pragma once

#include "moulder/reference_fits.h"
#include "ruby_values.h"

namespace korvu_ext {

// The first eight points of an array of at least eight finite points;
// false for any other shape. Non-numbers raise the interpreter's TypeError.
inline bool read_reference_points(VALUE value, ReferencePoints& corners) {
  corners.clear();
  if (!RB_TYPE_P(value, T_ARRAY) || RARRAY_LEN(value) < 8) return false;
  for (long k = 0; k < 8; ++k) {
    Point3 p;
    if (!read_loose_point(rb_ary_entry(value, k), p)) return false;
    corners.push_back(p);
  }
  return true;
}

// 16 floats, column-major, bottom row 0, 0, 0, 1; nil when a value is not
// finite.
inline VALUE make_matrix(const FittedTransform& transform) {
  double m[16];
  to_column_major(transform, m);
  for (double v : m)
    if (!is_finite(v)) return Qnil;
  VALUE array = rb_ary_new_capa(16);
  for (double v : m) rb_ary_push(array, DBL2NUM(v));
  return array;
}

}  // namespace korvu_ext
