// File streams that are also byte streams; see file_streams.h.
#include "vesk/file_streams.h"

#include <sys/stat.h>

namespace vesk {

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
  if (!replacement_.open(path)) {
    setstate(std::ios_base::failbit);
    return;
  }
  std::ofstream::open(replacement_.temporary_path(), mode | std::ios_base::trunc);
  if (!is_open()) replacement_.discard();
}

bool FileOutputStream::close() {
  if (!is_open()) {
    discard();
    return false;
  }
  flush();
  std::ofstream::close();
  const bool written = !fail();
  if (!replacement_.is_open()) return written;
  if (!written) {
    discard();
    return false;
  }
  const bool placed = replacement_.commit();
  if (!placed) setstate(std::ios_base::failbit);
  return placed;
}

void FileOutputStream::discard() {
  if (is_open()) std::ofstream::close();
  replacement_.discard();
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
