// Buffered record readers and writers; see binary_buffers.h.
#include "vesk/binary_buffers.h"

#include <algorithm>
#include <istream>
#include <limits>

namespace vesk {

namespace {

// Puts a buffer between record code and a byte source or sink, so that small fields need not each
// reach the stream. The reader serves either a stream, through a buffer it owns and refills in
// fill_buffer, or a caller's memory block read in place; read_position_ and valid_count_ bound the
// bytes in use in both cases. Long reads copy what is buffered and pull the rest straight into the
// caller's memory. The writer stages bytes until a run no longer fits, so the sink holds
// everything only after flush or end.
constexpr unsigned kMinimumBufferSize = 512;
// Sizes the stack arrays of the small transfers: the reader refuses a longer value, the writer
// splits it.
constexpr unsigned kMaximumSmallTransfer = 8;

// The standard input stream behind a file source, when there is one: its
// error state is cleared after a short read and it can be positioned.
std::istream* file_istream(InputStreamInterface* source) {
  if (source == nullptr || !source->is_file()) return nullptr;
  return dynamic_cast<std::istream*>(source);
}

}  // namespace

// ---------------------------------------------------------------------------
// Reader

void BinaryIstreamBuffer::set_input_stream(InputStreamInterface* source, unsigned buffer_size) {
  data_ = nullptr;
  read_position_ = 0;
  valid_count_ = 0;
  memory_block_ = false;
  end_of_data_ = false;
  short_read_ = false;
  failed_ = false;
  delivered_ = 0;
  buffer_size_ = buffer_size;
  source_ = source;
}

// The block is not copied, so it must outlive the reading.
void BinaryIstreamBuffer::set_input_data(const unsigned char* data, unsigned length) {
  data_ = data;
  read_position_ = 0;
  buffer_size_ = length;
  valid_count_ = data == nullptr ? 0 : length;
  end_of_data_ = false;
  short_read_ = false;
  failed_ = false;
  memory_block_ = true;
  delivered_ = 0;
  // Keeps source_ non-null for begin and end; the memory_block_ tests stop any read from pulling
  // from it.
  source_ = &null_source_;
}

void BinaryIstreamBuffer::begin() {
  if (source_ != nullptr) source_->begin();
  if (memory_block_) return;
  buffer_size_ = std::max(buffer_size_, kMinimumBufferSize);
  // resize keeps bytes already buffered by reads made before begin; the clamps below hold both
  // positions inside the buffer should it have shrunk.
  own_buffer_.resize(buffer_size_, 0);
  data_ = own_buffer_.data();
  valid_count_ = std::min(valid_count_, buffer_size_);
  read_position_ = std::min(read_position_, valid_count_);
}

void BinaryIstreamBuffer::end(bool release) {
  if (source_ != nullptr) source_->end(release);
  data_ = nullptr;
  // Swapping with an empty vector gives the memory back, which clear would not promise.
  if (release) std::vector<unsigned char>().swap(own_buffer_);
  buffer_size_ = 0;
  read_position_ = 0;
  valid_count_ = 0;
  source_ = nullptr;
  memory_block_ = false;
  end_of_data_ = false;
  short_read_ = false;
}

// Overwrites the whole buffer, so callers come here only once every buffered byte is consumed.
void BinaryIstreamBuffer::fill_buffer() {
  if (memory_block_) {
    // A memory block has nothing behind it. Its bytes stay addressable so
    // that set_position can return to them.
    read_position_ = valid_count_;
    end_of_data_ = true;
    short_read_ = true;
    return;
  }
  // Reading without begin() still gets a buffer of its own.
  if (own_buffer_.size() < std::max(buffer_size_, kMinimumBufferSize)) {
    buffer_size_ = std::max(buffer_size_, kMinimumBufferSize);
    own_buffer_.assign(buffer_size_, 0);
  }
  buffer_size_ = std::max(buffer_size_, kMinimumBufferSize);
  data_ = own_buffer_.data();
  const unsigned asked = buffer_size_;
  unsigned got = source_ == nullptr ? 0 : source_->pull_bytes(own_buffer_.data(), asked);
  got = std::min(got, asked);  // a source never gets to claim more than it was given room for
  delivered_ += got;
  valid_count_ = got;
  read_position_ = 0;
  // Two separate marks: with a 1024-byte buffer and 1500 bytes in the source, the second fill gets
  // 476 and sets short_read_ only, so exhausted() stays false until those 476 are consumed.
  end_of_data_ = got == 0;
  short_read_ = got < asked;
  if (short_read_) {
    // A standard stream that ran into its end keeps its fail state, and tellg would then give -1
    // in position().
    if (std::istream* file = file_istream(source_)) file->clear();
  }
}

unsigned BinaryIstreamBuffer::pull_bytes(unsigned char* destination, const unsigned& count) {
  if (count == 0) return 0;
  const unsigned buffered = buffered_count();
  // Strictly less: a read that empties the buffer exactly takes the longer path, which refills at
  // once. With 100 bytes buffered and 300 asked, 100 are copied and 200 pulled directly.
  if (count < buffered) {
    std::memcpy(destination, data_ + read_position_, count);
    read_position_ += count;
    return count;
  }
  if (buffered > 0) std::memcpy(destination, data_ + read_position_, buffered);
  read_position_ = valid_count_;
  unsigned direct = 0;
  const unsigned rest = count - buffered;
  if (!memory_block_ && source_ != nullptr && rest > 0) {
    direct = std::min(source_->pull_bytes(destination + buffered, rest), rest);
    delivered_ += direct;
  }
  // Reading ahead here lets exhausted() tell the end right after the last byte, without a further
  // failing read.
  fill_buffer();
  return buffered + direct;
}

// Skips by reading and dropping, so it also works on sources that cannot be positioned. A result
// below count means the data ended.
unsigned BinaryIstreamBuffer::skip_bytes(unsigned count) {
  unsigned skipped = 0;
  while (skipped < count) {
    if (read_position_ >= valid_count_) {
      fill_buffer();
      if (read_position_ >= valid_count_) break;
    }
    const unsigned step = std::min(count - skipped, buffered_count());
    read_position_ += step;
    skipped += step;
  }
  return skipped;
}

// Steps back only within the current buffer; right after a refill there is nothing to return to.
bool BinaryIstreamBuffer::unget_byte() {
  if (read_position_ == 0) return false;
  --read_position_;
  return true;
}

bool BinaryIstreamBuffer::take_bytes(unsigned char* destination, unsigned n) {
  // Collected here first, so that destination stays untouched when the data ends inside a value.
  // The bytes consumed by then are not given back.
  unsigned char bytes[kMaximumSmallTransfer];
  if (n > kMaximumSmallTransfer) {
    failed_ = true;
    return false;
  }
  unsigned got = 0;
  // A value may straddle a refill, hence the loop: the tail of the old buffer, then the head of
  // the new one.
  while (got < n) {
    if (read_position_ >= valid_count_) {
      fill_buffer();
      if (read_position_ >= valid_count_) break;
    }
    const unsigned step = std::min(n - got, buffered_count());
    std::memcpy(bytes + got, data_ + read_position_, step);
    read_position_ += step;
    got += step;
  }
  if (got < n) {
    failed_ = true;
    return false;
  }
  std::memcpy(destination, bytes, n);
  return true;
}

bool BinaryIstreamBuffer::pull_bytes_small(unsigned char* destination, unsigned n) {
  return take_bytes(destination, n);
}

bool BinaryIstreamBuffer::pull_bytes_small_reverse(unsigned char* destination, unsigned n) {
  unsigned char bytes[kMaximumSmallTransfer];
  if (!take_bytes(bytes, n)) return false;
  for (unsigned i = 0; i < n; ++i) destination[i] = bytes[n - 1 - i];
  return true;
}

bool BinaryIstreamBuffer::exhausted() const {
  if (end_of_data_) return true;
  return (short_read_ || memory_block_) && read_position_ >= valid_count_;
}

// Counts bytes taken from the source, including those still waiting in the buffer.
std::uint64_t BinaryIstreamBuffer::source_position() const { return delivered_; }

std::int64_t BinaryIstreamBuffer::position() const {
  if (memory_block_) return read_position_;
  const std::int64_t buffered = buffered_count();
  if (std::istream* file = file_istream(source_)) {
    const std::streamoff at = std::streamoff(file->tellg());
    if (at < 0) return -1;
    // The file stands past the bytes read ahead: at 1024 with 1010 of them unread, the logical
    // position is 14.
    return at - buffered;
  }
  return static_cast<std::int64_t>(source_position()) - buffered;
}

bool BinaryIstreamBuffer::set_position(std::uint64_t position) {
  if (memory_block_) {
    if (position > valid_count_) {
      read_position_ = valid_count_;
      return false;
    }
    read_position_ = static_cast<unsigned>(position);
    end_of_data_ = false;
    short_read_ = false;
    failed_ = false;
    return true;
  }
  std::istream* file = file_istream(source_);
  if (file == nullptr || position > std::uint64_t(std::numeric_limits<std::streamoff>::max())) return false;
  // seekg does nothing on a stream in a failed state, so clear it first.
  file->clear();
  file->seekg(std::streamoff(position));
  // The buffered bytes belong to the old place; kept, they would be served as if they came from
  // the new one.
  discard_buffered();
  if (file->fail()) {
    file->clear();
    return false;
  }
  end_of_data_ = false;
  short_read_ = false;
  failed_ = false;
  return true;
}

void BinaryIstreamBuffer::discard_buffered() {
  if (memory_block_) return;
  read_position_ = 0;
  valid_count_ = 0;
}

// ---------------------------------------------------------------------------
// Writer

void BinaryOstreamBuffer::set_output_stream(OutputStreamInterface* sink, unsigned buffer_size) {
  if (sink != sink_) {
    // Staged bytes belong to the previous sink and must reach it before the pointer changes.
    flush();
    sink_ = sink;
    total_ = 0;
  }
  requested_size_ = buffer_size;
}

void BinaryOstreamBuffer::begin() {
  // Bytes staged before the pass would be lost by the reset below.
  flush();
  requested_size_ = std::max(requested_size_, kMinimumBufferSize);
  staging_.resize(requested_size_);
  total_ = 0;
  write_position_ = 0;
  if (sink_ != nullptr) sink_->begin();
}

void BinaryOstreamBuffer::flush() {
  if (write_position_ == 0) return;
  const unsigned staged = write_position_;
  // Reset before the push, so the same bytes cannot go out twice. Without a sink they are dropped.
  write_position_ = 0;
  if (sink_ == nullptr) return;
  sink_->push_bytes(staging_.data(), staged);
  total_ += staged;
}

void BinaryOstreamBuffer::end(bool release) {
  flush();
  if (release) std::vector<unsigned char>().swap(staging_);
  if (sink_ != nullptr) sink_->end(release);
}

void BinaryOstreamBuffer::push_straight(const unsigned char* bytes, unsigned count) {
  if (sink_ != nullptr && count > 0) sink_->push_bytes(bytes, count);
}

void BinaryOstreamBuffer::push_bytes(const unsigned char* bytes, const unsigned& count) {
  if (count == 0) return;
  const unsigned capacity = staging_size();
  if (count > capacity) {
    // What is staged came first, so it must leave before the long run that bypasses the staging
    // buffer.
    flush();
    push_straight(bytes, count);
    return;
  }
  // With a capacity of 512 and 500 bytes staged, 20 more cause a flush and are then staged from
  // the start. Writing the test as a subtraction avoids overflow in the sum.
  if (count > capacity - write_position_) flush();
  std::memcpy(staging_.data() + write_position_, bytes, count);
  write_position_ += count;
}

void BinaryOstreamBuffer::push_bytes_small(const unsigned char* bytes, unsigned n) {
  push_bytes(bytes, n);
}

void BinaryOstreamBuffer::push_bytes_small_reverse(const unsigned char* bytes, unsigned n) {
  unsigned char reversed[kMaximumSmallTransfer];
  while (n > 0) {
    // Values are at most 8 bytes; a longer run goes out in reversed 8-byte
    // pieces from its end, which is the whole run reversed.
    const unsigned piece = std::min(n, kMaximumSmallTransfer);
    for (unsigned i = 0; i < piece; ++i) reversed[i] = bytes[n - 1 - i];
    push_bytes(reversed, piece);
    n -= piece;
  }
}

}  // namespace vesk
