// Windows bitmap records, reader and writer.
#include "vesk/codecs/bmp_codec.h"

#include <iostream>

#include "vesk/assert.h"

namespace vesk {

namespace {
// The header checks report under the bitmap base's source name.
const char* const kSource = "vesk/src/BMPBase";
}  // namespace

// The operator groups from the left, so a chain reads its fields in the order written, which is
// the order in the file; reordering a chain changes the format. The readers do not test for short
// input themselves: BMPFileReader::begin checks failed() after each record.
BinaryIstreamBuffer& operator>(BinaryIstreamBuffer& in, BMPFileHeader& h) {
  return in > h.type > h.file_size > h.reserved > h.offset;
}

BinaryIstreamBuffer& operator>(BinaryIstreamBuffer& in, BMPColorSpaceCoordinate& c) { return in > c.x > c.y > c.z; }

// Palette entries are stored blue first, and read_row swaps them into red, green, blue.
BinaryIstreamBuffer& operator>(BinaryIstreamBuffer& in, BMPColorTableElement& e) {
  return in > e.blue > e.green > e.red > e.reserved;
}

// Reads the common fields first, since the version and compression found there decide which fields
// follow. Unsupported variants are reported here, but it is BMPFileReader::begin that refuses them
// by testing size() and compressionType() again.
BinaryIstreamBuffer& operator>(BinaryIstreamBuffer& in, BMPInfoHeader& header) {
  in > header.header_size > header.width > header.height > header.planes > header.bits_per_pixel;
  if (header.size() == BMPInfoHeader::V2) {
    ASSERT_AT(header.size() != BMPInfoHeader::V2, kSource, 42, "header.size() != BMPInfoHeader::V2");
    std::cout << "Version 2 Bitmaps are not supported." << std::endl;
    return in;
  }
  in > header.compression > header.image_size > header.x_resolution > header.y_resolution > header.colors_used >
      header.colors_important;
  if (header.compressionType() != BMPInfoHeader::NONE && header.compressionType() != BMPInfoHeader::BITFIELDS) {
    ASSERT_AT((header.compressionType() == BMPInfoHeader::NONE) ||
                  (header.compressionType() == BMPInfoHeader::BITFIELDS),
              kSource, 60,
              "(header.compressionType() == BMPInfoHeader::NONE) || "
              "(header.compressionType() == BMPInfoHeader::BITFIELDS)");
    std::cout << "Compression is not supported." << std::endl;
  }
  if (header.compressionType() == BMPInfoHeader::NONE) {
    // Uncompressed files carry no colour masks in use, so the fixed layouts are filled in: five
    // bits per channel at 16 bits, eight at 32. That lets read_row treat them like bit-field
    // files.
    if (header.bits_per_pixel == 16) {
      header.red_mask = 0x7C00;
      header.green_mask = 0x03E0;
      header.blue_mask = 0x001F;
      header.alpha_mask = 0;
    } else if (header.bits_per_pixel == 32) {
      header.red_mask = 0xFF0000;
      header.green_mask = 0xFF00;
      header.blue_mask = 0xFF;
      header.alpha_mask = 0;
    }
  }
  // With this version the three masks follow the header as extra words, so they must be consumed
  // before the palette or pixels.
  if (header.size() == BMPInfoHeader::V3 && header.compressionType() == BMPInfoHeader::BITFIELDS)
    in > header.red_mask > header.green_mask > header.blue_mask;
  if (header.size() == BMPInfoHeader::V4) {
    // Read into a scratch header, so that the layouts set above for uncompressed files are not
    // overwritten.
    BMPInfoHeader masks;
    in > masks.red_mask > masks.green_mask > masks.blue_mask > masks.alpha_mask > header.color_space_type;
    for (auto& c : header.end_points) in > c;
    in > header.gamma_red > header.gamma_green > header.gamma_blue;
    // The colour masks count only for bit-field files; an alpha mask also
    // gives an uncompressed 32-bit file its alpha.
    if (header.compressionType() == BMPInfoHeader::BITFIELDS) {
      header.red_mask = masks.red_mask;
      header.green_mask = masks.green_mask;
      header.blue_mask = masks.blue_mask;
    }
    header.alpha_mask = masks.alpha_mask;
    // Files name sRGB by the tag 'sRGB' or 'Win ' (the system's colour space).
    if (header.color_space_type == 0x73524742u || header.color_space_type == 0x57696E20u)
      header.color_space_type = BMPInfoHeader::SRGB;
    if (header.colorSpaceType() != BMPInfoHeader::SRGB) {
      ASSERT_AT(header.colorSpaceType() == BMPInfoHeader::SRGB, kSource, 99,
                "header.colorSpaceType() == BMPInfoHeader::SRGB");
      std::cout << "Color Space is not supported." << std::endl;
    }
  }
  if (header.size() == BMPInfoHeader::V5) {
    ASSERT_AT(header.size() != BMPInfoHeader::V5, kSource, 102, "header.size() != BMPInfoHeader::V5");
    std::cout << "Version 5 Bitmaps are not supported." << std::endl;
  }
  return in;
}

BinaryOstreamBuffer& operator<(BinaryOstreamBuffer& out, const BMPFileHeader& h) {
  return out < h.type < h.file_size < h.reserved < h.offset;
}

// Writes 40 as the header size whatever h.header_size holds, because only the fields up to
// colors_important are written; masks and colour space are left out.
BinaryOstreamBuffer& operator<(BinaryOstreamBuffer& out, const BMPInfoHeader& h) {
  return out < uint32_t(40) < h.width < h.height < h.planes < h.bits_per_pixel < h.compression < h.image_size <
         h.x_resolution < h.y_resolution < h.colors_used < h.colors_important;
}

BinaryOstreamBuffer& operator<(BinaryOstreamBuffer& out, const BMPColorTableElement& e) {
  return out < e.blue < e.green < e.red < e.reserved;
}

BinaryOstreamBuffer& operator<(BinaryOstreamBuffer& out, const BMPColorSpaceCoordinate& c) {
  return out < c.x < c.y < c.z;
}

// Finds the lowest run of set bits: 0x03E0 gives shift 5 and bits 5. A zero mask leaves bits at 0,
// which marks the channel as absent.
void BMPChannel::set(uint32_t m) {
  mask = m;
  shift = 0;
  bits = 0;
  if (!m) return;
  while (!((m >> shift) & 1)) ++shift;
  while (shift + bits < 32 && ((m >> (shift + bits)) & 1)) ++bits;
}

unsigned char BMPChannel::value(uint32_t v) const {
  if (!bits) return 0;
  const uint32_t c = (v & mask) >> shift;
  // Wider channels keep their top eight bits.
  if (bits >= 8) return (unsigned char)(c >> (bits - 8));
  // Widen by repeating the bits, so that the largest value becomes 255.
  uint32_t out = 0;
  int filled = 0;
  // For five bits and c = 17 (10001), two rounds give 1000110001, ten bits; dropping the lowest
  // two leaves 10001100, or 140.
  while (filled < 8) {
    out = (out << bits) | c;
    filled += int(bits);
  }
  return (unsigned char)(out >> (filled - 8));
}

namespace {
// A mask must be one run of bits; masks of different channels may not overlap.
bool contiguous(uint32_t m) {
  if (!m) return true;
  while (!(m & 1)) m >>= 1;
  // Adding one to a single run carries past all of it: 0x1F & 0x20 is 0, while 5 & 6 leaves 4 and
  // is refused. A full 32-bit mask wraps to 0 and passes.
  return (m & (m + 1)) == 0;
}
}  // namespace

// Reads everything ahead of the pixels and leaves the stream at the first row. The checks run
// before any size or mask is used, and false means that the file is refused.
bool BMPFileReader::begin(InputStreamInterface& input, VKImageInfo& info) {
  in_.set_input_stream(&input, 1024);
  in_.begin();
  in_ > file_header;
  if (in_.failed() || file_header.type != 0x4D42) return false;
  in_ > info_header;
  const BMPInfoHeader& h = info_header;
  if (in_.failed()) return false;
  if (h.size() != BMPInfoHeader::V3 && h.size() != BMPInfoHeader::V4) return false;
  if (h.compressionType() != BMPInfoHeader::NONE && h.compressionType() != BMPInfoHeader::BITFIELDS) return false;
  const unsigned bpp = h.bits_per_pixel;
  if (bpp != 1 && bpp != 2 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return false;
  if (h.compressionType() == BMPInfoHeader::BITFIELDS && bpp != 16 && bpp != 32) return false;
  // Widened before negation, because the lowest 32-bit value has no positive counterpart. A
  // negative height marks rows stored from the top down.
  const int64_t height = h.height < 0 ? -int64_t(h.height) : int64_t(h.height);
  // The upper limit also makes both sizes fit the 16-bit fields of info.
  if (h.width <= 0 || h.width > 65535 || height == 0 || height > 65535) return false;

  if (bpp >= 16 && bpp != 24) {
    const uint32_t r = h.red_mask, g = h.green_mask, b = h.blue_mask, a = h.alpha_mask;
    if (!contiguous(r) || !contiguous(g) || !contiguous(b) || !contiguous(a)) return false;
    if ((r & g) || (r & b) || (g & b) || (a & (r | g | b))) return false;
    // A 16-bit pixel has no bits up there for a mask to select.
    if (bpp == 16 && ((r | g | b | a) >> 16)) return false;
    red_.set(r);
    green_.set(g);
    blue_.set(b);
    alpha_.set(a);
  }

  info.width = uint16_t(h.width);
  info.height = uint16_t(height);
  info.bit_depth = 8;
  info.channels = bpp == 32 ? 4 : 3;

  // Only palette images use a table; one of up to 2^bpp entries is read and
  // anything beyond it is passed over with the rest of the gap.
  color_table_.clear();
  if (bpp <= 8) {
    const uint32_t limit = 1u << bpp;
    // Zero entries stands for a full table, and a larger count is cut to what an index can reach:
    // for 4 bits at most 16.
    const uint32_t n = (h.colors_used == 0 || h.colors_used > limit) ? limit : h.colors_used;
    color_table_.resize(n);
    for (auto& e : color_table_) in_ > e;
    if (in_.failed()) return false;
  }

  // The pixel rows start at the offset the file header gives; a gap before
  // them is passed over, an offset inside the headers is refused.
  const int64_t at = in_.position();
  if (at < 0 || file_header.offset < uint64_t(at)) return false;
  if (file_header.offset > uint64_t(at)) {
    const uint32_t gap = uint32_t(file_header.offset - uint64_t(at));
    // Fewer bytes skipped means the file ends before its pixels.
    if (in_.skip_bytes(gap) != gap) return false;
  }
  // Rows are padded to whole 32-bit words: 5 pixels of 24 bits are 120 bits, which round up to 4
  // words or 16 bytes.
  row_size_ = uint32_t((uint64_t(bpp) * uint64_t(h.width) + 31) / 32 * 4);
  row_bytes_.assign(row_size_, 0);
  bottom_up_ = h.height > 0;
  image_width_ = unsigned(h.width);
  image_height_ = unsigned(height);
  return true;
}

// Delivers rows in the order the file stores them; bottom_up_ only records the direction. A full
// stored row is consumed whatever count is, so the next call starts at the next row.
bool BMPFileReader::read_row(RGBColor8bit* row, int count) {
  if (row_size_ == 0 || in_.pull_bytes(row_bytes_.data(), row_size_) != row_size_) return false;
  const unsigned bpp = info_header.bits_per_pixel;
  const unsigned width = unsigned(info_header.width);
  // Pixels of row past the image width are left as they were.
  const unsigned n = count < 0 ? 0 : (unsigned(count) < width ? unsigned(count) : width);
  const unsigned char* p = row_bytes_.data();
  bool ok = true;
  if (bpp <= 8) {
    const unsigned per_byte = 8 / bpp, mask = (1u << bpp) - 1;
    const unsigned table = unsigned(color_table_.size());
    for (unsigned x = 0; x < n; ++x) {
      const unsigned byte = p[x / per_byte];
      // The leftmost pixel sits in the highest bits. For 2 bits and x = 5, the byte is p[1] and
      // the shift 4, which picks its second pair.
      const unsigned index = (byte >> (8 - bpp * (x % per_byte + 1))) & mask;
      if (index < table) {
        const BMPColorTableElement& e = color_table_[index];
        row[x] = RGBColor8bit(e.red, e.green, e.blue, 255);
      } else {
        // An index past a short table gives opaque black and a false result, but the rest of the
        // row is still converted.
        row[x] = RGBColor8bit(0, 0, 0, 255);
        ok = false;
      }
    }
  } else if (bpp == 24) {
    for (unsigned x = 0; x < n; ++x, p += 3) row[x] = RGBColor8bit(p[2], p[1], p[0], 255);
  } else {
    const unsigned step = bpp / 8;
    for (unsigned x = 0; x < n; ++x, p += step) {
      // The fourth byte is widened to unsigned before the shift, since 24 places would push a set
      // top bit into the sign of an int.
      const uint32_t v = step == 2 ? uint32_t(p[0] | (p[1] << 8))
                                   : uint32_t(p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24));
      // Without an alpha mask value() would give 0, fully transparent, so such pixels are made
      // opaque.
      row[x] = RGBColor8bit(red_.value(v), green_.value(v), blue_.value(v), alpha_.bits ? alpha_.value(v) : 255);
    }
  }
  return ok;
}

void BMPFileReader::end(bool release) {
  // The buffer drops its source on end, so a second call here does not end the stream twice.
  if (in_.source()) in_.end(release);
  if (release) {
    std::vector<BMPColorTableElement>().swap(color_table_);
    std::vector<unsigned char>().swap(row_bytes_);
  }
}

void BMPWriter::begin(const VKImageInfo& info) {
  out_.begin();
  info_header = BMPInfoHeader();
  file_header = BMPFileHeader();
  info_header.width = info.width;
  info_header.bits_per_pixel = 24;
  // Negative height declares the rows top down, so push_row can write them as they arrive.
  info_header.height = -int32_t(info.height);
  info_header.compression = BMPInfoHeader::NONE;
  file_header.offset = 40 + 14;
  const uint32_t row_size = (24u * info.width + 31) / 32 * 4;
  row_.assign(row_size, 0);
  file_header.file_size = row_size * info.height + file_header.offset;
  height_ = info.height;
  rows_written_ = 0;
  good_ = false;
  out_ < file_header < info_header;
}

void BMPWriter::push_row(const RGBColor8bit* row, int count) {
  if (rows_written_ >= height_) return;
  const unsigned width = unsigned(info_header.width);
  const unsigned n = count < 0 ? 0 : (unsigned(count) < width ? unsigned(count) : width);
  unsigned char* p = row_.data();
  for (unsigned x = 0; x < n; ++x, p += 3) {
    p[0] = row[x].b;
    p[1] = row[x].g;
    p[2] = row[x].r;
  }
  // row_ is reused, so this clears both the padding and any pixels left from the previous row when
  // count is short of the width.
  std::fill(row_.begin() + std::ptrdiff_t(n) * 3, row_.end(), 0);
  out_.push_bytes(row_.data(), unsigned(row_.size()));
  ++rows_written_;
}

void BMPWriter::end(bool release) {
  std::vector<unsigned char>().swap(row_);
  // Must precede the test below: a write failure can show in the sink only once the staged bytes
  // have been pushed.
  out_.flush();
  // Success needs every announced row as well as a working sink.
  good_ = rows_written_ == height_ && !output_stream_failed(out_.sink());
  out_.end(release);
}

}  // namespace vesk
