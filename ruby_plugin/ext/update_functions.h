// The update check from Ruby.
#pragma once

#include <ruby.h>

namespace korvu_ext {

// get_updates(force): asks the update service when force is exactly true,
// and otherwise on about one call in ten (nil without contacting it on the
// others). The update text (UTF-8), "0" for the service's status 12, or nil.
// The check lets go of the interpreter while it waits, ends within 30 s
// whatever its own thread does, and an interrupt (Thread#raise, Timeout,
// Ctrl-C) ends it at once; a wakeup of the waiting thread does not. A child
// forked during a check answers nil from that call.
VALUE get_updates(VALUE self, VALUE force);

}  // namespace korvu_ext
