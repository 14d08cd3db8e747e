// Ruby class KorvuExt::UVMap over the UV map, and its four module
// functions: map quality and the corner selections.
#pragma once

#include <ruby.h>

namespace korvu_ext {

void register_korvu_uv_map(VALUE module);

}  // namespace korvu_ext
