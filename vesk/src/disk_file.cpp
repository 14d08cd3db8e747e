// File status, identity and whole-file copies on POSIX.
#include "vesk/disk_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <vector>

#include "vesk/atomic_file.h"
#include "vesk/binary_buffers.h"
#include "vesk/file_descriptor.h"
#include "vesk/file_streams.h"

namespace vesk {

// Splits paths into folder, base name and extension, reads a path's kind, identity, size and time
// with stat, and copies whole files. DiskFile::set_disk_file splits the path first and then fills
// the status fields, which the operator that feeds a file into a BinaryOstreamBuffer consults
// before it opens anything. DiskFile::copy needs none of those fields: it works from two paths and
// puts its result in place through an AtomicFile commit.
void FileName::split(const std::string& path) {
  const std::size_t dot = path.rfind('.');
  extension = dot == std::string::npos ? std::string() : path.substr(dot);
  const std::size_t stem_end = dot == std::string::npos ? path.size() : dot;
  // With an empty stem, stem_end - 1 would wrap round and search the whole path, so that case is
  // answered separately. "out/part.stl" gives folder "out/", base name "part" and extension
  // ".stl"; folder and extension keep their separator and dot.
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
  // Widened before the shift, since shifting a 32-bit value by 32 is undefined. High 1 and low 2
  // give 0x100000002.
  identity = (uint64_t(high) << 32) | low;
  return identity != 0;
}

uint8_t get_64_bit_file_info_on_unix(const std::string& path, FileIdentity& identity,
                                     uint64_t& size, int64_t& time) {
  struct stat st;
  // stat follows symbolic links, so a link is judged by its target. The three outputs are written
  // only for a regular file.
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
    // Fields left from an earlier path are cleared, so a non-regular status goes with zero size
    // and time.
    identity = FileIdentity();
    size = 0;
    time = 0;
  }
}

bool DiskFile::copy(const std::string& source, const std::string& destination, mode_t new_file_mode) {
  // A pipe or a device would block or never end: only a regular file is read.
  const FileDescriptor in(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat src;
  if (in.get() < 0 || ::fstat(in.get(), &src) != 0 || !S_ISREG(src.st_mode)) return false;
  struct stat dst;
  // A destination that cannot be examined, such as one that does not exist yet, passes this test
  // and is left to AtomicFile::open.
  if (::stat(destination.c_str(), &dst) == 0 && dst.st_dev == src.st_dev && dst.st_ino == src.st_ino)
    return false;  // copying a file onto itself would empty it
  AtomicFile out;
  if (!out.open(destination, new_file_mode)) return false;
  std::vector<char> block(1 << 16);
  for (;;) {
    const ssize_t n = ::read(in.get(), block.data(), block.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    // End of input is the one exit that commits.
    if (n == 0) return out.commit(true);
    if (!out.write(block.data(), std::size_t(n))) return false;
  }
}

BinaryOstreamBuffer& operator<(BinaryOstreamBuffer& buffer, const DiskFile& file) {
  if (file.status != FILE_REGULAR) return buffer;
  // Opened afresh without waiting: the path may name a pipe by now.
  FileInputStream in(file.path());
  // The file's bytes go straight to the sink, so what the buffer already holds must leave first to
  // keep the order.
  buffer.flush();
  OutputStreamInterface* sink = buffer.sink();
  if (!sink) return buffer;
  char block[2048];
  while (in.good()) {
    in.read(block, sizeof block);
    // The last read usually comes up short and fails the stream, yet its bytes are counted here
    // and pushed before the loop ends.
    const unsigned n = unsigned(in.gcount());
    if (n == 0) break;
    sink->push_bytes(reinterpret_cast<const unsigned char*>(block), n);
  }
  return buffer;
}

}  // namespace vesk
