// Ruby class KorvuExt::PointContainer and the accessor other adapters use to
// reach the native store of a Ruby PointContainer.
#pragma once

#include <ruby.h>

#include "values/point_container.h"

namespace korvu_ext {

// Defines the class PointContainer under the module.
void register_korvu_point_container(VALUE module);

// The native store wrapped by a Ruby PointContainer. Any other value, also an
// object of another of the module's classes, raises the interpreter's
// TypeError.
PointContainer* get_korvu_point_container(VALUE value);

}  // namespace korvu_ext
