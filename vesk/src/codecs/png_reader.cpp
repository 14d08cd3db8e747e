// Inflating, unfiltering and converting the rows of a PNG file.
#include "vesk/codecs/png_reader.h"

#include <cstring>
#include <iostream>

#include "vesk/assert.h"

namespace vesk {
namespace PNG {

namespace {
// Deflate cannot expand data by more than about 1032:1; image data that would
// have to do better cannot hold the announced rows, and refusing it keeps a
// tiny file from asking for a huge frame.
constexpr uint64_t kMaxInflateRatio = 1032;

void report_zlib_start(int result) {
  if (result == Z_VERSION_ERROR)
    std::cerr << "PNGRead: ZLIB version error" << std::endl;
  else if (result == Z_MEM_ERROR || result == Z_STREAM_ERROR)
    std::cerr << "PNGRead: ZLIB memory error" << std::endl;
  else
    std::cerr << "PNGRead: Unknown zlib error" << std::endl;
}
}  // namespace

PNGDecompressor::PNGDecompressor() { std::memset(&stream_, 0, sizeof stream_); }

PNGDecompressor::~PNGDecompressor() { end(); }

// Starts inflating a whole zlib stream held in memory. zlib reads straight from bytes, so that
// array must stay in place until end(). A stream still open from an earlier image is closed first,
// before the memset wipes the state that inflateEnd needs.
bool PNGDecompressor::begin(const unsigned char* bytes, std::size_t count) {
  end();
  std::memset(&stream_, 0, sizeof stream_);
  stream_.zalloc = Z_NULL;
  stream_.zfree = Z_NULL;
  stream_.opaque = Z_NULL;
  const int result = inflateInit(&stream_);
  if (result != Z_OK) {
    report_zlib_start(result);
    return false;
  }
  started_ = true;
  stream_.next_in = const_cast<unsigned char*>(bytes);
  stream_.avail_in = uInt(count);
  return true;
}

// Inflates exactly length bytes, and zlib remembers its position for the next call. Z_STREAM_END
// is fine for the last row, but a row that could not be filled completely is a failure.
bool PNGDecompressor::read_row(unsigned char* row, unsigned length) {
  if (!started_) return false;
  stream_.next_out = row;
  stream_.avail_out = length;
  const int result = inflate(&stream_, Z_PARTIAL_FLUSH);
  return (result == Z_OK || result == Z_STREAM_END) && stream_.avail_out == 0;
}

void PNGDecompressor::end() {
  if (started_) inflateEnd(&stream_);
  started_ = false;
}

bool PNGFileReader::begin(InputStreamInterface& input, VKImageInfo& info, bool header_only) {
  in_.set_input_stream(&input, 1024);
  in_.begin();
  if (!PNGFileBase::begin(in_, info)) return false;
  // A header query stops before any row buffer is allocated.
  if (header_only) return true;

  switch (ihdr.colour_type) {
    case 0:
    case 3: bytes_per_pixel_ = 1; break;
    case 4: bytes_per_pixel_ = 2; break;
    case 2: bytes_per_pixel_ = 3; break;
    default: bytes_per_pixel_ = 4; break;
  }
  const unsigned width = ihdr.width(), height = ihdr.height();
  // The extra byte is the filter type in front of each row. A pass of an interlaced image is never
  // wider than the image, so buffers of this size serve all passes.
  row_length_ = width * bytes_per_pixel_ + 1;
  row_a_.assign(row_length_, 0);
  row_b_.assign(row_length_, 0);

  interlaced_ = ihdr.interlace_method != 0;
  pass_sizes_.clear();
  pass_row_lengths_.clear();
  if (!interlaced_) {
    pass_sizes_.push_back(Coordinate2D<unsigned>(width, height));
  } else {
    const unsigned W = width, H = height;
    // Adam7 pass sizes, rounded so that each pixel falls in exactly one pass. A 5 by 5 image gives
    // 1x1, 1x1, 2x1, 1x2, 3x1, 2x3 and 5x2, together 25 pixels.
    const unsigned sizes[7][2] = {{(W + 7) / 8, (H + 7) / 8}, {(W + 3) / 8, (H + 7) / 8}, {(W + 3) / 4, (H + 3) / 8},
                                  {(W + 1) / 4, (H + 3) / 4}, {(W + 1) / 2, (H + 1) / 4}, {W / 2, (H + 1) / 2},
                                  {W, H / 2}};
    for (const auto& s : sizes) pass_sizes_.push_back(Coordinate2D<unsigned>(s[0], s[1]));
  }
  uint64_t raw_bytes = 0;
  for (const auto& s : pass_sizes_) {
    const uint32_t n = s.x * bytes_per_pixel_ + 1;
    pass_row_lengths_.push_back(n);
    // An empty pass has no rows and not even filter bytes in the stream, so it adds nothing,
    // though it keeps its place in both lists.
    if (s.x && s.y) raw_bytes += uint64_t(n) * s.y;
  }

  if (!read_with_imagedata(in_)) return false;
  if (image_data.empty()) return false;
  // The 1024 is slack for tiny images. A 1000 by 1000 RGB image needs 3001000 raw bytes, so 2906
  // compressed bytes are refused and 2907 are let through.
  if (raw_bytes > uint64_t(image_data.size()) * kMaxInflateRatio + 1024) return false;

  // Palette with the tRNS alphas applied; a palette image needs one.
  palette_size_ = 0;
  if (ihdr.colour_type == 3) {
    if (_plte.null() || _plte->palette.empty()) return false;
    const ChunkPLTE& plte = *_plte;
    palette_size_ = unsigned(plte.palette.size());
    // The chunk picks its form by length alone, so two or six palette alphas
    // arrive as a grey or colour key; they are the alphas all the same.
    std::vector<unsigned char> alphas;
    if (const ChunkTRNS* trns = _trns.get()) {
      alphas = trns->alphas;
      if (trns->gray) alphas = {(unsigned char)(*trns->gray >> 8), (unsigned char)*trns->gray};
      if (trns->rgb)
        alphas = {(unsigned char)(trns->rgb->x >> 8), (unsigned char)trns->rgb->x, (unsigned char)(trns->rgb->y >> 8),
                  (unsigned char)trns->rgb->y,        (unsigned char)(trns->rgb->z >> 8), (unsigned char)trns->rgb->z};
    }
    for (unsigned i = 0; i < palette_size_; ++i) {
      const auto& e = plte.palette[i];
      // tRNS may be shorter than the palette; the entries it leaves out are opaque.
      const unsigned char alpha = i < alphas.size() ? alphas[i] : 255;
      palette_[i] = RGBColor8bit(e.x, e.y, e.z, alpha);
    }
  }

  if (!decompressor_.begin(image_data.data(), image_data.size())) return false;
  // Both buffers were zeroed above, so the first row sees the all-zero prior row that PNG
  // prescribes.
  current_ = row_a_.data();
  prev_line_ = row_b_.data();
  return true;
}

// Each interlace pass is filtered as an image of its own. This must run before a new pass, because
// read_row() leaves the last row of the pass before in prev_line_.
void PNGFileReader::reset_prior_row() {
  if (prev_line_) std::memset(prev_line_, 0, row_length_);
}

void PNGFileReader::convert(const unsigned char* d, RGBColor8bit* px, unsigned count, bool& bad_index) const {
  const ChunkTRNS* trns = _trns.get();
  switch (ihdr.colour_type) {
    case 0: {
      // Without a key the value is -1, which no byte equals, so all pixels stay opaque.
      const int key = trns && trns->gray ? int(*trns->gray) : -1;
      for (unsigned i = 0; i < count; ++i) px[i] = RGBColor8bit(d[i], d[i], d[i], int(d[i]) == key ? 0 : 255);
      break;
    }
    case 2: {
      const Coordinate3D<uint16_t>* key = trns ? trns->rgb : nullptr;
      for (unsigned i = 0; i < count; ++i, d += 3) {
        const bool clear = key && d[0] == key->x && d[1] == key->y && d[2] == key->z;
        px[i] = RGBColor8bit(d[0], d[1], d[2], clear ? 0 : 255);
      }
      break;
    }
    case 3:
      for (unsigned i = 0; i < count; ++i) {
        if (d[i] < palette_size_) {
          px[i] = palette_[d[i]];
        } else {
          // An index past the palette gives opaque black and sets the flag, so the pixel is
          // defined even though read_row() will report failure.
          px[i] = RGBColor8bit(0, 0, 0, 255);
          bad_index = true;
        }
      }
      break;
    case 4:
      for (unsigned i = 0; i < count; ++i, d += 2) px[i] = RGBColor8bit(d[0], d[0], d[0], d[1]);
      break;
    default:
      // Relies on RGBColor8bit being four bytes in the order red, green, blue, alpha.
      std::memcpy(static_cast<void*>(px), d, std::size_t(count) * 4);
      break;
  }
}

// Decodes one row of n bytes, filter type included, into at most count pixels. Rows must be read
// in order, as both the zlib stream and the filters build on what came before.
bool PNGFileReader::read_row(RGBColor8bit* pixels, unsigned count, unsigned n) {
  if (!current_ || n == 0 || n > row_length_) return false;
  if (!decompressor_.read_row(current_, n)) return false;
  unsigned filter_type = current_[0];
  if (filter_type > Filter::PAETH) {
    ASSERT_ONCE_AT(filter_type <= Filter::PAETH, "vesk/src/PNGReader", __LINE__, "filter_type <= Filter::PAETH");
    filter_type = Filter::NONE;
  }
  Filter::unfilter_row(filter_type, current_ + 1, prev_line_ + 1, n - 1, bytes_per_pixel_);
  // Limits the output to what the row holds: 10 pixels wanted from n = 25 at 3 bytes each need 30
  // bytes, but 24 are there, so count becomes 8.
  if (count * bytes_per_pixel_ > n - 1) count = (n - 1) / bytes_per_pixel_;
  bool bad_index = false;
  convert(current_ + 1, pixels, count, bad_index);
  // The unfiltered row becomes the prior row of the next call. This happens for a bad index too,
  // so later rows still decode correctly.
  std::swap(current_, prev_line_);
  return !bad_index;
}

// Closes the decompressor before freeing image_data, which it reads from. With release false the
// row buffers stay allocated, and read_row() fails because the decompressor is no longer started.
void PNGFileReader::end(bool release) {
  decompressor_.end();
  if (in_.source()) in_.end(release);
  std::vector<unsigned char>().swap(image_data);
  _idat.clear();
  if (release) {
    std::vector<unsigned char>().swap(row_a_);
    std::vector<unsigned char>().swap(row_b_);
    current_ = prev_line_ = nullptr;
  }
}

}  // namespace PNG
}  // namespace vesk
