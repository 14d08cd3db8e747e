// An open POSIX file descriptor that is closed when its owner goes out of
// scope, so that no early return leaks one.
#pragma once

#include <unistd.h>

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

}  // namespace vesk
