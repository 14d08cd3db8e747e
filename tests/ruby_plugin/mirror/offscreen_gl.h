// An offscreen OpenGL context from Mesa's offscreen library, loaded at run
// time so that the drawing code finds its entry points the way it finds the
// host's. Pixels are read back as RGBA bytes, bottom row first.
#pragma once

#include <GL/gl.h>
#include <dlfcn.h>

#include <array>
#include <cstdint>
#include <vector>

class OffscreenGl {
 public:
  OffscreenGl(int width, int height) : width_(width), height_(height), pixels_(size_t(width * height * 4)) {
    library_ = dlopen("libOSMesa.so.8", RTLD_NOW | RTLD_GLOBAL);
    if (!library_) return;
    using Create = void* (*)(GLenum, GLint, GLint, GLint, void*);
    using MakeCurrent = GLboolean (*)(void*, void*, GLenum, GLsizei, GLsizei);
    auto create = reinterpret_cast<Create>(dlsym(library_, "OSMesaCreateContextExt"));
    auto make_current = reinterpret_cast<MakeCurrent>(dlsym(library_, "OSMesaMakeCurrent"));
    if (!create || !make_current) return;
    // RGBA (0x1908), 16-bit depth buffer.
    context_ = create(0x1908, 16, 0, 0, nullptr);
    if (context_ && make_current(context_, buffer_.data(), GL_UNSIGNED_BYTE, width, height)) ready_ = true;
  }
  ~OffscreenGl() {
    using Destroy = void (*)(void*);
    if (context_) reinterpret_cast<Destroy>(dlsym(library_, "OSMesaDestroyContext"))(context_);
  }
  OffscreenGl(const OffscreenGl&) = delete;
  OffscreenGl& operator=(const OffscreenGl&) = delete;

  bool ready() const { return ready_; }

  template <typename Function>
  Function entry(const char* name) const {
    return reinterpret_cast<Function>(dlsym(library_, name));
  }

  // RGBA of pixel (x, y), y counted from the bottom.
  std::array<int, 4> pixel(int x, int y) {
    entry<void (*)()>("glFinish")();
    entry<void (*)(GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, void*)>("glReadPixels")(
        0, 0, width_, height_, GL_RGBA, GL_UNSIGNED_BYTE, pixels_.data());
    const uint8_t* p = &pixels_[size_t((y * width_ + x) * 4)];
    return {p[0], p[1], p[2], p[3]};
  }

  const std::vector<uint8_t>& read_all() {
    pixel(0, 0);
    return pixels_;
  }

 private:
  int width_, height_;
  void* library_ = nullptr;
  void* context_ = nullptr;
  bool ready_ = false;
  std::vector<uint8_t> buffer_ = std::vector<uint8_t>(size_t(width_ * height_ * 4));
  std::vector<uint8_t> pixels_;
};
