// Ruby side of the moulder. Every argument is read into plain values before
// the transform or the mirror is touched; the cage's curves are read into a
// fixed table, so a raise while reading leaves nothing behind.
#include "moulder_transform_class.h"

#include <new>

#include "mirror/korvu_sk_mesh.h"
#include "moulder/moulder_preview.h"
#include "moulder/moulder_transform.h"
#include "moulder_values.h"
#include "point_container_class.h"
#include "sk_mesh.h"
#include "wrapped_object.h"

namespace korvu_ext {

namespace {

VALUE cMoulderTransform = Qnil;

struct MoulderWrapping : Wrapping<MoulderTransform> {
  static constexpr const char* name = "KorvuExt::MoulderTransform";
  static constexpr Copying copying = Copying::copied;
};

using WrappedMoulder = Wrapped<MoulderWrapping>;

MoulderTransform& transform_of(VALUE self) { return WrappedMoulder::of(self); }

constexpr long kCurveCount = 12;

// Twelve curves, each an array of points of which the first 18 count (a
// curve of 18 or more is then refused by the fit).
bool read_curves(VALUE value, BezierSamples (&curves)[kCurveCount]) {
  if (!RB_TYPE_P(value, T_ARRAY) || RARRAY_LEN(value) != kCurveCount) return false;
  for (long c = 0; c < kCurveCount; ++c) {
    const VALUE curve = rb_ary_entry(value, c);
    if (!RB_TYPE_P(curve, T_ARRAY)) return false;
    const long n = RARRAY_LEN(curve) < 18 ? RARRAY_LEN(curve) : 18;
    for (long i = 0; i < n; ++i) {
      Point3 p;
      if (!read_loose_point(rb_ary_entry(curve, i), p)) return false;
      curves[c].push_back(p);
    }
  }
  return true;
}

// 16 numbers, column-major; the bottom row (3, 7, 11, 15) is not used, so
// only the other twelve must be finite.
bool read_matrix(VALUE value, double (&m)[16]) {
  if (!RB_TYPE_P(value, T_ARRAY) || RARRAY_LEN(value) < 16) return false;
  for (long i = 0; i < 16; ++i) {
    m[i] = NUM2DBL(rb_ary_entry(value, i));
    if (i % 4 != 3 && !is_finite(m[i])) return false;
  }
  return true;
}

VALUE korvu_moulder_transform_init(VALUE self) { return self; }

VALUE korvu_moulder_transform_create(VALUE self, VALUE curves, VALUE lower, VALUE upper, VALUE matrix) {
  BezierSamples lists[kCurveCount];
  Point3 low, high;
  double m[16];
  if (!read_curves(curves, lists) || !read_loose_point(lower, low) || !read_loose_point(upper, high) ||
      !read_matrix(matrix, m))
    return Qfalse;
  MoulderTransform& transform = WrappedMoulder::changing(self);
  return answer_or(Qfalse, [&] {
    const std::vector<BezierSamples> cage(lists, lists + kCurveCount);
    return transform.create(cage, low, high, m) ? Qtrue : Qfalse;
  });
}

// The arguments apply and apply_and_draw share; false for a refused shape.
struct ApplyArguments {
  const PointContainer* in = nullptr;
  uint32_t first = 0, last = 0, mode = 0;
  ReferencePoints corners;
};

bool read_apply_arguments(VALUE first, VALUE last, VALUE corners, VALUE mode, ApplyArguments& args) {
  args.first = read_uint(first);
  args.last = read_uint(last);
  args.mode = read_uint(mode);
  return read_reference_points(corners, args.corners);
}

VALUE korvu_moulder_transform_apply(VALUE self, VALUE points_in, VALUE first, VALUE last, VALUE corners, VALUE mode,
                                    VALUE points_out) {
  // An empty input answers nil before anything is read.
  if (get_korvu_point_container(points_in)->count == 0) return Qnil;
  ApplyArguments args;
  const bool read = read_apply_arguments(first, last, corners, mode, args);
  args.in = get_korvu_point_container(points_in);
  PointContainer* out = get_korvu_point_container(points_out);
  if (!read || OBJ_FROZEN(points_out)) return Qnil;
  const MoulderTransform& transform = transform_of(self);
  FittedTransform result = FittedTransform::identity();
  if (!transform.apply(*args.in, args.first, args.last, args.corners, args.mode, *out, result)) return Qnil;
  if (out->count > 0) return Qnil;
  return make_matrix(result);
}

VALUE korvu_moulder_transform_apply_and_draw(VALUE self, VALUE points_in, VALUE first, VALUE last, VALUE corners,
                                             VALUE mode, VALUE mesh, VALUE edges) {
  get_korvu_point_container(points_in);
  ApplyArguments args;
  const bool read = read_apply_arguments(first, last, corners, mode, args);
  args.in = get_korvu_point_container(points_in);
  // The drawing moves the mirror's vertices.
  KorvuSkMesh& mirror = get_changing_korvu_sk_mesh(mesh);
  if (!read) return self;
  const MoulderTransform& transform = transform_of(self);
  answer_or(Qnil, [&] {
    apply_and_draw(transform, *args.in, args.first, args.last, args.corners, args.mode, mirror, is_flag_set(edges));
    return Qnil;
  });
  return self;
}

VALUE korvu_moulder_transform_begin_draw(VALUE self) {
  KorvuSkMesh::begin_draw();
  return self;
}

VALUE korvu_moulder_transform_end_draw(VALUE self) {
  KorvuSkMesh::end_draw();
  return self;
}

VALUE korvu_moulder_transform_clear(VALUE self) {
  WrappedMoulder::changing(self).clear();
  return self;
}

}  // namespace

void register_korvu_moulder_transform(VALUE module) {
  cMoulderTransform = rb_define_class_under(module, "MoulderTransform", rb_cObject);
  rb_gc_register_mark_object(cMoulderTransform);
  WrappedMoulder::define(cMoulderTransform);
  rb_define_method(cMoulderTransform, "initialize", korvu_moulder_transform_init, 0);
  rb_define_method(cMoulderTransform, "create", korvu_moulder_transform_create, 4);
  rb_define_method(cMoulderTransform, "apply", korvu_moulder_transform_apply, 6);
  rb_define_module_function(cMoulderTransform, "begin_draw", korvu_moulder_transform_begin_draw, 0);
  rb_define_method(cMoulderTransform, "apply_and_draw", korvu_moulder_transform_apply_and_draw, 7);
  rb_define_module_function(cMoulderTransform, "end_draw", korvu_moulder_transform_end_draw, 0);
  rb_define_method(cMoulderTransform, "clear", korvu_moulder_transform_clear, 0);
}

}  // namespace korvu_ext
