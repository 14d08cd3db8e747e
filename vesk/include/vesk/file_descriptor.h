// An open POSIX file descriptor that is closed when its owner goes out of
// scope, so that no early return leaks one.
#pragma once

#include <unistd.h>

#include <fstream>
#include <ios>

namespace vesk {

class FileDescriptor {
 public:
  // Takes ownership of `fd`; a negative value owns nothing (a failed open).
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  // The descriptor, negative when none is open.
  int get() const { return fd_; }

 private:
  int fd_;
};

// Gives the open descriptor `fd` to `buffer` (which must not be open), so a
// standard stream reads or writes the very file that was opened and checked
// instead of whatever its path names by the time it is opened again. On
// success the buffer owns `fd` and closes it with itself; on failure `fd`
// stays the caller's. `mode` must suit how `fd` was opened.
bool attach_descriptor(std::filebuf& buffer, int fd, std::ios_base::openmode mode);

}  // namespace vesk
