// Memory streams and a collecting image sink for the codec tests.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "vesk/image.h"
#include "vesk/stream_interfaces.h"

namespace codec_test {

// Hands out the bytes of its own vector in order through pull_bytes, with pos marking how far the
// reader has come. The end of the data shows only as a short or zero count, never as an error.
class MemoryInput : public vesk::InputStreamInterface {
 public:
  explicit MemoryInput(std::vector<unsigned char> bytes) : data(std::move(bytes)) {}
  MemoryInput(const unsigned char* bytes, std::size_t n) : data(bytes, bytes + n) {}
  bool begin() override { return true; }
  void end(bool) override {}
  unsigned pull_bytes(unsigned char* buffer, const unsigned& size) override {
    // Caps the request at what is left: with 5 bytes and pos 3, a request for 10 yields 2, the
    // next one 0. As pos stops at data.size(), the unsigned subtraction cannot wrap.
    const std::size_t n = std::min<std::size_t>(size, data.size() - pos);
    if (n) std::memcpy(buffer, data.data() + pos, n);
    pos += n;
    return unsigned(n);
  }
  bool is_file() const override { return false; }

  std::vector<unsigned char> data;
  std::size_t pos = 0;
};

class MemoryOutput : public vesk::OutputStreamInterface {
 public:
  bool begin() override { return true; }
  // Nothing needs closing here; the count lets a test check that a writer ended its output exactly
  // once.
  void end(bool) override { ++ends; }
  void push_bytes(const unsigned char* bytes, const unsigned& count) override {
    data.insert(data.end(), bytes, bytes + count);
  }
  bool is_file() const override { return false; }

  std::vector<unsigned char> data;
  int ends = 0;
};

class CollectingSink : public vesk::ImageStreamInterface {
 public:
  void begin(const vesk::VKImageInfo& i) override {
    info = i;
    began = true;
    pixels.clear();
    rows = 0;
  }
  void push_row(const vesk::RGBColor8bit* row, int count) override {
    pixels.insert(pixels.end(), row, row + count);
    ++rows;
  }
  void end(bool release) override {
    ended = true;
    end_flag = release;
  }
  // Row-major lookup into the joined rows: width 4, x 1, y 2 reads pixel 9. It holds only if each
  // row had info.width pixels, and there is no bounds check.
  const vesk::RGBColor8bit& at(unsigned x, unsigned y) const { return pixels[std::size_t(y) * info.width + x]; }

  vesk::VKImageInfo info;
  std::vector<vesk::RGBColor8bit> pixels;
  unsigned rows = 0;
  bool began = false, ended = false, end_flag = false;
};

inline std::vector<unsigned char> bytes_of(const std::string& s) { return std::vector<unsigned char>(s.begin(), s.end()); }

}  // namespace codec_test
