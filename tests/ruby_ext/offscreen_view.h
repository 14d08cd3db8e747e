// Offscreen OpenGL views for the test-only extension.
#pragma once

#include <ruby.h>

namespace korvu_ext {

void register_offscreen_view(VALUE module);

}  // namespace korvu_ext
