// The chunks of a PNG file, one class per chunk type, on one interface:
// each chunk computes its CRC from its own fields, knows its type and data
// size, and reads and writes its data bytes. `PNG::operator>` reads a whole
// chunk (length, type, data, CRC) and `PNG::operator<` writes one.
//
// Reading trusts nothing: every read consumes exactly the chunk's declared
// length (a chunk longer than its layout has the rest skipped, a shorter one
// leaves the remaining fields as they were), stores nothing beyond its own
// fields, and takes storage only for bytes that actually arrive. A mismatch
// shows as a failed assertion and as crc_ok() false.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vesk/binary_buffers.h"
#include "vesk/codecs/png_crc.h"
#include "vesk/geometry.h"
#include "vesk/object_pointer.h"

namespace vesk {
namespace PNG {

// Chunk type as the big-endian reading of its four letters.
constexpr unsigned chunk_type(char a, char b, char c, char d) {
  return (unsigned(uint8_t(a)) << 24) | (unsigned(uint8_t(b)) << 16) | (unsigned(uint8_t(c)) << 8) |
         unsigned(uint8_t(d));
}

// Longest chunk data the PNG format allows.
constexpr unsigned kMaxChunkLength = 0x7FFFFFFFu;

class Chunk {
 public:
  // Continues a running CRC over the chunk's data bytes as they stand in the
  // file (no start value, no final complement).
  virtual unsigned update_crc(unsigned crc) const = 0;
  virtual unsigned chunk_id() const = 0;
  // Bytes of data the chunk holds now: its length field when written.
  virtual unsigned data_size() const = 0;
  virtual ReverseEndianBinaryOstreamBuffer& write_data(ReverseEndianBinaryOstreamBuffer& out) const = 0;
  // Reads the data of a chunk whose length field is datasize, then its CRC.
  virtual ReverseEndianBinaryIstreamBuffer& read_data(ReverseEndianBinaryIstreamBuffer& in, unsigned datasize) = 0;

  // Reads the stored CRC and compares it with the CRC of the fields.
  ReverseEndianBinaryIstreamBuffer& read_crc(ReverseEndianBinaryIstreamBuffer& in);
  // False from the first CRC mismatch on, for the life of the object.
  bool crc_ok() const { return crc_ok_; }
  // The full CRC of type and data, as stored after the data.
  unsigned chunk_crc() const;

  // Reads up to n bytes onto the end of a growing array, taking storage only
  // as bytes arrive; answers the count read.
  static unsigned read_bytes(ReverseEndianBinaryIstreamBuffer& in, std::vector<unsigned char>& bytes, unsigned n);

 protected:
  Chunk() = default;
  Chunk(const Chunk&) = default;
  Chunk& operator=(const Chunk&) = default;
  ~Chunk() = default;

  // Passes over the bytes of a chunk's data that its layout did not use.
  static void skip_rest(ReverseEndianBinaryIstreamBuffer& in, unsigned datasize, unsigned used);

  bool crc_ok_ = true;
};

ReverseEndianBinaryIstreamBuffer& operator>(ReverseEndianBinaryIstreamBuffer& in, Chunk& value);
ReverseEndianBinaryOstreamBuffer& operator<(ReverseEndianBinaryOstreamBuffer& out, const Chunk& value);

// ---------------------------------------------------------------------------
// Critical chunks.

class ChunkIHDR final : public Chunk {
 public:
  unsigned update_crc(unsigned crc) const override;
  unsigned chunk_id() const override { return chunk_type('I', 'H', 'D', 'R'); }
  unsigned data_size() const override { return 13; }
  ReverseEndianBinaryOstreamBuffer& write_data(ReverseEndianBinaryOstreamBuffer& out) const override;
  ReverseEndianBinaryIstreamBuffer& read_data(ReverseEndianBinaryIstreamBuffer& in, unsigned datasize) override;

  // True for a header this format allows: non-zero size, a bit depth valid
  // for the colour type, methods 0 and interlace 0 or 1.
  bool check_integrity() const;
  uint32_t width() const { return width_; }
  uint32_t height() const { return height_; }
  void set_size(uint32_t w, uint32_t h) {
    width_ = w;
    height_ = h;
  }

  unsigned char bit_depth = 8;
  unsigned char colour_type = 2;
  unsigned char compression_method = 0;
  unsigned char filter_method = 0;
  unsigned char interlace_method = 0;

 private:
  uint32_t width_ = 0;
  uint32_t height_ = 0;
};

class ChunkPLTE final : public Chunk {
 public:
  unsigned update_crc(unsigned crc) const override;
  unsigned chunk_id() const override { return chunk_type('P', 'L', 'T', 'E'); }
  unsigned data_size() const override { return unsigned(3 * palette.size()); }
  ReverseEndianBinaryOstreamBuffer& write_data(ReverseEndianBinaryOstreamBuffer& out) const override;
  // Takes at most 256 entries; bytes beyond them are skipped.
  ReverseEndianBinaryIstreamBuffer& read_data(ReverseEndianBinaryIstreamBuffer& in, unsigned datasize) override;

  std::vector<Coordinate3D<unsigned char>> palette;
};

// A view of one IDAT's bytes inside the image data its owner holds.
class ChunkIDAT final : public Chunk {
 public:
  ChunkIDAT() = default;
  ChunkIDAT(unsigned char* data, unsigned size) : data_(data), size_(size) {}

  unsigned update_crc(unsigned crc) const override;
  unsigned chunk_id() const override { return chunk_type('I', 'D', 'A', 'T'); }
  unsigned data_size() const override { return size_; }
  ReverseEndianBinaryOstreamBuffer& write_data(ReverseEndianBinaryOstreamBuffer& out) const override;
  // Reads at most data_size() bytes into the area; a longer chunk has the
  // rest skipped.
  ReverseEndianBinaryIstreamBuffer& read_data(ReverseEndianBinaryIstreamBuffer& in, unsigned datasize) override;

  unsigned char* buf_pos() const { return data_; }
  void set_area(unsigned char* data, unsigned size) {
    data_ = data;
    size_ = size;
  }

 private:
  unsigned char* data_ = nullptr;
  unsigned size_ = 0;
};

class ChunkIEND final : public Chunk {
 public:
  unsigned update_crc(unsigned crc) const override { return crc; }
  unsigned chunk_id() const override { return chunk_type('I', 'E', 'N', 'D'); }
  unsigned data_size() const override { return 0; }
  ReverseEndianBinaryOstreamBuffer& write_data(ReverseEndianBinaryOstreamBuffer& out) const override { return out; }
  ReverseEndianBinaryIstreamBuffer& read_data(ReverseEndianBinaryIstreamBuffer& in, unsigned datasize) override;
};

// ---------------------------------------------------------------------------
// Ancillary chunks.

// Zero-terminated string read with a bound.
class ZString : public std::string {
 public:
  using std::string::string;
  using std::string::operator=;
  // Replaces the string with at most n bytes read up to and including a zero
  // byte (which is consumed, not kept); stops early at the end of the data.
  ReverseEndianBinaryIstreamBuffer& read(ReverseEndianBinaryIstreamBuffer& in, unsigned n);
  // Bytes consumed by the last read.
  unsigned consumed = 0;
};

// The predefined tEXt keywords.
extern const char* const text_keywords[10];

class ChunkTRNS final : public Chunk {
 public:
  ChunkTRNS() = default;
  ChunkTRNS(const ChunkTRNS&) = delete;
  ChunkTRNS& operator=(const ChunkTRNS&) = delete;
  ~ChunkTRNS();

  unsigned update_crc(unsigned crc) const override;
  unsigned chunk_id() const override { return chunk_type('t', 'R', 'N', 'S'); }
  unsigned data_size() const override;
  ReverseEndianBinaryOstreamBuffer& write_data(ReverseEndianBinaryOstreamBuffer& out) const override;
  ReverseEndianBinaryIstreamBuffer& read_data(ReverseEndianBinaryIstreamBuffer& in, unsigned datasize) override;
  // Holds exactly the one form the colour type needs.
  bool check_integrity(unsigned char colour_type) const;

  uint16_t* gray = nullptr;               // optional
  Coordinate3D<uint16_t>* rgb = nullptr;  // optional
  std::vector<unsigned char> alphas;      // one per palette entry, at most 256
};

class ChunkBKGD final : public Chunk {
 public:
  ChunkBKGD() = default;
  ChunkBKGD(const ChunkBKGD&) = delete;
  ChunkBKGD& operator=(const ChunkBKGD&) = delete;
  ~ChunkBKGD();

  unsigned update_crc(unsigned crc) const override;
  unsigned chunk_id() const override { return chunk_type('b', 'K', 'G', 'D'); }
  unsigned data_size() const override;
  ReverseEndianBinaryOstreamBuffer& write_data(ReverseEndianBinaryOstreamBuffer& out) const override;
  ReverseEndianBinaryIstreamBuffer& read_data(ReverseEndianBinaryIstreamBuffer& in, unsigned datasize) override;
  bool check_integrity(unsigned char colour_type) const;

  uint16_t* gray = nullptr;
  Coordinate3D<uint16_t>* rgb = nullptr;
  unsigned char* palette_index = nullptr;
};

// Chunks with a fixed layout of numbers.
class ChunkCHRM final : public Chunk {
 public:
  unsigned update_crc(unsigned crc) const override;
  unsigned chunk_id() const override { return chunk_type('c', 'H', 'R', 'M'); }
  unsigned data_size() const override { return 32; }
  ReverseEndianBinaryOstreamBuffer& write_data(ReverseEndianBinaryOstreamBuffer& out) const override;
  ReverseEndianBinaryIstreamBuffer& read_data(ReverseEndianBinaryIstreamBuffer& in, unsigned datasize) override;

  uint32_t white_x = 0, white_y = 0, red_x = 0, red_y = 0, green_x = 0, green_y = 0, blue_x = 0, blue_y = 0;
};

class ChunkGAMA final : public Chunk {
 public:
  unsigned update_crc(unsigned crc) const override;
  unsigned chunk_id() const override { return chunk_type('g', 'A', 'M', 'A'); }
  unsigned data_size() const override { return 4; }
  ReverseEndianBinaryOstreamBuffer& write_data(ReverseEndianBinaryOstreamBuffer& out) const override;
  ReverseEndianBinaryIstreamBuffer& read_data(ReverseEndianBinaryIstreamBuffer& in, unsigned datasize) override;

  uint32_t gamma = 0;
};

class ChunkSRGB final : public Chunk {
 public:
  unsigned update_crc(unsigned crc) const override;
  unsigned chunk_id() const override { return chunk_type('s', 'R', 'G', 'B'); }
  unsigned data_size() const override { return 1; }
  ReverseEndianBinaryOstreamBuffer& write_data(ReverseEndianBinaryOstreamBuffer& out) const override;
  ReverseEndianBinaryIstreamBuffer& read_data(ReverseEndianBinaryIstreamBuffer& in, unsigned datasize) override;

  unsigned char rendering_intent = 0;
};

class ChunkPHYS final : public Chunk {
 public:
  unsigned update_crc(unsigned crc) const override;
  unsigned chunk_id() const override { return chunk_type('p', 'H', 'Y', 's'); }
  unsigned data_size() const override { return 9; }
  ReverseEndianBinaryOstreamBuffer& write_data(ReverseEndianBinaryOstreamBuffer& out) const override;
  ReverseEndianBinaryIstreamBuffer& read_data(ReverseEndianBinaryIstreamBuffer& in, unsigned datasize) override;

  uint32_t pixels_per_unit_x = 0, pixels_per_unit_y = 0;
  unsigned char unit = 0;
};

class ChunkTIME final : public Chunk {
 public:
  unsigned update_crc(unsigned crc) const override;
  unsigned chunk_id() const override { return chunk_type('t', 'I', 'M', 'E'); }
  unsigned data_size() const override { return 7; }
  ReverseEndianBinaryOstreamBuffer& write_data(ReverseEndianBinaryOstreamBuffer& out) const override;
  ReverseEndianBinaryIstreamBuffer& read_data(ReverseEndianBinaryIstreamBuffer& in, unsigned datasize) override;

  uint16_t year = 0;
  unsigned char month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

class ChunkTEXT final : public Chunk {
 public:
  unsigned update_crc(unsigned crc) const override;
  unsigned chunk_id() const override { return chunk_type('t', 'E', 'X', 't'); }
  unsigned data_size() const override { return unsigned(keyword.size() + text.size() + 1); }
  ReverseEndianBinaryOstreamBuffer& write_data(ReverseEndianBinaryOstreamBuffer& out) const override;
  ReverseEndianBinaryIstreamBuffer& read_data(ReverseEndianBinaryIstreamBuffer& in, unsigned datasize) override;

  ZString keyword;
  ZString text;
};

// Chunks kept as their uninterpreted data and written back unchanged.
template <char A, char B, char C, char D>
class ChunkRaw final : public Chunk {
 public:
  unsigned update_crc(unsigned crc) const override {
    return ReverseCRC32::global().update_crc(crc, raw_data.data(), unsigned(raw_data.size()));
  }
  unsigned chunk_id() const override { return chunk_type(A, B, C, D); }
  unsigned data_size() const override { return unsigned(raw_data.size()); }
  ReverseEndianBinaryOstreamBuffer& write_data(ReverseEndianBinaryOstreamBuffer& out) const override {
    out.push_bytes(raw_data.data(), unsigned(raw_data.size()));
    return out;
  }
  ReverseEndianBinaryIstreamBuffer& read_data(ReverseEndianBinaryIstreamBuffer& in, unsigned datasize) override {
    raw_data.clear();
    read_bytes(in, raw_data, datasize);
    return read_crc(in);
  }

  std::vector<unsigned char> raw_data;
};

typedef ChunkRaw<'i', 'C', 'C', 'P'> ChunkICCP;
typedef ChunkRaw<'s', 'B', 'I', 'T'> ChunkSBIT;
typedef ChunkRaw<'i', 'T', 'X', 't'> ChunkITXT;
typedef ChunkRaw<'z', 'T', 'X', 't'> ChunkZTXT;
typedef ChunkRaw<'h', 'I', 'S', 'T'> ChunkHIST;
typedef ChunkRaw<'s', 'P', 'L', 'T'> ChunkSPLT;

}  // namespace PNG
}  // namespace vesk
