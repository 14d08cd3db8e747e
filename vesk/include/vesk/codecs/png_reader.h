// PNG reader for 8-bit samples of every colour type, interlaced or not. Rows
// come out as RGBColor8bit, alpha from the file (alpha channel or tRNS) and
// 255 elsewhere.
//
// Use: set_image_stream, begin(input, info, false), the sink's begin with the
// description, read_image, read_after_imagedata, end(true), the sink's end.
// begin(input, info, true) reads the header alone.
#pragma once

#include <algorithm>
#include <vector>
#include <zlib.h>

#include "vesk/codecs/image_stream_adaptor.h"
#include "vesk/codecs/png_file.h"
#include "vesk/codecs/png_filter.h"
#include "vesk/image.h"

namespace vesk {
namespace PNG {

// Inflates the image data one row at a time.
class PNGDecompressor {
 public:
  PNGDecompressor();
  ~PNGDecompressor();
  PNGDecompressor(const PNGDecompressor&) = delete;
  PNGDecompressor& operator=(const PNGDecompressor&) = delete;

  // Starts inflating `count` bytes (zlib format). False when zlib cannot start.
  bool begin(const unsigned char* bytes, std::size_t count);
  // Fills `length` bytes of `row`; false unless the whole row came out.
  bool read_row(unsigned char* row, unsigned length);
  void end();

 private:
  z_stream stream_;
  bool started_ = false;
};

class PNGFileReader : public PNGFileBase {
 public:
  PNGFileReader() = default;

  // Reads the head and, unless header_only, everything up to the pixel rows.
  // False for a refused header, a file cut short, a palette image without a
  // palette, or image data far too small for the announced size.
  bool begin(InputStreamInterface& input, VKImageInfo& info, bool header_only);
  // Decodes the next row of the stream into count pixels; n is the row's
  // length in bytes with the filter type byte. False when the row could not
  // be inflated or named a colour outside the palette.
  bool read_row(RGBColor8bit* pixels, unsigned count, unsigned n);
  // Reads the chunks after the image data (see PNGFileBase).
  bool read_after_imagedata() { return PNGFileBase::read_after_imagedata(in_); }
  // Ends the input and frees the row buffers and the image data.
  void end(bool release);

  bool interlaced() const { return interlaced_; }
  unsigned row_length() const { return row_length_; }
  const std::vector<Coordinate2D<unsigned>>& pass_sizes() const { return pass_sizes_; }
  const std::vector<uint32_t>& pass_row_lengths() const { return pass_row_lengths_; }
  // Zeroes the prior row: the first row of each pass has none.
  void reset_prior_row();

 protected:
  ReverseEndianBinaryIstreamBuffer in_;

 private:
  void convert(const unsigned char* data, RGBColor8bit* pixels, unsigned count, bool& bad_index) const;

  std::vector<unsigned char> row_a_, row_b_;
  unsigned char* current_ = nullptr;
  unsigned char* prev_line_ = nullptr;
  bool interlaced_ = false;
  PNGDecompressor decompressor_;
  unsigned char bytes_per_pixel_ = 3;
  unsigned row_length_ = 0;
  std::vector<Coordinate2D<unsigned>> pass_sizes_;
  std::vector<uint32_t> pass_row_lengths_;
  // Colour lookup with the tRNS alpha applied, built once per image.
  RGBColor8bit palette_[256];
  unsigned palette_size_ = 0;
};

// The target sink and, for interlaced files, the whole image into which the
// seven passes are placed.
template <class Adaptor>
class PNGDeInterlaceBuffer : public Adaptor {
 public:
  RawImageBuffer full_image;
  VKImageInfo info;
};

template <class Adaptor>
class PNGReader : public PNGFileReader, public PNGDeInterlaceBuffer<Adaptor> {
 public:
  // begin and end are the file reader's; the target is begun and ended by
  // the caller.
  using PNGFileReader::begin;
  using PNGFileReader::end;

  // Decodes every row and pushes it to the target, top row first. False when
  // a row failed to decode; rows from there on are not pushed (an interlaced
  // image is pushed whole, black where nothing decoded).
  bool read_image();

  VKImageInfo image_info;
};

template <class Adaptor>
bool PNGReader<Adaptor>::read_image() {
  const unsigned width = ihdr.width();
  VKImageInfo frame = this->info;
  frame.width = uint16_t(ihdr.width());
  frame.height = uint16_t(ihdr.height());
  std::vector<RGBColor8bit> row(width ? width : 1, RGBColor8bit(0, 0, 0, 255));
  bool ok = true;
  if (!interlaced()) {
    for (unsigned y = 0; y < frame.height && ok; ++y) {
      ok = read_row(row.data(), width, row_length());
      if (ok) this->push_row(row.data(), int(width));
    }
    return ok;
  }
  static const unsigned first_row[7] = {0, 0, 4, 0, 2, 0, 1}, row_step[7] = {8, 8, 8, 4, 4, 2, 2};
  static const unsigned first_col[7] = {0, 4, 0, 2, 0, 1, 0}, col_step[7] = {8, 8, 4, 4, 2, 2, 1};
  RawImageBuffer& full = this->full_image;
  full.begin(frame);
  if (full.has_pixels())
    for (std::size_t i = 0; i < full.pixel_count(); ++i) full.pixels()[i] = RGBColor8bit(0, 0, 0, 255);
  for (unsigned pass = 0; pass < 7 && ok; ++pass) {
    const Coordinate2D<unsigned> size = pass_sizes()[pass];
    if (size.x == 0 || size.y == 0) continue;
    reset_prior_row();
    for (unsigned i = 0; i < size.y && ok; ++i) {
      ok = read_row(row.data(), size.x, pass_row_lengths()[pass]);
      if (!full.has_pixels()) continue;
      RGBColor8bit* target = full.row(int(i * row_step[pass] + first_row[pass]));
      for (unsigned k = 0; k < size.x; ++k) target[first_col[pass] + k * col_step[pass]] = row[k];
    }
  }
  if (full.has_pixels())
    for (unsigned y = 0; y < full.height(); ++y) this->push_row(full.row(int(y)), int(full.width()));
  return ok;
}

}  // namespace PNG
}  // namespace vesk
