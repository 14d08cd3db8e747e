// Ruby class KorvuExt::ImageMatcher. Photo matching between images is not
// part of this system: every method gives a fixed answer.
#pragma once

#include <ruby.h>

namespace korvu_ext {

void register_korvu_image_matcher(VALUE module);

}  // namespace korvu_ext
