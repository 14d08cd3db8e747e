// Portable anymap reader and writer for grey (PGM) and colour (PPM) images
// with samples of at most 8 bits, in raw ("P5", "P6") and ASCII ("P2", "P3")
// form. Bitmaps ("P1", "P4") are not read.
//
// Reader use (pull form): set_input_stream, set_image_stream, begin; when
// begin succeeds, read_image and end(true). read_header_only answers the size.
// Writer use: set_output_stream, set_pnm_type, begin, push_row per row, end;
// good() then tells whether every byte reached a sound output stream.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vesk/binary_buffers.h"
#include "vesk/codecs/image_stream_adaptor.h"
#include "vesk/image.h"
#include "vesk/stream_interfaces.h"

namespace vesk {

namespace PNM {
// Variant codes; the magic word of each is given beside it.
enum PNMTYPE : unsigned char {
  RAW_GREY = 2,     // "P5"
  RAW_COLOR = 3,    // "P6"
  ASCII_GREY = 5,   // "P2"
  ASCII_COLOR = 6,  // "P3"
};
}  // namespace PNM

struct PNMHeader {
  unsigned char type = PNM::RAW_COLOR;
  uint16_t width = 0;
  uint16_t height = 0;
  uint16_t max_value = 255;

  // Writes magic, "\n", width, " ", height, "\n", maximum, "\n" in one push.
  // False (with an error line) for a code other than 2, 3, 5 and 6.
  bool write(OutputStreamInterface& out) const;
};

// Record reader with the header's tokeniser: white space (blank, tab, line
// feed, carriage return, vertical tab, form feed) separates tokens and a '#'
// where white space may stand starts a comment that runs to the line end.
class PNMInputStreamBuffer : public BinaryIstreamBuffer {
 public:
  // Reads one unsigned decimal number. False when the data ends first, the
  // token holds something other than digits, or it exceeds 65535.
  bool read_number(uint16_t& value);
  // Reads the magic token: exactly two characters.
  bool read_magic(std::string& magic);
  // Consumes the single white-space byte that ends the header.
  bool skip_one_separator();

 private:
  bool skip_space_and_comments();
};

class PNMReader : public OutputStreamInterface {
 public:
  PNMReader() = default;
  PNMReader(const PNMReader&) = delete;
  PNMReader& operator=(const PNMReader&) = delete;

  void set_input_stream(InputStreamInterface& input);
  void set_image_stream(ImageStreamInterface& sink);

  // Reads the header; when it is accepted, begins the sink (width, height,
  // bit depth 8, 3 channels) and answers true.
  bool begin() override;
  // Delivers every row, top first, samples scaled from the maximum value to
  // 0..255 and alpha 255. False when the data ends early or holds a bad
  // sample; rows after the fault are not delivered.
  bool read_image();
  // Ends the sink and the source with `ok` and detaches them.
  void end(bool ok) override;
  // Reads the header alone: width, height and bit depth 8 go into info.
  bool read_header_only(VKImageInfo& info);

  // Push form: the first call reads the header from the given bytes, every
  // later call one row.
  void push_bytes(const unsigned char* bytes, const unsigned& count) override;
  bool is_file() const override { return false; }

  const PNMHeader& header() const { return header_; }

 private:
  bool read_header();
  bool read_row();

  PNMInputStreamBuffer in_;
  PNMHeader header_;
  std::vector<RGBColor8bit> row_;
  bool header_attempted_ = false;
  bool header_ok_ = false;
  bool broken_ = false;
  ImageStreamInterface* sink_ = nullptr;
  InputStreamInterface* source_ = nullptr;
};

class PNMWriter : public ImageStreamInterface {
 public:
  PNMWriter() = default;
  ~PNMWriter() = default;
  PNMWriter(const PNMWriter&) = delete;
  PNMWriter& operator=(const PNMWriter&) = delete;

  void set_output_stream(OutputStreamInterface& out) { out_ = &out; }
  void set_pnm_type(PNM::PNMTYPE type) { header_.type = type; }

  // Starts the output, writes the header (maximum value 2^depth - 1).
  void begin(const VKImageInfo& info) override;
  // Writes one row; a short row is padded with black, a long one cut.
  void push_row(const RGBColor8bit* row, int count) override;
  // Ends the output with `ok`.
  void end(bool ok) override;

  // True when the header was written, rows match the height and the output
  // stream reports no failure.
  bool good() const;

 private:
  OutputStreamInterface* out_ = nullptr;
  PNMHeader header_;
  std::vector<unsigned char> row_;
  bool header_written_ = false;
  unsigned rows_written_ = 0;
};

}  // namespace vesk
