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

VALUE korvu_image_matcher_initialize(VALUE self) { return self; }
VALUE korvu_image_matcher_get_quality_labels(VALUE) { return rb_ary_new(); }
VALUE korvu_image_matcher_do_create(VALUE, VALUE, VALUE, VALUE, VALUE) { return Qfalse; }
VALUE korvu_image_matcher_is_created(VALUE) { return Qfalse; }
VALUE korvu_image_matcher_get_right_page_id(VALUE) { return Qfalse; }
VALUE korvu_image_matcher_do_regular_iterate(VALUE self, VALUE) { return self; }
VALUE korvu_image_matcher_do_regular_extrapolate(VALUE self) { return self; }
VALUE korvu_image_matcher_do_unconditional_iterate(VALUE self, VALUE) { return self; }
VALUE korvu_image_matcher_do_unconditional_extrapolate(VALUE self) { return self; }
VALUE korvu_image_matcher_do_initialize_unconditional_extrapolate(VALUE self) { return self; }
VALUE korvu_image_matcher_do_flip_edges(VALUE) { return Qnil; }
VALUE korvu_image_matcher_do_auto_match_extrapolate(VALUE self, VALUE) { return self; }
VALUE korvu_image_matcher_do_auto_match_grow(VALUE self, VALUE) { return self; }
VALUE korvu_image_matcher_do_match_global(VALUE self, VALUE) { return self; }
VALUE korvu_image_matcher_do_scan(VALUE, VALUE, VALUE, VALUE, VALUE, VALUE) { return Qfalse; }
VALUE korvu_image_matcher_do_clear(VALUE self) { return self; }
VALUE korvu_image_matcher_do_add_image(VALUE self, VALUE, VALUE, VALUE, VALUE, VALUE) { return self; }
VALUE korvu_image_matcher_do_add_camera(VALUE, VALUE, VALUE, VALUE, VALUE) { return Qfalse; }
VALUE korvu_image_matcher_project_point_on_camera(VALUE, VALUE, VALUE, VALUE) { return Qnil; }
VALUE korvu_image_matcher_do_clear_image_cache(VALUE self) { return self; }
VALUE korvu_image_matcher_get_vertex_position(VALUE, VALUE) { return Qnil; }

}  // namespace

void register_korvu_image_matcher(VALUE module) {
  VALUE klass = rb_define_class_under(module, "ImageMatcher", rb_cObject);
  rb_gc_register_mark_object(klass);
  Wrapped<ImageMatcherWrapping>::define(klass);
  rb_define_method(klass, "initialize", korvu_image_matcher_initialize, 0);
  rb_define_method(klass, "get_quality_labels", korvu_image_matcher_get_quality_labels, 0);
  rb_define_method(klass, "create", korvu_image_matcher_do_create, 4);
  rb_define_method(klass, "is_created", korvu_image_matcher_is_created, 0);
  rb_define_method(klass, "get_right_page_id", korvu_image_matcher_get_right_page_id, 0);
  rb_define_method(klass, "regular_iterate", korvu_image_matcher_do_regular_iterate, 1);
  rb_define_method(klass, "regular_extrapolate", korvu_image_matcher_do_regular_extrapolate, 0);
  rb_define_method(klass, "unconditional_iterate", korvu_image_matcher_do_unconditional_iterate, 1);
  rb_define_method(klass, "unconditional_extrapolate", korvu_image_matcher_do_unconditional_extrapolate, 0);
  rb_define_method(klass, "initialize_unconditional_extrapolate",
                   korvu_image_matcher_do_initialize_unconditional_extrapolate, 0);
  rb_define_method(klass, "flip_edges", korvu_image_matcher_do_flip_edges, 0);
  rb_define_method(klass, "auto_match_extrapolate", korvu_image_matcher_do_auto_match_extrapolate, 1);
  rb_define_method(klass, "auto_match_grow", korvu_image_matcher_do_auto_match_grow, 1);
  rb_define_method(klass, "match_global", korvu_image_matcher_do_match_global, 1);
  rb_define_method(klass, "scan", korvu_image_matcher_do_scan, 5);
  rb_define_method(klass, "clear", korvu_image_matcher_do_clear, 0);
  rb_define_method(klass, "add_image", korvu_image_matcher_do_add_image, 5);
  rb_define_method(klass, "add_camera", korvu_image_matcher_do_add_camera, 4);
  rb_define_method(klass, "project_point_on_camera", korvu_image_matcher_project_point_on_camera, 3);
  rb_define_method(klass, "clear_image_cache", korvu_image_matcher_do_clear_image_cache, 0);
  rb_define_method(klass, "get_vertex_position", korvu_image_matcher_get_vertex_position, 1);
}

}  // namespace korvu_ext
