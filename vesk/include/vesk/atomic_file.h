// Replacing a file so that readers see either its old content or the whole
// new content, never a mix: the bytes go to a private temporary file beside
// the target, renamed over it only when everything was written. Every writer
// that replaces a file (the file streams, the text files, the copies, the
// preferences store) goes through here.
#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include <cstddef>
#include <string>

namespace vesk {

class AtomicFile {
 public:
  AtomicFile() = default;
  // Abandons a file that was not committed, as discard() does.
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  // Creates the temporary file in the folder of `path` (O_CREAT | O_EXCL |
  // O_NOFOLLOW) and keeps it open for writing. It gets the permissions of the
  // regular file standing at `path`, if any, and otherwise `new_file_mode`
  // less the umask. A relative `path` is taken from `folder_fd` (a descriptor
  // of an open folder, or AT_FDCWD, which must stay open until commit or
  // discard). False when a file is already open here or the folder does not
  // take a new file.
  bool open(const std::string& path, mode_t new_file_mode = 0666, int folder_fd = AT_FDCWD);

  bool is_open() const { return fd_ >= 0; }
  // The open temporary file, for writers that write through the descriptor
  // or change its mode; -1 when none is open.
  int fd() const { return fd_; }
  // Its path (relative to `folder_fd` when the target's was), for writers
  // that open it again by name; empty when none is open.
  const std::string& temporary_path() const { return temporary_; }

  // Writes all `size` bytes, retrying after interruptions. False on an error
  // or when nothing is open.
  bool write(const void* data, std::size_t size);

  // Closes the temporary file (with fsync first when `sync`) and renames it
  // over the target. False when anything failed or nothing was open; the
  // temporary file is then removed and the target keeps its old content.
  bool commit(bool sync = false);

  // Closes and removes the temporary file; the target keeps its old content.
  void discard();

 private:
  int folder_fd_ = AT_FDCWD;
  int fd_ = -1;
  std::string target_;
  std::string temporary_;
};

}  // namespace vesk
