// Ruby adapters of the host services. Each converts its arguments first and
// then calls one service; no C++ exception leaves an adapter.
#include "host_functions.h"

#include <cstring>
#include <string>

#include "host/file_copy.h"
#include "host/folder_chooser.h"
#include "host/mouse_cursor.h"
#include "host/plugin_folder.h"
#include "host/preferences.h"
#include "host/temporary_files.h"
#include "ruby_values.h"

namespace korvu_ext {

// A Ruby exception unwinds by longjmp: it skips C++ destructors and, in
// sanitizer builds, leaves the skipped frames' stack poisoned. So every check
// that can raise runs first, in the adapter's own frame, which holds no C++
// object; the work then runs in a frame of its own (never inlined) where
// nothing raises.
#define KORVU_WORK __attribute__((noinline))

namespace {

// A String (TypeError otherwise).
void check_text(VALUE value) { Check_Type(value, T_STRING); }

// A String as the system takes paths (TypeError or ArgumentError otherwise).
void check_path(VALUE value) { check_path_string(value); }

// The bytes of a String already checked.
std::string bytes_of(VALUE string) {
  return std::string(RSTRING_PTR(string), std::size_t(RSTRING_LEN(string)));
}


KORVU_WORK VALUE get_text(const PreferenceSetting& setting) {
  return answer_or(make_utf8_string(setting.default_text),
                   [&] { return make_utf8_string(read_preference_text(setting)); });
}

KORVU_WORK VALUE set_text(const PreferenceSetting& setting, VALUE checked_text) {
  return answer_or(Qfalse, [&] {
    return boolean(write_preference_text(setting, bytes_of(checked_text)));
  });
}

KORVU_WORK VALUE get_switch(const PreferenceSetting& setting) {
  return answer_or(boolean(std::string(setting.default_text) == "yes"),
                   [&] { return boolean(read_preference_switch(setting)); });
}

KORVU_WORK VALUE set_switch(const PreferenceSetting& setting, bool on) {
  return answer_or(Qfalse, [&] { return boolean(write_preference_switch(setting, on)); });
}

KORVU_WORK VALUE keep_plugin_folder(VALUE self, VALUE checked_path) {
  return answer_or(self, [&] {
    set_plugin_foldername(bytes_of(checked_path));
    return self;
  });
}

KORVU_WORK VALUE compare_checked(VALUE a, VALUE b) {
  return answer_or(Qfalse, [&] { return boolean(files_are_identical(bytes_of(a), bytes_of(b))); });
}

KORVU_WORK VALUE copy_checked(VALUE self, VALUE source, VALUE destination) {
  return answer_or(self, [&] {
    copy_file_replacing(bytes_of(source), bytes_of(destination));
    return self;
  });
}

KORVU_WORK VALUE browse_checked(VALUE title) {
  return answer_or(Qnil, [&] {
    std::string folder;
    return browse_for_folder(bytes_of(title), folder) ? make_utf8_string(folder) : Qnil;
  });
}

KORVU_WORK VALUE copy_image_checked(VALUE path) {
  return answer_or(Qnil, [&] {
    std::string copy;
    return copy_image_to_temporary_folder(bytes_of(path), copy) ? make_utf8_string(copy) : Qnil;
  });
}

KORVU_WORK VALUE temp_name_checked(VALUE prefix, VALUE suffix) {
  return answer_or(Qnil, [&] {
    std::string name;
    return get_temp_file_name(bytes_of(prefix), bytes_of(suffix), name) ? make_utf8_string(name)
                                                                         : Qnil;
  });
}

KORVU_WORK VALUE delete_checked(VALUE path) {
  return answer_or(Qnil, [&] {
    delete_file_entry(bytes_of(path));
    return Qnil;
  });
}

KORVU_WORK VALUE set_cursor_kind(uint32_t kind) {
  return answer_or(INT2FIX(0), [&] {
    MouseCursor::setCursor(kind);
    return INT2FIX(0);
  });
}

}  // namespace

/*
 * call-seq:
 *   KorvuExt.set_plugin_folder_name(path) -> KorvuExt
 *
 * Keeps +path+ (a String) as the plug-in's folder: dialogs find their
 * resources under <tt>path/korvu/res/<language>/</tt>. Raises TypeError for a
 * non-String and ArgumentError for a String holding a NUL byte.
 */
VALUE korvu_set_plugin_folder_name(VALUE self, VALUE path) {
  check_path(path);
  return keep_plugin_folder(self, path);
}

/*
 * call-seq:
 *   KorvuExt.get_plugin_version -> String
 *
 * The module's version text, a new UTF-8 String such as "1.37t".
 */
VALUE get_plugin_version(VALUE) { return make_utf8_string("1.37t"); }

/*
 * call-seq:
 *   KorvuExt.get_language -> String
 *
 * The stored user-interface language code ("en" unless set_language stored
 * another). Preferences live in <tt>$XDG_CONFIG_HOME/korvu/</tt> and are read
 * afresh on every call, so another process's change is seen at once.
 */
VALUE korvu_get_language(VALUE) { return get_text(preference::language); }
/*
 * call-seq:
 *   KorvuExt.set_language(code) -> true or false
 *
 * Stores the language code +code+ (a String). True when it was written; false
 * when the preferences cannot be written or +code+ is not valid UTF-8. Raises
 * TypeError for a non-String.
 */
VALUE korvu_set_language(VALUE, VALUE text) {
  check_text(text);
  if (!holds_utf8(text)) return Qfalse;  // read back as text, so stored as text only
  return set_text(preference::language, text);
}

/*
 * call-seq:
 *   KorvuExt.get_cross_section_edit_method -> String
 *
 * The stored cross-section edit method: "sc" (scale, the default) or "of"
 * (offset), or whatever text set_cross_section_edit_method stored.
 */
VALUE korvu_get_cross_section_edit_method(VALUE) {
  return get_text(preference::cross_section_edit_method);
}
/*
 * call-seq:
 *   KorvuExt.set_cross_section_edit_method(code) -> true or false
 *
 * Stores the cross-section edit method +code+ (a String, "sc" or "of"). True
 * when it was written; false when the preferences cannot be written or +code+
 * is not valid UTF-8. Raises TypeError for a non-String.
 */
VALUE korvu_set_cross_section_edit_method(VALUE, VALUE text) {
  check_text(text);
  if (!holds_utf8(text)) return Qfalse;
  return set_text(preference::cross_section_edit_method, text);
}

/*
 * call-seq:
 *   KorvuExt.get_use_groups -> true or false
 *
 * The stored switch saying whether new geometry goes into groups: true exactly when the stored
 * value is "yes"; the default is false.
 */
VALUE korvu_get_use_groups(VALUE) { return get_switch(preference::use_groups); }
/*
 * call-seq:
 *   KorvuExt.set_use_groups(flag) -> true or false
 *
 * Stores the switch as "yes" when +flag+ is exactly +true+ and "no" for any
 * other value. True when it was written, false when the preferences cannot be
 * written.
 */
VALUE korvu_set_use_groups(VALUE, VALUE flag) {
  return set_switch(preference::use_groups, is_flag_set(flag));
}

/*
 * call-seq:
 *   KorvuExt.get_split_upsample_boundary -> true or false
 *
 * The stored switch saying whether resampling splits the boundary too: true exactly when the stored
 * value is "yes"; the default is false.
 */
VALUE korvu_get_split_upsample_boundary(VALUE) {
  return get_switch(preference::split_upsample_boundary);
}
/*
 * call-seq:
 *   KorvuExt.set_split_upsample_boundary(flag) -> true or false
 *
 * Stores the switch as "yes" when +flag+ is exactly +true+ and "no" for any
 * other value. True when it was written, false when the preferences cannot be
 * written.
 */
VALUE korvu_set_split_upsample_boundary(VALUE, VALUE flag) {
  return set_switch(preference::split_upsample_boundary, is_flag_set(flag));
}

/*
 * call-seq:
 *   KorvuExt.get_direct_access_to_korvu_commands -> true or false
 *
 * The stored switch saying whether the plug-in's commands sit directly in the host's menus: true exactly when the stored
 * value is "yes"; the default is true ("yes").
 */
VALUE korvu_get_direct_access_to_korvu_commands(VALUE) {
  return get_switch(preference::direct_access_to_korvu_commands);
}
/*
 * call-seq:
 *   KorvuExt.set_direct_access_to_korvu_commands(flag) -> true or false
 *
 * Stores the switch as "yes" when +flag+ is exactly +true+ and "no" for any
 * other value. True when it was written, false when the preferences cannot be
 * written.
 */
VALUE korvu_set_direct_access_to_korvu_commands(VALUE, VALUE flag) {
  return set_switch(preference::direct_access_to_korvu_commands, is_flag_set(flag));
}

/*
 * call-seq:
 *   KorvuExt.compare_files(path_a, path_b) -> true or false
 *
 * True when both files can be read, are not empty and hold the same bytes;
 * false otherwise (a missing or empty file included). Raises TypeError for a
 * non-String and ArgumentError for a path holding a NUL byte.
 */
VALUE compare_files(VALUE, VALUE a, VALUE b) {
  check_path(a);
  check_path(b);
  return compare_checked(a, b);
}

/*
 * call-seq:
 *   KorvuExt.copy_file(source, destination) -> KorvuExt
 *
 * Copies the bytes of +source+ to +destination+ through a temporary file in
 * the destination's folder that is renamed into place, so a failed copy leaves
 * the destination as it was. Reports nothing: compare the files to learn
 * whether it worked. Raises TypeError or ArgumentError for paths that are not
 * Strings or hold a NUL byte.
 */
VALUE copy_file(VALUE self, VALUE source, VALUE destination) {
  check_path(source);
  check_path(destination);
  return copy_checked(self, source, destination);
}

/*
 * call-seq:
 *   KorvuExt.browse_for_folder(title) -> String or nil
 *
 * Asks the user for a folder with +title+ (a String) over the chooser. The
 * chosen folder's path, or nil when the user cancelled. This Linux build has
 * no windows, so the chooser always answers as cancelled (nil).
 */
VALUE browse_for_folder_internal(VALUE, VALUE title) {
  check_text(title);
  return browse_checked(title);
}

/*
 * call-seq:
 *   KorvuExt.copy_image_to_temporary_folder(path) -> String or nil
 *
 * Copies the image file at +path+ into the module's private temporary folder
 * (mode 0700) under the last component of +path+, and answers the copy's
 * path; nil when +path+ cannot be read, is not valid UTF-8 or the copy fails.
 */
VALUE copy_image_to_temporary_folder_internal(VALUE, VALUE path) {
  check_path(path);
  if (!holds_utf8(path)) return Qnil;  // the copy's path is answered as text
  return copy_image_checked(path);
}

/*
 * call-seq:
 *   KorvuExt.get_temp_file_name(prefix, suffix) -> String or nil
 *
 * Creates a new empty file, readable by its owner only, in the module's
 * private temporary folder, named +prefix+, a unique part and +suffix+, and
 * answers its path; nil when no file can be created or an argument is not
 * valid UTF-8. Raises TypeError for non-Strings.
 */
VALUE get_temp_file_name_wrap(VALUE, VALUE prefix, VALUE suffix) {
  check_text(prefix);
  check_text(suffix);
  if (!holds_utf8(prefix) || !holds_utf8(suffix)) return Qnil;  // the name is answered as text
  return temp_name_checked(prefix, suffix);
}

/*
 * call-seq:
 *   KorvuExt.delete_file(path) -> nil
 *
 * Removes the file at +path+; a missing file, or one that cannot be removed,
 * is passed over silently. Always nil.
 */
VALUE delete_file_internal(VALUE, VALUE path) {
  check_path(path);
  return delete_checked(path);
}

/*
 * call-seq:
 *   KorvuExt.set_cursor(kind) -> 0
 *
 * Pops the wait cursor an earlier call pushed and, for a non-zero +kind+
 * (an Integer), pushes it again; 0 restores the normal cursor. This build keeps
 * the cursor stack only; nothing on screen changes. Always 0.
 */
VALUE korvu_set_cursor(VALUE, VALUE kind) { return set_cursor_kind(read_uint(kind)); }

}  // namespace korvu_ext
