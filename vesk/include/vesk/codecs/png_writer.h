// PNG writer: an image sink that writes 8-bit truecolour (3 channels) or
// truecolour with alpha (4 channels), not interlaced. Rows are filtered with
// Sub and deflated as they arrive; end writes the file in one go with the
// whole zlib stream in one IDAT chunk.
//
// Use: output_buffer().set_output_stream(&stream, 1024), begin, push_row per
// row from the top, end(true); good() then tells whether the file is whole.
#pragma once

#include <vector>
#include <zlib.h>

#include "vesk/codecs/image_stream_adaptor.h"
#include "vesk/codecs/png_file.h"
#include "vesk/codecs/png_filter.h"

namespace vesk {
namespace PNG {

// Deflates rows into a growing byte array.
class PNGCompressor {
 public:
  PNGCompressor();
  ~PNGCompressor();
  PNGCompressor(const PNGCompressor&) = delete;
  PNGCompressor& operator=(const PNGCompressor&) = delete;

  // Starts a zlib stream at the default level that writes into `output`,
  // which grows as needed. False when zlib cannot start.
  bool begin(std::vector<unsigned char>& output);
  // Compresses `count` bytes; false on a zlib error.
  bool write_row(const unsigned char* bytes, unsigned count);
  // Finishes the stream and answers the number of compressed bytes, or 0
  // when the stream failed; `output` is cut to that size.
  std::size_t end();

 private:
  bool run(int flush);

  z_stream stream_;
  std::vector<unsigned char>* output_ = nullptr;
  std::size_t produced_ = 0;
  bool started_ = false;
  bool failed_ = false;
};

class PNGWriter : public ImageStreamInterface, public PNGFileBase {
 public:
  PNGWriter() = default;
  ~PNGWriter() = default;

  // Starts an image: 3 or 4 channels (fewer are raised to 3, more lowered to
  // 4), colour type 2 or 6, bit depth 8.
  void begin(const VKImageInfo& info) override;
  // Adds the next row; a short row is padded with zeros, a long one cut.
  void push_row(const RGBColor8bit* row, int count) override;
  // Finishes the zlib stream, writes the file and ends the output stream
  // with `release`. Nothing is written when compression failed or rows are
  // missing.
  void end(bool release) override;

  ReverseEndianBinaryOstreamBuffer& output_buffer() { return out_; }
  // True when every row arrived, compression succeeded and the output stream
  // took every byte.
  bool good() const { return good_; }

 private:
  ReverseEndianBinaryOstreamBuffer out_;
  std::vector<unsigned char> current_, prior_, filtered_;
  PNGCompressor compressor_;
  unsigned char channels_ = 3;
  uint32_t row_count_ = 0;
  uint32_t row_length_ = 0;
  bool compress_ok_ = false;
  bool good_ = false;
};

}  // namespace PNG
}  // namespace vesk
