// Ruby side of the UV map: the selection and map-quality module functions.
#pragma once

#include <ruby.h>

namespace korvu_ext {

void register_korvu_uv_map(VALUE module);

}  // namespace korvu_ext
