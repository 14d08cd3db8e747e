// Standard file streams that are also byte streams, so that every codec and
// record buffer can read or write a file through the interfaces of
// stream_interfaces.h. Each is the standard stream first and the interface
// second; callers test the standard stream's fail and bad states after
// opening. begin() and end() neither open nor close the file: it stays open
// until the stream is closed or destroyed.
#pragma once

#include <fstream>
#include <ios>
#include <string>

#include "vesk/atomic_file.h"
#include "vesk/stream_interfaces.h"

namespace vesk {

// A file opened for reading.
class FileInputStream : public std::ifstream, public InputStreamInterface {
 public:
  // No file is open.
  FileInputStream() = default;
  // Opens `path` with `mode` plus input; a file that cannot be opened leaves
  // the stream in its fail state and writes no message.
  explicit FileInputStream(const char* path, std::ios_base::openmode mode = std::ios_base::binary);
  explicit FileInputStream(const std::string& path, std::ios_base::openmode mode = std::ios_base::binary);
  ~FileInputStream() override;

  bool begin() override;
  void end(bool release) override;
  // Reads up to `size` bytes; fewer than asked means the end of the file was
  // reached and the stream then carries its end-of-file and fail states.
  unsigned pull_bytes(unsigned char* buffer, const unsigned& size) override;
  bool is_file() const override;
};

// A file opened for writing.
//
// A file opened to be (re)written from its start is written to a temporary
// file in the same folder and renamed over `path` when the stream is closed
// or destroyed without a write error, so a failed or abandoned write never
// leaves a half-written file where a good one stood. A stream opened to
// append, and a path that names an existing non-regular file (a device, a
// pipe), are written in place.
class FileOutputStream : public std::ofstream, public OutputStreamInterface {
 public:
  // No file is open.
  FileOutputStream() = default;
  // Opens `path` with `mode` plus output; an existing file is replaced unless
  // the mode asks to append. A file that cannot be opened (also a missing
  // folder or an existing directory) leaves the stream in its fail state and
  // writes no message.
  explicit FileOutputStream(const char* path, std::ios_base::openmode mode = std::ios_base::binary);
  explicit FileOutputStream(const std::string& path, std::ios_base::openmode mode = std::ios_base::binary);
  // Closes the file as close() does.
  ~FileOutputStream() override;

  FileOutputStream(const FileOutputStream&) = delete;
  FileOutputStream& operator=(const FileOutputStream&) = delete;

  // Opens `path` as the constructor does; the stream must not be open.
  void open(const char* path, std::ios_base::openmode mode = std::ios_base::binary);
  void open(const std::string& path, std::ios_base::openmode mode = std::ios_base::binary);

  // Flushes and closes the file and, when nothing failed, puts it in place.
  // True when the file now holds everything written; false after a write
  // error (the old file, if any, is left as it was) or when nothing was open.
  bool close();
  // Abandons the write: the temporary file is removed and `path` keeps its
  // old content. Writers call it when they fail part way through.
  void discard();

  bool begin() override;
  void end(bool release) override;
  // Writes exactly `count` bytes; errors show only in the stream state.
  void push_bytes(const unsigned char* bytes, const unsigned& count) override;
  bool is_file() const override;

 private:
  AtomicFile replacement_;  // not open when writing in place
};

// A file opened for reading and writing, written in place (the console
// capture's log file).
class FileStream : public std::fstream, public OutputStreamInterface, public InputStreamInterface {
 public:
  // No file is open.
  FileStream() = default;
  // Opens `path` with `mode` plus input and output; pass std::ios_base::trunc
  // to create the file or empty it.
  explicit FileStream(const char* path, std::ios_base::openmode mode = std::ios_base::binary);
  explicit FileStream(const std::string& path, std::ios_base::openmode mode = std::ios_base::binary);
  ~FileStream() override;

  bool begin() override;
  void end(bool release) override;
  void push_bytes(const unsigned char* bytes, const unsigned& count) override;
  unsigned pull_bytes(unsigned char* buffer, const unsigned& size) override;
  bool is_file() const override;
};

}  // namespace vesk
