/*
 * Looks up GL functions by name through gl_entry_point and wglGetProcAddress, first with names
 * that nothing provides, then with a library loaded at run time, then with a lookup function put
 * in by the test.
 */
#include "platform/gl_entry_points.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>

namespace {

void* only_begin(const char* name) { return std::strcmp(name, "glBegin") == 0 ? reinterpret_cast<void*>(1) : nullptr; }

}  // namespace

TEST(GlEntryPoints, UnknownNamesAnswerNull) {
  EXPECT_EQ(nullptr, platform::gl_entry_point("glNoSuchEntryPointAnywhere"));
  EXPECT_EQ(nullptr, platform::gl_entry_point(nullptr));
  EXPECT_EQ(nullptr, wglGetProcAddress("glNoSuchEntryPointAnywhere"));
}

TEST(GlEntryPoints, EntryPointsOfALoadedLibraryAreFound) {
  // RTLD_GLOBAL adds the library's symbols to the process-wide scope, where a search without this
  // handle can find them.
  void* library = dlopen("libOSMesa.so.8", RTLD_NOW | RTLD_GLOBAL);
  if (!library) GTEST_SKIP() << "no offscreen Mesa";
  EXPECT_EQ(dlsym(library, "glGetAttribLocation"), platform::gl_entry_point("glGetAttribLocation"));
  EXPECT_NE(nullptr, wglGetProcAddress("glVertexAttrib4f"));
}

TEST(GlEntryPoints, ALookupSetByATestAnswersInstead) {
  platform::set_gl_lookup(only_begin);
  EXPECT_EQ(reinterpret_cast<void*>(1), platform::gl_entry_point("glBegin"));
  EXPECT_EQ(nullptr, platform::gl_entry_point("glEnd"));
  // The lookup outlives the test that sets it, so null puts the default back.
  platform::set_gl_lookup(nullptr);
  EXPECT_EQ(nullptr, platform::gl_entry_point("glNoSuchEntryPointAnywhere"));
}
