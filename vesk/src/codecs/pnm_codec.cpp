// PGM/PPM reading and writing. The header tokeniser follows the netpbm rules
// (any white space separates, comments may stand wherever white space may),
// and samples are scaled from the file's maximum value to 0..255.
#include "vesk/codecs/pnm_codec.h"

#include <cstdio>
#include <cstring>

#include "vesk/assert.h"

namespace vesk {

namespace {
// A magic number stands at its digit minus one, so P5 is entry 4. P1 and P4, the bitmap forms, are
// not matched by the reader.
const std::string kPNMMagic[6] = {"P1", "P2", "P3", "P4", "P5", "P6"};

bool is_space(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

unsigned char scale_sample(unsigned v, unsigned max_value) {
  if (max_value == 255) return (unsigned char)v;
  // Adding half the divisor rounds to nearest: 1 of 2 gives (255 + 1) / 2 = 128, and 7 of 15 gives
  // 1792 / 15 = 119. max_value must not be zero, which read_header() ensures.
  return (unsigned char)((v * 255u + max_value / 2) / max_value);
}

const char* magic_of(unsigned char type) {
  switch (type) {
    case PNM::RAW_GREY: return kPNMMagic[4].c_str();
    case PNM::RAW_COLOR: return kPNMMagic[5].c_str();
    case PNM::ASCII_GREY: return kPNMMagic[1].c_str();
    case PNM::ASCII_COLOR: return kPNMMagic[2].c_str();
    default: return nullptr;
  }
}
}  // namespace

// ---------------------------------------------------------------------------
// Header tokens.

bool PNMInputStreamBuffer::skip_space_and_comments() {
  unsigned char c = 0;
  for (;;) {
    if (!read_little(c)) return false;
    if (is_space(c)) continue;
    if (c == '#') {
      do {
        if (!read_little(c)) return false;
      } while (c != '\n' && c != '\r');
      continue;
    }
    // The byte is the start of a token, so it goes back for the caller to read.
    unget_byte();
    return true;
  }
}

// Reads one decimal number up to 65535 and leaves value alone on failure. The end of input may
// close a number, so the last sample of a text file needs no line break after it.
bool PNMInputStreamBuffer::read_number(uint16_t& value) {
  if (!skip_space_and_comments()) return false;
  unsigned v = 0;
  unsigned digits = 0;
  unsigned char c = 0;
  while (read_little(c)) {
    if (c < '0' || c > '9') {
      // A comment may follow a number directly; white space ends it too.
      if (is_space(c) || c == '#') unget_byte();
      else return false;
      break;
    }
    v = v * 10 + unsigned(c - '0');
    // Testing after each digit also keeps v from overflowing, as it never exceeds 655359.
    if (v > 65535) return false;
    ++digits;
  }
  if (digits == 0) return false;
  value = uint16_t(v);
  return true;
}

bool PNMInputStreamBuffer::read_magic(std::string& magic) {
  magic.clear();
  unsigned char c[2];
  if (pull_bytes(c, 2) != 2) return false;
  magic.assign(reinterpret_cast<const char*>(c), 2);
  return true;
}

// Takes a single byte and no more, since a raw sample may itself have the value of a space or line
// feed. A comment is taken up to and including its line end.
bool PNMInputStreamBuffer::skip_one_separator() {
  unsigned char c = 0;
  if (!read_little(c)) return false;
  if (c == '#') {  // a comment right after the maximum value
    do {
      if (!read_little(c)) return false;
    } while (c != '\n' && c != '\r');
    return true;
  }
  return is_space(c);
}

// ---------------------------------------------------------------------------
// Reader.

void PNMReader::set_input_stream(InputStreamInterface& input) {
  source_ = &input;
  in_.set_input_stream(&input, 1024);
}

void PNMReader::set_image_stream(ImageStreamInterface& sink) { sink_ = &sink; }

// Parses the header and stores it in header_ only when all of it is valid, so a failure leaves the
// former values.
bool PNMReader::read_header() {
  std::string magic;
  if (!in_.read_magic(magic)) return false;
  unsigned char type;
  if (magic == kPNMMagic[1]) type = PNM::ASCII_GREY;
  else if (magic == kPNMMagic[4]) type = PNM::RAW_GREY;
  else if (magic == kPNMMagic[2]) type = PNM::ASCII_COLOR;
  else if (magic == kPNMMagic[5]) type = PNM::RAW_COLOR;
  else return false;
  uint16_t width = 0, height = 0, max_value = 0;
  if (!in_.read_number(width) || !in_.read_number(height) || !in_.read_number(max_value)) return false;
  // A maximum above 255 would mean two bytes per raw sample, which read_row() does not handle.
  // Zero would be a divisor in scale_sample().
  if (width == 0 || height == 0 || max_value == 0 || max_value > 255) return false;
  // Raw samples start right after the one separator that ends the header.
  if (!in_.skip_one_separator()) {
    // Text formats can go on without the separator, because read_number() skips white space before
    // each sample anyway.
    if (type == PNM::RAW_GREY || type == PNM::RAW_COLOR) return false;
  }
  header_.type = type;
  header_.width = width;
  header_.height = height;
  header_.max_value = max_value;
  return true;
}

bool PNMReader::begin() {
  in_.begin();
  header_attempted_ = true;
  header_ok_ = read_header();
  broken_ = false;
  if (!header_ok_) return false;
  row_.assign(header_.width, RGBColor8bit(0, 0, 0, 255));
  // Three channels are announced for grey files too, since read_row() spreads grey over red, green
  // and blue.
  if (sink_) sink_->begin(VKImageInfo(header_.width, header_.height, 8, 3));
  return true;
}

// Decodes one row into row_ and passes it to the sink. A row with a missing or too large sample is
// not passed on, and broken_ then stops the rows after it.
bool PNMReader::read_row() {
  const unsigned w = header_.width;
  const unsigned max_value = header_.max_value;
  bool ok = true;
  switch (header_.type) {
    case PNM::RAW_COLOR:
    case PNM::RAW_GREY: {
      const unsigned per_pixel = header_.type == PNM::RAW_COLOR ? 3 : 1;
      std::vector<unsigned char> bytes(w * per_pixel);
      if (in_.pull_bytes(bytes.data(), unsigned(bytes.size())) != bytes.size()) {
        ok = false;
        break;
      }
      for (unsigned x = 0; x < w; ++x) {
        const unsigned char* p = bytes.data() + x * per_pixel;
        for (unsigned k = 0; k < per_pixel; ++k)
          if (p[k] > max_value) ok = false;
        if (per_pixel == 3)
          row_[x] = RGBColor8bit(scale_sample(p[0], max_value), scale_sample(p[1], max_value),
                                 scale_sample(p[2], max_value), 255);
        else {
          const unsigned char g = scale_sample(p[0], max_value);
          row_[x] = RGBColor8bit(g, g, g, 255);
        }
      }
      break;
    }
    case PNM::ASCII_COLOR:
    case PNM::ASCII_GREY: {
      const unsigned per_pixel = header_.type == PNM::ASCII_COLOR ? 3 : 1;
      for (unsigned x = 0; x < w && ok; ++x) {
        uint16_t s[3] = {0, 0, 0};
        // The test on ok ends the loop at the first bad sample, so no more of the input is used
        // up.
        for (unsigned k = 0; k < per_pixel && ok; ++k) ok = in_.read_number(s[k]) && s[k] <= max_value;
        if (!ok) break;
        if (per_pixel == 3)
          row_[x] = RGBColor8bit(scale_sample(s[0], max_value), scale_sample(s[1], max_value),
                                 scale_sample(s[2], max_value), 255);
        else {
          const unsigned char g = scale_sample(s[0], max_value);
          row_[x] = RGBColor8bit(g, g, g, 255);
        }
      }
      break;
    }
    default:
      ok = false;
  }
  if (!ok) {
    VKerror(100) << "PNMRead: unexpected stream error" << std::endl;
    broken_ = true;
    return false;
  }
  if (sink_) sink_->push_row(row_.data(), int(w));
  return true;
}

// Needs a successful begin(). It does not close the sink; end() does that and passes on whether
// the image is good.
bool PNMReader::read_image() {
  if (!header_ok_) return false;
  for (unsigned y = 0; y < header_.height; ++y)
    if (broken_ || !read_row()) return false;
  return true;
}

// Tells the sink the outcome before dropping it. Both pointers are cleared, so the streams have to
// be set again for another image.
void PNMReader::end(bool ok) {
  header_attempted_ = false;
  header_ok_ = false;
  if (sink_) sink_->end(ok);
  if (in_.source()) in_.end(ok);
  sink_ = nullptr;
  source_ = nullptr;
  if (ok) std::vector<RGBColor8bit>().swap(row_);
}

// Leaves header_ok_ alone, so read_image() still depends on begin().
bool PNMReader::read_header_only(VKImageInfo& info) {
  in_.begin();
  if (!read_header()) return false;
  info.width = header_.width;
  info.height = header_.height;
  info.bit_depth = 8;
  in_.end(true);
  source_ = nullptr;
  return true;
}

// Feeds the reader from memory piece by piece. The first call has to hold the complete header, as
// a failed parse is not tried again until end() resets the state; each later call decodes one row,
// which must be complete.
void PNMReader::push_bytes(const unsigned char* bytes, const unsigned& count) {
  in_.set_input_data(bytes, count);
  in_.begin();
  if (!header_attempted_) {
    header_attempted_ = true;
    header_ok_ = read_header();
    broken_ = false;
    if (header_ok_) {
      row_.assign(header_.width, RGBColor8bit(0, 0, 0, 255));
      if (sink_) sink_->begin(VKImageInfo(header_.width, header_.height, 8, 3));
    }
    return;
  }
  if (header_ok_ && !broken_) read_row();
}

// ---------------------------------------------------------------------------
// Writer.

bool PNMHeader::write(OutputStreamInterface& out) const {
  const char* magic = magic_of(type);
  if (!magic) {
    VKerror(302) << "Invalid PNM type" << std::endl;
    return false;
  }
  char text[64];
  // Even three ten-digit numbers make only 36 characters, so the text fits and n is the full
  // length.
  const int n = std::snprintf(text, sizeof text, "%s\n%u %u\n%u\n", magic, unsigned(width), unsigned(height),
                              unsigned(max_value));
  out.push_bytes(reinterpret_cast<const unsigned char*>(text), unsigned(n));
  return true;
}

// push_row() does nothing until this has written the header, so a missing stream or an unknown
// type makes the whole run silent and leaves the row count at zero.
void PNMWriter::begin(const VKImageInfo& info) {
  rows_written_ = 0;
  header_written_ = false;
  if (!out_) return;
  out_->begin();
  header_.width = info.width;
  header_.height = info.height;
  const unsigned depth = info.bit_depth >= 1 && info.bit_depth <= 8 ? info.bit_depth : 8;
  header_.max_value = uint16_t((1u << depth) - 1);
  if (!header_.write(*out_)) return;
  header_written_ = true;
  const std::size_t w = info.width;
  switch (header_.type) {
    case PNM::RAW_GREY: row_.resize(w); break;
    case PNM::RAW_COLOR: row_.resize(3 * w); break;
    // A text sample takes up to four characters, as in "255 ", and snprintf adds a terminating
    // zero. Five bytes per grey pixel and fifteen per colour pixel therefore leave room for the
    // zero after the last one.
    case PNM::ASCII_GREY: row_.resize(5 * w); break;
    default: row_.resize(15 * w); break;
  }
}

void PNMWriter::push_row(const RGBColor8bit* row, int count) {
  if (!header_written_ || !out_) return;
  const unsigned w = header_.width;
  // The row always comes out at the header's width: with width 5 and count 3 the last two pixels
  // are black. Surplus pixels are ignored.
  const unsigned n = count < 0 ? 0 : (unsigned(count) < w ? unsigned(count) : w);
  const RGBColor8bit black(0, 0, 0, 255);
  std::size_t length = 0;
  for (unsigned x = 0; x < w; ++x) {
    const RGBColor8bit& p = x < n ? row[x] : black;
    // Plain average, rounded down: 10, 20 and 40 give 70 / 3 = 23.
    const unsigned grey = (unsigned(p.r) + p.g + p.b) / 3;
    switch (header_.type) {
      case PNM::RAW_GREY: row_[length++] = (unsigned char)grey; break;
      case PNM::RAW_COLOR:
        row_[length++] = p.r;
        row_[length++] = p.g;
        row_[length++] = p.b;
        break;
      case PNM::ASCII_GREY:
        // snprintf returns the length without the terminating zero, so the next sample overwrites
        // that zero and it never reaches the output.
        length += std::snprintf(reinterpret_cast<char*>(row_.data()) + length, 5, "%d ", int(grey));
        break;
      default:
        length += std::snprintf(reinterpret_cast<char*>(row_.data()) + length, 13, "%d %d %d ", int(p.r),
                                int(p.g), int(p.b));
        break;
    }
  }
  out_->push_bytes(row_.data(), unsigned(length));
  ++rows_written_;
}

void PNMWriter::end(bool ok) {
  if (out_) out_->end(ok);
  header_written_ = false;
  std::vector<unsigned char>().swap(row_);
}

// Can still be asked after end(), which leaves the row count and header_ in place. Too few or too
// many rows both count as failure.
bool PNMWriter::good() const {
  return rows_written_ == header_.height && !output_stream_failed(out_) && magic_of(header_.type) != nullptr;
}

}  // namespace vesk
