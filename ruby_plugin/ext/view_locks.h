// Module functions on view locks: how the host camera saw a point, kept by
// the plug-in as a five-element array [perspective?, x, y, z, 10 * distance],
// and the projection line through a point as a locked camera saw it.
#pragma once

#include <ruby.h>

namespace korvu_ext {

// get_lock_from_camera(camera, point): a new lock, or nil when the point is
// not three finite numbers or the camera gives no usable view.
VALUE korvu_get_lock_from_camera(VALUE self, VALUE camera, VALUE point);

// get_projection_line_from_lock(lock, point): a new eight-element projection
// line [origin x, y, z, direction x, y, z, lock[4], perspective], or nil.
VALUE korvu_get_projection_line_from_lock(VALUE self, VALUE lock, VALUE point);

// are_locks_equivalent(lock, lock): true when the perspective answers are the
// same object and the origins are exactly equal.
VALUE korvu_are_locks_equivalent(VALUE self, VALUE a, VALUE b);

// Second entry points of the two functions above, behaving exactly like them;
// bound only by rebind_twin_methods.
VALUE korvu_get_camera_lock(VALUE self, VALUE camera, VALUE point);
VALUE korvu_get_lock_projection_line(VALUE self, VALUE lock, VALUE point);

// get_lock_origin(lock): a new array of the lock's elements 1 to 3 as Floats,
// or nil for a lock that is not five elements with finite numbers.
VALUE korvu_get_lock_origin(VALUE self, VALUE lock);

// set_lock_origin(lock, point): a new lock with the point as its origin and
// the lock's elements 0 and 4; the lock passed in is not changed. Nil for a
// short lock or a point that is not three finite numbers.
VALUE korvu_set_lock_origin(VALUE self, VALUE lock, VALUE point);

}  // namespace korvu_ext
