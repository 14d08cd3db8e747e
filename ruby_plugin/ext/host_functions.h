// Module functions of the host services: the plug-in folder and version, the
// stored preferences, file comparison, copying and removal, temporary files,
// the folder chooser and the wait cursor.
#pragma once

#include <ruby.h>

namespace korvu_ext {

// set_plugin_folder_name(path): keeps the plug-in folder. Returns the module.
VALUE korvu_set_plugin_folder_name(VALUE self, VALUE path);

// get_plugin_version: the version text, a new String.
VALUE get_plugin_version(VALUE self);

// The stored preferences: text getters give the stored text or the default,
// switch getters true exactly for "yes"; setters answer whether the value was
// stored (switch setters store "yes" only for exactly true).
VALUE korvu_get_language(VALUE self);
VALUE korvu_set_language(VALUE self, VALUE text);
VALUE korvu_get_cross_section_edit_method(VALUE self);
VALUE korvu_set_cross_section_edit_method(VALUE self, VALUE text);
VALUE korvu_get_use_groups(VALUE self);
VALUE korvu_set_use_groups(VALUE self, VALUE flag);
VALUE korvu_get_split_upsample_boundary(VALUE self);
VALUE korvu_set_split_upsample_boundary(VALUE self, VALUE flag);
VALUE korvu_get_direct_access_to_korvu_commands(VALUE self);
VALUE korvu_set_direct_access_to_korvu_commands(VALUE self, VALUE flag);

// compare_files(a, b): true when both files are readable, non-empty and the
// same bytes.
VALUE compare_files(VALUE self, VALUE a, VALUE b);

// copy_file(source, destination): copies the bytes; a failed copy leaves the
// destination as it was. Returns the module.
VALUE copy_file(VALUE self, VALUE source, VALUE destination);

// browse_for_folder(title): the chosen folder, or nil when cancelled.
VALUE browse_for_folder_internal(VALUE self, VALUE title);

// copy_image_to_temporary_folder(path): the path of the copy, or nil.
VALUE copy_image_to_temporary_folder_internal(VALUE self, VALUE path);

// get_temp_file_name(prefix, suffix): the path of a new empty private file,
// or nil.
VALUE get_temp_file_name_wrap(VALUE self, VALUE prefix, VALUE suffix);

// delete_file(path): removes the entry at path, silently. Returns nil.
VALUE delete_file_internal(VALUE self, VALUE path);

// set_cursor(kind): pops the wait cursor an earlier call pushed, then pushes
// it again for a non-zero kind. Returns 0.
VALUE korvu_set_cursor(VALUE self, VALUE kind);

}  // namespace korvu_ext
