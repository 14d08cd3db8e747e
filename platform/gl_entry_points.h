// Run-time look-up of OpenGL entry points by name among the libraries the
// process has loaded: the host's OpenGL, or Mesa's offscreen library in
// tests. Nothing links OpenGL directly, so the drawing always reaches the
// library whose context is current.
#pragma once

namespace platform {

// The address of the named entry point, or null when no loaded library has
// it (or the name is null). Nothing is cached.
void* gl_entry_point(const char* name);

// Tests: answers look-ups with lookup instead (it may delegate to
// gl_loader_entry_point); null restores the loader.
using GlLookup = void* (*)(const char* name);
void set_gl_lookup(GlLookup lookup);

// The loader's answer, whatever lookup is set.
void* gl_loader_entry_point(const char* name);

}  // namespace platform

// The drawing code's name for the look-up.
inline void* wglGetProcAddress(const char* name) { return platform::gl_entry_point(name); }
