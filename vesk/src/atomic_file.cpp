// Temporary file beside the target, renamed into place; see atomic_file.h.
#include "vesk/atomic_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>

namespace vesk {

namespace {

// Long enough that a name never repeats within one folder in practice; the
// O_EXCL creation, not the name, is what makes the file ours.
std::string random_suffix() {
  static std::atomic<uint64_t> counter{0};
  uint64_t x = uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()) ^
               (uint64_t(::getpid()) << 40) ^ (counter.fetch_add(1) * 0x9E3779B97F4A7C15ull);
  // splitmix64 finaliser: neighbouring inputs give unrelated names.
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  x ^= x >> 31;
  static const char kAlphabet[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::string suffix;
  for (int i = 0; i < 8; ++i, x /= 62) suffix += kAlphabet[x % 62];
  return suffix;
}

constexpr int kMaxNameAttempts = 100;
// A long target name is cut in the temporary name, which must stay within
// NAME_MAX however long the target's own name is.
constexpr std::size_t kMaxBaseInTemporaryName = 64;

// The process's umask, read without changing it: setting it to read it back
// would give files created meanwhile by other threads the wrong permissions.
mode_t current_umask() {
  FILE* status = std::fopen("/proc/self/status", "re");
  if (status) {
    char line[256];
    unsigned mask = 0;
    bool found = false;
    while (!found && std::fgets(line, sizeof line, status)) found = std::sscanf(line, "Umask: %o", &mask) == 1;
    std::fclose(status);
    if (found) return mode_t(mask);
  }
  const mode_t mask = ::umask(077);  // without /proc: the narrow mode for a moment
  ::umask(mask);
  return mask;
}

}  // namespace

AtomicFile::~AtomicFile() { discard(); }

void AtomicFile::set_final_mode(mode_t mode) { final_mode_ = mode & 07777; }

bool AtomicFile::opened_here() const { return opener_ == ::getpid(); }

void AtomicFile::close_descriptors() {
  if (fd_ >= 0) ::close(fd_);
  if (folder_fd_ >= 0) ::close(folder_fd_);
  fd_ = -1;
  folder_fd_ = -1;
  target_.clear();
  temporary_.clear();
  temporary_path_.clear();
}

bool AtomicFile::open(const std::string& path, mode_t new_file_mode, int folder_fd) {
  if (fd_ >= 0 || path.empty() || path.back() == '/') {
    errno = EINVAL;
    return false;
  }
  const std::size_t slash = path.rfind('/');
  const std::string folder =
      slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : path.substr(0, slash);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::string short_base = base.substr(0, kMaxBaseInTemporaryName);

  const int folder_dir = ::openat(folder_fd, folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (folder_dir < 0) return false;

  // Only a regular file standing at the path itself passes its permissions
  // on; the target of a link may belong to anyone, and the setuid, setgid and
  // sticky bits are never carried over to new content.
  mode_t final_mode = new_file_mode & 0777 & ~current_umask();
  struct stat replaced;
  if (::fstatat(folder_dir, base.c_str(), &replaced, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISREG(replaced.st_mode)) {
      final_mode = replaced.st_mode & 0777;
    } else if (!S_ISDIR(replaced.st_mode) && !S_ISLNK(replaced.st_mode)) {
      // A device, pipe or socket is not ours to replace with a file.
      ::close(folder_dir);
      errno = EEXIST;
      return false;
    }
  }
  for (int attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
    const std::string temporary = "." + short_base + ".tmp-" + random_suffix();
    // Private until the content is complete: nobody can open it meanwhile.
    const int fd = ::openat(folder_dir, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                            0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      const int error = errno;
      ::close(folder_dir);
      errno = error;
      return false;
    }
    folder_fd_ = folder_dir;
    fd_ = fd;
    opener_ = ::getpid();
    final_mode_ = final_mode;
    target_ = base;
    temporary_ = temporary;
    temporary_path_ = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + temporary;
    return true;
  }
  ::close(folder_dir);
  errno = EEXIST;
  return false;
}

bool AtomicFile::write(const void* data, std::size_t size) {
  if (fd_ < 0) return false;
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd_, bytes, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes += n;
    size -= std::size_t(n);
  }
  return true;
}

bool AtomicFile::commit(bool sync) {
  if (fd_ < 0) return false;
  if (!opened_here()) {
    close_descriptors();
    return false;
  }
  bool ok = ::fchmod(fd_, final_mode_) == 0;
  ok = ok && (!sync || ::fsync(fd_) == 0);
  const int fd = fd_;
  fd_ = -1;
  ok = ::close(fd) == 0 && ok;
  ok = ok && ::renameat(folder_fd_, temporary_.c_str(), folder_fd_, target_.c_str()) == 0;
  if (!ok) ::unlinkat(folder_fd_, temporary_.c_str(), 0);
  close_descriptors();
  return ok;
}

void AtomicFile::discard() {
  if (fd_ < 0) return;
  if (opened_here()) {
    ::close(fd_);
    fd_ = -1;
    ::unlinkat(folder_fd_, temporary_.c_str(), 0);
  }
  close_descriptors();
}

}  // namespace vesk
