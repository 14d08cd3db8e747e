#include "values/korvu_options.h"

#include <cstdlib>
#include <string>

#include "host/option_dialogs.h"
#include "host/preferences.h"

bool KorvuOptions::show() { return vkw_show_korvu_options(*this) == 1; }

bool get_create_mesh_options(CreateMeshOptions& options) {
  return vkw_show_create_mesh_options(options) == 1;
}

bool ask_create_mesh_surface_type(uint32_t& surface_type) {
  std::string stored;
  CreateMeshOptions options;
  // strtol: leading blanks skipped, a sign allowed, 0 without a number. Any
  // value other than 1 preselects the second choice, so a wrapped one does no
  // harm.
  options.surface_type = get_preferences_setting(preference::create_mesh_surface_type.name, stored)
                             ? uint32_t(std::strtol(stored.c_str(), nullptr, 10))
                             : 1u;
  if (!get_create_mesh_options(options)) return false;
  write_preference_integer(preference::create_mesh_surface_type, long(options.surface_type));
  surface_type = options.surface_type;
  return true;
}
