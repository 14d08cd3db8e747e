/*
 * Keeps one lazily loaded cursor image and a push count in a single static state that the class's
 * functions share. setCursor takes back its own earlier push before making a new one, so repeated
 * calls do not pile up. The image comes through a replaceable loader function, by default one that
 * unpacks the decoded file into RGBA bytes.
 */
#include "host/mouse_cursor.h"

#include <cstddef>
#include <cstdint>
#include <memory>

#include "host/plugin_folder.h"
#include "platform/window_system.h"
#include "vesk/image_file.h"

namespace {

// Decodes the cursor file with the support library's image reader; a missing
// or undecodable file gives no cursor (the host keeps its own).
bool load_cursor_image(const std::string& path, platform::CursorImage& cursor) {
  vesk::AlignedRGBImage image;
  if (!vesk::load_image(path, image)) return false;
  const unsigned width = image.width(), height = image.height();
  cursor.width = width;
  cursor.height = height;
  // Widened to size_t first, so the product is not computed in unsigned int. Rows are packed
  // without gaps: pixel x of row y starts at byte 4 * (y * width + x).
  cursor.rgba.resize(std::size_t(width) * height * 4);
  for (unsigned y = 0; y < height; ++y) {
    const vesk::RGBColor8bit* row = image.row(int(y));
    uint8_t* out = cursor.rgba.data() + std::size_t(y) * width * 4;
    for (unsigned x = 0; x < width; ++x) {
      out[4 * x] = row[x].r;
      out[4 * x + 1] = row[x].g;
      out[4 * x + 2] = row[x].b;
      out[4 * x + 3] = row[x].a;
    }
  }
  return true;
}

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
  // Runs before kind is looked at, so a call with kind 0 is how the wait cursor is taken down.
  if (s.pushed > 0) {
    --s.pushed;
    platform::window_system().pop_cursor();
  }
  if (kind == 0) return 0;
  if (!s.wait_cursor) {
    // Loaded into a local object and stored in the state only when complete, so a failed load
    // leaves no partial image behind.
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
