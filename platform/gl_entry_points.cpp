/*
 * Finds OpenGL functions by name through dlsym, or through a replaceable hook.
 */
#include "platform/gl_entry_points.h"

#include <dlfcn.h>

namespace platform {

namespace {

GlLookup override_lookup = nullptr;

}  // namespace

void* gl_loader_entry_point(const char* name) {
  if (!name) return nullptr;
  // RTLD_DEFAULT searches the global scope; a library opened with RTLD_LOCAL is not found.
  return dlsym(RTLD_DEFAULT, name);
}

void* gl_entry_point(const char* name) {
  if (!name) return nullptr;
  return override_lookup ? override_lookup(name) : gl_loader_entry_point(name);
}

void set_gl_lookup(GlLookup lookup) { override_lookup = lookup; }

}  // namespace platform
