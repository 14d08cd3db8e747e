// An offscreen OpenGL view for scripts that want to see what the mirror
// draws: Mesa's offscreen library is loaded into the process (so the
// module's entry-point lookup finds it), a context is made current with a
// camera looking at a box from above and the side, and afterwards the pixels
// are saved as an image through the image writer.
#include "offscreen_view.h"

#include <GL/gl.h>
#include <dlfcn.h>

#include <cmath>
#include <string>
#include <vector>

#include "ruby_values.h"
#include "vesk/image.h"
#include "vesk/image_file.h"

namespace korvu_ext {

namespace {

struct OffscreenView {
  void* library = nullptr;
  void* context = nullptr;
  int width = 0;
  int height = 0;
  std::vector<unsigned char> buffer;
};

OffscreenView view;

template <typename Function>
Function entry(const char* name) {
  return reinterpret_cast<Function>(dlsym(view.library, name));
}

void close_view() {
  if (view.context) entry<void (*)(void*)>("OSMesaDestroyContext")(view.context);
  view.context = nullptr;
}

// begin_offscreen_view(width, height, low, high): a view of the box between
// the two corners; false when no offscreen OpenGL can be had.
VALUE korvu_begin_offscreen_view(VALUE, VALUE width_value, VALUE height_value, VALUE low_value, VALUE high_value) {
  const int width = NUM2INT(width_value);
  const int height = NUM2INT(height_value);
  Point3 low, high;
  if (!read_strict_point(low_value, low) || !read_strict_point(high_value, high)) return Qfalse;
  if (width < 1 || height < 1 || width > 4096 || height > 4096) return Qfalse;
  close_view();
  if (!view.library) view.library = dlopen("libOSMesa.so.8", RTLD_NOW | RTLD_GLOBAL);
  if (!view.library) return Qfalse;
  view.width = width;
  view.height = height;
  view.buffer.assign(size_t(width) * size_t(height) * 4, 0);
  view.context = entry<void* (*)(GLenum, GLint, GLint, GLint, void*)>("OSMesaCreateContextExt")(0x1908, 16, 0, 0,
                                                                                                 nullptr);
  if (!view.context ||
      !entry<GLboolean (*)(void*, void*, GLenum, GLsizei, GLsizei)>("OSMesaMakeCurrent")(
          view.context, view.buffer.data(), GL_UNSIGNED_BYTE, width, height)) {
    close_view();
    return Qfalse;
  }
  const Point3 centre = (low + high) / 2.0;
  const double radius = std::max(vesk::norm(high - low) / 2.0, 1e-9);
  const double aspect = double(width) / double(height);
  entry<void (*)(GLclampf, GLclampf, GLclampf, GLclampf)>("glClearColor")(0.2f, 0.25f, 0.3f, 1.0f);
  entry<void (*)(GLbitfield)>("glClear")(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  entry<void (*)(GLenum)>("glMatrixMode")(GL_PROJECTION);
  entry<void (*)()>("glLoadIdentity")();
  entry<void (*)(GLdouble, GLdouble, GLdouble, GLdouble, GLdouble, GLdouble)>("glOrtho")(
      -radius * aspect, radius * aspect, -radius, radius, -4 * radius, 4 * radius);
  entry<void (*)(GLenum)>("glMatrixMode")(GL_MODELVIEW);
  entry<void (*)()>("glLoadIdentity")();
  auto rotate = entry<void (*)(GLdouble, GLdouble, GLdouble, GLdouble)>("glRotated");
  rotate(-55, 1, 0, 0);
  rotate(-30, 0, 0, 1);
  entry<void (*)(GLdouble, GLdouble, GLdouble)>("glTranslated")(-centre.x, -centre.y, -centre.z);
  return Qtrue;
}

// end_offscreen_view(path): saves what was drawn (top row first) and closes
// the view; false when there was no view or the image was not written.
VALUE korvu_end_offscreen_view(VALUE, VALUE path_value) {
  Check_Type(path_value, T_STRING);
  const char* path = StringValueCStr(path_value);
  if (!view.context) return Qfalse;
  entry<void (*)()>("glFinish")();
  bool saved = false;
  {
    vesk::AlignedRGBImage image;
    image.create(vesk::Size<unsigned short>(uint16_t(view.width), uint16_t(view.height)));
    if (image.has_block()) {
      for (int y = 0; y < view.height; ++y) {
        const unsigned char* source = &view.buffer[size_t(view.height - 1 - y) * size_t(view.width) * 4];
        vesk::RGBColor8bit* target = image.row(y);
        for (int x = 0; x < view.width; ++x, source += 4) target[x] = vesk::RGBColor8bit(source[0], source[1], source[2]);
      }
      saved = vesk::save_image(path, image);
    }
  }
  close_view();
  return saved ? Qtrue : Qfalse;
}

}  // namespace

void register_offscreen_view(VALUE module) {
  rb_define_module_function(module, "begin_offscreen_view", korvu_begin_offscreen_view, 4);
  rb_define_module_function(module, "end_offscreen_view", korvu_end_offscreen_view, 1);
}

}  // namespace korvu_ext
