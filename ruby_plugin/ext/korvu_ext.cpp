// The extension entry: Init_KorvuExt defines the module KorvuExt, its module
// functions and its classes, in one readable block. The small functions that
// need no unit of their own live here too.
#include <ctime>
#include <cstdlib>

#include "ruby_values.h"
#include "vesk/rnd.h"

namespace korvu_ext {

VALUE korvu_module = Qnil;

namespace {

#if defined(__APPLE__)
constexpr bool kBuiltForMac = true;
#else
constexpr bool kBuiltForMac = false;
#endif
#if defined(_WIN32)
constexpr bool kBuiltForWindows = true;
#else
constexpr bool kBuiltForWindows = false;
#endif

VALUE korvu_is_mac(VALUE) { return kBuiltForMac ? Qtrue : Qfalse; }

VALUE korvu_is_win(VALUE) { return kBuiltForWindows ? Qtrue : Qfalse; }

VALUE korvu_get_vendor_name(VALUE) { return make_utf8_string("Korvu"); }

VALUE korvu_get_patent_info(VALUE) {
  return make_utf8_string("KorvuExt surface modelling extension.\r\nPatent notices: none.");
}

// Seeds the C library generator that the randomised geometry steps draw from;
// the shared KISS generator is not touched.
VALUE korvu_set_rng_seed(VALUE self, VALUE seed) {
  std::srand(read_uint(seed));
  return self;
}

// Reseeds the shared generator from the clock (the words t, 2t, ..., 6t).
void reseed_shared_generator() {
  const uint32_t t = static_cast<uint32_t>(std::time(nullptr));
  vesk::Rnd::global() = vesk::Rnd(t);
}

}  // namespace
}  // namespace korvu_ext

using namespace korvu_ext;

extern "C" __attribute__((visibility("default"))) void Init_KorvuExt() {
  reseed_shared_generator();

  VALUE m = rb_define_module("KorvuExt");
  korvu_module = m;
  rb_gc_register_mark_object(m);

  rb_define_module_function(m, "is_mac", korvu_is_mac, 0);
  rb_define_module_function(m, "is_win", korvu_is_win, 0);

  // Mesh building.

  // Bezier curves.

  // View locks.

  // Edge splitting and sampling.

  // Host services.
  rb_define_module_function(m, "get_vendor_name", korvu_get_vendor_name, 0);
  rb_define_module_function(m, "get_patent_info", korvu_get_patent_info, 0);

  // Console capture.

  // Preferences.

  // Files and folders.

  rb_define_module_function(m, "set_rng_seed", korvu_set_rng_seed, 1);

  // Cursor and update check.

  // Class registrations, in their fixed order.
}
