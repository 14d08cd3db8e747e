// Ruby glue of the options record and the create-mesh surface type. Methods
// convert their argument first (the interpreter may raise there) and only
// then touch the native object.
#include "options_functions.h"

#include <new>
#include <string>

#include "ruby_values.h"
#include "values/korvu_options.h"
#include "wrapped_object.h"

namespace korvu_ext {

namespace {

// dup and clone copy every value.
struct OptionsWrapping : Wrapping<KorvuOptions> {
  static constexpr const char* name = "KorvuExt::KorvuOptions";
  static constexpr Copying copying = Copying::copied;
};

using WrappedOptions = Wrapped<OptionsWrapping>;

KorvuOptions* options_of(VALUE self) { return &WrappedOptions::of(self); }

// The options of an object about to change (FrozenError when it may not).
KorvuOptions* changed_options_of(VALUE self) { return &WrappedOptions::changing(self); }

// Runs a change that copies text; running out of memory there answers nil
// and leaves the options as they were.
template <typename Change>
VALUE change_text(VALUE self, VALUE text, Change&& change) {
  Check_Type(text, T_STRING);
  try {
    change(std::string(RSTRING_PTR(text), std::size_t(RSTRING_LEN(text))));
  } catch (...) {
    return Qnil;
  }
  return self;
}

// Every value but false turns a switch on.
bool switch_of(VALUE value) { return value != Qfalse; }

VALUE options_initialize(VALUE self, VALUE language) {
  KorvuOptions* options = changed_options_of(self);
  return change_text(self, language, [&](const std::string& text) { options->initialize(text); });
}

VALUE options_get_language(VALUE self) {
  return make_utf8_string(options_of(self)->language.selected_code());
}

VALUE options_set_language(VALUE self, VALUE text) {
  KorvuOptions* options = changed_options_of(self);
  return change_text(self, text, [&](const std::string& value) { options->language.select(value); });
}

VALUE options_get_cross_section_edit(VALUE self) {
  return make_utf8_string(options_of(self)->cross_section_edit.selected_code());
}

VALUE options_set_cross_section_edit(VALUE self, VALUE text) {
  KorvuOptions* options = changed_options_of(self);
  return change_text(self, text, [&](const std::string& value) { options->cross_section_edit.select(value); });
}

#define KORVU_OPTIONS_SWITCH(field)                                                  \
  VALUE options_get_##field(VALUE self) { return boolean(options_of(self)->field); } \
  VALUE options_set_##field(VALUE self, VALUE value) {                               \
    changed_options_of(self)->field = switch_of(value);                              \
    return self;                                                                     \
  }

KORVU_OPTIONS_SWITCH(use_groups)
KORVU_OPTIONS_SWITCH(split_upsample_boundary)
KORVU_OPTIONS_SWITCH(direct_access_to_korvu_commands)
KORVU_OPTIONS_SWITCH(fix_boundary_vertices)
KORVU_OPTIONS_SWITCH(fix_curve_vertices)
KORVU_OPTIONS_SWITCH(split_create_mesh_boundary)
#undef KORVU_OPTIONS_SWITCH

VALUE options_get_stiffness(VALUE self) { return DBL2NUM(options_of(self)->stiffness); }

VALUE options_set_stiffness(VALUE self, VALUE value) {
  KorvuOptions* options = changed_options_of(self);
  const double number = read_number(value);
  options->stiffness = number;
  return self;
}

VALUE options_get_curve_smoothness_threshold(VALUE self) {
  return DBL2NUM(options_of(self)->curve_smoothness_threshold);
}

VALUE options_set_curve_smoothness_threshold(VALUE self, VALUE value) {
  KorvuOptions* options = changed_options_of(self);
  const double number = read_number(value);
  options->curve_smoothness_threshold = number;
  return self;
}

VALUE options_get_ultra_smoothing_state(VALUE self) {
  return UINT2NUM(options_of(self)->ultra_smoothing_state);
}

VALUE options_set_ultra_smoothing_state(VALUE self, VALUE value) {
  KorvuOptions* options = changed_options_of(self);
  const uint32_t state = read_uint(value);
  options->ultra_smoothing_state = state;
  return self;
}

// The dialog runs without calling back into the interpreter.
__attribute__((noinline)) VALUE show_options(KorvuOptions* options) {
  return answer_or(Qfalse, [&] { return boolean(options->show()); });
}

// The dialog may change every value.
VALUE options_show(VALUE self) { return show_options(changed_options_of(self)); }

__attribute__((noinline)) VALUE ask_surface_type() {
  return answer_or(Qnil, [] {
    uint32_t surface_type = 0;
    return ask_create_mesh_surface_type(surface_type) ? UINT2NUM(surface_type) : Qnil;
  });
}

/*
 * call-seq:
 *   KorvuExt.get_create_mesh_surface_type -> 1, 2 or nil
 *
 * Asks the user for the create-mesh surface type in a dialog, with the stored
 * choice (1 unless stored otherwise) preselected, and stores the answer. 1 or
 * 2 after OK; nil when the user cancelled or the dialog could not be shown (as
 * always in this build without windows).
 */
VALUE korvu_get_create_mesh_surface_type(VALUE) { return ask_surface_type(); }

}  // namespace

void register_korvu_options(VALUE module) {
  VALUE klass = rb_define_class_under(module, "KorvuOptions", rb_cObject);
  rb_gc_register_mark_object(klass);
  WrappedOptions::define(klass);
  rb_define_method(klass, "initialize", options_initialize, 1);
  rb_define_method(klass, "get_language", options_get_language, 0);
  rb_define_method(klass, "set_language", options_set_language, 1);
  rb_define_method(klass, "get_cross_section_edit", options_get_cross_section_edit, 0);
  rb_define_method(klass, "set_cross_section_edit", options_set_cross_section_edit, 1);
  rb_define_method(klass, "get_use_groups", options_get_use_groups, 0);
  rb_define_method(klass, "set_use_groups", options_set_use_groups, 1);
  rb_define_method(klass, "get_split_upsample_boundary", options_get_split_upsample_boundary, 0);
  rb_define_method(klass, "set_split_upsample_boundary", options_set_split_upsample_boundary, 1);
  rb_define_method(klass, "get_direct_access_to_korvu_commands",
                   options_get_direct_access_to_korvu_commands, 0);
  rb_define_method(klass, "set_direct_access_to_korvu_commands",
                   options_set_direct_access_to_korvu_commands, 1);
  rb_define_method(klass, "get_stiffness", options_get_stiffness, 0);
  rb_define_method(klass, "set_stiffness", options_set_stiffness, 1);
  rb_define_method(klass, "get_fix_boundary_vertices", options_get_fix_boundary_vertices, 0);
  rb_define_method(klass, "set_fix_boundary_vertices", options_set_fix_boundary_vertices, 1);
  rb_define_method(klass, "get_fix_curve_vertices", options_get_fix_curve_vertices, 0);
  rb_define_method(klass, "set_fix_curve_vertices", options_set_fix_curve_vertices, 1);
  rb_define_method(klass, "get_split_create_mesh_boundary", options_get_split_create_mesh_boundary,
                   0);
  rb_define_method(klass, "set_split_create_mesh_boundary", options_set_split_create_mesh_boundary,
                   1);
  rb_define_method(klass, "get_curve_smoothness_threshold", options_get_curve_smoothness_threshold,
                   0);
  rb_define_method(klass, "set_curve_smoothness_threshold", options_set_curve_smoothness_threshold,
                   1);
  rb_define_method(klass, "get_ultra_smoothing_state", options_get_ultra_smoothing_state, 0);
  rb_define_method(klass, "set_ultra_smoothing_state", options_set_ultra_smoothing_state, 1);
  rb_define_method(klass, "show", options_show, 0);
}

void register_create_mesh_options(VALUE module) {
#if 0  // Never compiled: tells RDoc which module `module` is.
  module = rb_define_module("KorvuExt");
#endif
  rb_define_module_function(module, "get_create_mesh_surface_type",
                            korvu_get_create_mesh_surface_type, 0);
}

}  // namespace korvu_ext
