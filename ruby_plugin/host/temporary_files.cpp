/*
 * Builds paths inside the private temporary folder, either by creating a fresh empty file under a
 * random name or by copying an image under its own last path component. Both routes ask
 * get_temp_directory first and fail when it gives an empty string. Parts of a name are checked
 * before they are joined to the folder.
 */
#include "host/temporary_files.h"

#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <memory>

#include "host/alerts.h"
#include "host/file_copy.h"
#include "platform/temporary_folder.h"
#include "vesk/rnd.h"

namespace {

// Enough draws that only a folder full of our own names, or one we cannot
// write in, makes the search give up.
constexpr int kMaxNameDraws = 1000;

// Seeded from the clock on the first call and then shared, so later calls continue one sequence
// instead of restarting it within the same second.
vesk::Rnd& name_generator() {
  static vesk::Rnd generator(static_cast<uint32_t>(std::time(nullptr)));
  return generator;
}

}  // namespace

std::string get_temp_directory() { return platform::private_temporary_folder(); }

bool get_temp_file_name(const std::string& prefix, const std::string& suffix, std::string& out) {
  out.clear();
  for (const std::string* part : {&prefix, &suffix})
    if (part->find('/') != std::string::npos || part->find('\0') != std::string::npos) return false;
  const std::string folder = get_temp_directory();
  if (folder.empty()) return false;
  vesk::Rnd& generator = name_generator();
  for (int draw = 0; draw < kMaxNameDraws; ++draw) {
    const std::string name = folder + prefix + std::to_string(generator.Kiss()) + suffix;
    const int fd = platform::create_private_file(name);
    // Only the name is handed on; the empty file stays behind to keep it taken.
    if (fd >= 0) {
      ::close(fd);
      out = name;
      return true;
    }
    // Another draw helps only against a name in use; other errors end the search at once.
    if (errno != EEXIST) return false;
  }
  return false;
}

std::string temporary_copy_name(const std::string& source) {
  // For "a/b\c.png" this finds the backslash and the name is "c.png"; a path ending in a separator
  // gives an empty name.
  const std::size_t separator = source.find_last_of("/\\");
  std::string name = separator == std::string::npos ? source : source.substr(separator + 1);
  if (name == "." || name == ".." || name.find('\0') != std::string::npos) name.clear();
  return name;
}

bool copy_image_to_temporary_folder(const std::string& source, std::string& out) {
  out.clear();
  const std::string name = temporary_copy_name(source);
  const std::string folder = get_temp_directory();
  if (name.empty() || folder.empty()) return false;
  out = folder + name;
  VKNSLog(out);
  return copy_file_replacing(source, out, 0600);
}
