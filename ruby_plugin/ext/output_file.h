// Ruby class KorvuExt::KorvuOutputFile: a file the plug-in writes piece by
// piece (strings, numbers, lines).
#pragma once

#include <ruby.h>

namespace korvu_ext {

void register_korvu_output_file(VALUE module);

}  // namespace korvu_ext
