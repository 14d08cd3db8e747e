// Ruby class KorvuExt::MoulderTransform over the moulder and its preview.
#pragma once

#include <ruby.h>

namespace korvu_ext {

void register_korvu_moulder_transform(VALUE module);

}  // namespace korvu_ext
