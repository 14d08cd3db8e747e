// Console capture into a log file.
//
// The log is opened once with open(2) (O_NOFOLLOW, so a symbolic link planted
// at the path is refused, and O_APPEND). Descriptors 1 and 2 are pointed at
// that open file, and the C++ streams at a file stream on a duplicate of the
// same descriptor: every writer appends at the end, so C and C++ output
// interleave in the order they are flushed and never overwrite each other.
// None of the log's own descriptors is 0, 1 or 2, even when those were
// closed: a log taking their place would be closed again by the capture, and
// the next file the process opened would receive the console output.
#include "host/output_capture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>

#include "vesk/file_descriptor.h"

bool OutputCapture::is_open = false;
vesk::StandardInputOutput<vesk::FileStream> OutputCapture::outputs;

namespace {

// Descriptors 1 and 2 as they were before the capture, and the log they now
// point at.
struct DescriptorRedirect {
  int saved[2] = {-1, -1};
  bool redirected[2] = {false, false};
  dev_t log_device = 0;
  ino_t log_inode = 0;
  bool active = false;

  // Points descriptors 1 and 2 at `log`, keeping duplicates of the old ones.
  void redirect(int log) {
    struct stat st;
    if (::fstat(log, &st) != 0) return;
    log_device = st.st_dev;
    log_inode = st.st_ino;
    for (int fd = 1; fd <= 2; ++fd) {
      saved[fd - 1] = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);  // -1 when fd was closed
      redirected[fd - 1] = ::dup2(log, fd) == fd;
    }
    active = true;
  }

  // Gives 1 and 2 back their old files, each only while it still points at
  // the log: someone may have redirected it again in between.
  void restore() {
    if (!active) return;
    for (int fd = 1; fd <= 2; ++fd) {
      const int old = saved[fd - 1];
      struct stat st;
      const bool still_log = redirected[fd - 1] && ::fstat(fd, &st) == 0 &&
                             st.st_dev == log_device && st.st_ino == log_inode;
      if (still_log) {
        if (old >= 0)
          ::dup2(old, fd);
        else
          ::close(fd);
      }
      if (old >= 0) ::close(old);
      saved[fd - 1] = -1;
      redirected[fd - 1] = false;
    }
    active = false;
  }

  // At exit during a capture: what is still buffered belongs in the log.
  ~DescriptorRedirect() {
    if (!active) return;
    std::fflush(stdout);
    std::fflush(stderr);
    restore();
  }
};

DescriptorRedirect descriptors;

void flush_everything() {
  std::cout.flush();
  std::cerr.flush();
  std::clog.flush();
  std::fflush(stdout);
  std::fflush(stderr);
}

// Opens the log without following a symbolic link at its last component and
// only when it is (or becomes) a regular file. -1 on failure.
int open_log(const std::string& path, bool append) {
  int flags = O_RDWR | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
  if (!append) flags |= O_TRUNC;
  int fd;
  do {
    fd = ::open(path.c_str(), flags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  if (fd > 2) return fd;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  ::close(fd);
  return moved;
}

// Opens the C++ file stream on the file behind `fd` (the very file, not
// whatever the path names by now).
bool open_stream_on(vesk::FileStream& stream, int fd) {
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (copy < 0) return false;
  stream.clear();
  if (!vesk::attach_descriptor(*stream.rdbuf(), copy,
                               std::ios_base::in | std::ios_base::out | std::ios_base::app | std::ios_base::binary)) {
    ::close(copy);
    return false;
  }
  return true;
}

}  // namespace

void OutputCapture::start(const std::string& path, bool append) {
  if (is_open || path.empty()) return;
  const int log = open_log(path, append);
  if (log < 0) return;
  vesk::FileStream& file = outputs.streams[0];
  if (file.is_open()) file.close();
  if (!open_stream_on(file, log)) {
    ::close(log);
    return;
  }
  // What was printed before the capture belongs where it was going.
  flush_everything();
  descriptors.redirect(log);
  ::close(log);
  outputs.capture();
  std::cout << "LOG BEGIN" << std::endl;
  is_open = true;
}

void OutputCapture::stop() {
  if (!is_open) return;
  // C stdio output of the capture goes into the log before its last line.
  std::fflush(stdout);
  std::fflush(stderr);
  std::cout << "LOG END" << std::endl;
  flush_everything();
  outputs.restore();
  descriptors.restore();
  outputs.streams[0].close();
  is_open = false;
}
