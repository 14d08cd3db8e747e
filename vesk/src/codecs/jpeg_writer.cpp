// Marker segments of the baseline JPEG encoder.
#include "vesk/codecs/jpeg_writer.h"

namespace vesk {

ReverseEndianBinaryOstreamBuffer& operator<(ReverseEndianBinaryOstreamBuffer& out, const JPEGFileHeader& h) {
  out < h.start_of_image < h.application_marker;
  if (h.application_marker == 0xFFE0) return out < h.jfif;
  if (h.application_marker == 0xFFEE) return out < h.adobe;
  return out;
}

// Sends bytes still buffered if end() was never reached; without a sink there is nowhere to flush
// to.
JPEGWriter::~JPEGWriter() {
  if (out.sink() != nullptr && out.write_position() > 0) out.flush();
}

void JPEGWriter::set_output_stream(OutputStreamInterface& stream, unsigned buffer_size) {
  out.set_output_stream(&stream, buffer_size);
}

// Component identifiers of 1 alone or 1, 2, 3 get a JFIF header; others get the Adobe one, whose
// transform field can name the colour coding.
void JPEGWriter::begin(const VKImageInfo& description, const JPEG::ColorSpace& space) {
  out.begin();
  info = description;
  file_header.application_marker =
      (space.identifiers == 0x01000000u || space.identifiers == 0x01020300u) ? 0xFFE0 : 0xFFEE;
  out < file_header;
}

void JPEGWriter::push_quantization_table(uint8_t t, const uint16_t* table, int, bool) {
  out < uint16_t(0xFFDB) < uint16_t(0x0043) < t;
  for (int k = 0; k < 64; ++k) {
    // Steps arrive scaled by 8, as set_quality_percentage stores them: 128 >> 3 writes 16.
    const unsigned q = table[jpeg_natural_order[k]] >> 3;
    out < static_cast<uint8_t>(q > 255 ? 255 : q);
  }
}

// Length is 8 fixed bytes plus 3 per component, 17 for three.
void JPEGWriter::push_baseline_frame_marker(const JPEG::ColorSpace& space, const uint8_t* q, uint8_t n) {
  if (n > 4) n = 4;
  // The encoder writes 8-bit samples whatever depth the description names.
  out < uint16_t(0xFFC0) < static_cast<uint16_t>(3 * n + 8) < uint8_t(8) < info.height < info.width < n;
  for (unsigned k = 0; k < n; ++k) {
    // One factor serves both directions: 2 becomes 0x22.
    const uint8_t s = JPEG::component_byte(space.sampling, k);
    out < JPEG::component_byte(space.identifiers, k) < static_cast<uint8_t>(s * 16 + s) < q[k];
  }
}

void JPEGWriter::push_huffman_table(uint8_t t, const uint8_t* bits, uint8_t, const uint8_t* values, bool ac) {
  unsigned n = 0;
  for (int l = 1; l <= 16; ++l) n += bits[l];
  // 19 is 2 length bytes, 1 table byte and 16 counts; adding 16 sets the AC class, so AC table 1
  // is 0x11.
  out < uint16_t(0xFFC4) < static_cast<uint16_t>(19 + n) < static_cast<uint8_t>(ac ? t + 16 : t);
  for (int l = 1; l <= 16; ++l) out < bits[l];
  for (unsigned i = 0; i < n; ++i) out < values[i];
}

void JPEGWriter::push_define_restart_interval_marker(uint16_t interval) {
  out < uint16_t(0xFFDD) < uint16_t(4) < interval;
}

void JPEGWriter::push_scan_marker(const JPEG::ColorSpace& space, const uint8_t* dc, const uint8_t* ac, uint8_t n) {
  if (n > 4) n = 4;
  out < uint16_t(0xFFDA) < static_cast<uint16_t>(2 * n + 6) < n;
  for (unsigned k = 0; k < n; ++k)
    out < JPEG::component_byte(space.identifiers, k) < static_cast<uint8_t>(dc[k] * 16 + ac[k]);
  // Baseline scans cover coefficients 0 to 63 in one pass, with no successive approximation.
  out < uint8_t(0) < uint8_t(0x3F) < uint8_t(0);
  out.flush();
}

// Restart markers cycle through 0xD0 to 0xD7, so m = 9 gives 0xD1.
void JPEGWriter::push_restart_marker(uint16_t m) {
  out < uint8_t(0xFF) < static_cast<uint8_t>(0xD0 + (m % 8));
  out.flush();
}

void JPEGWriter::end(bool ok) {
  out < uint16_t(0xFFD9);
  out.end(ok);
}

}  // namespace vesk
