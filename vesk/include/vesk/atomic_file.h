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

  // Opens the folder of `path` and keeps it open, so that a change of the
  // current folder or a renamed parent cannot move the target, then creates
  // the temporary file in it (O_CREAT | O_EXCL | O_NOFOLLOW, mode 0600 while
  // it is written). At commit the file gets the permissions of the regular
  // file standing at `path` itself (not through a link), less the setuid,
  // setgid and sticky bits, and otherwise `new_file_mode` less the umask. A
  // relative `path` is taken from `folder_fd` (a descriptor of an open folder,
  // or AT_FDCWD). False when a file is already open here, when the folder
  // does not take a new file, or when a device, pipe or socket stands at
  // `path` (it is left as it is); errno then tells why.
  bool open(const std::string& path, mode_t new_file_mode = 0666, int folder_fd = AT_FDCWD);

  bool is_open() const { return fd_ >= 0; }
  // The open temporary file, for writers that write through the descriptor;
  // -1 when none is open.
  int fd() const { return fd_; }
  // Its path as `path` named the folder; empty when none is open. Writers
  // use fd() (or a duplicate): the name may not lead to it any more.
  const std::string& temporary_path() const { return temporary_path_; }

  // The permissions the file gets at commit, in place of the kept or default
  // ones (a private file that must stay private whatever it replaces).
  void set_final_mode(mode_t mode);

  // Writes all `size` bytes, retrying after interruptions. False on an error
  // or when nothing is open.
  bool write(const void* data, std::size_t size);

  // Gives the temporary file its final permissions, closes it (with fsync
  // first when `sync`) and renames it over the target. False when anything
  // failed or nothing was open; the temporary file is then removed and the
  // target keeps its old content. In a process other than the one that
  // opened the file (a forked child) it only closes its copies of the
  // descriptors and answers false: the file is the opener's to finish.
  bool commit(bool sync = false);

  // Closes and removes the temporary file; the target keeps its old content.
  // In another process than the opener it only closes its descriptors.
  void discard();

 private:
  void close_descriptors();
  bool opened_here() const;

  int folder_fd_ = -1;
  int fd_ = -1;
  pid_t opener_ = 0;
  mode_t final_mode_ = 0;
  std::string target_;     // relative to folder_fd_
  std::string temporary_;  // relative to folder_fd_
  std::string temporary_path_;
};

}  // namespace vesk
