/*
 * Keeps the path of one folder in a static holder, checks it again at each request and makes a new
 * one when the check fails.
 */
#include "platform/temporary_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace platform {

namespace {

// Remembers the folder and removes it at exit when it is empty (copies the
// plug-in still uses are left in place).
struct FolderHolder {
  std::string path;
  ~FolderHolder() {
    if (!path.empty()) ::rmdir(path.c_str());
  }
};

FolderHolder& holder() {
  static FolderHolder folder;
  return folder;
}

// Uses lstat, so a link put in the folder's place fails S_ISDIR; permission bits for group or
// others, as in mode 0750, fail too.
bool is_private_folder(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
         (st.st_mode & 0077) == 0;
}

std::string base_directory() {
  const char* tmpdir = std::getenv("TMPDIR");
  std::string base = (tmpdir && tmpdir[0] == '/') ? tmpdir : "/tmp";
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  return base;
}

}  // namespace

std::string private_temporary_folder() {
  FolderHolder& folder = holder();
  if (folder.path.empty() || !is_private_folder(folder.path)) {
    std::string pattern = base_directory() + "/korvu-" + std::to_string(::geteuid()) + "-XXXXXX";
    // mkdtemp overwrites the six X's in place, so it needs a writable, null-terminated copy.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    // folder.path keeps its old value on failure, so the next call checks and tries again.
    if (!::mkdtemp(name.data())) return std::string();
    folder.path = name.data();
  }
  return folder.path + "/";
}

int create_private_file(const std::string& path) {
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

}  // namespace platform
