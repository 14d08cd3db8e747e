// Marker-segment records of baseline JPEG files and the quantisation and
// Huffman tables as the decoder loads them. Fields are big-endian in the file
// and are read with operator> on a ReverseEndianBinaryIstreamBuffer; the JFIF
// and Adobe records are also written by the encoder's stream writer.
#pragma once

#include <cstdint>
#include <vector>

#include "vesk/binary_buffers.h"

namespace vesk {

struct FrameHeaderComponent {
  uint8_t identifier = 0;
  uint8_t sampling = 0;  // H in the high nibble, V in the low nibble
  uint8_t quantization_table = 0;
};

// SOF0 payload. At most four components are kept; a larger count is read but
// its components are not, and the frame is refused later.
struct FrameHeader {
  uint16_t length = 0;
  uint8_t precision = 0;
  uint16_t height = 0;
  uint16_t width = 0;
  uint8_t component_count = 0;
  FrameHeaderComponent components[4];
};

struct ScanHeaderComponent {
  uint8_t identifier = 0;
  uint8_t tables = 0;  // DC selector in the high nibble, AC in the low nibble
};

// SOS payload. The spectral and approximation fields are read and unused.
struct ScanHeader {
  uint16_t length = 0;
  uint8_t component_count = 0;
  ScanHeaderComponent components[4];
  uint8_t spectral_start = 0;
  uint8_t spectral_end = 0;
  uint8_t approximation = 0;
};

struct DRIHeader {
  uint16_t length = 4;
  uint16_t interval = 0;  // MCUs per restart interval, 0 for none
};

// Common head of the APP0 and APP14 records: length and five identifier bytes.
struct JFIFBase {
  uint16_t length = 0;
  uint8_t identifier[5] = {0, 0, 0, 0, 0};
};

struct JFIFSegment {
  uint16_t version = 0x0101;
  uint8_t units = 0;
  uint16_t x_density = 1;
  uint16_t y_density = 1;
  uint8_t thumbnail_width = 0;
  uint8_t thumbnail_height = 0;

  // "JFIF" and a zero byte.
  static const uint8_t JFIFTag[5];
};

struct JFIFHeader : JFIFBase, JFIFSegment {
  JFIFHeader();
};

struct AdobeHeader : JFIFBase {
  uint16_t version = 100;
  uint16_t flags0 = 0;
  uint16_t flags1 = 0;
  uint8_t transform = 1;  // YCbCr
  AdobeHeader();
};

ReverseEndianBinaryIstreamBuffer& operator>(ReverseEndianBinaryIstreamBuffer& in, FrameHeaderComponent& c);
ReverseEndianBinaryIstreamBuffer& operator>(ReverseEndianBinaryIstreamBuffer& in, FrameHeader& h);
ReverseEndianBinaryIstreamBuffer& operator>(ReverseEndianBinaryIstreamBuffer& in, ScanHeaderComponent& c);
ReverseEndianBinaryIstreamBuffer& operator>(ReverseEndianBinaryIstreamBuffer& in, ScanHeader& h);
ReverseEndianBinaryIstreamBuffer& operator>(ReverseEndianBinaryIstreamBuffer& in, DRIHeader& h);
ReverseEndianBinaryIstreamBuffer& operator>(ReverseEndianBinaryIstreamBuffer& in, JFIFBase& h);
ReverseEndianBinaryIstreamBuffer& operator>(ReverseEndianBinaryIstreamBuffer& in, JFIFSegment& h);
ReverseEndianBinaryIstreamBuffer& operator>(ReverseEndianBinaryIstreamBuffer& in, JFIFHeader& h);
ReverseEndianBinaryIstreamBuffer& operator>(ReverseEndianBinaryIstreamBuffer& in, AdobeHeader& h);
ReverseEndianBinaryOstreamBuffer& operator<(ReverseEndianBinaryOstreamBuffer& out, const JFIFHeader& h);
ReverseEndianBinaryOstreamBuffer& operator<(ReverseEndianBinaryOstreamBuffer& out, const AdobeHeader& h);

// One DQT table: precision Pq (0 for 8-bit, 1 for 16-bit values), identifier
// Tq and the 64 quantisers in natural order.
struct JPEGDecoderQuantizationTable {
  uint8_t precision = 0;
  uint8_t identifier = 0;
  uint16_t values[64] = {};
};

// One DHT table: class Tc (0 DC, 1 AC), identifier Th, 17 counts (index 0
// unused) and at most 256 symbols in code order.
struct JPEGDecoderHuffmanTable {
  uint8_t table_class = 0;
  uint8_t identifier = 0;
  uint8_t counts[17] = {};
  uint8_t symbols[256] = {};
  unsigned symbol_count() const;
};

// Reads the 64 on-file bytes of an 8-bit table and stores them de-zigzagged.
template <class T>
bool read_quantization_table(ReverseEndianBinaryIstreamBuffer& in, unsigned short* values);

// Tables in the order they were defined. A later table with the identifier
// (and, for Huffman, the class) of an earlier one replaces it in place, as
// the standard asks, so each identifier has one entry.
class JPEGDecoderQuantizationTableVector : public std::vector<JPEGDecoderQuantizationTable> {
 public:
  // Loads one DQT segment (the length field included), reading nothing past
  // its declared length. False for a damaged segment or the end of the data.
  bool load_from_stream(ReverseEndianBinaryIstreamBuffer& in);
  // Position of the table with this identifier, or size() when none.
  unsigned find(uint8_t identifier) const;
};

class JPEGDecoderHuffmanTableVector : public std::vector<JPEGDecoderHuffmanTable> {
 public:
  // Loads one DHT segment as above; a table whose counts add up to more than
  // 256 codes is refused.
  bool load_from_stream(ReverseEndianBinaryIstreamBuffer& in);
  unsigned find(uint8_t table_class, uint8_t identifier) const;
};

// Reads a segment's length and its payload (length - 2 bytes) into `bytes`.
// False, with `bytes` untouched, for a length under 2; false with the bytes
// read so far when the data ends early.
bool read_JPEG_segment(ReverseEndianBinaryIstreamBuffer& in, std::vector<unsigned char>& bytes);

}  // namespace vesk
