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

// Sets a number read by `read`. A frozen object is refused before the value
// is looked at, and again after: the conversion (to_f, to_int) may run Ruby
// code that freezes the object.
template <typename Field, typename Number>
VALUE set_number(VALUE self, Field field, Number (*read)(VALUE), VALUE value) {
  changed_options_of(self);
  const Number number = read(value);
  changed_options_of(self)->*field = number;
  return self;
}

/*
 * call-seq:
 *   KorvuExt::KorvuOptions.new(language) -> options
 *
 * The settings with their starting values. +language+ (a String) selects
 * the language as set_language does (English when it names neither), and
 * "tr" gives the cross-section edit methods Turkish labels, anything else
 * English ones. TypeError when +language+ is not a String.
 */
VALUE options_initialize(VALUE self, VALUE language) {
  KorvuOptions* options = changed_options_of(self);
  return change_text(self, language, [&](const std::string& text) { options->initialize(text); });
}

/*
 * call-seq:
 *   options.get_language -> "en" or "tr"
 *
 * The code of the selected interface language, as a UTF-8 String.
 */
VALUE options_get_language(VALUE self) {
  return make_utf8_string(options_of(self)->language.selected_code());
}

/*
 * call-seq:
 *   options.set_language(text) -> options or nil
 *
 * Selects the language whose code ("en", "tr"), else whose label ("English",
 * "Türkçe"), is +text+; any other text leaves the selection as it is. nil,
 * changing nothing, when memory runs out; TypeError when +text+ is not a
 * String.
 */
VALUE options_set_language(VALUE self, VALUE text) {
  KorvuOptions* options = changed_options_of(self);
  return change_text(self, text, [&](const std::string& value) { options->language.select(value); });
}

/*
 * call-seq:
 *   options.get_cross_section_edit -> "sc" or "of"
 *
 * The code of the selected cross-section edit method: "sc" (scale, the
 * starting value) or "of" (offset), as a UTF-8 String.
 */
VALUE options_get_cross_section_edit(VALUE self) {
  return make_utf8_string(options_of(self)->cross_section_edit.selected_code());
}

/*
 * call-seq:
 *   options.set_cross_section_edit(text) -> options or nil
 *
 * Selects the cross-section edit method whose code ("sc", "of"), else whose
 * label in the language given to new ("Scale", "Offset" in English), is
 * +text+; any other text leaves the selection as it is. nil and TypeError as
 * set_language.
 */
VALUE options_set_cross_section_edit(VALUE self, VALUE text) {
  KorvuOptions* options = changed_options_of(self);
  return change_text(self, text, [&](const std::string& value) { options->cross_section_edit.select(value); });
}

/*
 * Document-method: KorvuExt::KorvuOptions#get_use_groups
 *
 * call-seq:
 *   options.get_use_groups -> true or false
 *
 * The dialog's use-groups switch (true to start with).
 */
/*
 * Document-method: KorvuExt::KorvuOptions#set_use_groups
 *
 * call-seq:
 *   options.set_use_groups(value) -> options
 *
 * Sets the use-groups switch: every value but false turns
 * it on (nil included).
 */
/*
 * Document-method: KorvuExt::KorvuOptions#get_split_upsample_boundary
 *
 * call-seq:
 *   options.get_split_upsample_boundary -> true or false
 *
 * The dialog's split-upsample-boundary switch (true to start with).
 */
/*
 * Document-method: KorvuExt::KorvuOptions#set_split_upsample_boundary
 *
 * call-seq:
 *   options.set_split_upsample_boundary(value) -> options
 *
 * Sets the split-upsample-boundary switch: every value but false turns
 * it on (nil included).
 */
/*
 * Document-method: KorvuExt::KorvuOptions#get_direct_access_to_korvu_commands
 *
 * call-seq:
 *   options.get_direct_access_to_korvu_commands -> true or false
 *
 * The dialog's direct-access-to-commands switch (false to start with).
 */
/*
 * Document-method: KorvuExt::KorvuOptions#set_direct_access_to_korvu_commands
 *
 * call-seq:
 *   options.set_direct_access_to_korvu_commands(value) -> options
 *
 * Sets the direct-access-to-commands switch: every value but false turns
 * it on (nil included).
 */
/*
 * Document-method: KorvuExt::KorvuOptions#get_fix_boundary_vertices
 *
 * call-seq:
 *   options.get_fix_boundary_vertices -> true or false
 *
 * The dialog's fix-boundary-vertices switch (true to start with).
 */
/*
 * Document-method: KorvuExt::KorvuOptions#set_fix_boundary_vertices
 *
 * call-seq:
 *   options.set_fix_boundary_vertices(value) -> options
 *
 * Sets the fix-boundary-vertices switch: every value but false turns
 * it on (nil included).
 */
/*
 * Document-method: KorvuExt::KorvuOptions#get_fix_curve_vertices
 *
 * call-seq:
 *   options.get_fix_curve_vertices -> true or false
 *
 * The dialog's fix-curve-vertices switch (true to start with).
 */
/*
 * Document-method: KorvuExt::KorvuOptions#set_fix_curve_vertices
 *
 * call-seq:
 *   options.set_fix_curve_vertices(value) -> options
 *
 * Sets the fix-curve-vertices switch: every value but false turns
 * it on (nil included).
 */
/*
 * Document-method: KorvuExt::KorvuOptions#get_split_create_mesh_boundary
 *
 * call-seq:
 *   options.get_split_create_mesh_boundary -> true or false
 *
 * The dialog's split-create-mesh-boundary switch (true to start with).
 */
/*
 * Document-method: KorvuExt::KorvuOptions#set_split_create_mesh_boundary
 *
 * call-seq:
 *   options.set_split_create_mesh_boundary(value) -> options
 *
 * Sets the split-create-mesh-boundary switch: every value but false turns
 * it on (nil included).
 */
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

/*
 * call-seq:
 *   options.get_stiffness -> Float
 *
 * The stiffness setting (1.0 to start with).
 */
VALUE options_get_stiffness(VALUE self) { return DBL2NUM(options_of(self)->stiffness); }

/*
 * call-seq:
 *   options.set_stiffness(value) -> options
 *
 * Sets the stiffness to +value+, any number (kept as given, not checked);
 * TypeError for a value that is not a number, FrozenError for a frozen
 * object.
 */
VALUE options_set_stiffness(VALUE self, VALUE value) {
  return set_number(self, &KorvuOptions::stiffness, read_number, value);
}

/*
 * call-seq:
 *   options.get_curve_smoothness_threshold -> Float
 *
 * The angle in degrees above which the surface builder treats a curve's
 * corner as sharp (30.0 to start with).
 */
VALUE options_get_curve_smoothness_threshold(VALUE self) {
  return DBL2NUM(options_of(self)->curve_smoothness_threshold);
}

/*
 * call-seq:
 *   options.set_curve_smoothness_threshold(degrees) -> options
 *
 * Sets the curve smoothness threshold, in degrees, to any number (kept as
 * given); TypeError for a value that is not a number, FrozenError for a
 * frozen object.
 */
VALUE options_set_curve_smoothness_threshold(VALUE self, VALUE value) {
  return set_number(self, &KorvuOptions::curve_smoothness_threshold, read_number, value);
}

/*
 * call-seq:
 *   options.get_ultra_smoothing_state -> Integer
 *
 * The ultra smoothing state (0 to start with).
 */
VALUE options_get_ultra_smoothing_state(VALUE self) {
  return UINT2NUM(options_of(self)->ultra_smoothing_state);
}

/*
 * call-seq:
 *   options.set_ultra_smoothing_state(state) -> options
 *
 * Sets the ultra smoothing state to +state+, an unsigned 32-bit Integer
 * (a negative one wraps); TypeError or RangeError otherwise, FrozenError
 * for a frozen object.
 */
VALUE options_set_ultra_smoothing_state(VALUE self, VALUE value) {
  return set_number(self, &KorvuOptions::ultra_smoothing_state, read_uint, value);
}

// The dialog runs without calling back into the interpreter.
__attribute__((noinline)) VALUE show_options(KorvuOptions* options) {
  return answer_or(Qfalse, [&] { return boolean(options->show()); });
}

// The dialog may change every value.
/*
 * call-seq:
 *   options.show -> true or false
 *
 * Shows the options dialog on these settings; true when the user saved them,
 * false when the user cancelled or the dialog could not be shown (as always
 * in this build without windows).
 */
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
  /*
   * The settings the plug-in's options dialog edits, held in the object
   * (show runs the dialog): the interface language, the cross-section edit
   * method, six switches, the stiffness, the curve smoothness threshold and
   * the ultra smoothing state. Each has a get_ and a set_ method.
   *
   * dup and clone copy every value; the set_ methods and show raise
   * FrozenError on a frozen object, also when the conversion of the value
   * (to_f, to_int) froze it, and then change nothing.
   */
  VALUE options = rb_define_class_under(module, "KorvuOptions", rb_cObject);
  rb_gc_register_mark_object(options);
  WrappedOptions::define(options);
  rb_define_method(options, "initialize", options_initialize, 1);
  rb_define_method(options, "get_language", options_get_language, 0);
  rb_define_method(options, "set_language", options_set_language, 1);
  rb_define_method(options, "get_cross_section_edit", options_get_cross_section_edit, 0);
  rb_define_method(options, "set_cross_section_edit", options_set_cross_section_edit, 1);
  rb_define_method(options, "get_use_groups", options_get_use_groups, 0);
  rb_define_method(options, "set_use_groups", options_set_use_groups, 1);
  rb_define_method(options, "get_split_upsample_boundary", options_get_split_upsample_boundary, 0);
  rb_define_method(options, "set_split_upsample_boundary", options_set_split_upsample_boundary, 1);
  rb_define_method(options, "get_direct_access_to_korvu_commands",
                   options_get_direct_access_to_korvu_commands, 0);
  rb_define_method(options, "set_direct_access_to_korvu_commands",
                   options_set_direct_access_to_korvu_commands, 1);
  rb_define_method(options, "get_stiffness", options_get_stiffness, 0);
  rb_define_method(options, "set_stiffness", options_set_stiffness, 1);
  rb_define_method(options, "get_fix_boundary_vertices", options_get_fix_boundary_vertices, 0);
  rb_define_method(options, "set_fix_boundary_vertices", options_set_fix_boundary_vertices, 1);
  rb_define_method(options, "get_fix_curve_vertices", options_get_fix_curve_vertices, 0);
  rb_define_method(options, "set_fix_curve_vertices", options_set_fix_curve_vertices, 1);
  rb_define_method(options, "get_split_create_mesh_boundary", options_get_split_create_mesh_boundary,
                   0);
  rb_define_method(options, "set_split_create_mesh_boundary", options_set_split_create_mesh_boundary,
                   1);
  rb_define_method(options, "get_curve_smoothness_threshold", options_get_curve_smoothness_threshold,
                   0);
  rb_define_method(options, "set_curve_smoothness_threshold", options_set_curve_smoothness_threshold,
                   1);
  rb_define_method(options, "get_ultra_smoothing_state", options_get_ultra_smoothing_state, 0);
  rb_define_method(options, "set_ultra_smoothing_state", options_set_ultra_smoothing_state, 1);
  rb_define_method(options, "show", options_show, 0);
}

void register_create_mesh_options(VALUE module) {
#if 0  // Never compiled: tells RDoc which module `module` is.
  module = rb_define_module("KorvuExt");
#endif
  rb_define_module_function(module, "get_create_mesh_surface_type",
                            korvu_get_create_mesh_surface_type, 0);
}

}  // namespace korvu_ext
