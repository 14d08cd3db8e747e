// Temporary file beside the target, renamed into place; see atomic_file.h.
#include "vesk/atomic_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>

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

}  // namespace

AtomicFile::~AtomicFile() { discard(); }

bool AtomicFile::open(const std::string& path, mode_t new_file_mode, int folder_fd) {
  if (fd_ >= 0 || path.empty() || path.back() == '/') return false;
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  if (base.size() > kMaxBaseInTemporaryName) base.resize(kMaxBaseInTemporaryName);

  struct stat replaced;
  const bool keep_mode = ::fstatat(folder_fd, path.c_str(), &replaced, 0) == 0 && S_ISREG(replaced.st_mode);
  for (int attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
    const std::string temporary = folder + "." + base + ".tmp-" + random_suffix();
    const int fd = ::openat(folder_fd, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                            new_file_mode);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return false;
    }
    if (keep_mode && ::fchmod(fd, replaced.st_mode & 07777) != 0) {
      ::close(fd);
      ::unlinkat(folder_fd, temporary.c_str(), 0);
      return false;
    }
    folder_fd_ = folder_fd;
    fd_ = fd;
    target_ = path;
    temporary_ = temporary;
    return true;
  }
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
  bool ok = !sync || ::fsync(fd_) == 0;
  const int fd = fd_;
  fd_ = -1;
  ok = ::close(fd) == 0 && ok;
  ok = ok && ::renameat(folder_fd_, temporary_.c_str(), folder_fd_, target_.c_str()) == 0;
  if (!ok) ::unlinkat(folder_fd_, temporary_.c_str(), 0);
  temporary_.clear();
  target_.clear();
  return ok;
}

void AtomicFile::discard() {
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
  ::unlinkat(folder_fd_, temporary_.c_str(), 0);
  temporary_.clear();
  target_.clear();
}

}  // namespace vesk
