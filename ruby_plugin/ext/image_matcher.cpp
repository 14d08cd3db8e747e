// Ruby class ImageMatcher: the interface of photo matching with fixed
// answers. Arguments are accepted and never looked at.
#include "image_matcher.h"

#include "wrapped_object.h"

namespace korvu_ext {

namespace {

// The wrapped object: nothing is matched, so nothing is kept.
struct ImageMatcherPlaceholder {};

// Nothing to copy: dup and clone answer another placeholder.
struct ImageMatcherWrapping : Wrapping<ImageMatcherPlaceholder> {
  static constexpr const char* name = "KorvuExt::ImageMatcher";
  static constexpr Copying copying = Copying::copied;
};

/*
 * call-seq:
 *   KorvuExt::ImageMatcher.new -> matcher
 *
 * A matcher that holds nothing.
 */
VALUE korvu_image_matcher_initialize(VALUE self) { return self; }

/*
 * call-seq:
 *   matcher.get_quality_labels -> []
 *
 * A new empty Array: there are no match qualities to name.
 */
VALUE korvu_image_matcher_get_quality_labels(VALUE) { return rb_ary_new(); }

/*
 * call-seq:
 *   matcher.create(a, b, c, d) -> false
 *
 * Always false: no matching is set up. Nothing is matched: the arguments are
 * not looked at.
 */
VALUE korvu_image_matcher_do_create(VALUE, VALUE, VALUE, VALUE, VALUE) { return Qfalse; }

/*
 * call-seq:
 *   matcher.is_created -> false
 *
 * Always false, also after create.
 */
VALUE korvu_image_matcher_is_created(VALUE) { return Qfalse; }

/*
 * call-seq:
 *   matcher.get_right_page_id -> false
 *
 * Always false (not 0): there is no right-hand page.
 */
VALUE korvu_image_matcher_get_right_page_id(VALUE) { return Qfalse; }

/*
 * call-seq:
 *   matcher.regular_iterate(arg) -> matcher
 *
 * Does nothing. Nothing is matched: the arguments are not looked at.
 */
VALUE korvu_image_matcher_do_regular_iterate(VALUE self, VALUE) { return self; }

/*
 * call-seq:
 *   matcher.regular_extrapolate -> matcher
 *
 * Does nothing.
 */
VALUE korvu_image_matcher_do_regular_extrapolate(VALUE self) { return self; }

/*
 * call-seq:
 *   matcher.unconditional_iterate(arg) -> matcher
 *
 * Does nothing. Nothing is matched: the arguments are not looked at.
 */
VALUE korvu_image_matcher_do_unconditional_iterate(VALUE self, VALUE) { return self; }

/*
 * call-seq:
 *   matcher.unconditional_extrapolate -> matcher
 *
 * Does nothing.
 */
VALUE korvu_image_matcher_do_unconditional_extrapolate(VALUE self) { return self; }

/*
 * call-seq:
 *   matcher.initialize_unconditional_extrapolate -> matcher
 *
 * Does nothing.
 */
VALUE korvu_image_matcher_do_initialize_unconditional_extrapolate(VALUE self) { return self; }

/*
 * call-seq:
 *   matcher.flip_edges -> nil
 *
 * Does nothing.
 */
VALUE korvu_image_matcher_do_flip_edges(VALUE) { return Qnil; }

/*
 * call-seq:
 *   matcher.auto_match_extrapolate(arg) -> matcher
 *
 * Does nothing. Nothing is matched: the arguments are not looked at.
 */
VALUE korvu_image_matcher_do_auto_match_extrapolate(VALUE self, VALUE) { return self; }

/*
 * call-seq:
 *   matcher.auto_match_grow(arg) -> matcher
 *
 * Does nothing. Nothing is matched: the arguments are not looked at.
 */
VALUE korvu_image_matcher_do_auto_match_grow(VALUE self, VALUE) { return self; }

/*
 * call-seq:
 *   matcher.match_global(arg) -> matcher
 *
 * Does nothing. Nothing is matched: the arguments are not looked at.
 */
VALUE korvu_image_matcher_do_match_global(VALUE self, VALUE) { return self; }

/*
 * call-seq:
 *   matcher.scan(a, b, c, d, e) -> false
 *
 * Always false: nothing is scanned. Nothing is matched: the arguments are
 * not looked at.
 */
VALUE korvu_image_matcher_do_scan(VALUE, VALUE, VALUE, VALUE, VALUE, VALUE) { return Qfalse; }

/*
 * call-seq:
 *   matcher.clear -> matcher
 *
 * Does nothing: the matcher holds nothing.
 */
VALUE korvu_image_matcher_do_clear(VALUE self) { return self; }

/*
 * call-seq:
 *   matcher.add_image(a, b, c, d, e) -> matcher
 *
 * Keeps nothing. Nothing is matched: the arguments are not looked at.
 */
VALUE korvu_image_matcher_do_add_image(VALUE self, VALUE, VALUE, VALUE, VALUE, VALUE) { return self; }

/*
 * call-seq:
 *   matcher.add_camera(a, b, c, d) -> false
 *
 * Always false: no camera is kept. Nothing is matched: the arguments are not
 * looked at.
 */
VALUE korvu_image_matcher_do_add_camera(VALUE, VALUE, VALUE, VALUE, VALUE) { return Qfalse; }

/*
 * call-seq:
 *   matcher.project_point_on_camera(a, b, c) -> nil
 *
 * Always nil: there is no camera to project with. Nothing is matched: the
 * arguments are not looked at.
 */
VALUE korvu_image_matcher_project_point_on_camera(VALUE, VALUE, VALUE, VALUE) { return Qnil; }

/*
 * call-seq:
 *   matcher.clear_image_cache -> matcher
 *
 * Does nothing: no image is cached.
 */
VALUE korvu_image_matcher_do_clear_image_cache(VALUE self) { return self; }

/*
 * call-seq:
 *   matcher.get_vertex_position(arg) -> nil
 *
 * Always nil: no vertex is matched. Nothing is matched: the arguments are
 * not looked at.
 */
VALUE korvu_image_matcher_get_vertex_position(VALUE, VALUE) { return Qnil; }

}  // namespace

void register_korvu_image_matcher(VALUE module) {
#if 0  // Never compiled: tells RDoc which module `module` is.
  module = rb_define_module("KorvuExt");
#endif
  /*
   * The interface of photo matching between images, with fixed answers: this
   * build matches, stores and computes nothing, and never looks at the
   * arguments (any values are accepted; a wrong number of them raises
   * ArgumentError). create and is_created answer false, so a plug-in sees
   * that no matching is available. dup and clone answer another matcher.
   */
  VALUE image_matcher = rb_define_class_under(module, "ImageMatcher", rb_cObject);
  rb_gc_register_mark_object(image_matcher);
  Wrapped<ImageMatcherWrapping>::define(image_matcher);
  rb_define_method(image_matcher, "initialize", korvu_image_matcher_initialize, 0);
  rb_define_method(image_matcher, "get_quality_labels", korvu_image_matcher_get_quality_labels, 0);
  rb_define_method(image_matcher, "create", korvu_image_matcher_do_create, 4);
  rb_define_method(image_matcher, "is_created", korvu_image_matcher_is_created, 0);
  rb_define_method(image_matcher, "get_right_page_id", korvu_image_matcher_get_right_page_id, 0);
  rb_define_method(image_matcher, "regular_iterate", korvu_image_matcher_do_regular_iterate, 1);
  rb_define_method(image_matcher, "regular_extrapolate", korvu_image_matcher_do_regular_extrapolate, 0);
  rb_define_method(image_matcher, "unconditional_iterate", korvu_image_matcher_do_unconditional_iterate, 1);
  rb_define_method(image_matcher, "unconditional_extrapolate", korvu_image_matcher_do_unconditional_extrapolate, 0);
  rb_define_method(image_matcher, "initialize_unconditional_extrapolate",
                   korvu_image_matcher_do_initialize_unconditional_extrapolate, 0);
  rb_define_method(image_matcher, "flip_edges", korvu_image_matcher_do_flip_edges, 0);
  rb_define_method(image_matcher, "auto_match_extrapolate", korvu_image_matcher_do_auto_match_extrapolate, 1);
  rb_define_method(image_matcher, "auto_match_grow", korvu_image_matcher_do_auto_match_grow, 1);
  rb_define_method(image_matcher, "match_global", korvu_image_matcher_do_match_global, 1);
  rb_define_method(image_matcher, "scan", korvu_image_matcher_do_scan, 5);
  rb_define_method(image_matcher, "clear", korvu_image_matcher_do_clear, 0);
  rb_define_method(image_matcher, "add_image", korvu_image_matcher_do_add_image, 5);
  rb_define_method(image_matcher, "add_camera", korvu_image_matcher_do_add_camera, 4);
  rb_define_method(image_matcher, "project_point_on_camera", korvu_image_matcher_project_point_on_camera, 3);
  rb_define_method(image_matcher, "clear_image_cache", korvu_image_matcher_do_clear_image_cache, 0);
  rb_define_method(image_matcher, "get_vertex_position", korvu_image_matcher_get_vertex_position, 1);
}

}  // namespace korvu_ext
