// Cursors and the application's cursor stack: the top cursor is the one
// shown; pushing shows a cursor, popping gives back the one before it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace platform {

// A cursor made from an image: RGBA pixels, rows from the top, and the pixel
// that marks the pointer's position.
struct CursorImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgba;  // width * height * 4 bytes
  int hot_spot_x = 0;
  int hot_spot_y = 0;
};

class CursorStack {
 public:
  void push(std::shared_ptr<const CursorImage> cursor) { cursors_.push_back(std::move(cursor)); }
  // Removes the top cursor; false (nothing changed) on an empty stack.
  bool pop() {
    if (cursors_.empty()) return false;
    cursors_.pop_back();
    return true;
  }
  std::size_t depth() const { return cursors_.size(); }
  // The cursor shown now; nullptr for the system's own arrow.
  const CursorImage* top() const { return cursors_.empty() ? nullptr : cursors_.back().get(); }

 private:
  std::vector<std::shared_ptr<const CursorImage>> cursors_;
};

}  // namespace platform
