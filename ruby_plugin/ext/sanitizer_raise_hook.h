// In AddressSanitizer builds only: keeps the interpreter's exceptions from
// leaving stale stack poison behind.
#pragma once

namespace korvu_ext {

// The stock interpreter raises with __builtin_longjmp, which the sanitizer
// cannot see: the redzones of every instrumented C++ frame it jumps over stay
// poisoned and the next call that reuses that stack is reported as an
// overflow. This hooks the interpreter's raise event and unpoisons the stack
// before the jump, as the sanitizer does for the longjmp it can see. Does
// nothing in other builds.
void install_sanitizer_raise_hook();

}  // namespace korvu_ext
