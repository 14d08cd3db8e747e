// In AddressSanitizer builds only: keeps the interpreter's non-local exits
// from leaving stale stack poison behind.
#pragma once

#include <ruby.h>

namespace korvu_ext {

// The stock interpreter leaves frames by __builtin_longjmp, which the
// sanitizer cannot see: on a raise, a throw, a break or a proc's return the
// redzones of every instrumented C++ frame it jumps over stay poisoned, and
// the next call that reuses that stack is reported as an overflow. This hooks
// the raise event (unpoisoning the stack before the jump, as the sanitizer
// does for a longjmp it can see) and the return of every method of `module`
// and its classes, which the interpreter reports on every exit, also the
// non-local ones that give no other sign: there the dead stack below is
// cleared. Call it once every method is defined. Does nothing in other builds.
void install_sanitizer_raise_hook(VALUE module);

// Clears stale poison from the dead stack below the caller's frame: for an
// adapter whose rb_protect came back with a jump state, before it calls
// anything else. Does nothing in other builds.
void forget_stack_below();

}  // namespace korvu_ext
