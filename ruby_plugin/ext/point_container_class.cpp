// Ruby class PointContainer over the native fixed point store.
#include "point_container_class.h"

#include <new>

#include "ruby_values.h"
#include "wrapped_object.h"

namespace korvu_ext {

namespace {

// dup and clone copy the stored points. The store is held inside the
// object, which comes from the interpreter's allocator, so that its size
// counts towards the next collection: dropped containers are big and many.
struct PointContainerWrapping : Wrapping<PointContainer> {
  static constexpr const char* name = "KorvuExt::PointContainer";
  static constexpr Copying copying = Copying::copied;
};

using WrappedPointContainer = Wrapped<PointContainerWrapping>;

/*
 * call-seq:
 *   KorvuExt::PointContainer.new -> container
 *
 * An empty store of points for the moulder and the terrain map. +dup+ and
 * +clone+ copy the points. A frozen container raises FrozenError from #add
 * and #clear.
 */
VALUE korvu_point_container_initialize(VALUE self) { return self; }

/*
 * call-seq:
 *   begin -> Integer
 *   end -> Integer
 *
 * Both answer the number of points held (at most 1,501).
 */
VALUE korvu_point_container_count(VALUE self) {
  return UINT2NUM(get_korvu_point_container(self)->count);
}

// add(id, point): point is an array of at least three finite numbers. A
// point that is not (too short, not an array, NaN or infinite) is refused:
// nothing is stored and the answer is nil.
/*
 * call-seq:
 *   add(id, point) -> container or nil
 *
 * Appends a record of the Integer +id+ (32 bits) and +point+, an Array of at
 * least three finite numbers (the first three count, in model units). The
 * store holds 1,500 points; a 1,501st is kept so that #is_limit_exceeded can
 * say too many were added, and later ones are dropped. nil, nothing stored,
 * when +point+ is too short, not an Array or not finite.
 */
VALUE korvu_point_container_add(VALUE self, VALUE id, VALUE point) {
  WrappedPointContainer::changing(self);
  if (!RB_TYPE_P(point, T_ARRAY) || RARRAY_LEN(point) < 3) return Qnil;
  const double z = NUM2DBL(rb_ary_entry(point, 2));
  const double y = NUM2DBL(rb_ary_entry(point, 1));
  const double x = NUM2DBL(rb_ary_entry(point, 0));
  const uint32_t key = NUM2UINT(id);
  if (!is_finite(x) || !is_finite(y) || !is_finite(z)) return Qnil;
  WrappedPointContainer::changing(self).add(key, x, y, z);
  return self;
}

/*
 * call-seq:
 *   is_limit_exceeded -> true or false
 *
 * Whether more than 1,500 points were added.
 */
VALUE korvu_point_container_is_limit_exceeded(VALUE self) {
  return get_korvu_point_container(self)->is_limit_exceeded() ? Qtrue : Qfalse;
}

/*
 * call-seq:
 *   clear -> container
 *
 * Removes every point.
 */
VALUE korvu_point_container_clear(VALUE self) {
  WrappedPointContainer::changing(self).clear();
  return self;
}

/*
 * call-seq:
 *   get(index) -> [id, x, y, z] or nil
 *
 * The record at +index+ (from 0 in the order added); nil past the end.
 */
VALUE korvu_point_container_get(VALUE self, VALUE index) {
  const uint32_t at = NUM2UINT(index);
  const PointContainer::Point* p = get_korvu_point_container(self)->get(at);
  if (!p) return Qnil;
  return rb_ary_new_from_args(4, UINT2NUM(p->id), DBL2NUM(p->x), DBL2NUM(p->y), DBL2NUM(p->z));
}

}  // namespace

PointContainer* get_korvu_point_container(VALUE value) { return &WrappedPointContainer::of(value); }

/*
 * Document-class: KorvuExt::PointContainer
 *
 * A store of up to 1,500 records <tt>[id, x, y, z]</tt>: the points handed
 * to MoulderTransform#apply and TerrainMapTransform#apply and the moved
 * points they give back. Coordinates are in model units. +dup+ and +clone+
 * copy the points; a frozen container raises FrozenError from every change.
 */
void register_korvu_point_container(VALUE module) {
#if 0  // Never compiled: tells RDoc which module `module` is.
  module = rb_define_module("KorvuExt");
#endif
  VALUE klass = rb_define_class_under(module, "PointContainer", rb_cObject);
  rb_gc_register_mark_object(klass);
  WrappedPointContainer::define(klass);
  rb_define_method(klass, "initialize", korvu_point_container_initialize, 0);
  rb_define_method(klass, "begin", korvu_point_container_count, 0);
  rb_define_method(klass, "add", korvu_point_container_add, 2);
  rb_define_method(klass, "is_limit_exceeded", korvu_point_container_is_limit_exceeded, 0);
  rb_define_method(klass, "end", korvu_point_container_count, 0);
  rb_define_method(klass, "clear", korvu_point_container_clear, 0);
  rb_define_method(klass, "get", korvu_point_container_get, 1);
}

}  // namespace korvu_ext
