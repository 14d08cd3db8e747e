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

VALUE boolean(bool value) { return value ? Qtrue : Qfalse; }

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

VALUE korvu_set_plugin_folder_name(VALUE self, VALUE path) {
  check_path(path);
  return keep_plugin_folder(self, path);
}

VALUE get_plugin_version(VALUE) { return make_utf8_string("1.37t"); }

VALUE korvu_get_language(VALUE) { return get_text(preference::language); }
VALUE korvu_set_language(VALUE, VALUE text) {
  check_text(text);
  if (!holds_utf8(text)) return Qfalse;  // read back as text, so stored as text only
  return set_text(preference::language, text);
}

VALUE korvu_get_cross_section_edit_method(VALUE) {
  return get_text(preference::cross_section_edit_method);
}
VALUE korvu_set_cross_section_edit_method(VALUE, VALUE text) {
  check_text(text);
  if (!holds_utf8(text)) return Qfalse;
  return set_text(preference::cross_section_edit_method, text);
}

VALUE korvu_get_use_groups(VALUE) { return get_switch(preference::use_groups); }
VALUE korvu_set_use_groups(VALUE, VALUE flag) {
  return set_switch(preference::use_groups, is_flag_set(flag));
}

VALUE korvu_get_split_upsample_boundary(VALUE) {
  return get_switch(preference::split_upsample_boundary);
}
VALUE korvu_set_split_upsample_boundary(VALUE, VALUE flag) {
  return set_switch(preference::split_upsample_boundary, is_flag_set(flag));
}

VALUE korvu_get_direct_access_to_korvu_commands(VALUE) {
  return get_switch(preference::direct_access_to_korvu_commands);
}
VALUE korvu_set_direct_access_to_korvu_commands(VALUE, VALUE flag) {
  return set_switch(preference::direct_access_to_korvu_commands, is_flag_set(flag));
}

VALUE compare_files(VALUE, VALUE a, VALUE b) {
  check_path(a);
  check_path(b);
  return compare_checked(a, b);
}

VALUE copy_file(VALUE self, VALUE source, VALUE destination) {
  check_path(source);
  check_path(destination);
  return copy_checked(self, source, destination);
}

VALUE browse_for_folder_internal(VALUE, VALUE title) {
  check_text(title);
  return browse_checked(title);
}

VALUE copy_image_to_temporary_folder_internal(VALUE, VALUE path) {
  check_path(path);
  if (!holds_utf8(path)) return Qnil;  // the copy's path is answered as text
  return copy_image_checked(path);
}

VALUE get_temp_file_name_wrap(VALUE, VALUE prefix, VALUE suffix) {
  check_text(prefix);
  check_text(suffix);
  if (!holds_utf8(prefix) || !holds_utf8(suffix)) return Qnil;  // the name is answered as text
  return temp_name_checked(prefix, suffix);
}

VALUE delete_file_internal(VALUE, VALUE path) {
  check_path(path);
  return delete_checked(path);
}

VALUE korvu_set_cursor(VALUE, VALUE kind) { return set_cursor_kind(read_uint(kind)); }

}  // namespace korvu_ext
