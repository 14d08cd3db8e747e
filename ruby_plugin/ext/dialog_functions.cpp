// Ruby adapters of the dialogs. Arguments are converted first (the
// interpreter may raise there); the window runs without calling back into it.
#include "dialog_functions.h"

#include <string>

#include "bezier/bezier3d.h"
#include "host/splash_window.h"
#include "ruby_values.h"

namespace korvu_ext {

namespace {

__attribute__((noinline)) VALUE ask_vertices(int count) {
  return answer_or(UINT2NUM(0), [&] { return UINT2NUM(Bezier3D::ask_number_of_vertices(count)); });
}

__attribute__((noinline)) VALUE run_splash(VALUE self, VALUE checked_path, bool show) {
  return answer_or(self, [&] {
    const std::string path(RSTRING_PTR(checked_path), std::size_t(RSTRING_LEN(checked_path)));
    SplashScreen handle;
    handle.create(path, show);
    return self;
  });
}

}  // namespace

/*
 * call-seq:
 *   KorvuExt.ask_bezier_number_of_vertices(count) -> Integer
 *
 * Asks the user in a dialog for a new vertex count for a Bezier curve, +count+
 * (an Integer) preselected. The chosen count, 1 to 15; 0 when the user
 * cancelled, left the count unchanged, or the dialog could not be shown (as
 * always in this build without windows), and, without asking, when +count+
 * does not fit 32 bits (NaN and the infinities among them).
 */
VALUE korvu_ask_bezier_number_of_vertices(VALUE, VALUE count) {
  int32_t preselected;
  if (!read_signed_count(count, preselected)) return UINT2NUM(0);
  return ask_vertices(preselected);
}

/*
 * call-seq:
 *   KorvuExt.show_splash_screen(image_path, show) -> KorvuExt
 *
 * With +show+ exactly +true+, shows the splash image at +image_path+ and
 * returns when it has closed; otherwise only turns the stored
 * show-splash-screen setting off. In this build the window cannot open, which
 * is logged. Raises TypeError for a non-String path and ArgumentError, reading
 * nothing, for one holding a NUL byte or in a wide encoding (UTF-16, UTF-32).
 */
VALUE show_splash_screen(VALUE self, VALUE image_path, VALUE show) {
  check_path_string(image_path);
  return run_splash(self, image_path, is_flag_set(show));
}

}  // namespace korvu_ext
