#include "sanitizer_raise_hook.h"

#include <ruby/debug.h>

#if defined(__SANITIZE_ADDRESS__)
#define KORVU_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KORVU_ASAN 1
#endif
#endif

#if defined(KORVU_ASAN)
#include <pthread.h>
#include <sanitizer/asan_interface.h>

#include <cstddef>
#endif

namespace korvu_ext {

#if defined(KORVU_ASAN)
namespace {

// How far below the current frame dead stack is cleared when the frame is
// not on the thread's own stack (a fiber's stack, whose bounds are the
// interpreter's), and at most in any case.
constexpr std::size_t kFiberWindow = std::size_t(1) << 20;
constexpr std::size_t kMaxWindow = std::size_t(64) << 20;

struct StackBounds {
  bool known = false;
  char* low = nullptr;
  char* high = nullptr;
};

// These run on stack that may still hold stale poison: none is instrumented.
#define KORVU_UNCHECKED __attribute__((no_sanitize("address")))

KORVU_UNCHECKED StackBounds& thread_stack() {
  static thread_local StackBounds bounds;
  if (!bounds.known) {
    bounds.known = true;
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
      void* address = nullptr;
      std::size_t size = 0;
      if (pthread_attr_getstack(&attributes, &address, &size) == 0) {
        bounds.low = static_cast<char*>(address);
        bounds.high = bounds.low + size;
      }
      pthread_attr_destroy(&attributes);
    }
  }
  return bounds;
}

// The owners of the module's methods: the module, its singleton class and
// its classes.
constexpr int kMaxOwners = 64;
VALUE owners[kMaxOwners];
int owner_count = 0;

void add_owner(VALUE owner) {
  if (owner_count < kMaxOwners) owners[owner_count++] = owner;
}

KORVU_UNCHECKED bool is_owner(VALUE klass) {
  for (int i = 0; i < owner_count; ++i)
    if (owners[i] == klass) return true;
  return false;
}

void unpoison_before_raise(rb_event_flag_t, VALUE, VALUE, ID, VALUE) { __asan_handle_no_return(); }

// Runs after each of the module's methods has left, by return or by a jump:
// whatever lies below is no one's frame any more.
KORVU_UNCHECKED void clear_after_method(rb_event_flag_t, VALUE, VALUE, ID, VALUE klass) {
  if (is_owner(klass)) forget_stack_below();
}

}  // namespace

KORVU_UNCHECKED __attribute__((noinline)) void forget_stack_below() {
  char* here = static_cast<char*>(__builtin_frame_address(0));
  const StackBounds& stack = thread_stack();
  char* low = here > stack.low && here <= stack.high ? stack.low : here - kFiberWindow;
  if (std::size_t(here - low) > kMaxWindow) low = here - kMaxWindow;
  __asan_unpoison_memory_region(low, std::size_t(here - low));
}

void install_sanitizer_raise_hook(VALUE module) {
  rb_add_event_hook(unpoison_before_raise, RUBY_EVENT_RAISE, Qnil);
  const VALUE singleton = rb_singleton_class(module);
  rb_gc_register_mark_object(singleton);  // kept here: it must not move
  add_owner(module);
  add_owner(singleton);
  const VALUE names = rb_funcall(module, rb_intern("constants"), 0);
  for (long i = 0; i < RARRAY_LEN(names); ++i) {
    const VALUE constant = rb_const_get(module, SYM2ID(rb_ary_entry(names, i)));
    if (RB_TYPE_P(constant, T_CLASS)) {
      rb_gc_register_mark_object(constant);
      add_owner(constant);
    }
  }
  rb_add_event_hook(clear_after_method, RUBY_EVENT_C_RETURN, Qnil);
}
#else
void install_sanitizer_raise_hook(VALUE) {}
void forget_stack_below() {}
#endif

}  // namespace korvu_ext
