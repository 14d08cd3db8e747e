// The byte source and pixel sink the image reader fuzz targets share: the
// source hands out the fuzzer's bytes as a non-file stream, the sink reads
// every pixel it is given so that uninitialised or out-of-range rows show up
// under the sanitizers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "vesk/image.h"
#include "vesk/stream_interfaces.h"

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

struct Sink : vesk::ImageStreamInterface {
  unsigned sum = 0;
  void begin(const vesk::VKImageInfo&) override {}
  void push_row(const vesk::RGBColor8bit* row, int count) override {
    for (int i = 0; i < count; ++i) sum += row[i].r + row[i].g + row[i].b + row[i].a;
  }
  void end(bool) override {}
};
}  // namespace
