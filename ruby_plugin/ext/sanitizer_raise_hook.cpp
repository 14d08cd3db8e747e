#include "sanitizer_raise_hook.h"

#include <ruby.h>
#include <ruby/debug.h>

#if defined(__SANITIZE_ADDRESS__)
#define KORVU_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KORVU_ASAN 1
#endif
#endif

#if defined(KORVU_ASAN)
#include <sanitizer/asan_interface.h>
#endif

namespace korvu_ext {

#if defined(KORVU_ASAN)
namespace {

void unpoison_before_raise(rb_event_flag_t, VALUE, VALUE, ID, VALUE) { __asan_handle_no_return(); }

}  // namespace

void install_sanitizer_raise_hook() { rb_add_event_hook(unpoison_before_raise, RUBY_EVENT_RAISE, Qnil); }
#else
void install_sanitizer_raise_hook() {}
#endif

}  // namespace korvu_ext
