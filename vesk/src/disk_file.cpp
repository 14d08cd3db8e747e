// File status, identity and whole-file copies on POSIX.
#include "vesk/disk_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "vesk/binary_buffers.h"

namespace vesk {

void FileName::split(const std::string& path) {
  const std::size_t dot = path.rfind('.');
  extension = dot == std::string::npos ? std::string() : path.substr(dot);
  const std::size_t stem_end = dot == std::string::npos ? path.size() : dot;
  const std::size_t separator =
      stem_end == 0 ? std::string::npos : path.find_last_of("/\\", stem_end - 1);
  const std::size_t base_start = separator == std::string::npos ? 0 : separator + 1;
  folder = path.substr(0, base_start);
  base_name = path.substr(base_start, stem_end - base_start);
}

bool file_id_for_64_bit_system(FileIdentity& identity, uint64_t device, uint64_t inode) {
  identity.device = device;
  identity.inode = inode;
  return device != 0 || inode != 0;
}

bool file_id_for_32_bit_system(uint64_t& identity, uint32_t high, uint32_t low) {
  identity = (uint64_t(high) << 32) | low;
  return identity != 0;
}

uint8_t get_64_bit_file_info_on_unix(const std::string& path, FileIdentity& identity,
                                     uint64_t& size, int64_t& time) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return FILE_UNREADABLE;
  if (S_ISDIR(st.st_mode)) return FILE_FOLDER;
  if (!S_ISREG(st.st_mode)) return FILE_OTHER;
  file_id_for_64_bit_system(identity, uint64_t(st.st_dev), uint64_t(st.st_ino));
  size = uint64_t(st.st_size);
  time = int64_t(st.st_mtime);
  return FILE_REGULAR;
}

uint8_t get_file_info(const std::string& path, FileIdentity& identity, uint64_t& size,
                      int64_t& time) {
  return get_64_bit_file_info_on_unix(path, identity, size, time);
}

bool is_same_file_on_unix(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino && sa.st_gid == sb.st_gid &&
         sa.st_mode == sb.st_mode;
}

bool is_same_file(const std::string& a, const std::string& b) { return is_same_file_on_unix(a, b); }

void DiskFile::set_disk_file(const std::string& path) {
  split(path);
  FileIdentity id;
  uint64_t bytes = 0;
  int64_t modified = 0;
  status = get_file_info(path, id, bytes, modified);
  if (status == FILE_REGULAR) {
    identity = id;
    size = bytes;
    time = modified;
  } else {
    identity = FileIdentity();
    size = 0;
    time = 0;
  }
}

namespace {

mode_t new_file_mode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

// Writes all of `data`, retrying on interruption.
bool write_all(int fd, const char* data, std::size_t length) {
  while (length > 0) {
    const ssize_t n = ::write(fd, data, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    length -= std::size_t(n);
  }
  return true;
}

}  // namespace

bool create_sibling_temporary(const std::string& path, std::string& temporary) {
  temporary.clear();
  if (path.empty() || path.back() == '/') return false;
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  if (base.size() > 64) base.resize(64);  // keep the name within NAME_MAX
  std::vector<char> name(folder.begin(), folder.end());
  const std::string tail = "." + base + ".tmp-XXXXXX";
  name.insert(name.end(), tail.begin(), tail.end());
  name.push_back('\0');
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return false;
  ::fchmod(fd, new_file_mode());
  ::close(fd);
  temporary.assign(name.data());
  return true;
}

bool DiskFile::copy(const std::string& source, const std::string& destination) {
  const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (in < 0) return false;
  struct stat src;
  if (::fstat(in, &src) != 0 || !S_ISREG(src.st_mode)) {
    ::close(in);
    return false;
  }
  struct stat dst;
  const bool replacing = ::stat(destination.c_str(), &dst) == 0;
  if (replacing && dst.st_dev == src.st_dev && dst.st_ino == src.st_ino) {
    ::close(in);
    return false;  // copying a file onto itself would empty it
  }
  std::string temporary;
  if (!create_sibling_temporary(destination, temporary)) {
    ::close(in);
    return false;
  }
  // A replaced file keeps its permissions.
  if (replacing && S_ISREG(dst.st_mode)) ::chmod(temporary.c_str(), dst.st_mode & 07777);
  const int out = ::open(temporary.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW);
  bool ok = out >= 0;
  std::vector<char> block(1 << 16);
  while (ok) {
    const ssize_t n = ::read(in, block.data(), block.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    ok = write_all(out, block.data(), std::size_t(n));
  }
  ::close(in);
  if (out >= 0 && ::close(out) != 0) ok = false;
  if (ok) ok = ::rename(temporary.c_str(), destination.c_str()) == 0;
  if (!ok) ::unlink(temporary.c_str());
  return ok;
}

BinaryOstreamBuffer& operator<(BinaryOstreamBuffer& buffer, const DiskFile& file) {
  if (file.status != FILE_REGULAR) return buffer;
  std::ifstream in(file.path(), std::ios_base::in | std::ios_base::binary);
  buffer.flush();
  OutputStreamInterface* sink = buffer.sink();
  if (!sink) return buffer;
  char block[2048];
  while (in.good()) {
    in.read(block, sizeof block);
    const unsigned n = unsigned(in.gcount());
    if (n == 0) break;
    sink->push_bytes(reinterpret_cast<const unsigned char*>(block), n);
  }
  return buffer;
}

}  // namespace vesk
