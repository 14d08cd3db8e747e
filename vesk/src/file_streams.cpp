// File streams that are also byte streams; see file_streams.h.
#include "vesk/file_streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

namespace vesk {

namespace {

// What a new file gets when nothing stood at its path: the mode open(2)
// would give it.
mode_t default_file_mode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

// Creates an empty private temporary file next to `path`, named after its
// last component, and answers its name; empty when the folder does not take
// one. `mode` is given to the file so that the renamed file has the
// permissions of the one it replaces.
std::string create_sibling_temporary(const std::string& path, mode_t mode) {
  const std::string::size_type slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty()) return std::string();
  std::string pattern = folder;
  if (pattern.back() != '/') pattern += '/';
  pattern += "." + name + ".XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  const int fd = ::mkstemp(buffer.data());
  if (fd < 0) return std::string();
  ::fchmod(fd, mode);
  ::close(fd);
  return std::string(buffer.data());
}

}  // namespace

// ---------------------------------------------------------------------------

FileInputStream::FileInputStream(const char* path, std::ios_base::openmode mode)
    : std::ifstream(path, mode | std::ios_base::in) {}

FileInputStream::FileInputStream(const std::string& path, std::ios_base::openmode mode)
    : std::ifstream(path, mode | std::ios_base::in) {}

FileInputStream::~FileInputStream() = default;

bool FileInputStream::begin() { return true; }

void FileInputStream::end(bool) {}

unsigned FileInputStream::pull_bytes(unsigned char* buffer, const unsigned& size) {
  if (size == 0) return 0;
  read(reinterpret_cast<char*>(buffer), std::streamsize(size));
  return static_cast<unsigned>(gcount());
}

bool FileInputStream::is_file() const { return true; }

// ---------------------------------------------------------------------------

FileOutputStream::FileOutputStream(const char* path, std::ios_base::openmode mode) {
  open(path, mode);
}

FileOutputStream::FileOutputStream(const std::string& path, std::ios_base::openmode mode) {
  open(path, mode);
}

FileOutputStream::~FileOutputStream() { close(); }

void FileOutputStream::open(const std::string& path, std::ios_base::openmode mode) {
  open(path.c_str(), mode);
}

void FileOutputStream::open(const char* path, std::ios_base::openmode mode) {
  if (path == nullptr || is_open()) {
    setstate(std::ios_base::failbit);
    return;
  }
  mode |= std::ios_base::out;
  const bool in_place_mode = (mode & (std::ios_base::app | std::ios_base::in)) != 0;
  struct stat status {};
  const bool exists = ::stat(path, &status) == 0;
  if (exists && S_ISDIR(status.st_mode)) {
    setstate(std::ios_base::failbit);
    return;
  }
  if (in_place_mode || (exists && !S_ISREG(status.st_mode))) {
    std::ofstream::open(path, mode);
    return;
  }
  const mode_t file_mode = exists ? (status.st_mode & 07777) : default_file_mode();
  std::string temporary = create_sibling_temporary(path, file_mode);
  if (temporary.empty()) {
    setstate(std::ios_base::failbit);
    return;
  }
  std::ofstream::open(temporary, mode | std::ios_base::trunc);
  if (!is_open()) {
    std::remove(temporary.c_str());
    return;
  }
  target_path_ = path;
  temporary_path_ = std::move(temporary);
}

bool FileOutputStream::close() {
  if (!is_open()) {
    discard();
    return false;
  }
  flush();
  std::ofstream::close();
  const bool written = !fail();
  if (temporary_path_.empty()) return written;
  if (!written) {
    discard();
    return false;
  }
  const bool placed = std::rename(temporary_path_.c_str(), target_path_.c_str()) == 0;
  if (!placed) {
    std::remove(temporary_path_.c_str());
    setstate(std::ios_base::failbit);
  }
  temporary_path_.clear();
  target_path_.clear();
  return placed;
}

void FileOutputStream::discard() {
  if (is_open()) std::ofstream::close();
  if (!temporary_path_.empty()) std::remove(temporary_path_.c_str());
  temporary_path_.clear();
  target_path_.clear();
}

bool FileOutputStream::begin() { return true; }

void FileOutputStream::end(bool) {}

void FileOutputStream::push_bytes(const unsigned char* bytes, const unsigned& count) {
  if (count == 0) return;
  write(reinterpret_cast<const char*>(bytes), std::streamsize(count));
}

bool FileOutputStream::is_file() const { return true; }

// ---------------------------------------------------------------------------

FileStream::FileStream(const char* path, std::ios_base::openmode mode)
    : std::fstream(path, mode | std::ios_base::in | std::ios_base::out) {}

FileStream::FileStream(const std::string& path, std::ios_base::openmode mode)
    : std::fstream(path, mode | std::ios_base::in | std::ios_base::out) {}

FileStream::~FileStream() = default;

bool FileStream::begin() { return true; }

void FileStream::end(bool) {}

void FileStream::push_bytes(const unsigned char* bytes, const unsigned& count) {
  if (count == 0) return;
  write(reinterpret_cast<const char*>(bytes), std::streamsize(count));
}

unsigned FileStream::pull_bytes(unsigned char* buffer, const unsigned& size) {
  if (size == 0) return 0;
  read(reinterpret_cast<char*>(buffer), std::streamsize(size));
  return static_cast<unsigned>(gcount());
}

bool FileStream::is_file() const { return true; }

}  // namespace vesk
