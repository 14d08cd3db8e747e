// Module functions that split an edge given by two points (along the line,
// a surface or a contour) and sample points onto a contour, for the plug-in
// to place its own vertices.
#pragma once

#include <ruby.h>

#include <vector>

#include "vesk/geometry.h"

namespace korvu_ext {

// split_edge_on_line(start, end, count): [chord points, placed points], each
// a list of [x, y, z] from start to end; nil for non-finite or malformed
// points, coincident ends or a count above 1,000,000 (-1 included).
VALUE korvu_split_edge_on_line(VALUE self, VALUE start, VALUE end, VALUE count);

// split_edge_on_surface(start, end, start_normal, end_normal, count): as
// split_edge_on_line, the inner points placed on the surface the normals give.
VALUE korvu_split_edge_on_surface(VALUE self, VALUE start, VALUE end, VALUE start_normal, VALUE end_normal,
                                  VALUE count);

// split_edge_on_contour(previous, start, end, next, has_previous, has_next,
// count): as split_edge_on_line, the inner points placed on the contour
// through the neighbours whose flag is exactly true; nil for a count above
// 10,000.
VALUE korvu_split_edge_on_contour(VALUE self, VALUE previous, VALUE start, VALUE end, VALUE next,
                                  VALUE has_previous, VALUE has_next, VALUE count);

// sample_edge_on_contour(previous, start, end, next, has_previous, has_next,
// points): each point mapped onto that contour, [x, y, z] each; elements that
// are not three-element arrays count as (0, 0, 0). nil for an empty list and
// for non-finite or malformed input.
VALUE korvu_sample_edge_on_contour(VALUE self, VALUE previous, VALUE start, VALUE end, VALUE next,
                                   VALUE has_previous, VALUE has_next, VALUE points);

// The split value [first, second] of two point lists.
VALUE split_to_value_generic(const std::vector<vesk::Coordinate3D<double>>& first,
                             const std::vector<vesk::Coordinate3D<double>>& second);

}  // namespace korvu_ext
