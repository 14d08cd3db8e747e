// The last stages of a decoder pipeline: an adaptor that forwards rows to the
// caller's image sink, and a pipe buffer that can hold a whole frame when the
// rows arrive out of order (interlaced GIF, bottom-up BMP from a stream).
#pragma once

#include <cstddef>
#include <cstring>
#include <ostream>
#include <vector>

#include "vesk/image.h"
#include "vesk/stream_interfaces.h"

namespace vesk {

// Copies n pixels.
template <class T>
inline T* safe_memcpy(T* destination, const T* source, std::size_t n) {
  if (n) std::memcpy(destination, source, n * sizeof(T));
  return destination;
}

// True when `out` is a standard stream (a file) that has failed: the byte
// interfaces report nothing, so writers ask the stream itself.
inline bool output_stream_failed(const OutputStreamInterface* out) {
  if (!out) return true;
  const std::ostream* stream = dynamic_cast<const std::ostream*>(out);
  return stream && stream->fail();
}

// Forwards begin, push_row and end to the sink the reader delivers into; a
// missing sink swallows everything.
class ImageStreamAdaptor {
 public:
  void set_image_stream(ImageStreamInterface* sink) { sink_ = sink; }
  ImageStreamInterface* image_stream() const { return sink_; }

  void begin(const VKImageInfo& info) {
    if (sink_) sink_->begin(info);
  }
  void push_row(const RGBColor8bit* row, int count) {
    if (sink_) sink_->push_row(row, count);
  }
  void end(bool release) {
    if (sink_) sink_->end(release);
  }

 private:
  ImageStreamInterface* sink_ = nullptr;
};

// An adaptor with a frame buffer. Rows are stored by row number and pushed in
// order afterwards. Storage for a row is taken only when the row arrives, so a
// header that announces a huge frame costs nothing until data fills it.
template <class Adaptor>
class ImageStreamPipeBuffer : public Adaptor {
 public:
  // Announces the frame size; nothing is allocated yet.
  void size_buffer(unsigned short width, unsigned short height) {
    buffer_width_ = width;
    buffer_height_ = height;
    rows_.clear();
    rows_.resize(height);
    stored_end_ = 0;
  }
  bool buffered() const { return buffer_height_ != 0 && buffer_width_ != 0; }
  unsigned short buffer_width() const { return buffer_width_; }
  unsigned short buffer_height() const { return buffer_height_; }

  // Stores count pixels (at most the frame width) as row y; rows outside the
  // frame are dropped.
  void store_row(unsigned y, const RGBColor8bit* row, int count) {
    if (y >= buffer_height_ || count <= 0) return;
    std::vector<RGBColor8bit>& r = rows_[y];
    r.assign(buffer_width_, fill_);
    safe_memcpy(r.data(), row, std::size_t(count < buffer_width_ ? count : buffer_width_));
    if (y + 1 > stored_end_) stored_end_ = y + 1;
  }

  // Pushes the rows from the top down to the lowest row stored so far (all
  // rows when `all`); rows the data never reached are pushed in the fill
  // colour. Frees the buffer afterwards.
  void flush_rows(bool all = true) {
    const unsigned end = all ? buffer_height_ : stored_end_;
    std::vector<RGBColor8bit> blank(end ? buffer_width_ : 0, fill_);
    for (unsigned y = 0; y < end; ++y) {
      const std::vector<RGBColor8bit>& r = rows_[y];
      this->push_row(r.empty() ? blank.data() : r.data(), buffer_width_);
    }
    release_buffer();
  }
  void release_buffer() {
    std::vector<std::vector<RGBColor8bit>>().swap(rows_);
    buffer_width_ = buffer_height_ = 0;
    stored_end_ = 0;
  }

 private:
  unsigned short buffer_width_ = 0;
  unsigned short buffer_height_ = 0;
  std::vector<std::vector<RGBColor8bit>> rows_;
  unsigned stored_end_ = 0;
  RGBColor8bit fill_{0, 0, 0, 255};
};

}  // namespace vesk
