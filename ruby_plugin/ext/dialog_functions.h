// Module functions that put up a window: the question for a Bezier curve's
// vertex count and the start-up splash.
#pragma once

#include <ruby.h>

namespace korvu_ext {

// ask_bezier_number_of_vertices(count): the new count 1..15 chosen in the
// dialog, or 0 when it was cancelled, left unchanged or could not be shown.
VALUE korvu_ask_bezier_number_of_vertices(VALUE self, VALUE count);

// show_splash_screen(image_path, show): with show exactly true shows the
// splash and returns when it has closed; otherwise only turns a set
// show_splash_screen setting off. Returns the module.
VALUE show_splash_screen(VALUE self, VALUE image_path, VALUE show);

}  // namespace korvu_ext
