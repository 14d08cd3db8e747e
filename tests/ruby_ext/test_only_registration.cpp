// Entry of the test-only extension: the unregistered resampling functions
// and form-cutting entry of KorvuExt under a module of their own.
#include <ruby.h>

#include "resample_functions.h"
#include "sanitizer_raise_hook.h"
#include "transport_functions.h"

namespace korvu_ext {
VALUE korvu_module = Qnil;
}  // namespace korvu_ext

using namespace korvu_ext;

extern "C" __attribute__((visibility("default"))) void Init_KorvuExtTestOnly() {
  VALUE m = rb_define_module("KorvuExtTestOnly");
  korvu_module = m;
  rb_gc_register_mark_object(m);
  rb_define_module_function(m, "xxx_resample_mesh", korvu_xxx_resample_mesh, 5);
  rb_define_module_function(m, "xxx_resample_surface", korvu_xxx_resample_surface, 5);
  rb_define_module_function(m, "cut_form", korvu_cut_form, 5);
  install_sanitizer_raise_hook(m);
}
