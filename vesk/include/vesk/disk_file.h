// Path splitting and file identity. FileName splits a path into folder, base
// name and extension for building derived names; DiskFile adds what the file
// status says about the file (kind, identity, size, modification time).
// Nothing here writes a message: failures show as status 0 or false.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace vesk {

class BinaryOstreamBuffer;

// folder (up to and including the last '/' or '\\' before the last dot),
// base name, extension (from the last '.' of the whole path, dot included).
// The dot is looked for first over the whole path, so a dot in a folder name
// splits there: "/a.b/c" gives "/", "a", ".b/c".
class FileName {
 public:
  FileName() = default;
  explicit FileName(const std::string& path) { split(path); }

  void split(const std::string& path);
  std::string path() const { return folder + base_name + extension; }

  std::string folder;
  std::string base_name;
  std::string extension;
};

// Identity of a file on this machine: the whole device and inode numbers.
// Identities live only in memory, so nothing is folded or truncated.
struct FileIdentity {
  uint64_t device = ~uint64_t(0);
  uint64_t inode = ~uint64_t(0);

  bool is_valid() const { return !(device == ~uint64_t(0) && inode == ~uint64_t(0)); }
  bool operator==(const FileIdentity& o) const { return device == o.device && inode == o.inode; }
  bool operator!=(const FileIdentity& o) const { return !(*this == o); }
};

// Status codes of get_file_info and DiskFile.
enum FileStatus : uint8_t {
  FILE_UNREADABLE = 0,  // no such path, or no permission to examine it
  FILE_REGULAR = 1,     // identity, size and time are valid
  FILE_FOLDER = 2,
  FILE_OTHER = 3,  // device, pipe, socket
};

// Examines `path` (following symbolic links). For a regular file fills the
// identity, the size in bytes and the modification time in whole seconds and
// returns 1; returns 2 for a folder, 3 for anything else and 0 when the path
// cannot be examined, leaving the outputs alone.
uint8_t get_file_info(const std::string& path, FileIdentity& identity, uint64_t& size,
                      int64_t& time);
uint8_t get_64_bit_file_info_on_unix(const std::string& path, FileIdentity& identity,
                                     uint64_t& size, int64_t& time);

// Builds the identity from a device and an inode number; true when it is
// not all zero.
bool file_id_for_64_bit_system(FileIdentity& identity, uint64_t device, uint64_t inode);
// The form for a platform whose file status has 32-bit numbers: high << 32
// | low. Not used on this platform.
bool file_id_for_32_bit_system(uint64_t& identity, uint32_t high, uint32_t low);

// True when both paths can be examined and name the same file (same device,
// inode, owning group and mode).
bool is_same_file(const std::string& a, const std::string& b);
bool is_same_file_on_unix(const std::string& a, const std::string& b);

class DiskFile : public FileName {
 public:
  DiskFile() = default;
  explicit DiskFile(const std::string& path) { set_disk_file(path); }

  // Splits `path` and takes the file's status; for anything but a regular
  // file the identity is invalid and size and time are 0.
  void set_disk_file(const std::string& path);

  // Copies the regular file `source` to `destination` through a temporary
  // file beside the destination, renamed into place when complete. An empty
  // source gives an empty copy. A replaced file keeps its permissions, a new
  // one gets `new_file_mode` less the umask; a link standing at the
  // destination is replaced, not written through. False, with the
  // destination untouched, when the source cannot be read or is not a
  // regular file, when both name the same file, or when the copy cannot be
  // written.
  static bool copy(const std::string& source, const std::string& destination, mode_t new_file_mode = 0666);

  uint64_t size = 0;
  uint8_t status = FILE_UNREADABLE;
  FileIdentity identity;
  int64_t time = 0;
};

// Streams the content of a regular file into the buffer's sink (after the
// bytes already staged); nothing for any other status.
BinaryOstreamBuffer& operator<(BinaryOstreamBuffer& buffer, const DiskFile& file);

}  // namespace vesk
