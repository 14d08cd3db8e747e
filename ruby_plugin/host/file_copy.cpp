#include "host/file_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "vesk/disk_file.h"
#include "vesk/file_descriptor.h"

namespace {

using vesk::FileDescriptor;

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
  return vesk::DiskFile::copy(source, destination, new_file_mode);
}

bool delete_file_entry(const std::string& path) {
  return !path.empty() && ::unlink(path.c_str()) == 0;
}
