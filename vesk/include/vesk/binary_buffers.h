// Buffered record readers and writers over the byte streams of
// stream_interfaces.h. Binary formats are read and written field by field:
// records with `operator>` (reader, record) and `operator<` (writer, record),
// each returning the buffer so that calls chain. The plain forms move
// multi-byte values least significant byte first (little-endian), the
// ReverseEndian forms most significant byte first (big-endian), and the
// DynamicEndian reader takes the order its user sets from the data.
//
// Every scalar of 1, 2, 4 or 8 bytes (integers, float, double, bool, enums)
// and Coordinate3D<T> has record operators here; formats add their own
// records on top of them.
//
// Nothing throws and nothing reads or writes outside a buffer. A field that
// cannot be read completely keeps the value it had, and the reader's failed()
// state is set.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#include "vesk/geometry.h"
#include "vesk/stream_interfaces.h"

namespace vesk {

namespace detail {

constexpr bool host_is_little_endian() { return __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__; }

// Scalars the record operators move as raw bytes.
template <typename T>
constexpr bool is_record_scalar_v =
    (std::is_arithmetic_v<T> || std::is_enum_v<T>) &&
    (sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8);

}  // namespace detail

// Buffered little-endian record reader. Reads from an InputStreamInterface
// through its own buffer (at least 512 bytes), or in place from a memory
// block given to it with set_input_data.
class BinaryIstreamBuffer {
 public:
  // The source of a memory-block reader: it delivers nothing.
  class NullInputStream final : public InputStreamInterface {
   public:
    bool begin() override { return true; }
    void end(bool) override {}
    unsigned pull_bytes(unsigned char*, const unsigned&) override { return 0; }
    bool is_file() const override { return false; }
  };

  BinaryIstreamBuffer() = default;
  // The reader may point into its own storage: copies would share it.
  BinaryIstreamBuffer(const BinaryIstreamBuffer&) = delete;
  BinaryIstreamBuffer& operator=(const BinaryIstreamBuffer&) = delete;

  // Attaches `source` (not owned), to be read `buffer_size` bytes at a time
  // (raised to 512 by begin). Clears every flag; nothing is buffered.
  void set_input_stream(InputStreamInterface* source, unsigned buffer_size);
  // Reads the `length` bytes at `data` in place (the block must outlive the
  // reading); reading past its end delivers nothing and sets end_of_data().
  void set_input_data(const unsigned char* data, unsigned length);

  // Starts a pass: calls the source's begin() and sizes the own buffer.
  void begin();
  // Ends a pass: calls the source's end(release), detaches it and, when
  // `release` is true, frees the own buffer. The reader may be attached again.
  void end(bool release);

  // Refills the own buffer from the source, discarding what was buffered.
  // A refill that delivers nothing sets end_of_data(); one that delivers less
  // than the buffer size sets short_read() and clears a file source's error
  // state so that it can still be positioned.
  void fill_buffer();

  // Bulk read: copies up to `count` bytes into `destination` and answers how
  // many were delivered; bytes not delivered leave `destination` unchanged.
  // Large reads go straight from the source into `destination`.
  unsigned pull_bytes(unsigned char* destination, const unsigned& count);
  // Passes over `count` bytes; answers how many, fewer only at the end of data.
  unsigned skip_bytes(unsigned count);
  // Puts the byte just read back, so that the next read delivers it again.
  // False when no byte of the current buffer has been read.
  bool unget_byte();

  // Reads `n` (at most 8) bytes into `destination` in stream order
  // (pull_bytes_small) or last byte first (pull_bytes_small_reverse),
  // refilling as needed. When fewer than `n` bytes remain, `destination` is
  // left as it was, failed() is set and the answer is false.
  bool pull_bytes_small(unsigned char* destination, unsigned n);
  bool pull_bytes_small_reverse(unsigned char* destination, unsigned n);

  // Reads one scalar stored least (read_little) or most (read_big)
  // significant byte first; false, with `value` unchanged, at the end of data.
  template <typename T>
  bool read_little(T& value);
  template <typename T>
  bool read_big(T& value);

  // Stream position of the next byte: the read index of a memory block, the
  // file position of a file source, else the count of bytes delivered by the
  // source since it was attached; each less the bytes still buffered.
  // -1 when a file source cannot tell its position.
  std::int64_t position() const;
  // Moves to the absolute `position`: a memory block gets it as its read
  // index (positions past the end leave the reader at the end and answer
  // false); a file source is positioned there and the buffer is emptied.
  // Clears end_of_data(), short_read() and failed() on success. False for
  // other sources, which cannot be positioned.
  bool set_position(std::uint64_t position);
  // Forgets the buffered bytes (read index and valid count 0); used after
  // the caller positioned a file source itself.
  void discard_buffered();

  // The last refill delivered no byte.
  bool end_of_data() const { return end_of_data_; }
  // The last refill delivered fewer bytes than the buffer size.
  bool short_read() const { return short_read_; }
  // A field could not be read completely since the reader was attached.
  bool failed() const { return failed_; }
  // No byte is left: the data ended and every delivered byte was read.
  bool exhausted() const;
  // Reading a memory block given with set_input_data.
  bool is_attached() const { return memory_block_; }
  // Reading a file stream (which can be positioned).
  bool is_file() const { return source_ != nullptr && source_->is_file(); }

  unsigned buffer_size() const { return buffer_size_; }
  unsigned read_position() const { return read_position_; }
  unsigned valid_count() const { return valid_count_; }
  // Bytes buffered and not read yet.
  unsigned buffered_count() const { return valid_count_ - read_position_; }
  InputStreamInterface* source() const { return source_; }

 private:
  bool take_bytes(unsigned char* destination, unsigned n);
  // One scalar, its bytes taken in stream order or last byte first.
  template <typename T>
  bool read_scalar(T& value, bool reverse);
  std::uint64_t source_position() const;

  const unsigned char* data_ = nullptr;
  unsigned buffer_size_ = 0;
  std::vector<unsigned char> own_buffer_;
  unsigned read_position_ = 0;
  unsigned valid_count_ = 0;
  InputStreamInterface* source_ = nullptr;
  bool memory_block_ = false;
  bool end_of_data_ = false;
  bool short_read_ = false;
  bool failed_ = false;
  std::uint64_t delivered_ = 0;  // bytes the source delivered since attached
  NullInputStream null_source_;
};

// Big-endian form of the reader.
class ReverseEndianBinaryIstreamBuffer : public BinaryIstreamBuffer {};

// Reader whose byte order its user sets once the data tells it (for example
// from a TIFF header's "II" or "MM"). Little-endian until switched.
class DynamicEndianBinaryIstreamBuffer : public BinaryIstreamBuffer {
 public:
  void set_reverse_endian(bool reverse) { reverse_endian_ = reverse; }
  bool reverse_endian() const { return reverse_endian_; }

  // Reads one scalar in the chosen byte order.
  template <typename T>
  bool read(T& value) {
    return reverse_endian_ ? read_big(value) : read_little(value);
  }

 private:
  bool reverse_endian_ = false;
};

// Buffered little-endian record writer. Stages bytes in a buffer of at least
// 512 bytes and hands them to an OutputStreamInterface one buffer at a time;
// transfers larger than the buffer go straight to the sink.
class BinaryOstreamBuffer {
 public:
  BinaryOstreamBuffer() = default;
  BinaryOstreamBuffer(const BinaryOstreamBuffer&) = delete;
  BinaryOstreamBuffer& operator=(const BinaryOstreamBuffer&) = delete;

  // Attaches `sink` (not owned). A different sink first receives the bytes
  // staged for the old one, and the total starts again at 0.
  void set_output_stream(OutputStreamInterface* sink, unsigned buffer_size);
  // Starts a pass: sizes the staging buffer (at least 512 bytes), total 0,
  // then calls the sink's begin().
  void begin();
  // Hands the staged bytes to the sink and adds their number to total().
  void flush();
  // Ends a pass: flushes, frees the staging buffer when `release` is true and
  // calls the sink's end(release).
  void end(bool release);

  // Bulk write of `count` bytes.
  void push_bytes(const unsigned char* bytes, const unsigned& count);
  // Writes `n` (at most 8) bytes in order (push_bytes_small) or last byte
  // first (push_bytes_small_reverse). Outside a pass, when there is no
  // staging buffer, the bytes go straight to the sink.
  void push_bytes_small(const unsigned char* bytes, unsigned n);
  void push_bytes_small_reverse(const unsigned char* bytes, unsigned n);

  // Writes one scalar least (write_little) or most (write_big) significant
  // byte first.
  template <typename T>
  void write_little(const T& value);
  template <typename T>
  void write_big(const T& value);

  // Bytes handed from the staging buffer to the sink since the sink was set
  // or begin() was called (bytes written straight to the sink not counted).
  unsigned total() const { return total_; }
  // Bytes staged and not handed to the sink yet.
  unsigned write_position() const { return write_position_; }
  unsigned requested_buffer_size() const { return requested_size_; }
  unsigned staging_size() const { return static_cast<unsigned>(staging_.size()); }
  OutputStreamInterface* sink() const { return sink_; }

 private:
  void push_straight(const unsigned char* bytes, unsigned count);
  // One scalar, its bytes put in host order or last byte first.
  template <typename T>
  void write_scalar(const T& value, bool reverse);

  std::vector<unsigned char> staging_;
  OutputStreamInterface* sink_ = nullptr;
  unsigned write_position_ = 0;
  unsigned total_ = 0;
  unsigned requested_size_ = 0;
};

// Big-endian form of the writer.
class ReverseEndianBinaryOstreamBuffer : public BinaryOstreamBuffer {};

// ---------------------------------------------------------------------------
// Scalar transfers.

template <typename T>
bool BinaryIstreamBuffer::read_little(T& value) {
  return read_scalar(value, !detail::host_is_little_endian());
}

template <typename T>
bool BinaryIstreamBuffer::read_big(T& value) {
  return read_scalar(value, detail::host_is_little_endian());
}

template <typename T>
bool BinaryIstreamBuffer::read_scalar(T& value, bool reverse) {
  static_assert(detail::is_record_scalar_v<T>, "records are read field by field");
  unsigned char bytes[sizeof(T)];
  const bool complete =
      reverse ? pull_bytes_small_reverse(bytes, sizeof(T)) : pull_bytes_small(bytes, sizeof(T));
  if (!complete) return false;
  if constexpr (std::is_same_v<T, bool>) {
    value = bytes[0] != 0;
  } else {
    std::memcpy(&value, bytes, sizeof(T));
  }
  return true;
}

template <typename T>
void BinaryOstreamBuffer::write_little(const T& value) {
  write_scalar(value, !detail::host_is_little_endian());
}

template <typename T>
void BinaryOstreamBuffer::write_big(const T& value) {
  write_scalar(value, detail::host_is_little_endian());
}

template <typename T>
void BinaryOstreamBuffer::write_scalar(const T& value, bool reverse) {
  static_assert(detail::is_record_scalar_v<T>, "records are written field by field");
  unsigned char bytes[sizeof(T)];
  if constexpr (std::is_same_v<T, bool>) {
    bytes[0] = value ? 1 : 0;
  } else {
    std::memcpy(bytes, &value, sizeof(T));
  }
  if (reverse) {
    push_bytes_small_reverse(bytes, sizeof(T));
  } else {
    push_bytes_small(bytes, sizeof(T));
  }
}

// ---------------------------------------------------------------------------
// Record operators for scalars. Each buffer type has its own overload, so a
// ReverseEndian or DynamicEndian buffer never falls back to the plain order
// and chained calls keep the buffer's type.

template <typename T, std::enable_if_t<detail::is_record_scalar_v<T>, int> = 0>
BinaryIstreamBuffer& operator>(BinaryIstreamBuffer& in, T& value) {
  in.read_little(value);
  return in;
}

template <typename T, std::enable_if_t<detail::is_record_scalar_v<T>, int> = 0>
ReverseEndianBinaryIstreamBuffer& operator>(ReverseEndianBinaryIstreamBuffer& in, T& value) {
  in.read_big(value);
  return in;
}

template <typename T, std::enable_if_t<detail::is_record_scalar_v<T>, int> = 0>
DynamicEndianBinaryIstreamBuffer& operator>(DynamicEndianBinaryIstreamBuffer& in, T& value) {
  in.read(value);
  return in;
}

template <typename T, std::enable_if_t<detail::is_record_scalar_v<T>, int> = 0>
BinaryOstreamBuffer& operator<(BinaryOstreamBuffer& out, const T& value) {
  out.write_little(value);
  return out;
}

template <typename T, std::enable_if_t<detail::is_record_scalar_v<T>, int> = 0>
ReverseEndianBinaryOstreamBuffer& operator<(ReverseEndianBinaryOstreamBuffer& out, const T& value) {
  out.write_big(value);
  return out;
}

// Points and vectors: x, y and z in the buffer's byte order.

template <typename T>
BinaryIstreamBuffer& operator>(BinaryIstreamBuffer& in, Coordinate3D<T>& p) {
  return in > p.x > p.y > p.z;
}

template <typename T>
ReverseEndianBinaryIstreamBuffer& operator>(ReverseEndianBinaryIstreamBuffer& in, Coordinate3D<T>& p) {
  return in > p.x > p.y > p.z;
}

template <typename T>
DynamicEndianBinaryIstreamBuffer& operator>(DynamicEndianBinaryIstreamBuffer& in, Coordinate3D<T>& p) {
  return in > p.x > p.y > p.z;
}

template <typename T>
BinaryOstreamBuffer& operator<(BinaryOstreamBuffer& out, const Coordinate3D<T>& p) {
  return out < p.x < p.y < p.z;
}

template <typename T>
ReverseEndianBinaryOstreamBuffer& operator<(ReverseEndianBinaryOstreamBuffer& out, const Coordinate3D<T>& p) {
  return out < p.x < p.y < p.z;
}

}  // namespace vesk
