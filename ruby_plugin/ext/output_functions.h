// Module functions that start and stop the console capture.
#pragma once

#include <ruby.h>

namespace korvu_ext {

// capture_outputs(path, append): starts capturing into the file at path
// (a String; nil does nothing), appending when append is exactly true.
// Returns the module.
VALUE korvu_capture_outputs(VALUE self, VALUE path, VALUE append);

// release_outputs: stops the capture (nothing when none runs). Returns the
// module.
VALUE korvu_release_outputs(VALUE self);

}  // namespace korvu_ext
