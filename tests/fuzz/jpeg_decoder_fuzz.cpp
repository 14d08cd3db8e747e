// Feeds arbitrary bytes to the JPEG decoder in pull mode, header-only mode
// and push mode. Images whose header claims more than a few megapixels are
// only read up to the header, to keep each run short.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "vesk/codecs/jpeg_decoder.h"

namespace {

class MemorySource : public vesk::InputStreamInterface {
 public:
  MemorySource(const uint8_t* d, std::size_t n) : data(d), size(n) {}
  bool begin() override { return true; }
  void end(bool) override {}
  unsigned pull_bytes(unsigned char* buffer, const unsigned& wanted) override {
    const std::size_t n = wanted < size - at ? wanted : size - at;
    if (n) std::memcpy(buffer, data + at, n);
    at += n;
    return static_cast<unsigned>(n);
  }
  bool is_file() const override { return false; }

 private:
  const uint8_t* data;
  std::size_t size;
  std::size_t at = 0;
};

class CountingSink : public vesk::ImageStreamInterface {
 public:
  void begin(const vesk::VKImageInfo& info) override { width = info.width; }
  void push_row(const vesk::RGBColor8bit* row, int count) override {
    // Touch every pixel delivered so that the sanitizer checks the row.
    for (int i = 0; i < count && i < width; ++i) checksum += row[i].r + row[i].g + row[i].b + row[i].a;
    ++rows;
  }
  void end(bool) override {}
  int width = 0;
  unsigned rows = 0;
  unsigned checksum = 0;
};

constexpr unsigned kMaximumPixels = 1u << 22;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  vesk::VKImageInfo info;
  {
    MemorySource source(data, size);
    vesk::JPEGDecoder decoder;
    decoder.set_input_stream(source);
    decoder.read_header_only(info);
  }
  const bool small = unsigned(info.width) * info.height <= kMaximumPixels;
  if (small) {
    MemorySource source(data, size);
    CountingSink sink;
    vesk::JPEGDecoder decoder;
    decoder.set_input_stream(source);
    decoder.set_image_stream(sink);
    if (decoder.begin()) {
      decoder.decode();
      decoder.end(true);
    }
  }
  if (small && size > 2) {
    // Push mode: a header block, then blocks of varying length.
    CountingSink sink;
    vesk::JPEGDecoder decoder;
    decoder.set_image_stream(sink);
    std::size_t at = 0;
    std::size_t step = 1 + data[size - 1] % 64;
    while (at < size) {
      const std::size_t n = at == 0 ? size / 2 : (step < size - at ? step : size - at);
      decoder.push_bytes(data + at, static_cast<unsigned>(n));
      at += n;
      step = step * 2 + 1;
    }
  }
  return 0;
}
