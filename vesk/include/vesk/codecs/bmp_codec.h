// Windows bitmap reader and writer (little-endian throughout).
//
// The reader takes uncompressed files of 1, 2, 4, 8, 16, 24 and 32 bits per
// pixel and bit-field files of 16 and 32 bits, with the 40-byte or the
// 108-byte info header; run-length compressed files and the 12- and 124-byte
// headers are refused. Rows come out top first with 8-bit channels (narrower
// bit fields are widened) and alpha 255 unless the file has an alpha mask.
// Use: BMPReader::set_image_stream, begin(input, info), the sink's begin,
// read_image, end(true), the sink's end.
//
// The writer stores 24-bit rows top-down. Use: output_buffer()
// .set_output_stream(&stream, 1024), begin, push_row per row, end(true);
// good() then tells whether every row reached a sound output stream.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "vesk/binary_buffers.h"
#include "vesk/codecs/image_stream_adaptor.h"
#include "vesk/image.h"

namespace vesk {

struct BMPFileHeader {
  uint16_t type = 0x4D42;  // "BM"
  uint32_t file_size = 0;
  uint32_t reserved = 0;
  uint32_t offset = 0;  // of the first pixel row from the start of the file
};

struct BMPColorSpaceCoordinate {
  uint32_t x = 0, y = 0, z = 0;
};

struct BMPInfoHeader {
  enum Version : uint32_t { V2 = 12, V3 = 40, V4 = 108, V5 = 124 };
  enum Compression : uint32_t { NONE = 0, BITFIELDS = 3 };
  enum ColorSpace : uint32_t { SRGB = 1 };

  uint32_t header_size = 40;
  int32_t width = 0;
  int32_t height = 0;  // negative: rows stored top-down
  uint16_t planes = 1;
  uint16_t bits_per_pixel = 8;
  uint32_t compression = 0;
  uint32_t image_size = 0;
  int32_t x_resolution = 0;
  int32_t y_resolution = 0;
  uint32_t colors_used = 0;
  uint32_t colors_important = 0;
  uint32_t red_mask = 0, green_mask = 0, blue_mask = 0, alpha_mask = 0;
  uint32_t color_space_type = SRGB;
  BMPColorSpaceCoordinate end_points[3];
  uint32_t gamma_red = 0, gamma_green = 0, gamma_blue = 0;
  uint32_t intent = 0, profile_data = 0, profile_size = 0, reserved = 0;

  uint32_t size() const { return header_size; }
  uint32_t compressionType() const { return compression; }
  uint32_t colorSpaceType() const { return color_space_type; }
};

struct BMPColorTableElement {
  unsigned char blue = 0, green = 0, red = 0, reserved = 0;
};

BinaryIstreamBuffer& operator>(BinaryIstreamBuffer& in, BMPFileHeader& h);
BinaryIstreamBuffer& operator>(BinaryIstreamBuffer& in, BMPInfoHeader& h);
BinaryIstreamBuffer& operator>(BinaryIstreamBuffer& in, BMPColorTableElement& e);
BinaryIstreamBuffer& operator>(BinaryIstreamBuffer& in, BMPColorSpaceCoordinate& c);
BinaryOstreamBuffer& operator<(BinaryOstreamBuffer& out, const BMPFileHeader& h);
// Writes the first 40 bytes, the only info header the writer produces.
BinaryOstreamBuffer& operator<(BinaryOstreamBuffer& out, const BMPInfoHeader& h);
BinaryOstreamBuffer& operator<(BinaryOstreamBuffer& out, const BMPColorTableElement& e);
BinaryOstreamBuffer& operator<(BinaryOstreamBuffer& out, const BMPColorSpaceCoordinate& c);

struct BMPFileBase {
  BMPFileHeader file_header;
  BMPInfoHeader info_header;
};

// One channel of a bit-field pixel: where it sits and how wide it is.
struct BMPChannel {
  uint32_t mask = 0;
  unsigned shift = 0;
  unsigned bits = 0;
  void set(uint32_t m);
  // The channel of pixel value v widened or narrowed to 8 bits.
  unsigned char value(uint32_t v) const;
};

class BMPFileReader : public BMPFileBase {
 public:
  BMPFileReader() = default;
  BMPFileReader(const BMPFileReader&) = delete;
  BMPFileReader& operator=(const BMPFileReader&) = delete;

  // Reads the headers and the colour table, fills the description (width,
  // height, bit depth 8, 3 channels or 4 for 32 bits per pixel) and moves to
  // the first stored row. False for a file this reader cannot decode.
  bool begin(InputStreamInterface& input, VKImageInfo& info);
  // Reads the next stored row and converts its first count pixels. False when
  // the file ends inside the row or a pixel names a colour past the table.
  bool read_row(RGBColor8bit* row, int count);
  // Ends the input and frees the tables.
  void end(bool release);

  // Rows are stored from the bottom of the image upwards.
  bool bottom_up() const { return bottom_up_; }
  // Size of the image that begin accepted.
  unsigned image_width() const { return image_width_; }
  unsigned image_height() const { return image_height_; }

 protected:
  BinaryIstreamBuffer in_;

 private:
  std::vector<BMPColorTableElement> color_table_;
  std::vector<unsigned char> row_bytes_;
  uint32_t row_size_ = 0;
  BMPChannel red_, green_, blue_, alpha_;
  bool bottom_up_ = false;
  unsigned image_width_ = 0;
  unsigned image_height_ = 0;
};

template <class Adaptor>
class BMPReader : public BMPFileReader {
 public:
  void set_image_stream(ImageStreamInterface* sink) { rows_.set_image_stream(sink); }
  // Delivers every row to the sink top row first. A bottom-up file is
  // collected as it is read and delivered afterwards. False when the file
  // ends early or is damaged; then no further rows are delivered (of a
  // bottom-up file, none).
  bool read_image();

  VKImageInfo image_info;

 private:
  ImageStreamPipeBuffer<Adaptor> rows_;
};

template <class Adaptor>
bool BMPReader<Adaptor>::read_image() {
  const unsigned width = image_width(), height = image_height();
  std::vector<RGBColor8bit> row(width ? width : 1, RGBColor8bit(0, 0, 0, 255));
  bool ok = true;
  if (bottom_up()) rows_.size_buffer(uint16_t(width), uint16_t(height));
  // Rows after a fault are not delivered: a damaged header must not cost
  // work in proportion to the size it claims.
  for (unsigned r = 0; r < height && ok; ++r) {
    ok = read_row(row.data(), int(width));
    if (!ok) break;
    if (bottom_up())
      rows_.store_row(height - 1 - r, row.data(), int(width));
    else
      rows_.push_row(row.data(), int(width));
  }
  if (bottom_up()) {
    if (ok) rows_.flush_rows();
    else rows_.release_buffer();
  }
  return ok;
}

class BMPWriter : public ImageStreamInterface, public BMPFileBase {
 public:
  BMPWriter() = default;
  ~BMPWriter() = default;

  void begin(const VKImageInfo& info) override;
  // Writes one row as blue, green, red padded to a multiple of 4 bytes; a
  // short row is padded with black, a long one cut.
  void push_row(const RGBColor8bit* row, int count) override;
  void end(bool release) override;

  BinaryOstreamBuffer& output_buffer() { return out_; }
  bool good() const { return good_; }

 private:
  BinaryOstreamBuffer out_;
  std::vector<unsigned char> row_;
  unsigned rows_written_ = 0;
  unsigned height_ = 0;
  bool good_ = false;
};

}  // namespace vesk
