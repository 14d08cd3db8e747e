// Standard file streams that are also byte streams, so that every codec and
// record buffer can read or write a file through the interfaces of
// stream_interfaces.h. Each is the standard stream first and the interface
// second; callers test the standard stream's fail and bad states after
// opening. begin() and end() neither open nor close the file: it stays open
// until the stream is closed or destroyed.
#pragma once

#include <sys/types.h>

#include <fstream>
#include <ios>
#include <string>

#include "vesk/atomic_file.h"
#include "vesk/stream_interfaces.h"

namespace vesk {

// A file opened for reading. Only a regular file is opened: a pipe or a
// device could block the open or the reads for ever, or never end.
class FileInputStream : public std::ifstream, public InputStreamInterface {
 public:
  // No file is open.
  FileInputStream() = default;
  // Opens `path` with `mode` plus input; a file that cannot be opened, or is
  // not a regular file, leaves the stream in its fail state and writes no
  // message.
  explicit FileInputStream(const char* path, std::ios_base::openmode mode = std::ios_base::binary);
  explicit FileInputStream(const std::string& path, std::ios_base::openmode mode = std::ios_base::binary);
  ~FileInputStream() override;

  // Opens `path` as the constructor does; the stream must not be open.
  void open(const char* path, std::ios_base::openmode mode = std::ios_base::binary);
  void open(const std::string& path, std::ios_base::openmode mode = std::ios_base::binary);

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
// or destroyed without a write error; discard() abandons it. So a failed or
// discarded write never leaves a half-written file where a good one stood,
// and a stream that is simply dropped puts what was written in place. A link
// standing at `path` is replaced, never written through. A stream opened to
// append, and a path that names an existing device or pipe, are written in
// place through the one descriptor that was opened (without following a link
// at the last component, and without waiting for a pipe's reader: a pipe
// nobody reads fails to open).
//
// A stream copied into another process by fork is not that process's to
// finish: there, closing or destroying it writes nothing and moves nothing.
class FileOutputStream : public std::ofstream, public OutputStreamInterface {
 public:
  // No file is open.
  FileOutputStream() = default;
  // Opens `path` with `mode` plus output; an existing file is replaced unless
  // the mode asks to append. A file that cannot be opened (also a missing
  // folder or an existing directory) leaves the stream in its fail state and
  // writes no message; errno then tells why.
  explicit FileOutputStream(const char* path, std::ios_base::openmode mode = std::ios_base::binary);
  explicit FileOutputStream(const std::string& path, std::ios_base::openmode mode = std::ios_base::binary);
  // Closes the file as close() does.
  ~FileOutputStream() override;

  FileOutputStream(const FileOutputStream&) = delete;
  FileOutputStream& operator=(const FileOutputStream&) = delete;

  // Opens `path` as the constructor does; the stream must not be open.
  void open(const char* path, std::ios_base::openmode mode = std::ios_base::binary);
  void open(const std::string& path, std::ios_base::openmode mode = std::ios_base::binary);

  // Refuses devices and pipes from the next open on, as if they could not be
  // opened: for writers whose output must end up in a file.
  void set_regular_files_only(bool only) { regular_files_only_ = only; }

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
  bool attach(int fd, std::ios_base::openmode mode);
  bool opened_here() const;
  void drop_inherited();

  AtomicFile replacement_;  // not open when writing in place
  int fd_ = -1;             // the descriptor the stream writes to
  pid_t opener_ = 0;
  bool regular_files_only_ = false;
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
