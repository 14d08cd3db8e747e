// Chunk framing and the eighteen chunk classes of a PNG file.
#include "vesk/codecs/png_chunks.h"

#include <algorithm>
#include <iostream>

#include "vesk/assert.h"

namespace vesk {
namespace PNG {

// These are the keywords the PNG specification predefines, so spelling and case matter to other
// readers.
const char* const text_keywords[10] = {"Title",    "Author",     "Description", "Copyright", "Creation Time",
                                       "Software", "Disclaimer", "Warning",     "Source",    "Comment"};

namespace {
const CRC32& crc_table() { return ReverseCRC32::global(); }

// The chunk checks report under the PNG base's source names: its header for
// the CRC check, its source for the rest.
const char* const kSource = "vesk/src/PNGBase";
const char* const kHeader = "vesk/include/PNGBase";

// Fixed-layout chunks report a length that differs from their layout.
void check_fixed_size(unsigned datasize, unsigned size) {
  if (datasize != size) ASSERT_AT(datasize == size, kSource, __LINE__, "datasize == data_size()");
}
}  // namespace

// ---------------------------------------------------------------------------
// Framing.

unsigned Chunk::chunk_crc() const {
  // The CRC covers the type code and the data but not the length. It starts from all ones, runs
  // through the class's own update_crc and is complemented at the end, as PNG prescribes.
  unsigned crc = crc_update_u32(0xFFFFFFFFu, chunk_id());
  return ~update_crc(crc);
}

// Must come last in each read_data, once exactly datasize bytes are consumed, or the four bytes
// taken here are not the stored CRC. The sum is computed from the parsed fields, not from the raw
// bytes, so data that was dropped or altered on the way in shows up as a mismatch. crc_ok_ can
// only fall to false here: a flag cleared earlier by read_data is reported even when both sums
// agree.
ReverseEndianBinaryIstreamBuffer& Chunk::read_crc(ReverseEndianBinaryIstreamBuffer& in) {
  uint32_t stored = 0;
  in > stored;
  const unsigned computed = chunk_crc();
  if (computed != stored) crc_ok_ = false;
  if (!crc_ok_) {
    ASSERT_IN(crc_ok(), kHeader);
    std::cerr << std::hex << stored << " " << computed << std::dec << std::endl;
  }
  return in;
}

// The comparison keeps the unsigned difference from wrapping when used reaches or passes datasize.
void Chunk::skip_rest(ReverseEndianBinaryIstreamBuffer& in, unsigned datasize, unsigned used) {
  if (datasize > used) in.skip_bytes(datasize - used);
}

// Appends up to n bytes and returns how many came. Growing in pieces of 64 KiB ties the vector's
// size to data that really arrives rather than to a length claimed by the file.
unsigned Chunk::read_bytes(ReverseEndianBinaryIstreamBuffer& in, std::vector<unsigned char>& bytes, unsigned n) {
  const unsigned kPiece = 1u << 16;
  unsigned total = 0;
  while (total < n) {
    const unsigned want = std::min(kPiece, n - total);
    const std::size_t old = bytes.size();
    // Room for a whole chunk of plausible size at once, so that long image
    // data does not move again and again as it grows.
    const std::size_t wanted = old + std::min(n, 1u << 26);
    // Doubling keeps repeated calls on one vector cheap: with capacity 100000, 90000 bytes held
    // and n = 20000, 110000 are needed and 200000 reserved. The request for n itself is capped at
    // 64 MiB.
    if (total == 0 && bytes.capacity() < wanted) bytes.reserve(std::max(wanted, 2 * bytes.capacity()));
    bytes.resize(old + want);
    const unsigned got = in.pull_bytes(bytes.data() + old, want);
    bytes.resize(old + got);
    total += got;
    if (got < want) break;
  }
  return total;
}

ReverseEndianBinaryIstreamBuffer& operator>(ReverseEndianBinaryIstreamBuffer& in, Chunk& value) {
  uint32_t length = 0, type = 0;
  in > length > type;
  // A wrong type is reported, yet the data is still read in value's layout. The CRC is then
  // computed with value's own type code, so that check normally fails as well.
  if (type != value.chunk_id()) {
    ASSERT_AT(type == value.chunk_id(), kSource, __LINE__, "chdr.chunk_id() == value.chunk_id()");
    std::cerr << std::hex << value.chunk_id() << " " << type << std::dec << std::endl;
  }
  return value.read_data(in, length);
}

// data_size(), write_data() and update_crc() have to agree on the same bytes in the same order;
// otherwise the length or the CRC written here does not match the data.
ReverseEndianBinaryOstreamBuffer& operator<(ReverseEndianBinaryOstreamBuffer& out, const Chunk& value) {
  out < uint32_t(value.data_size()) < uint32_t(value.chunk_id());
  value.write_data(out);
  out < uint32_t(value.chunk_crc());
  return out;
}

// ---------------------------------------------------------------------------
// IHDR, PLTE, IDAT, IEND.

unsigned ChunkIHDR::update_crc(unsigned crc) const {
  crc = crc_update_u32(crc, width_);
  crc = crc_update_u32(crc, height_);
  const unsigned char rest[5] = {bit_depth, colour_type, compression_method, filter_method, interlace_method};
  return crc_table().update_crc(crc, rest, 5);
}

ReverseEndianBinaryOstreamBuffer& ChunkIHDR::write_data(ReverseEndianBinaryOstreamBuffer& out) const {
  return out < width_ < height_ < bit_depth < colour_type < compression_method < filter_method < interlace_method;
}

// A chunk longer than 13 bytes is read and its tail skipped; a shorter one leaves the fields as
// they were, is skipped whole and is marked bad. Both ways the stream stands at the CRC for
// read_crc. The other fixed-layout chunks follow this pattern.
ReverseEndianBinaryIstreamBuffer& ChunkIHDR::read_data(ReverseEndianBinaryIstreamBuffer& in, unsigned datasize) {
  check_fixed_size(datasize, data_size());
  if (datasize >= 13) {
    in > width_ > height_ > bit_depth > colour_type > compression_method > filter_method > interlace_method;
    skip_rest(in, datasize, 13);
  } else {
    in.skip_bytes(datasize);
    crc_ok_ = false;
  }
  return read_crc(in);
}

// Accepts the depth and colour type pairs PNG allows: depth 4 passes for grey (0) and palette (3)
// but not for types 2, 4 and 6, which need 8 or 16. Palette indices stop at 8 bits.
bool ChunkIHDR::check_integrity() const {
  if (width_ == 0 || height_ == 0) return false;
  const unsigned d = bit_depth;
  if (d != 1 && d != 2 && d != 4 && d != 8 && d != 16) return false;
  switch (colour_type) {
    case 0: break;
    case 2:
    case 4:
    case 6:
      if (d != 8 && d != 16) return false;
      break;
    case 3:
      if (d == 16) return false;
      break;
    default: return false;
  }
  return compression_method == 0 && filter_method == 0 && interlace_method <= 1;
}

unsigned ChunkPLTE::update_crc(unsigned crc) const {
  // Treats the entries as one run of bytes, which relies on each Coordinate3D entry being three
  // bytes without padding. An empty palette has no first element to point at.
  return crc_table().update_crc(crc, palette.empty() ? nullptr : &palette[0].x, unsigned(3 * palette.size()));
}

ReverseEndianBinaryOstreamBuffer& ChunkPLTE::write_data(ReverseEndianBinaryOstreamBuffer& out) const {
  if (!palette.empty()) out.push_bytes(&palette[0].x, unsigned(3 * palette.size()));
  return out;
}

ReverseEndianBinaryIstreamBuffer& ChunkPLTE::read_data(ReverseEndianBinaryIstreamBuffer& in, unsigned datasize) {
  const unsigned colors = datasize / 3;
  if (datasize != 3u * colors) ASSERT_AT(datasize == (3u * colors), kSource, __LINE__, "datasize == (3u*colors)");
  if (colors > 256) ASSERT_AT(colors <= 256, kSource, __LINE__, "colors <= 256");
  // At most 256 colours are stored: 771 bytes hold 257, so 768 are read and 3 skipped. The CRC
  // then covers the kept colours alone and normally disagrees.
  const unsigned kept = std::min(colors, 256u);
  palette.assign(kept, Coordinate3D<unsigned char>(0, 0, 0));
  unsigned got = kept ? in.pull_bytes(&palette[0].x, 3 * kept) : 0;
  skip_rest(in, datasize, got);
  if (datasize != data_size()) ASSERT_IN(datasize == data_size(), kSource);
  return read_crc(in);
}

unsigned ChunkIDAT::update_crc(unsigned crc) const { return crc_table().update_crc(crc, data_, data_ ? size_ : 0); }

ReverseEndianBinaryOstreamBuffer& ChunkIDAT::write_data(ReverseEndianBinaryOstreamBuffer& out) const {
  if (data_ && size_) out.push_bytes(data_, size_);
  return out;
}

// Fills the buffer already set in data_ and allocates nothing, so data_ and size_ have to be set
// before the read. Bytes beyond size_ are skipped, and a length other than size_ marks the chunk
// bad even if bytes were read.
ReverseEndianBinaryIstreamBuffer& ChunkIDAT::read_data(ReverseEndianBinaryIstreamBuffer& in, unsigned datasize) {
  if (datasize != data_size()) ASSERT_IN(datasize == data_size(), kSource);
  if (buf_pos() == nullptr) ASSERT_IN(buf_pos() != 0, kSource);
  unsigned got = 0;
  if (data_) got = in.pull_bytes(data_, std::min(datasize, size_));
  skip_rest(in, datasize, got);
  if (datasize != size_) crc_ok_ = false;
  return read_crc(in);
}

ReverseEndianBinaryIstreamBuffer& ChunkIEND::read_data(ReverseEndianBinaryIstreamBuffer& in, unsigned datasize) {
  // The end chunk carries no data; stray bytes are skipped so that the CRC is still read from its
  // place.
  if (datasize != 0) {
    ASSERT_IN(datasize == 0, kSource);
    in.skip_bytes(datasize);
    crc_ok_ = false;
  }
  return read_crc(in);
}

// ---------------------------------------------------------------------------
// tRNS and bKGD: the form is chosen by the length.

ChunkTRNS::~ChunkTRNS() {
  // Both are allocated by read_data and owned here; deleting a null pointer does nothing.
  delete gray;
  delete rgb;
}

// Length and CRC follow the first form that is set, while write_data emits each one that is set,
// so at most one may be present for a valid chunk.
unsigned ChunkTRNS::data_size() const {
  if (gray) return 2;
  if (rgb) return 6;
  return unsigned(alphas.size());
}

unsigned ChunkTRNS::update_crc(unsigned crc) const {
  if (gray) return crc_update_u16(crc, *gray);
  if (rgb) return crc_update_u16(crc_update_u16(crc_update_u16(crc, rgb->x), rgb->y), rgb->z);
  return crc_table().update_crc(crc, alphas.data(), unsigned(alphas.size()));
}

ReverseEndianBinaryOstreamBuffer& ChunkTRNS::write_data(ReverseEndianBinaryOstreamBuffer& out) const {
  if (gray) out < *gray;
  if (rgb) out < rgb->x < rgb->y < rgb->z;
  if (!alphas.empty()) out.push_bytes(alphas.data(), unsigned(alphas.size()));
  return out;
}

ReverseEndianBinaryIstreamBuffer& ChunkTRNS::read_data(ReverseEndianBinaryIstreamBuffer& in, unsigned datasize) {
  if (datasize == 2) {
    // An object read into before keeps its allocation, so a second read does not leak.
    if (!gray) gray = new uint16_t(0);
    in > *gray;
  } else if (datasize == 6) {
    if (!rgb) rgb = new Coordinate3D<uint16_t>(0, 0, 0);
    in > rgb->x > rgb->y > rgb->z;
  } else {
    // One alpha per palette entry: at most 256 are kept.
    const unsigned kept = std::min(datasize, 256u);
    alphas.assign(kept, 0);
    const unsigned got = kept ? in.pull_bytes(alphas.data(), kept) : 0;
    skip_rest(in, datasize, got);
  }
  return read_crc(in);
}

// Exactly one form may be set, and it has to fit the colour type. Types 4 and 6 carry their own
// alpha channel, so tRNS is refused there.
bool ChunkTRNS::check_integrity(unsigned char colour_type) const {
  switch (colour_type) {
    case 0: return gray && !rgb && alphas.empty();
    case 2: return rgb && !gray && alphas.empty();
    case 3: return !alphas.empty() && !gray && !rgb;
    default: return false;
  }
}

ChunkBKGD::~ChunkBKGD() {
  delete gray;
  delete rgb;
  delete palette_index;
}

unsigned ChunkBKGD::data_size() const {
  if (gray) return 2;
  if (rgb) return 6;
  if (palette_index) return 1;
  return 0;
}

unsigned ChunkBKGD::update_crc(unsigned crc) const {
  if (gray) return crc_update_u16(crc, *gray);
  if (rgb) return crc_update_u16(crc_update_u16(crc_update_u16(crc, rgb->x), rgb->y), rgb->z);
  if (palette_index) return crc_table().update_crc(crc, palette_index, 1);
  return crc;
}

ReverseEndianBinaryOstreamBuffer& ChunkBKGD::write_data(ReverseEndianBinaryOstreamBuffer& out) const {
  if (gray) out < *gray;
  if (rgb) out < rgb->x < rgb->y < rgb->z;
  if (palette_index) out < *palette_index;
  return out;
}

ReverseEndianBinaryIstreamBuffer& ChunkBKGD::read_data(ReverseEndianBinaryIstreamBuffer& in, unsigned datasize) {
  if (datasize == 2) {
    if (!gray) gray = new uint16_t(0);
    in > *gray;
  } else if (datasize == 6) {
    if (!rgb) rgb = new Coordinate3D<uint16_t>(0, 0, 0);
    in > rgb->x > rgb->y > rgb->z;
  } else if (datasize == 1) {
    if (!palette_index) palette_index = new unsigned char(0);
    in > *palette_index;
  } else {
    // No background form has this length, so nothing is stored and the chunk is marked bad.
    ASSERT_IN(0, kSource);
    std::cerr << "Datasize is not correct: " << " datasize= " << datasize << std::endl;
    in.skip_bytes(datasize);
    crc_ok_ = false;
  }
  return read_crc(in);
}

// Grey and colour types accept the same form with or without alpha. An unknown colour type passes
// here, whereas ChunkTRNS refuses it.
bool ChunkBKGD::check_integrity(unsigned char colour_type) const {
  switch (colour_type) {
    case 0:
    case 4: return gray && !rgb && !palette_index;
    case 2:
    case 6: return rgb && !gray && !palette_index;
    case 3: return palette_index && !gray && !rgb;
    default: return true;
  }
}

// ---------------------------------------------------------------------------
// Fixed layouts.

unsigned ChunkCHRM::update_crc(unsigned crc) const {
  // Same order as write_data, since the CRC depends on byte order.
  for (uint32_t v : {white_x, white_y, red_x, red_y, green_x, green_y, blue_x, blue_y}) crc = crc_update_u32(crc, v);
  return crc;
}

ReverseEndianBinaryOstreamBuffer& ChunkCHRM::write_data(ReverseEndianBinaryOstreamBuffer& out) const {
  return out < white_x < white_y < red_x < red_y < green_x < green_y < blue_x < blue_y;
}

ReverseEndianBinaryIstreamBuffer& ChunkCHRM::read_data(ReverseEndianBinaryIstreamBuffer& in, unsigned datasize) {
  check_fixed_size(datasize, data_size());
  if (datasize >= 32) {
    in > white_x > white_y > red_x > red_y > green_x > green_y > blue_x > blue_y;
    skip_rest(in, datasize, 32);
  } else {
    in.skip_bytes(datasize);
    crc_ok_ = false;
  }
  return read_crc(in);
}

unsigned ChunkGAMA::update_crc(unsigned crc) const { return crc_update_u32(crc, gamma); }

ReverseEndianBinaryOstreamBuffer& ChunkGAMA::write_data(ReverseEndianBinaryOstreamBuffer& out) const {
  return out < gamma;
}

ReverseEndianBinaryIstreamBuffer& ChunkGAMA::read_data(ReverseEndianBinaryIstreamBuffer& in, unsigned datasize) {
  check_fixed_size(datasize, data_size());
  if (datasize >= 4) {
    in > gamma;
    skip_rest(in, datasize, 4);
  } else {
    in.skip_bytes(datasize);
    crc_ok_ = false;
  }
  return read_crc(in);
}

unsigned ChunkSRGB::update_crc(unsigned crc) const { return crc_table().update_crc(crc, &rendering_intent, 1); }

ReverseEndianBinaryOstreamBuffer& ChunkSRGB::write_data(ReverseEndianBinaryOstreamBuffer& out) const {
  return out < rendering_intent;
}

ReverseEndianBinaryIstreamBuffer& ChunkSRGB::read_data(ReverseEndianBinaryIstreamBuffer& in, unsigned datasize) {
  check_fixed_size(datasize, data_size());
  if (datasize >= 1) {
    in > rendering_intent;
    skip_rest(in, datasize, 1);
  } else {
    // Only a length of 0 gets here, so there is nothing to skip.
    crc_ok_ = false;
  }
  return read_crc(in);
}

unsigned ChunkPHYS::update_crc(unsigned crc) const {
  crc = crc_update_u32(crc_update_u32(crc, pixels_per_unit_x), pixels_per_unit_y);
  return crc_table().update_crc(crc, &unit, 1);
}

ReverseEndianBinaryOstreamBuffer& ChunkPHYS::write_data(ReverseEndianBinaryOstreamBuffer& out) const {
  return out < pixels_per_unit_x < pixels_per_unit_y < unit;
}

ReverseEndianBinaryIstreamBuffer& ChunkPHYS::read_data(ReverseEndianBinaryIstreamBuffer& in, unsigned datasize) {
  check_fixed_size(datasize, data_size());
  if (datasize >= 9) {
    in > pixels_per_unit_x > pixels_per_unit_y > unit;
    skip_rest(in, datasize, 9);
  } else {
    in.skip_bytes(datasize);
    crc_ok_ = false;
  }
  return read_crc(in);
}

unsigned ChunkTIME::update_crc(unsigned crc) const {
  crc = crc_update_u16(crc, year);
  // The year takes two bytes and these five one each, which gives the 7 that read_data expects.
  const unsigned char rest[5] = {month, day, hour, minute, second};
  return crc_table().update_crc(crc, rest, 5);
}

ReverseEndianBinaryOstreamBuffer& ChunkTIME::write_data(ReverseEndianBinaryOstreamBuffer& out) const {
  return out < year < month < day < hour < minute < second;
}

ReverseEndianBinaryIstreamBuffer& ChunkTIME::read_data(ReverseEndianBinaryIstreamBuffer& in, unsigned datasize) {
  check_fixed_size(datasize, data_size());
  if (datasize >= 7) {
    in > year > month > day > hour > minute > second;
    skip_rest(in, datasize, 7);
  } else {
    in.skip_bytes(datasize);
    crc_ok_ = false;
  }
  return read_crc(in);
}

// ---------------------------------------------------------------------------
// tEXt.

ReverseEndianBinaryIstreamBuffer& ZString::read(ReverseEndianBinaryIstreamBuffer& in, unsigned n) {
  // Stops at n bytes, at a zero or when a read fails. consumed counts the zero although the string
  // leaves it out: Title and its zero give size 5 and consumed 6, and the caller needs the latter
  // to know how much of the chunk is left.
  clear();
  consumed = 0;
  unsigned char c = 0;
  while (consumed < n) {
    if (!in.read_big(c)) break;
    ++consumed;
    if (c == 0) break;
    push_back(char(c));
  }
  return in;
}

unsigned ChunkTEXT::update_crc(unsigned crc) const {
  // The size + 1 takes in the zero that c_str() guarantees, which separates keyword and text in
  // the chunk; the text has no terminator.
  crc = crc_table().update_crc(crc, reinterpret_cast<const unsigned char*>(keyword.c_str()),
                               unsigned(keyword.size() + 1));
  return crc_table().update_crc(crc, reinterpret_cast<const unsigned char*>(text.data()), unsigned(text.size()));
}

ReverseEndianBinaryOstreamBuffer& ChunkTEXT::write_data(ReverseEndianBinaryOstreamBuffer& out) const {
  out.push_bytes(reinterpret_cast<const unsigned char*>(keyword.c_str()), unsigned(keyword.size() + 1));
  out.push_bytes(reinterpret_cast<const unsigned char*>(text.data()), unsigned(text.size()));
  return out;
}

ReverseEndianBinaryIstreamBuffer& ChunkTEXT::read_data(ReverseEndianBinaryIstreamBuffer& in, unsigned datasize) {
  // The keyword never runs past the chunk, and the text takes what is left
  // of it, so a zero byte or a short length cannot shift the CRC.
  keyword.read(in, std::min(80u, datasize));
  // consumed is at most datasize, so the difference cannot wrap. With 11 bytes holding Title, a
  // zero and Hello, the keyword takes 6 and the text 5. A zero inside the text ends it early and
  // skip_rest passes over what remains.
  text.read(in, datasize - keyword.consumed);
  skip_rest(in, datasize, keyword.consumed + text.consumed);
  if (datasize != data_size()) {
    ASSERT_IN(datasize == data_size(), kSource);
    std::cerr << " datasize= " << datasize << " data_size()= " << data_size() << std::endl;
  }
  return read_crc(in);
}

}  // namespace PNG
}  // namespace vesk
