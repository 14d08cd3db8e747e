// File streams that are also byte streams; see file_streams.h.
#include "vesk/file_streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "vesk/file_descriptor.h"

namespace vesk {

namespace {

// Opens without waiting: a pipe with no writer, or no reader, would otherwise
// hold the open for ever. Blocking is switched back on once the file is
// known to be one that may be used.
int open_without_waiting(const char* path, int flags, mode_t mode = 0666) {
  int fd;
  do {
    fd = ::open(path, flags | O_NONBLOCK | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

void wait_on(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK); }

void close_keeping_errno(int fd) {
  const int error = errno;
  ::close(fd);
  errno = error;
}

}  // namespace

FileInputStream::FileInputStream(const char* path, std::ios_base::openmode mode) { open(path, mode); }

FileInputStream::FileInputStream(const std::string& path, std::ios_base::openmode mode) {
  open(path.c_str(), mode);
}

FileInputStream::~FileInputStream() = default;

void FileInputStream::open(const std::string& path, std::ios_base::openmode mode) { open(path.c_str(), mode); }

void FileInputStream::open(const char* path, std::ios_base::openmode mode) {
  if (path == nullptr || is_open()) {
    setstate(std::ios_base::failbit);
    return;
  }
  const int fd = open_without_waiting(path, O_RDONLY);
  struct stat status {};
  if (fd < 0 || ::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    if (fd >= 0) close_keeping_errno(fd);
    setstate(std::ios_base::failbit);
    return;
  }
  wait_on(fd);
  if (!attach_descriptor(*rdbuf(), fd, (mode | std::ios_base::in) & ~std::ios_base::out)) {
    close_keeping_errno(fd);
    setstate(std::ios_base::failbit);
    return;
  }
  clear();
}

bool FileInputStream::begin() { return true; }

void FileInputStream::end(bool) {}

unsigned FileInputStream::pull_bytes(unsigned char* buffer, const unsigned& size) {
  if (size == 0) return 0;
  read(reinterpret_cast<char*>(buffer), std::streamsize(size));
  return static_cast<unsigned>(gcount());
}

bool FileInputStream::is_file() const { return true; }

// ---------------------------------------------------------------------------

FileOutputStream::FileOutputStream(const char* path, std::ios_base::openmode mode) {
  open(path, mode);
}

FileOutputStream::FileOutputStream(const std::string& path, std::ios_base::openmode mode) {
  open(path, mode);
}

FileOutputStream::~FileOutputStream() { close(); }

void FileOutputStream::open(const std::string& path, std::ios_base::openmode mode) {
  open(path.c_str(), mode);
}

bool FileOutputStream::attach(int fd, std::ios_base::openmode mode) {
  wait_on(fd);
  if (!attach_descriptor(*rdbuf(), fd, mode)) {
    close_keeping_errno(fd);
    return false;
  }
  fd_ = fd;
  opener_ = ::getpid();
  clear();
  return true;
}

void FileOutputStream::open(const char* path, std::ios_base::openmode mode) {
  if (path == nullptr || is_open()) {
    setstate(std::ios_base::failbit);
    return;
  }
  mode |= std::ios_base::out;
  const bool append = (mode & std::ios_base::app) != 0;
  const bool read_too = (mode & std::ios_base::in) != 0;
  int fd = -1;
  if (append || read_too) {
    int flags = read_too ? O_RDWR : O_WRONLY;
    if (append)
      flags |= O_CREAT | O_APPEND;
    else if (mode & std::ios_base::trunc)
      flags |= O_CREAT | O_TRUNC;
    fd = open_without_waiting(path, flags | O_NOFOLLOW);
  } else {
    // Only to see what stands at the path: nothing is created or emptied.
    // What cannot be opened so (nothing there, a link, a file we may not
    // write) is left to the replacement, which refuses what it must.
    fd = open_without_waiting(path, O_WRONLY | O_NOFOLLOW);
    if (fd < 0 && (errno == ENXIO || errno == EISDIR)) {
      setstate(std::ios_base::failbit);
      return;
    }
  }
  if (fd >= 0) {
    struct stat status {};
    const bool examined = ::fstat(fd, &status) == 0;
    if (!examined || S_ISDIR(status.st_mode) || (regular_files_only_ && !S_ISREG(status.st_mode))) {
      if (examined) errno = S_ISDIR(status.st_mode) ? EISDIR : EINVAL;
      close_keeping_errno(fd);
      setstate(std::ios_base::failbit);
      return;
    }
    if (append || read_too || !S_ISREG(status.st_mode)) {
      if (!attach(fd, mode & ~std::ios_base::trunc)) setstate(std::ios_base::failbit);
      return;
    }
    ::close(fd);  // a regular file: replaced below, never written into
  } else if (append || read_too) {
    setstate(std::ios_base::failbit);
    return;
  }
  if (!replacement_.open(path)) {
    setstate(std::ios_base::failbit);
    return;
  }
  const int copy = ::fcntl(replacement_.fd(), F_DUPFD_CLOEXEC, 3);
  if (copy < 0 || !attach(copy, std::ios_base::out | (mode & std::ios_base::binary))) {
    const int error = errno;
    replacement_.discard();
    errno = error;
    setstate(std::ios_base::failbit);
  }
}

bool FileOutputStream::opened_here() const { return opener_ == ::getpid(); }

// Closes a stream inherited from the process that opened it without writing
// what it still buffers: those bytes are the opener's, who writes them once.
// The descriptor is pointed at a file that takes no writes before the
// buffer lets go of it.
void FileOutputStream::drop_inherited() {
  int sink = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (sink < 0) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) == 0) {
      ::close(ends[1]);
      sink = ends[0];
    }
  }
  if (sink >= 0) {
    ::dup2(sink, fd_);
    ::close(sink);
  }
  std::ofstream::close();
  replacement_.discard();  // in this process: closes, removes nothing
  fd_ = -1;
  setstate(std::ios_base::failbit);
}

bool FileOutputStream::close() {
  if (!is_open()) {
    discard();
    return false;
  }
  if (!opened_here()) {
    drop_inherited();
    return false;
  }
  flush();
  std::ofstream::close();
  fd_ = -1;
  const bool written = !fail();
  if (!replacement_.is_open()) return written;
  if (!written) {
    discard();
    return false;
  }
  const bool placed = replacement_.commit();
  if (!placed) setstate(std::ios_base::failbit);
  return placed;
}

void FileOutputStream::discard() {
  if (is_open()) {
    if (!opened_here()) {
      drop_inherited();
      return;
    }
    std::ofstream::close();
    fd_ = -1;
  }
  replacement_.discard();
}

bool FileOutputStream::begin() { return true; }

void FileOutputStream::end(bool) {}

void FileOutputStream::push_bytes(const unsigned char* bytes, const unsigned& count) {
  if (count == 0) return;
  write(reinterpret_cast<const char*>(bytes), std::streamsize(count));
}

bool FileOutputStream::is_file() const { return true; }

// ---------------------------------------------------------------------------

FileStream::FileStream(const char* path, std::ios_base::openmode mode)
    : std::fstream(path, mode | std::ios_base::in | std::ios_base::out) {}

FileStream::FileStream(const std::string& path, std::ios_base::openmode mode)
    : std::fstream(path, mode | std::ios_base::in | std::ios_base::out) {}

FileStream::~FileStream() = default;

bool FileStream::begin() { return true; }

void FileStream::end(bool) {}

void FileStream::push_bytes(const unsigned char* bytes, const unsigned& count) {
  if (count == 0) return;
  write(reinterpret_cast<const char*>(bytes), std::streamsize(count));
}

unsigned FileStream::pull_bytes(unsigned char* buffer, const unsigned& size) {
  if (size == 0) return 0;
  read(reinterpret_cast<char*>(buffer), std::streamsize(size));
  return static_cast<unsigned>(gcount());
}

bool FileStream::is_file() const { return true; }

}  // namespace vesk
