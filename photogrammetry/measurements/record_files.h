// Helpers the line-match and measurement file readers share: a file whose
// version word and size are looked at before the rest of it is read, and
// counts checked against the bytes that remain.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vesk/binary_buffers.h"
#include "vesk/file_streams.h"

// A record file opened for reading, its size and leading version word known
// before anything more is read: a reader refuses a file of another kind, or
// one too small for its header, at the cost of four bytes however large the
// file is, and reads the whole file only once these look right.
class RecordFile {
 public:
  // Opens `path`: regular files only, opened without waiting (a pipe at the
  // path would otherwise hold the open, or the read, for ever), and below
  // 4 GiB, the most one record reader takes.
  explicit RecordFile(const std::string& path);

  // False when the file cannot be opened, is not a regular file or is too
  // large; nothing else may be asked then.
  bool is_open() const { return open_; }
  std::uint64_t size() const { return size_; }
  // The file's first four bytes as a big-endian word; 0 when it is shorter.
  std::uint32_t version() const { return version_; }
  // Reads the whole file and attaches `in` to it at the byte after the
  // version word; false when the file cannot be read. The bytes stay with
  // this object, which must outlive the reading.
  bool attach_after_version(vesk::ReverseEndianBinaryIstreamBuffer& in);

 private:
  vesk::FileInputStream file_;
  std::vector<unsigned char> bytes_;
  bool open_ = false;
  std::uint64_t size_ = 0;
  std::uint32_t version_ = 0;
};

// Reads a big-endian count of records of at least `record_bytes` bytes each.
// A count the remaining bytes cannot hold gives false and count 0, and
// leaves the reader at the end of the data in its failed state, so nothing
// is sized from it and every later read fails too.
bool read_count(vesk::ReverseEndianBinaryIstreamBuffer& in, uint32_t& count, unsigned record_bytes);
