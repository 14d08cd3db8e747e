// Feeds arbitrary bytes to the PNM reader the way the image front end drives
// it, header-only query and the push form included.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "vesk/codecs/pnm_codec.h"

namespace {
struct Input : vesk::InputStreamInterface {
  const uint8_t* data;
  size_t size, pos = 0;
  Input(const uint8_t* d, size_t n) : data(d), size(n) {}
  bool begin() override { return true; }
  void end(bool) override {}
  unsigned pull_bytes(unsigned char* buffer, const unsigned& n) override {
    size_t k = n < size - pos ? n : size - pos;
    if (k) std::memcpy(buffer, data + pos, k);
    pos += k;
    return unsigned(k);
  }
  bool is_file() const override { return false; }
};
// Reads every pixel so that uninitialised or out-of-range rows show up.
struct Sink : vesk::ImageStreamInterface {
  unsigned sum = 0;
  void begin(const vesk::VKImageInfo&) override {}
  void push_row(const vesk::RGBColor8bit* row, int count) override {
    for (int i = 0; i < count; ++i) sum += row[i].r + row[i].g + row[i].b + row[i].a;
  }
  void end(bool) override {}
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  {
    Input input(data, size);
    vesk::PNMReader reader;
    reader.set_input_stream(input);
    vesk::VKImageInfo info;
    reader.read_header_only(info);
  }
  {
    Input input(data, size);
    Sink sink;
    vesk::PNMReader reader;
    reader.set_input_stream(input);
    reader.set_image_stream(sink);
    if (reader.begin()) reader.read_image();
    reader.end(true);
  }
  Sink sink;
  vesk::PNMReader pushed;
  pushed.set_image_stream(sink);
  const size_t half = size / 2;
  pushed.push_bytes(data, unsigned(half));
  pushed.push_bytes(data + half, unsigned(size - half));
  return 0;
}
