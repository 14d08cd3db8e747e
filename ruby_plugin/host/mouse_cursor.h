// The wait cursor the plug-in shows during long operations. It is made once
// from wait_cursor.png in the plug-in's folder and pushed on the window
// system's cursor stack; this class never leaves more than one of its own
// pushes there.
#pragma once

#include <string>

#include "platform/cursor_stack.h"

class MouseCursor {
 public:
  // First undoes this class's earlier push, if any; then, for a non-zero
  // kind, pushes the wait cursor. When its image does not load nothing is
  // pushed, and the next call tries again. Returns 0.
  static int setCursor(unsigned kind);

  // How many wait cursors this class has pushed and not popped (0 or 1).
  static unsigned pushed_count();

  // Reads a cursor image file; false when it cannot be read or decoded.
  using ImageLoader = bool (*)(const std::string& path, platform::CursorImage& image);

  // Replaces the image reader (tests) and forgets a wait cursor made by the
  // previous one; nullptr restores the built-in reader.
  static void set_image_loader(ImageLoader loader);
};

// The path of cursor image name: the plug-in folder, "/korvu/", then name.
std::string get_cursor_path(const std::string& name);
