// The settings the plug-in edits in its options dialog, and the create-mesh
// surface type: the records of host/option_records.h with the calls that
// show them in their dialogs and keep the surface type in the preferences.
#pragma once

#include <cstdint>

#include "host/option_records.h"

class KorvuOptions : public KorvuOptionRecord {
 public:
  // Lets the user edit these settings in the options dialog; true when the
  // dialog ended with Save.
  bool show();
};

// Shows the create-mesh dialog on options; true when it ended with OK.
bool get_create_mesh_options(CreateMeshOptions& options);

// Asks for the create-mesh surface type, preselecting the stored one (1 when
// none is stored). After OK the choice (1 or 2) is stored and written to
// surface_type, and the result is true; otherwise nothing is stored.
bool ask_create_mesh_surface_type(uint32_t& surface_type);
