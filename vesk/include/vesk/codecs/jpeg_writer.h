// Last stage of the JPEG encoder: writes the markers and marker segments of a
// baseline JFIF file, takes the entropy-coded bytes of each block and hands
// everything to an OutputStreamInterface through a big-endian byte buffer.
#pragma once

#include <cstdint>

#include "vesk/binary_buffers.h"
#include "vesk/codecs/jpeg_markers.h"
#include "vesk/codecs/jpeg_tables.h"
#include "vesk/image.h"
#include "vesk/stream_interfaces.h"

namespace vesk {

// SOI, the application marker and its segment (JFIF APP0 or Adobe APP14).
struct JPEGFileHeader {
  uint16_t start_of_image = 0xFFD8;
  uint16_t application_marker = 0xFFE0;
  JFIFHeader jfif;
  AdobeHeader adobe;
};

ReverseEndianBinaryOstreamBuffer& operator<(ReverseEndianBinaryOstreamBuffer& out, const JPEGFileHeader& h);

class JPEGWriter {
 public:
  JPEGWriter() = default;
  JPEGWriter(const JPEGWriter&) = delete;
  JPEGWriter& operator=(const JPEGWriter&) = delete;
  // Hands bytes still buffered to the stream.
  ~JPEGWriter();

  // Attaches the stream; bytes buffered for a previous stream go to it first.
  void set_output_stream(OutputStreamInterface& stream, unsigned buffer_size);
  OutputStreamInterface* output_stream() const { return out.sink(); }

  // Sizes the buffer (at least 512 bytes), begins the stream, keeps the
  // description and writes SOI and the JFIF (or Adobe) segment.
  void begin(const VKImageInfo& info, const JPEG::ColorSpace& space);
  // One DQT segment for table `t`; `table` holds 8 times each quantiser in
  // natural order. Entries above 255 cannot be held by an 8-bit table and are
  // written as 255 (the quantiser clamps them the same way).
  void push_quantization_table(uint8_t t, const uint16_t* table, int count = 64, bool unused = false);
  // SOF0 for n components (1, 3 or 4) with quantisation selectors q[0..n-1].
  void push_baseline_frame_marker(const JPEG::ColorSpace& space, const uint8_t* q, uint8_t n);
  // One DHT segment: 16 counts (bits[1..16]) and their symbols.
  void push_huffman_table(uint8_t t, const uint8_t* bits, uint8_t bits_length, const uint8_t* values, bool ac);
  void push_define_restart_interval_marker(uint16_t interval);
  // SOS, after which the header is handed to the stream.
  void push_scan_marker(const JPEG::ColorSpace& space, const uint8_t* dc, const uint8_t* ac, uint8_t n);
  // Entropy-coded bytes.
  void push_bytes(const unsigned char* bytes, unsigned count) { out.push_bytes(bytes, count); }
  // RST(m mod 8), then the buffer goes to the stream.
  void push_restart_marker(uint16_t m);
  // EOI, flush, and the stream's end(ok); ok also frees the buffer.
  void end(bool ok);

  const VKImageInfo& image_info() const { return info; }

 protected:
  JPEGFileHeader file_header;
  ReverseEndianBinaryOstreamBuffer out;
  VKImageInfo info;
};

}  // namespace vesk
