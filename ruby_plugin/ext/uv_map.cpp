// Ruby side of the UV map. Every argument is read into plain values under
// protection before the map works on it; a raise while reading frees what
// was read and then passes on.
#include "uv_map.h"

#include <vector>

#include "ruby_values.h"
#include "uv_map/korvu_uv_map.h"

namespace korvu_ext {

namespace {

using Indices = std::vector<uint32_t>;

// Reads every element of list as a point (an array of exactly three finite
// numbers) into points; false at the first element of another shape.
// Answers the interpreter's jump state of a raise, 0 when none.
int read_points(VALUE list, std::vector<Point3>& points, bool& readable) {
  readable = RB_TYPE_P(list, T_ARRAY);
  if (!readable) return 0;
  auto reads = [&] {
    // Re-measured on every step: a conversion may run Ruby code.
    for (long i = 0; i < RARRAY_LEN(list); ++i) {
      Point3 p;
      if (!read_strict_point(rb_ary_entry(list, i), p)) {
        readable = false;
        return;
      }
      points.push_back(p);
    }
  };
  const int state = run_reads_protected(reads);
  if (state) readable = false;
  return state > 0 ? state : 0;
}

VALUE make_index_list(const Indices& indices) {
  VALUE list = rb_ary_new_capa(long(indices.size()));
  for (uint32_t i : indices) rb_ary_push(list, UINT2NUM(i));
  return list;
}

// A selection module function: the points, then the selection, then the
// indices; nil when a point is malformed.
template <void (*Select)(const std::vector<KorvuUVMap::Vector3>&, Indices&)>
VALUE select_vertices(VALUE points_value) {
  Indices indices;
  bool readable = false;
  int raised = 0;
  {
    std::vector<Point3> points;
    raised = read_points(points_value, points, readable);
    if (!raised && readable) {
      try {
        Select(points, indices);
      } catch (...) {
        readable = false;
      }
    }
  }
  if (raised) rb_jump_tag(raised);
  if (!readable) return Qnil;
  return make_index_list(indices);
}

VALUE korvu_uv_map_select_best_vertices(VALUE, VALUE points) {
  return select_vertices<KorvuUVMap::select_best_vertices>(points);
}

VALUE korvu_uv_map_select_convex_hull_vertices(VALUE, VALUE points) {
  return select_vertices<KorvuUVMap::select_convex_hull_vertices>(points);
}

// Pairs of corresponding points, alternating between list A and list B: the
// pairs of the three or four best-spread points of A, or of B when A is
// degenerate. Nil for an odd count: the last point would have no partner.
VALUE korvu_uv_map_select_best_texture_map(VALUE, VALUE pairs) {
  std::vector<Point3> a, b;
  Indices indices;
  bool readable = false;
  int raised = 0;
  {
    std::vector<Point3> points;
    raised = read_points(pairs, points, readable);
    if (!raised && readable && points.size() % 2 == 0) {
      try {
        for (size_t i = 0; i < points.size(); ++i) (i % 2 ? b : a).push_back(points[i]);
        KorvuUVMap::select_best_vertices(a, indices);
        if (indices.size() < 3) KorvuUVMap::select_best_vertices(b, indices);
      } catch (...) {
        indices.clear();
      }
    }
  }
  if (raised) rb_jump_tag(raised);
  if (indices.size() != 3 && indices.size() != 4) return Qnil;
  VALUE result = rb_ary_new_capa(long(2 * indices.size()));
  for (uint32_t i : indices) {
    rb_ary_push(result, make_point(a[i]));
    rb_ary_push(result, make_point(b[i]));
  }
  return result;
}

// Points alternate between a model point and its texture coordinate; an
// odd count or a malformed point answers 0.0.
double map_quality_of(VALUE points_value, uint32_t width, uint32_t height, int& raised) {
  std::vector<Point3> points;
  bool readable = false;
  raised = read_points(points_value, points, readable);
  if (raised || !readable || points.size() % 2 != 0) return 0.0;
  try {
    return KorvuUVMap::get_map_quality_ex(points, width, height);
  } catch (...) {
    return 0.0;
  }
}

VALUE korvu_uv_map_get_map_quality_ex(VALUE, VALUE points, VALUE width, VALUE height) {
  const uint32_t w = read_uint(width);
  const uint32_t h = read_uint(height);
  int raised = 0;
  const double quality = map_quality_of(points, w, h, raised);
  if (raised) rb_jump_tag(raised);
  return DBL2NUM(quality);
}

}  // namespace

void register_korvu_uv_map(VALUE module) {
  rb_define_module_function(module, "get_map_quality_ex", korvu_uv_map_get_map_quality_ex, 3);
  rb_define_module_function(module, "select_best_uvmap_vertices", korvu_uv_map_select_best_vertices, 1);
  rb_define_module_function(module, "select_convex_hull_vertices", korvu_uv_map_select_convex_hull_vertices, 1);
  rb_define_module_function(module, "select_best_texture_map", korvu_uv_map_select_best_texture_map, 1);
}

}  // namespace korvu_ext
