// A hand-built EXIF block for tests: an APP1 segment that a JPEG file can
// carry right after its SOI marker.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace exif_fixture {

inline void put16(std::vector<unsigned char>& b, unsigned v) {
  b.push_back(static_cast<unsigned char>(v >> 8));
  b.push_back(static_cast<unsigned char>(v));
}

inline void put32(std::vector<unsigned char>& b, uint32_t v) {
  put16(b, v >> 16);
  put16(b, v & 0xFFFF);
}

inline void entry(std::vector<unsigned char>& b, unsigned tag, unsigned type, uint32_t count,
                  uint32_t value) {
  put16(b, tag);
  put16(b, type);
  put32(b, count);
  put32(b, value);
}

// APP1 segment with a big-endian EXIF block: IFD0 with Make, Model and a link
// to the EXIF directory, which holds FocalLength 35/2.
inline std::vector<unsigned char> exif_segment(const std::string& make, const std::string& model) {
  std::vector<unsigned char> tiff = {'M', 'M', 0, 42, 0, 0, 0, 8};
  const uint32_t make_at = 8 + 2 + 3 * 12 + 4;
  const uint32_t model_at = make_at + uint32_t(make.size() + 1);
  const uint32_t exif_at = model_at + uint32_t(model.size() + 1);
  const uint32_t focal_at = exif_at + 2 + 12 + 4;
  put16(tiff, 3);
  entry(tiff, 271, 2, uint32_t(make.size() + 1), make_at);
  entry(tiff, 272, 2, uint32_t(model.size() + 1), model_at);
  entry(tiff, 34665, 4, 1, exif_at);
  put32(tiff, 0);
  tiff.insert(tiff.end(), make.begin(), make.end());
  tiff.push_back(0);
  tiff.insert(tiff.end(), model.begin(), model.end());
  tiff.push_back(0);
  put16(tiff, 1);
  entry(tiff, 37386, 5, 1, focal_at);
  put32(tiff, 0);
  put32(tiff, 35);
  put32(tiff, 2);
  std::vector<unsigned char> segment = {0xFF, 0xE1};
  put16(segment, unsigned(2 + 6 + tiff.size()));
  const char tag[6] = {'E', 'x', 'i', 'f', 0, 0};
  segment.insert(segment.end(), tag, tag + 6);
  segment.insert(segment.end(), tiff.begin(), tiff.end());
  return segment;
}

}  // namespace exif_fixture
