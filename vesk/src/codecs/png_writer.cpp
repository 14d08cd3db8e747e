// Filtering, deflating and writing the rows of a PNG file.
#include "vesk/codecs/png_writer.h"

#include <algorithm>
#include <cstring>
#include <iostream>

#include "vesk/assert.h"

namespace vesk {
namespace PNG {

PNGCompressor::PNGCompressor() { std::memset(&stream_, 0, sizeof stream_); }

PNGCompressor::~PNGCompressor() {
  if (started_) deflateEnd(&stream_);
}

// Starts a zlib stream that grows output as needed. Only the pointer is kept, so the vector must
// outlive the stream and be left alone until end().
bool PNGCompressor::begin(std::vector<unsigned char>& output) {
  if (started_) deflateEnd(&stream_);
  std::memset(&stream_, 0, sizeof stream_);
  stream_.zalloc = Z_NULL;
  stream_.zfree = Z_NULL;
  stream_.opaque = Z_NULL;
  stream_.data_type = Z_BINARY;
  output_ = &output;
  produced_ = 0;
  failed_ = false;
  started_ = false;
  const int result = deflateInit(&stream_, Z_DEFAULT_COMPRESSION);
  if (result != Z_OK) {
    if (result == Z_VERSION_ERROR)
      std::cerr << "PNGRead: ZLIB version error" << std::endl;
    else if (result == Z_MEM_ERROR || result == Z_STREAM_ERROR)
      std::cerr << "PNGRead: ZLIB memory error" << std::endl;
    else
      std::cerr << "PNGRead: Unknown zlib error" << std::endl;
    failed_ = true;
    return false;
  }
  started_ = true;
  // The vector's size serves as room and produced_ counts the real bytes. A size above zero is
  // needed because run() grows it by doubling.
  if (output.size() < 4096) output.resize(4096);
  return true;
}

// Calls deflate until it has no more output for now or, with Z_FINISH, until the stream is
// complete. Room doubles as it fills: 4096, 8192, 16384.
bool PNGCompressor::run(int flush) {
  for (;;) {
    if (produced_ == output_->size()) output_->resize(output_->size() * 2);
    // avail_out is only a uInt, so one call is offered at most 1 GiB.
    const std::size_t room = std::min<std::size_t>(output_->size() - produced_, 1u << 30);
    stream_.next_out = output_->data() + produced_;
    stream_.avail_out = uInt(room);
    const int result = deflate(&stream_, flush);
    produced_ += room - stream_.avail_out;
    if (result == Z_STREAM_END) return true;
    // Z_BUF_ERROR just means that no progress was possible, as happens when the previous call
    // filled the area exactly with its last output.
    if (result != Z_OK && result != Z_BUF_ERROR) return false;
    // Room left over means deflate has taken all it can for now; a full area
    // may hide more output, so the array grows and deflate runs again.
    if (stream_.avail_out != 0) return flush != Z_FINISH ? true : false;
  }
}

bool PNGCompressor::write_row(const unsigned char* bytes, unsigned count) {
  if (!started_ || failed_) return false;
  stream_.next_in = const_cast<unsigned char*>(bytes);
  stream_.avail_in = count;
  // All input must be taken, since the caller reuses its row buffer at once. A failure sticks,
  // because a stream with a gap cannot be continued.
  if (!run(Z_NO_FLUSH) || stream_.avail_in != 0) failed_ = true;
  return !failed_;
}

// Finishes the stream and cuts the vector to the real length. Zero can only mean failure, since
// even an empty zlib stream has a header and a checksum.
std::size_t PNGCompressor::end() {
  if (!started_) return 0;
  if (!failed_) {
    stream_.next_in = nullptr;
    stream_.avail_in = 0;
    if (!run(Z_FINISH)) failed_ = true;
  }
  deflateEnd(&stream_);
  started_ = false;
  if (failed_) return 0;
  output_->resize(produced_);
  return produced_;
}

// PNGFileBase::begin() must run before the colour type is set and the compressor started: it
// resets the type to 2 and empties image_data, which the compressor then sizes.
void PNGWriter::begin(const VKImageInfo& info) {
  out_.begin();
  PNGFileBase::begin(info);
  row_count_ = 0;
  channels_ = info.channels < 3 ? 3 : (info.channels > 4 ? 4 : info.channels);
  if (channels_ == 4) ihdr.colour_type = 6;
  // Bits rounded up to whole bytes: 8 bits, width 5 and 3 channels give (120 + 7) / 8 = 15.
  row_length_ = (uint32_t(ihdr.bit_depth) * info.width * channels_ + 7) / 8;
  current_.assign(row_length_, 0);
  prior_.assign(row_length_, 0);
  filtered_.assign(row_length_ + 1, 0);
  good_ = false;
  compress_ok_ = ihdr.bit_depth == 8 && compressor_.begin(image_data);
}

void PNGWriter::push_row(const RGBColor8bit* row, int count) {
  // Rows beyond the announced height are dropped, as is everything after a compression failure.
  if (!compress_ok_ || row_count_ >= ihdr.height()) return;
  const unsigned width = ihdr.width();
  const unsigned n = count < 0 ? 0 : std::min(unsigned(count), width);
  unsigned char* p = current_.data();
  if (channels_ == 4) {
    std::memcpy(p, static_cast<const void*>(row), std::size_t(n) * 4);
  } else {
    for (unsigned i = 0; i < n; ++i, p += 3) {
      p[0] = row[i].r;
      p[1] = row[i].g;
      p[2] = row[i].b;
    }
  }
  // Pads a short row with zeros. With width 5, 3 channels and count 3, it clears 6 bytes from
  // offset 9.
  std::memset(current_.data() + std::size_t(n) * channels_, 0, std::size_t(width - n) * channels_);
  // Sub for every row: it needs no prior row and suits photographs and
  // smooth renders alike.
  filtered_[0] = Filter::SUB;
  Filter::filter_row(Filter::SUB, current_.data(), prior_.data(), filtered_.data() + 1, row_length_, channels_);
  current_.swap(prior_);
  if (!compressor_.write_row(filtered_.data(), row_length_ + 1)) compress_ok_ = false;
  ++row_count_;
}

void PNGWriter::end(bool release) {
  const std::size_t compressed = compressor_.end();
  // All data goes into one IDAT, so it must fit a single chunk. Missing rows also count as
  // failure, and then no part of the PNG is written.
  const bool complete = compress_ok_ && compressed > 0 && compressed <= kMaxChunkLength &&
                        row_count_ == ihdr.height();
  if (complete) {
    _idat.clear();
    _idat.emplace_back(image_data.data(), unsigned(compressed));
    write(out_);
  }
  // Freed only after write(), which needs the bytes behind the _idat entry.
  std::vector<unsigned char>().swap(image_data);
  _idat.clear();
  if (release) {
    std::vector<unsigned char>().swap(current_);
    std::vector<unsigned char>().swap(prior_);
    std::vector<unsigned char>().swap(filtered_);
  }
  out_.flush();
  // Asked after the flush, so that errors from bytes held back until then are counted too.
  good_ = complete && !output_stream_failed(out_.sink());
  out_.end(release);
}

}  // namespace PNG
}  // namespace vesk
