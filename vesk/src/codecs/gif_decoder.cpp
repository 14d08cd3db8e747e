// GIF decoding as a chain of stages, each deriving from the stage it feeds:
// the block reader finds the image, the bit depacker cuts data bytes into
// codes, the LZW decoder turns codes into strings of palette indices, the row
// buffer turns indices into coloured rows, and the pipe buffer hands rows to
// the sink or holds an interlaced frame until it is complete.
//
// Nothing read from the file is trusted: palette indices are checked against
// the table in use, surplus pixels are dropped, codes are limited to 12 bits,
// and every code is checked against the string table before it is followed.
#include "vesk/codecs/gif_decoder.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "vesk/assert.h"
#include "vesk/binary_buffers.h"
#include "vesk/codecs/image_stream_adaptor.h"

namespace vesk {

namespace {
const std::string kGIFSignature = "GIF";
const std::string kGIFVersion87 = "87a";
const std::string kGIFVersion89 = "89a";
const uint16_t kNoCode = 0xFFFF;
const unsigned kMaxCodes = 4096;  // 12-bit codes, as every GIF decoder limits them
}  // namespace

struct GIFHeader {
  unsigned char version = 0;  // 0 for 87a, 1 for 89a
  uint16_t width = 0;
  uint16_t height = 0;
  unsigned char packed = 0;
  unsigned char background = 0;
  unsigned char aspect = 0;

  bool read(BinaryIstreamBuffer& in) {
    unsigned char bytes[6];
    if (in.pull_bytes(bytes, 6) != 6) return false;
    if (std::memcmp(bytes, kGIFSignature.data(), 3) != 0) return false;
    if (std::memcmp(bytes + 3, kGIFVersion87.data(), 3) == 0)
      version = 0;
    else if (std::memcmp(bytes + 3, kGIFVersion89.data(), 3) == 0)
      version = 1;
    else
      return false;
    return in.read_little(width) && in.read_little(height) && in.read_little(packed) &&
           in.read_little(background) && in.read_little(aspect);
  }
};

struct ColorTableColor {
  unsigned char red, green, blue;
};

struct GIFColorTable {
  std::vector<ColorTableColor> colors;

  bool read(unsigned short count, BinaryIstreamBuffer& in) {
    colors.resize(count);
    if (count && in.pull_bytes(&colors[0].red, 3u * count) != 3u * count) {
      VKerror(10) << "GIFRead: can not read color table" << std::endl;
      colors.clear();
      return false;
    }
    return true;
  }
};

struct GIFImageDescriptor {
  unsigned char separator = ',';
  uint16_t left = 0, top = 0, width = 0, height = 0;
  unsigned char packed = 0;

  bool read(BinaryIstreamBuffer& in) {
    if (!in.read_little(left)) return fail(13, "GIFRead: can not read left");
    if (!in.read_little(top)) return fail(14, "GIFRead: can not read top");
    if (!in.read_little(width)) return fail(15, "GIFRead: can not read width");
    if (!in.read_little(height)) return fail(16, "GIFRead: can not read height");
    if (!in.read_little(packed)) return fail(17, "GIFRead: can not read packed");
    return true;
  }
  static bool fail(unsigned code, const char* text) {
    VKerror(code) << text << std::endl;
    return false;
  }
};

struct GIFLZWDecoderEntry {
  uint16_t prefix;  // kNoCode for a literal
  unsigned char suffix;
  uint16_t length;
};

// Turns strings of palette indices into rows. Rows of a plain image go to the
// sink as they complete; an interlaced frame is stored by row number.
template <class Next>
class GIFRowBuffer : public Next {
 public:
  void begin_frame(const VKImageInfo& frame, const GIFColorTable* table, bool interlaced) {
    frame_ = frame;
    table_ = table;
    column_ = 0;
    decoded_rows_ = 0;
    bad_index_ = false;
    index_row_.assign(frame.width, 0);
    color_row_.assign(frame.width, RGBColor8bit(0, 0, 0, 255));
    row_order_.clear();
    row_order_.reserve(frame.height);
    if (interlaced) {
      static const unsigned first[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
      for (int pass = 0; pass < 4; ++pass)
        for (unsigned y = first[pass]; y < frame.height; y += step[pass]) row_order_.push_back(uint16_t(y));
      this->size_buffer(frame.width, frame.height);
    } else {
      for (unsigned y = 0; y < frame.height; ++y) row_order_.push_back(uint16_t(y));
    }
  }

  // Stores one decoded string; indices past the frame's last pixel are dropped.
  void push(const unsigned char* indices, unsigned n) {
    const unsigned width = frame_.width;
    while (n > 0) {
      if (decoded_rows_ >= frame_.height || width == 0) return;
      const unsigned take = std::min(n, width - column_);
      std::memcpy(index_row_.data() + column_, indices, take);
      column_ += take;
      indices += take;
      n -= take;
      if (column_ == width) emit_row();
    }
  }

  bool frame_complete() const { return decoded_rows_ >= frame_.height; }
  bool bad_index() const { return bad_index_; }

  void release_rows() {
    std::vector<unsigned char>().swap(index_row_);
    std::vector<RGBColor8bit>().swap(color_row_);
    std::vector<uint16_t>().swap(row_order_);
  }

 private:
  void emit_row() {
    const unsigned width = frame_.width;
    const unsigned table_size = table_ ? unsigned(table_->colors.size()) : 0;
    const ColorTableColor* colors = table_size ? table_->colors.data() : nullptr;
    for (unsigned x = 0; x < width; ++x) {
      const unsigned index = index_row_[x];
      if (index < table_size) {
        const ColorTableColor& c = colors[index];
        color_row_[x] = RGBColor8bit(c.red, c.green, c.blue, 255);
      } else {
        color_row_[x] = RGBColor8bit(0, 0, 0, 255);
        bad_index_ = true;
      }
    }
    if (this->buffered())
      this->store_row(row_order_[decoded_rows_], color_row_.data(), int(width));
    else
      this->push_row(color_row_.data(), int(width));
    column_ = 0;
    ++decoded_rows_;
  }

  VKImageInfo frame_;
  const GIFColorTable* table_ = nullptr;
  std::vector<uint16_t> row_order_;
  unsigned column_ = 0;
  unsigned decoded_rows_ = 0;
  std::vector<unsigned char> index_row_;
  std::vector<RGBColor8bit> color_row_;
  bool bad_index_ = false;
};

// Variable-width LZW of GIF: codes in, strings of indices out.
template <class Next>
class GIFLZWDecoder : public Next {
 public:
  GIFLZWDecoder() { string_.resize(kMaxCodes + 1); }

  void begin_codes(unsigned char min_code_size) {
    min_code_size_ = min_code_size;
    damaged_ = false;
    clear();
  }

  // Takes one code and answers the width of the next code.
  unsigned char push(uint16_t code) {
    if (code == clear_code_) {
      clear();
      return code_width_;
    }
    unsigned length;
    unsigned char first;
    const unsigned size = unsigned(table_.size());
    if (code < size && table_[code].length != 0) {
      length = expand(code);
      first = string_[0];
    } else if (code >= size && prev_code_ != kNoCode) {
      // The code being defined right now: the previous string plus its own
      // first byte. A code further on is damage; it is read the same way.
      if (code != size) {
        VKerror(1001) << "Badly encoded LZW stream" << " table.get_size()= " << size << " newcode= " << code
                      << std::endl;
        damaged_ = true;
      }
      const unsigned prev_length = expand(prev_code_);
      first = string_[0];
      string_[prev_length] = first;
      length = prev_length + 1;
      // The string is the one the next slot takes; later codes refer to it
      // by that slot.
      code = uint16_t(size);
    } else {
      // The end code as a string, or a code not yet in the table with nothing
      // before it to define it: the stream cannot be followed.
      damaged_ = true;
      return code_width_;
    }
    if (prev_code_ != kNoCode && table_.size() < kMaxCodes) {
      table_.push_back({prev_code_, first, uint16_t(table_[prev_code_].length + 1)});
      if (table_.size() >= width_limit_ && code_width_ < 12) {
        ++code_width_;
        width_limit_ <<= 1;
      }
    }
    prev_code_ = code < table_.size() ? code : kNoCode;
    Next::push(string_.data(), length);
    return code_width_;
  }

  uint16_t end_code() const { return end_code_; }
  unsigned char code_width() const { return code_width_; }
  bool lzw_damaged() const { return damaged_; }
  void release_table() { std::vector<GIFLZWDecoderEntry>().swap(table_); }

 private:
  void clear() {
    const unsigned literals = 1u << min_code_size_;
    table_.clear();
    table_.reserve(kMaxCodes);
    for (unsigned i = 0; i < literals; ++i) table_.push_back({kNoCode, (unsigned char)i, 1});
    table_.push_back({kNoCode, 0, 0});  // clear code
    table_.push_back({kNoCode, 0, 0});  // end code
    clear_code_ = uint16_t(literals);
    end_code_ = uint16_t(literals + 1);
    code_width_ = (unsigned char)(min_code_size_ + 1);
    width_limit_ = 1u << code_width_;
    prev_code_ = kNoCode;
  }

  // Writes the string of `code` to the front of string_ and answers its length.
  // Entries only ever point at earlier entries, so the walk ends.
  unsigned expand(uint16_t code) {
    const unsigned length = table_[code].length;
    unsigned c = code;
    for (unsigned i = length; i-- > 0;) {
      string_[i] = table_[c].suffix;
      c = table_[c].prefix;
      if (c == kNoCode) break;
    }
    return length;
  }

  uint16_t prev_code_ = kNoCode;
  std::vector<GIFLZWDecoderEntry> table_;
  std::vector<unsigned char> string_;
  unsigned char min_code_size_ = 100;
  unsigned char code_width_ = 100;
  uint16_t clear_code_ = 0;
  uint16_t end_code_ = 0;
  uint32_t width_limit_ = 0;
  bool damaged_ = false;
};

// Cuts data bytes into codes, least significant bits first.
template <class Next>
class GIFBitDepacker : public Next {
 public:
  void begin_bits(unsigned char min_code_size) {
    this->begin_codes(min_code_size);
    bits_ = 0;
    bit_count_ = 0;
    width_ = this->code_width();
    end_code_ = this->end_code();
    stopped_ = false;
  }

  // Feeds one data byte; false once the end code has been met.
  bool feed(unsigned char byte) {
    if (stopped_) return false;
    bits_ |= uint32_t(byte) << bit_count_;
    bit_count_ += 8;
    while (bit_count_ >= width_) {
      const uint16_t code = uint16_t(bits_ & ((1u << width_) - 1));
      if (code == end_code_) {
        stopped_ = true;
        return false;
      }
      const unsigned char next_width = this->push(code);
      bits_ >>= width_;
      bit_count_ = (unsigned char)(bit_count_ - width_);
      width_ = next_width;
    }
    return true;
  }

  bool end_code_seen() const { return stopped_; }

 private:
  unsigned char width_ = 100;
  unsigned char bit_count_ = 0;
  uint16_t end_code_ = 0;
  uint32_t bits_ = 0;
  bool stopped_ = false;
};

// Reads the image descriptor and the local colour table and sets up the
// stages behind it.
template <class Next>
class GIFImageBlockReader : public Next {
 public:
  // True when the frame was set up and the sink begun.
  bool begin_image(VKImageInfo& info, const GIFColorTable& global, BinaryIstreamBuffer& in) {
    if (!descriptor_.read(in)) {
      VKerror(26) << "GIFRead: can not read image descriptor" << std::endl;
      return false;
    }
    table_in_use_ = &global;
    if (descriptor_.packed & 0x80) {
      if (!local_.read(uint16_t(2u << (descriptor_.packed & 7)), in)) {
        VKerror(27) << "GIFRead: can not read local color table" << std::endl;
        return false;
      }
      table_in_use_ = &local_;
    }
    unsigned char min_code_size = 0;
    if (!in.read_little(min_code_size)) {
      VKerror(24) << "GIFRead: unexpected block read error" << std::endl;
      return false;
    }
    // Codes wider than 12 bits from the first code on cannot be decoded.
    if (min_code_size < 1 || min_code_size > 11) {
      VKerror(28) << "GIFRead: bad LZW code size " << unsigned(min_code_size) << std::endl;
      return false;
    }
    const bool interlaced = (descriptor_.packed & 0x40) != 0;
    info.width = descriptor_.width;
    info.height = descriptor_.height;
    info.channels = 3;
    info.make.clear();
    info.model.clear();
    info.focal_length = 0;
    this->begin_bits(min_code_size);
    this->begin_frame(info, table_in_use_, interlaced);
    this->begin(info);
    return true;
  }

  bool has_color_table() const { return table_in_use_ && !table_in_use_->colors.empty(); }

 private:
  GIFColorTable local_;
  GIFImageDescriptor descriptor_;
  const GIFColorTable* table_in_use_ = nullptr;
};

class GIFDecoderMaster
    : public GIFImageBlockReader<
          GIFBitDepacker<GIFLZWDecoder<GIFRowBuffer<ImageStreamPipeBuffer<ImageStreamAdaptor>>>>> {
 public:
  GIFHeader header;
  BinaryIstreamBuffer in;
  GIFColorTable global;
  std::vector<unsigned char> block;

  bool decode();

 private:
  bool decode_image();
};

bool GIFDecoderMaster::decode() {
  for (;;) {
    unsigned char kind = 0;
    if (!in.read_little(kind)) {
      VKerror(19) << "GIFRead: unexpected read error" << std::endl;
      return false;
    }
    if (kind == ',') return decode_image();
    if (kind == ';') return false;
    if (kind != '!') {
      VKerror(20) << "GIFRead: unexpected input: " << std::hex << unsigned(kind) << std::dec << std::endl;
      return false;
    }
    unsigned char label = 0;
    if (!in.read_little(label)) {
      VKerror(21) << "GIFRead: unexpected end of file" << std::endl;
      continue;
    }
    for (;;) {
      unsigned char size = 0;
      if (!in.read_little(size)) {
        VKerror(24) << "GIFRead: unexpected skip block  error" << std::endl;
        break;
      }
      if (size == 0) break;
      if (in.skip_bytes(size) != size) {
        VKerror(25) << "GIFRead: unexpected block read error" << std::endl;
        break;
      }
    }
  }
}

bool GIFDecoderMaster::decode_image() {
  VKImageInfo frame(header.width, header.height, 8, 3);
  if (!begin_image(frame, global, in)) return false;
  bool data_ok = true;
  block.resize(256);
  for (;;) {
    unsigned char size = 0;
    if (!in.read_little(size)) {
      VKerror(24) << "GIFRead: unexpected block read error" << std::endl;
      data_ok = false;
      break;
    }
    if (size == 0) break;
    const unsigned got = in.pull_bytes(block.data(), size);
    if (got == 0) {
      VKerror(25) << "GIFRead: unexpected block read error" << std::endl;
      data_ok = false;
      break;
    }
    for (unsigned i = 0; i < got && feed(block[i]); ++i) {
    }
    if (got != size) {
      VKerror(25) << "GIFRead: unexpected block read error" << std::endl;
      data_ok = false;
      break;
    }
  }
  release_table();
  const bool complete = frame_complete();
  if (buffered()) flush_rows(complete);
  release_rows();
  // Trailing data after the last pixel is harmless; missing pixels, codes
  // that could not be followed and indices outside the colour table are not.
  const bool ok = complete && !lzw_damaged() && !bad_index() && (data_ok || complete);
  end(ok);
  return ok;
}

GIFDecoder::GIFDecoder() : master_(new GIFDecoderMaster) {}

GIFDecoder::~GIFDecoder() { delete master_; }

void GIFDecoder::set_input_stream(InputStreamInterface& input) { master_->in.set_input_stream(&input, 1024); }

void GIFDecoder::set_image_stream(ImageStreamInterface& sink) { master_->set_image_stream(&sink); }

bool GIFDecoder::begin() {
  master_->block.reserve(256);
  if (master_->in.source()) master_->in.begin();
  if (!master_->header.read(master_->in)) return false;
  const GIFHeader& h = master_->header;
  if (h.packed & 0x80) {
    if (!master_->global.read(uint16_t(2u << (h.packed & 7)), master_->in)) return false;
  }
  info_ = VKImageInfo(h.width, h.height, 8, 3);
  return true;
}

bool GIFDecoder::decode() { return master_->decode(); }

void GIFDecoder::end(bool release) {
  if (release) std::vector<unsigned char>().swap(master_->block);
  if (master_->in.source()) master_->in.end(release);
}

bool GIFDecoder::read_header_only(VKImageInfo& info) {
  if (!begin()) {
    end(true);
    return false;
  }
  info.width = master_->header.width;
  info.height = master_->header.height;
  end(true);
  return true;
}

bool GIFDecoder::next_image() {
  unsigned char byte = 0;
  if (!master_->in.read_little(byte)) return false;
  master_->in.unget_byte();
  return byte != ';';
}

}  // namespace vesk
