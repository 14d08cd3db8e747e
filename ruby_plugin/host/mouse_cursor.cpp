#include "host/mouse_cursor.h"

#include <memory>

#include "host/plugin_folder.h"
#include "platform/window_system.h"

namespace {

// The cursor image is decoded by the support library's image reader; until
// this build carries one, no image loads and the wait cursor is not shown
// (the host keeps its own cursor, as for a missing file).
bool load_cursor_image(const std::string&, platform::CursorImage&) { return false; }

struct CursorState {
  unsigned pushed = 0;
  std::shared_ptr<const platform::CursorImage> wait_cursor;
  MouseCursor::ImageLoader loader = load_cursor_image;
};

CursorState& state() {
  static CursorState s;
  return s;
}

}  // namespace

std::string get_cursor_path(const std::string& name) {
  std::string folder;
  get_plugin_foldername(folder);
  return folder + "/korvu/" + name;
}

int MouseCursor::setCursor(unsigned kind) {
  CursorState& s = state();
  if (s.pushed > 0) {
    --s.pushed;
    platform::window_system().pop_cursor();
  }
  if (kind == 0) return 0;
  if (!s.wait_cursor) {
    auto image = std::make_shared<platform::CursorImage>();
    if (!s.loader(get_cursor_path("wait_cursor.png"), *image)) return 0;
    image->hot_spot_x = 16;
    image->hot_spot_y = 16;
    s.wait_cursor = std::move(image);
  }
  platform::window_system().push_cursor(s.wait_cursor);
  ++s.pushed;
  return 0;
}

unsigned MouseCursor::pushed_count() { return state().pushed; }

void MouseCursor::set_image_loader(ImageLoader loader) {
  state().loader = loader ? loader : load_cursor_image;
  state().wait_cursor.reset();
}
