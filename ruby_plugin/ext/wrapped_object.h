// One way of wrapping a native object as the interpreter's typed data, for
// every class of the module: allocation, marking, freeing, the size the
// collector is told, unwrapping, the frozen check of a changing call and
// what dup and clone do.
//
// A class describes its native object with a wrapping, for example
//   struct UVMapWrapping : Wrapping<KorvuUVMap> {
//     static constexpr const char* name = "KorvuExt::UVMap";
//     static size_t heap_bytes(const KorvuUVMap& map);
//   };
// and registers with Wrapped<UVMapWrapping>::define(klass). What a wrapping
// may give (the defaults in Wrapping):
// - copying: Copying::copied makes dup and clone copy the native object
//   (copy assignment); Copying::refused makes them raise TypeError.
// - heap_bytes: the bytes the native object holds outside itself, so that
//   ObjectSpace.memsize_of and the collector's schedule see them.
// - mark: marks the Ruby values the native object keeps.
#pragma once

#include <ruby.h>

#include <cstddef>
#include <new>

#include "sanitizer_raise_hook.h"

namespace korvu_ext {

enum class Copying {
  copied,   // dup and clone copy the native object
  refused,  // dup and clone raise TypeError: a copy would share or lose state
};

template <typename NativeType>
struct Wrapping {
  using Native = NativeType;
  static constexpr Copying copying = Copying::refused;
  static size_t heap_bytes(const Native&) { return 0; }
  static void mark(const Native&) {}
};

template <typename W>
class Wrapped {
 public:
  using Native = typename W::Native;

 private:
  struct Box {
    Native native;
    size_t heap_reported = 0;  // heap_bytes as the collector was last told
    unsigned busy = 0;         // long passes running over the object
  };
  // The box comes from the interpreter's allocator, which it cannot take
  // with a stricter alignment.
  static_assert(alignof(Box) <= alignof(std::max_align_t), "over-aligned native object");

 public:
  static const rb_data_type_t type;

  // Defines the class's allocator and initialize_copy.
  static void define(VALUE klass) {
    rb_define_alloc_func(klass, allocate);
    rb_define_method(klass, "initialize_copy", initialize_copy, 1);
  }

  // The native object of a value of this class; TypeError from the
  // interpreter for any other value.
  static Native& of(VALUE value) { return box_of(value)->native; }

  // The native object of a call that is about to change it: FrozenError for
  // a frozen object, RuntimeError while a long pass over the same object
  // lets other Ruby code run (that code must not change what the pass works
  // on).
  static Native& changing(VALUE value) {
    Box* box = box_of(value);
    rb_check_frozen(value);
    if (box->busy) rb_raise(rb_eRuntimeError, "%s is in use by a call that has not returned", W::name);
    return box->native;
  }

  // Tells the collector how far the native object's heap has grown or shrunk
  // since it was last told. Call after anything that may change it.
  static void account(VALUE value) {
    Box* box = box_of(value);
    const size_t now = W::heap_bytes(box->native);
    if (now == box->heap_reported) return;
    rb_gc_adjust_memory_usage(ssize_t(now) - ssize_t(box->heap_reported));
    box->heap_reported = now;
  }

  // Marks the object as running a long pass for the lifetime of the guard:
  // changing calls raise meanwhile.
  class LongPass {
   public:
    explicit LongPass(VALUE value) : box_(box_of(value)) { ++box_->busy; }
    ~LongPass() { --box_->busy; }
    LongPass(const LongPass&) = delete;
    LongPass& operator=(const LongPass&) = delete;

   private:
    Box* box_;
  };

 private:
  // An object whose allocation was refused holds no box; it is unreachable
  // from Ruby, but a TypeError is still better than a null pointer.
  static Box* box_of(VALUE value) {
    Box* box = static_cast<Box*>(rb_check_typeddata(value, &type));
    if (!box) rb_raise(rb_eTypeError, "uninitialized %s", W::name);
    return box;
  }

  static void mark(void* data) {
    if (data) W::mark(static_cast<Box*>(data)->native);
  }

  static void free(void* data) {
    if (!data) return;
    Box* box = static_cast<Box*>(data);
    const size_t heap = box->heap_reported;
    box->~Box();
    ruby_xfree(box);
    if (heap) rb_gc_adjust_memory_usage(-ssize_t(heap));
  }

  static size_t size(const void* data) {
    if (!data) return 0;
    return sizeof(Box) + W::heap_bytes(static_cast<const Box*>(data)->native);
  }

  // The box is taken from the interpreter's allocator, so that the object
  // itself counts towards the next collection; the object is wrapped empty
  // first, so that a refused allocation leaves nothing behind.
  static VALUE allocate(VALUE klass) {
    const VALUE object = TypedData_Wrap_Struct(klass, &type, nullptr);
    void* memory = ruby_xmalloc(sizeof(Box));  // NoMemoryError when refused
    Box* box = nullptr;
    try {
      box = new (memory) Box();
    } catch (...) {
      box = nullptr;
    }
    if (!box) {
      ruby_xfree(memory);
      rb_memerror();
    }
    DATA_PTR(object) = box;
    account(object);
    return object;
  }

  static VALUE initialize_copy(VALUE self, VALUE original) {
    if constexpr (W::copying == Copying::refused) {
      rb_raise(rb_eTypeError, "can't copy %" PRIsVALUE, rb_obj_class(original));
    } else {
      Native& target = changing(self);
      if (self == original) return self;
      const Native& source = of(original);
      bool copied = true;
      try {
        target = source;
      } catch (...) {
        copied = false;
      }
      if (!copied) rb_memerror();
      account(self);
    }
    return self;
  }
};

template <typename W>
const rb_data_type_t Wrapped<W>::type = {
    W::name,
    {Wrapped<W>::mark, Wrapped<W>::free, Wrapped<W>::size, nullptr, {nullptr}},
    nullptr,
    nullptr,
    RUBY_TYPED_FREE_IMMEDIATELY,
};

// Lets a long pass of native code be interrupted (Thread#raise, Timeout,
// Ctrl-C). The pass asks keep_going() between its rows: that lets the
// interpreter run other threads and act on interrupts, and catches a raise
// there instead of letting it jump over the pass's C++ frames. Once the pass
// has returned and its objects are gone, raise_pending() passes the raise on.
class Interrupts {
 public:
  bool keep_going() {
    if (state_) return false;
    rb_protect(
        [](VALUE) -> VALUE {
          rb_thread_check_ints();
          return Qnil;
        },
        Qnil, &state_);
    if (state_ == 0) return true;
    forget_stack_below();
    return false;
  }

  void raise_pending() const {
    if (state_) rb_jump_tag(state_);
  }

 private:
  int state_ = 0;
};

}  // namespace korvu_ext
