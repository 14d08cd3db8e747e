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

/*
 * call-seq:
 *   KorvuExt::MoulderTransform.new -> transform
 *
 * A transform with no cage: until #create it moves nothing. +dup+ and
 * +clone+ answer an independent copy with the same cage. A frozen transform
 * raises FrozenError from #create and #clear.
 */
VALUE korvu_moulder_transform_init(VALUE self) { return self; }

/*
 * call-seq:
 *   create(curves, lower, upper, matrix) -> true or false
 *
 * Sets the cage: a box whose twelve edges are curves. +curves+ is an Array of
 * exactly twelve curves, each an Array of points <tt>[x, y, z]</tt> (2 to 17
 * samples; a curve of 18 or more is refused, the samples past the 18th not
 * even read), in this order of the box's corners (corner 0 is +lower+, fractions of the
 * box in x, y, z):
 *
 *   corners: 0 (0,0,0)  1 (0,1,0)  2 (0,1,1)  3 (0,0,1)
 *            4 (1,0,0)  5 (1,1,0)  6 (1,1,1)  7 (1,0,1)
 *   edges:   0-1  0-4  0-3  1-5  1-2  2-6  2-3  3-7  4-7  4-5  5-6  6-7
 *
 * +lower+ and +upper+ are the box's corners and +matrix+ is 16 numbers in
 * column order carrying a model point into the box's frame (the bottom row
 * is not read). false when an argument has another shape or is not finite,
 * when a curve cannot be fitted, or when memory ran out.
 */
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

/*
 * call-seq:
 *   apply(points_in, first, last, corners, mode, points_out) -> Array or nil
 *
 * Deforms points by the cage. +points_in+ and +points_out+ are
 * PointContainers, +first+ and +last+ bound the records moved
 * (<tt>first ... last</tt>), +corners+ are the eight corners of the object's
 * box, <tt>[x, y, z]</tt> each (the first eight of an Array of at least
 * eight). +mode+ chooses what is fitted or moved (the numbers differ from
 * TerrainMapTransform's):
 * 0:: identity
 * 1:: translation
 * 2:: rigid
 * 3:: similarity
 * 4:: affine
 * 5:: points
 * any other:: the identity, nothing moved
 * Affine falls back to similarity when the corners do not span space.
 *
 * In the points mode the answer is nil and +points_out+ holds moved copies
 * of the records, ids kept. In the other modes the answer is the fitted
 * transformation as 16 Floats in column order (bottom row 0, 0, 0, 1) and
 * +points_out+ is emptied. nil too for an empty +points_in+, corners of
 * another shape or not finite, a frozen +points_out+, a fit that failed, and
 * a transformation that is not finite. TypeError when a container is not a
 * PointContainer.
 */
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

/*
 * call-seq:
 *   apply_and_draw(points_in, first, last, corners, mode, mesh, edges) -> transform
 *
 * As #apply, drawing the result: the vertices of the SkMesh +mesh+ move, and
 * when +edges+ is exactly true the cage's edges are drawn too. Call it
 * between MoulderTransform.begin_draw and MoulderTransform.end_draw. Answers
 * the transform; nothing is drawn when +corners+ is refused. FrozenError for
 * a frozen +mesh+, TypeError when +mesh+ is not an SkMesh.
 */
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

/*
 * call-seq:
 *   KorvuExt::MoulderTransform.begin_draw -> MoulderTransform
 *
 * Starts a drawing of meshes by #apply_and_draw.
 */
VALUE korvu_moulder_transform_begin_draw(VALUE self) {
  KorvuSkMesh::begin_draw();
  return self;
}

/*
 * call-seq:
 *   KorvuExt::MoulderTransform.end_draw -> MoulderTransform
 *
 * Ends the drawing begun by MoulderTransform.begin_draw.
 */
VALUE korvu_moulder_transform_end_draw(VALUE self) {
  KorvuSkMesh::end_draw();
  return self;
}

/*
 * call-seq:
 *   clear -> transform
 *
 * Forgets the cage.
 */
VALUE korvu_moulder_transform_clear(VALUE self) {
  WrappedMoulder::changing(self).clear();
  return self;
}

}  // namespace

/*
 * Document-class: KorvuExt::MoulderTransform
 *
 * Bends space by a box-shaped cage whose twelve edges are curves (#create),
 * and moves points, or fits one transformation to an object's box, by it
 * (#apply, #apply_and_draw). Coordinates are in model units; transformations
 * are 16 Floats in column order. +dup+ and +clone+ answer independent
 * copies; a frozen transform raises FrozenError from every change.
 */
void register_korvu_moulder_transform(VALUE module) {
#if 0  // Never compiled: tells RDoc which module `module` is.
  module = rb_define_module("KorvuExt");
#endif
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
