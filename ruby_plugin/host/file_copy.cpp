#include "host/file_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  bool close() {
    const int fd = fd_;
    fd_ = -1;
    return fd < 0 || ::close(fd) == 0;
  }

 private:
  int fd_;
};

// Opens path for reading when it is a regular file (a pipe or a device would
// block or never end); -1 otherwise.
int open_regular_file(const std::string& path, struct stat& st) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return -1;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Reads until size bytes are in or the file ends; the count read, -1 on error.
ssize_t read_block(int fd, char* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::read(fd, data + done, size - done);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    done += std::size_t(n);
  }
  return ssize_t(done);
}

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= std::size_t(n);
  }
  return true;
}

}  // namespace

bool files_are_identical(const std::string& a, const std::string& b) {
  struct stat st_a, st_b;
  FileDescriptor fa(open_regular_file(a, st_a));
  FileDescriptor fb(open_regular_file(b, st_b));
  if (fa.get() < 0 || fb.get() < 0) return false;
  char block_a[1024], block_b[1024];
  bool first = true;
  for (;;) {
    const ssize_t na = read_block(fa.get(), block_a, sizeof block_a);
    const ssize_t nb = read_block(fb.get(), block_b, sizeof block_b);
    if (na < 0 || nb < 0 || na != nb) return false;
    if (na == 0) return !first;  // both ended together; two empty files differ
    if (std::memcmp(block_a, block_b, std::size_t(na)) != 0) return false;
    first = false;
  }
}

bool copy_file_replacing(const std::string& source, const std::string& destination,
                         mode_t new_file_mode) {
  if (destination.empty()) return false;
  struct stat src_st;
  FileDescriptor in(open_regular_file(source, src_st));
  if (in.get() < 0) return false;

  mode_t mode = new_file_mode;
  bool keep_mode = false;
  struct stat dst_st;
  if (::stat(destination.c_str(), &dst_st) == 0) {
    if (dst_st.st_dev == src_st.st_dev && dst_st.st_ino == src_st.st_ino) return false;
    if (S_ISREG(dst_st.st_mode)) {
      mode = dst_st.st_mode & 07777;
      keep_mode = true;
    }
  }

  std::string temp;
  int raw = -1;
  for (int attempt = 0; attempt < 100 && raw < 0; ++attempt) {
    temp = destination + ".korvu-tmp" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
    raw = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, new_file_mode);
    if (raw < 0 && errno != EEXIST) return false;
  }
  if (raw < 0) return false;
  FileDescriptor out(raw);

  bool ok = !keep_mode || ::fchmod(out.get(), mode) == 0;
  char buffer[1 << 16];
  while (ok) {
    const ssize_t n = read_block(in.get(), buffer, sizeof buffer);
    if (n < 0) ok = false;
    if (n <= 0) break;
    ok = write_all(out.get(), buffer, std::size_t(n));
  }
  ok = ok && ::fsync(out.get()) == 0;
  ok = out.close() && ok;
  if (!ok || ::rename(temp.c_str(), destination.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

bool delete_file_entry(const std::string& path) {
  return !path.empty() && ::unlink(path.c_str()) == 0;
}
