// Readers and writers of the JPEG marker records, and the table loaders.
#include "vesk/codecs/jpeg_markers.h"

#include <cstring>

#include "vesk/assert.h"
#include "vesk/codecs/jpeg_tables.h"

namespace vesk {

const uint8_t JFIFSegment::JFIFTag[5] = {'J', 'F', 'I', 'F', 0};

// The length counts itself but not the marker: 2 + 5 for the tag + 2 version + 1 units + 4
// densities + 2 thumbnail sizes = 16, so no thumbnail pixels follow.
JFIFHeader::JFIFHeader() {
  length = 16;
  std::memcpy(identifier, JFIFSegment::JFIFTag, 5);
}

// The tag has no closing zero, unlike the JFIF one; the length is 2 + 5 + 2 version + 4 flags + 1
// transform = 14.
AdobeHeader::AdobeHeader() {
  length = 14;
  const uint8_t tag[5] = {'A', 'd', 'o', 'b', 'e'};
  std::memcpy(identifier, tag, 5);
}

ReverseEndianBinaryIstreamBuffer& operator>(ReverseEndianBinaryIstreamBuffer& in, FrameHeaderComponent& c) {
  return in > c.identifier > c.sampling > c.quantization_table;
}

// A count above 4 is reported and the component entries stay unread, with component_count keeping
// the value from the stream. The caller has to check that count before it walks components.
ReverseEndianBinaryIstreamBuffer& operator>(ReverseEndianBinaryIstreamBuffer& in, FrameHeader& h) {
  in > h.length > h.precision > h.height > h.width > h.component_count;
  if (in.failed()) return in;
  if (h.component_count > 4) {
    VKerror(108) << "JPEGRead: error in reading frame header" << std::endl;
    return in;
  }
  for (unsigned i = 0; i < h.component_count; ++i) {
    in > h.components[i];
    if (in.failed()) {
      VKerror(107) << "JPEGRead: error in reading component info" << std::endl;
      return in;
    }
  }
  return in;
}

ReverseEndianBinaryIstreamBuffer& operator>(ReverseEndianBinaryIstreamBuffer& in, ScanHeaderComponent& c) {
  return in > c.identifier > c.tables;
}

// The three closing bytes follow the component entries, so they are read only when the count was
// accepted; after a count above 4 they keep their old values.
ReverseEndianBinaryIstreamBuffer& operator>(ReverseEndianBinaryIstreamBuffer& in, ScanHeader& h) {
  in > h.length > h.component_count;
  if (in.failed()) return in;
  if (h.component_count > 4) {
    VKerror(108) << "JPEGRead: error in reading scan header" << std::endl;
    return in;
  }
  for (unsigned i = 0; i < h.component_count; ++i) in > h.components[i];
  return in > h.spectral_start > h.spectral_end > h.approximation;
}

ReverseEndianBinaryIstreamBuffer& operator>(ReverseEndianBinaryIstreamBuffer& in, DRIHeader& h) {
  return in > h.length > h.interval;
}

ReverseEndianBinaryIstreamBuffer& operator>(ReverseEndianBinaryIstreamBuffer& in, JFIFBase& h) {
  in > h.length;
  for (auto& b : h.identifier) in > b;
  return in;
}

ReverseEndianBinaryIstreamBuffer& operator>(ReverseEndianBinaryIstreamBuffer& in, JFIFSegment& h) {
  return in > h.version > h.units > h.x_density > h.y_density > h.thumbnail_width > h.thumbnail_height;
}

// The casts pick the overloads for the two bases; without them the call would resolve to this same
// operator and recurse without end.
ReverseEndianBinaryIstreamBuffer& operator>(ReverseEndianBinaryIstreamBuffer& in, JFIFHeader& h) {
  in > static_cast<JFIFBase&>(h);
  return in > static_cast<JFIFSegment&>(h);
}

ReverseEndianBinaryIstreamBuffer& operator>(ReverseEndianBinaryIstreamBuffer& in, AdobeHeader& h) {
  in > static_cast<JFIFBase&>(h);
  return in > h.version > h.flags0 > h.flags1 > h.transform;
}

ReverseEndianBinaryOstreamBuffer& operator<(ReverseEndianBinaryOstreamBuffer& out, const JFIFHeader& h) {
  out < h.length;
  for (auto b : h.identifier) out < b;
  return out < h.version < h.units < h.x_density < h.y_density < h.thumbnail_width < h.thumbnail_height;
}

ReverseEndianBinaryOstreamBuffer& operator<(ReverseEndianBinaryOstreamBuffer& out, const AdobeHeader& h) {
  out < h.length;
  for (auto b : h.identifier) out < b;
  return out < h.version < h.flags0 < h.flags1 < h.transform;
}

// counts is indexed by code length in bits, 1 to 16, so slot 0 is left out of the sum.
unsigned JPEGDecoderHuffmanTable::symbol_count() const {
  unsigned n = 0;
  for (int l = 1; l <= 16; ++l) n += counts[l];
  return n;
}

// The stream lists the steps in zigzag order, and jpeg_natural_order turns position i into the
// row-by-row slot. values stays untouched on a short read.
template <>
bool read_quantization_table<unsigned char>(ReverseEndianBinaryIstreamBuffer& in, unsigned short* values) {
  unsigned char bytes[64];
  if (in.pull_bytes(bytes, 64) != 64) return false;
  for (int i = 0; i < 64; ++i) values[jpeg_natural_order[i]] = bytes[i];
  return true;
}

template <>
bool read_quantization_table<unsigned short>(ReverseEndianBinaryIstreamBuffer& in, unsigned short* values) {
  // Two bytes per step, high byte first: 0x01 0x2C gives 1 << 8 | 44 = 300.
  unsigned char bytes[128];
  if (in.pull_bytes(bytes, 128) != 128) return false;
  for (int i = 0; i < 64; ++i)
    values[jpeg_natural_order[i]] = static_cast<unsigned short>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
  return true;
}

// size() stands for not found, which load_from_stream takes as the cue to append.
unsigned JPEGDecoderQuantizationTableVector::find(uint8_t identifier) const {
  for (unsigned i = 0; i < size(); ++i)
    if ((*this)[i].identifier == identifier) return i;
  return static_cast<unsigned>(size());
}

// One segment may carry several tables: a length of 132 leaves 130 bytes, two 8-bit tables of 1 +
// 64. Tables stored before a failure stay in the vector.
bool JPEGDecoderQuantizationTableVector::load_from_stream(ReverseEndianBinaryIstreamBuffer& in) {
  uint16_t length = 0;
  if (!in.read_big(length) || length < 2) return false;
  unsigned remaining = length - 2u;
  while (remaining > 0) {
    uint8_t pq_tq = 0;
    if (!in.read_big(pq_tq)) return false;
    --remaining;
    JPEGDecoderQuantizationTable table;
    table.precision = pq_tq >> 4;
    table.identifier = pq_tq & 15;
    const unsigned needed = table.precision == 0 ? 64u : 128u;
    // A precision above 1 or a table running past the segment is damage:
    // nothing of it is trusted.
    if (table.precision > 1 || needed > remaining) return false;
    const bool ok = table.precision == 0 ? read_quantization_table<unsigned char>(in, table.values)
                                         : read_quantization_table<unsigned short>(in, table.values);
    if (!ok) return false;
    remaining -= needed;
    const unsigned at = find(table.identifier);
    if (at < size())
      (*this)[at] = table;
    else
      push_back(table);
  }
  return true;
}

// Class is part of the key because a DC and an AC table may share an identifier.
unsigned JPEGDecoderHuffmanTableVector::find(uint8_t table_class, uint8_t identifier) const {
  for (unsigned i = 0; i < size(); ++i)
    if ((*this)[i].table_class == table_class && (*this)[i].identifier == identifier) return i;
  return static_cast<unsigned>(size());
}

bool JPEGDecoderHuffmanTableVector::load_from_stream(ReverseEndianBinaryIstreamBuffer& in) {
  uint16_t length = 0;
  if (!in.read_big(length) || length < 2) return false;
  unsigned remaining = length - 2u;
  while (remaining > 0) {
    // Each table opens with one class and identifier byte and sixteen counts.
    if (remaining < 17) return false;
    JPEGDecoderHuffmanTable table;
    uint8_t head[17];
    if (in.pull_bytes(head, 17) != 17) return false;
    remaining -= 17;
    table.table_class = head[0] >> 4;
    table.identifier = head[0] & 15;
    std::memcpy(table.counts + 1, head + 1, 16);
    const unsigned n = table.symbol_count();
    // Sixteen byte-sized counts can add up to 4080, so the sum is checked before it sets the size
    // of the read into symbols.
    if (n > 256 || n > remaining) return false;
    if (in.pull_bytes(table.symbols, n) != n) return false;
    remaining -= n;
    const unsigned at = find(table.table_class, table.identifier);
    if (at < size())
      (*this)[at] = table;
    else
      push_back(table);
  }
  return true;
}

// Replaces bytes with the segment body, without the two length bytes; length 2 is a valid empty
// segment. On a short read bytes is cut to what arrived and the result is false, so a caller can
// still use the part.
bool read_JPEG_segment(ReverseEndianBinaryIstreamBuffer& in, std::vector<unsigned char>& bytes) {
  uint16_t length = 0;
  if (!in.read_big(length) || length < 2) return false;
  bytes.resize(length - 2u);
  if (bytes.empty()) return true;
  const unsigned got = in.pull_bytes(bytes.data(), static_cast<unsigned>(bytes.size()));
  if (got != bytes.size()) {
    bytes.resize(got);
    return false;
  }
  return true;
}

}  // namespace vesk
