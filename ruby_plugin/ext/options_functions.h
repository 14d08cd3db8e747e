// Ruby class KorvuExt::KorvuOptions (the settings of the options dialog) and
// the module function get_create_mesh_surface_type.
#pragma once

#include <ruby.h>

namespace korvu_ext {

// Defines the class KorvuOptions under the module.
void register_korvu_options(VALUE module);

// Defines get_create_mesh_surface_type: asks for the create-mesh surface
// type (the stored one preselected) and answers 1 or 2, stored after OK, or
// nil when the dialog was cancelled or could not be shown.
void register_create_mesh_options(VALUE module);

}  // namespace korvu_ext
