// View locks on the host's camera objects. A camera is any object answering
// perspective?, eye and target; points returned by eye and target answer x, y
// and z. Lock and point arrays that are too short, and coordinates that are
// not finite, are refused with nil (false for the comparison) before anything
// is read past their end.
#include "view_locks.h"

#include "ruby_values.h"
#include "values/view_lock.h"

namespace korvu_ext {

namespace {

constexpr long kLockLength = 5;

class ViewLock {
 public:
  using Point = ViewLockGeometry::Point;

  // Calls `method` on the object, then x, y and z on its answer.
  static Point get_point_or_vector_member(VALUE object, const char* method) {
    const VALUE member = rb_funcall(object, rb_intern(method), 0);
    const double x = NUM2DBL(rb_funcall(member, rb_intern("x"), 0));
    const double y = NUM2DBL(rb_funcall(member, rb_intern("y"), 0));
    const double z = NUM2DBL(rb_funcall(member, rb_intern("z"), 0));
    return Point(x, y, z);
  }

  static VALUE get_lock_from_camera(VALUE camera, VALUE point_value) {
    Point point;
    if (!read_loose_point(point_value, point)) return Qnil;
    const VALUE perspective = rb_funcall(camera, rb_intern("perspective?"), 0);
    const Point eye = get_point_or_vector_member(camera, "eye");
    const bool is_perspective = perspective == Qtrue;
    const Point target = is_perspective ? eye : get_point_or_vector_member(camera, "target");
    Point origin;
    if (!ViewLockGeometry::lock_origin(is_perspective, eye, target, origin)) return Qnil;
    const double distance = ViewLockGeometry::lock_distance(eye, point);
    if (!is_finite(distance)) return Qnil;
    return rb_ary_new_from_args(5, perspective, DBL2NUM(origin.x), DBL2NUM(origin.y),
                                DBL2NUM(origin.z), DBL2NUM(distance));
  }

  static VALUE get_projection_line_from_lock(VALUE lock, VALUE point_value) {
    if (NIL_P(lock)) return Qnil;
    if (!RB_TYPE_P(lock, T_ARRAY) || RARRAY_LEN(lock) < kLockLength) return Qnil;
    Point point, lock_origin;
    if (!read_loose_point(point_value, point) || !read_finite_point_at(lock, 1, lock_origin)) return Qnil;
    const VALUE line = rb_ary_new_capa(8);
    if (rb_ary_entry(lock, 0) == Qtrue) {
      Point direction;
      if (!ViewLockGeometry::projection_direction(lock_origin, point, direction)) return Qnil;
      for (long i = 1; i <= 3; ++i) rb_ary_push(line, rb_ary_entry(lock, i));
      rb_ary_push(line, DBL2NUM(direction.x));
      rb_ary_push(line, DBL2NUM(direction.y));
      rb_ary_push(line, DBL2NUM(direction.z));
      rb_ary_push(line, rb_ary_entry(lock, 4));
      rb_ary_push(line, Qtrue);
    } else {
      for (long i = 0; i < 3; ++i) rb_ary_push(line, rb_ary_entry(point_value, i));
      for (long i = 1; i <= 3; ++i) rb_ary_push(line, rb_ary_entry(lock, i));
      rb_ary_push(line, rb_ary_entry(lock, 4));
      rb_ary_push(line, Qfalse);
    }
    return line;
  }

};

}  // namespace

/*
 * call-seq:
 *   KorvuExt.get_lock_from_camera(camera, point) -> [perspective, x, y, z, distance] or nil
 *
 * How +camera+ sees +point+ (<tt>[x, y, z]</tt>), as a lock the plug-in keeps:
 * +perspective+ is the camera's answer to <tt>perspective?</tt>;
 * <tt>x, y, z</tt> is the eye for a perspective camera and the unit viewing
 * direction (eye to target) otherwise; +distance+ is ten times the distance
 * from the eye to the point. +camera+ is any object answering
 * <tt>perspective?</tt>, +eye+ and +target+, whose points answer +x+, +y+, +z+.
 * Nil when +point+ is not three finite numbers, or the eye and target of a
 * parallel camera coincide or are not finite.
 */
VALUE korvu_get_lock_from_camera(VALUE, VALUE camera, VALUE point) {
  return ViewLock::get_lock_from_camera(camera, point);
}

/*
 * call-seq:
 *   KorvuExt.get_projection_line_from_lock(lock, point) -> Array or nil
 *
 * The projection line through +point+ as the locked camera saw it, eight
 * elements. For a perspective lock:
 * <tt>[eye x, y, z, unit direction from the eye to the point x, y, z, lock[4], true]</tt>;
 * otherwise <tt>[point x, y, z, viewing direction x, y, z, lock[4], false]</tt>.
 * Nil when +lock+ is not an Array of at least five elements, its origin or
 * +point+ is not three finite numbers, or the point is at a perspective eye.
 */
VALUE korvu_get_projection_line_from_lock(VALUE, VALUE lock, VALUE point) {
  return ViewLock::get_projection_line_from_lock(lock, point);
}

VALUE korvu_get_camera_lock(VALUE, VALUE camera, VALUE point) {
  return ViewLock::get_lock_from_camera(camera, point);
}

VALUE korvu_get_lock_projection_line(VALUE, VALUE lock, VALUE point) {
  return ViewLock::get_projection_line_from_lock(lock, point);
}

VALUE korvu_get_lock_origin(VALUE, VALUE lock) {
  if (!RB_TYPE_P(lock, T_ARRAY) || RARRAY_LEN(lock) < kLockLength) return Qnil;
  Point3 origin;
  if (!read_loose_point(rb_ary_subseq(lock, 1, 3), origin)) return Qnil;
  return make_point(origin);
}

VALUE korvu_set_lock_origin(VALUE, VALUE lock, VALUE point) {
  if (!RB_TYPE_P(lock, T_ARRAY) || RARRAY_LEN(lock) < kLockLength) return Qnil;
  Point3 origin;
  if (!read_loose_point(point, origin)) return Qnil;
  return rb_ary_new_from_args(5, rb_ary_entry(lock, 0), DBL2NUM(origin.x), DBL2NUM(origin.y), DBL2NUM(origin.z),
                              rb_ary_entry(lock, 4));
}

/*
 * call-seq:
 *   KorvuExt.are_locks_equivalent(lock_a, lock_b) -> true or false
 *
 * True when both locks have the same +perspective+ object and exactly equal
 * origins (elements 1 to 3); the distances are not compared. False for
 * arguments that are not Arrays of at least four elements.
 */
VALUE korvu_are_locks_equivalent(VALUE, VALUE a, VALUE b) {
  if (!RB_TYPE_P(a, T_ARRAY) || !RB_TYPE_P(b, T_ARRAY)) return Qfalse;
  if (RARRAY_LEN(a) < 4 || RARRAY_LEN(b) < 4) return Qfalse;
  if (rb_ary_entry(a, 0) != rb_ary_entry(b, 0)) return Qfalse;
  for (long i = 1; i <= 3; ++i) {
    const double u = NUM2DBL(rb_ary_entry(a, i));
    const double v = NUM2DBL(rb_ary_entry(b, i));
    if (!(u == v)) return Qfalse;
  }
  return Qtrue;
}

}  // namespace korvu_ext
