/*
 * Reads text one entry at a time through a single line buffer: a caption up to its colon, compared
 * with the expected one, then the value as a number or as the rest of the line. Failure is kept in
 * the stream's flags, so once an entry fails, those after it fail too and callers may test once at
 * the end. Number reads leave their line feed behind, and the trimming of the next caption removes
 * it. The body and user-record operators are sequences of such reads, in the fixed order of their
 * lines.
 */
#include "camera_database/entry_loader.h"

#include <cstring>
#include <iostream>
#include <istream>
#include <limits>
#include <ostream>

#include "vesk/assert.h"
#include "vesk/number_text.h"

namespace {

// Spelled out instead of calling isspace, which depends on the process locale and is undefined for
// negative char values such as UTF-8 bytes.
bool is_white(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// How far an opening caption is skipped before a count or a version.
const std::streamsize kSkipLimit = 1111;

}  // namespace

// Two characters is the least that holds one character and its terminator. `buffer_` is sized from
// `string_buffer_size_`, so that member must stay declared before it.
EntryLoader::EntryLoader(std::istream& stream, uint32_t buffer_size, bool quiet)
    : stream_(stream),
      string_buffer_size_(buffer_size < 2 ? 2 : buffer_size),
      buffer_(string_buffer_size_, '\0'),
      quiet_(quiet) {}

// The result points into the buffer and lasts only until the next read. "\n Max Width " gives
// start 2 and loses its last blank; text of white space alone gives an empty string.
const char* EntryLoader::trim_buffer() {
  const size_t size = buffer_.size();
  buffer_[size - 1] = '\0';
  size_t start = 0;
  while (start < size && buffer_[start] != '\0' && is_white(buffer_[start])) ++start;
  const size_t length = std::strlen(buffer_.data());
  // With the default 256 a line may fill at most 254 characters; 255 still fit the buffer but trip
  // this check.
  ASSERT_AT(length < size_t(string_buffer_size_ - 1), "mesh/EntrySaverLoader", 359,
            "(size_t)length < (string_buffer_size - 1)");
  size_t end = length;
  while (end > start && is_white(buffer_[end - 1])) --end;
  buffer_[end] = '\0';
  return buffer_.data() + start;
}

bool EntryLoader::read_caption(std::string& found) {
  found.clear();
  if (stream_.fail()) return false;
  buffer_[0] = '\0';
  // The colon is taken from the stream but not stored. Without one within the buffer's length,
  // getline fails the stream.
  stream_.getline(buffer_.data(), std::streamsize(buffer_.size()), ':');
  if (stream_.fail()) return false;
  found = trim_buffer();
  return true;
}

// Entries after the first failure come here too, with `found` empty, so the first message is the
// one that shows the wrong caption.
std::istream& EntryLoader::fail_entry(const std::string& caption, const std::string& found) {
  if (!quiet_) vesk::VKerror(56) << "Error in reading entry " << caption << ". Found " << found << std::endl;
  stream_.clear(std::ios::failbit);
  return stream_;
}

// A wrong caption leaves `value` untouched, whereas a bad number after the right caption may
// overwrite it.
template <typename T>
std::istream& EntryLoader::load_number(const std::string& caption, T& value) {
  std::string found;
  if (!read_caption(found) || found != caption) return fail_entry(caption, found);
  stream_ >> value;
  return stream_;
}

std::istream& EntryLoader::load_entry_safe(const std::string& caption, uint32_t& value) {
  return load_number(caption, value);
}
std::istream& EntryLoader::load_entry_safe(const std::string& caption, int32_t& value) {
  return load_number(caption, value);
}
std::istream& EntryLoader::load_entry_safe(const std::string& caption, uint16_t& value) {
  return load_number(caption, value);
}
std::istream& EntryLoader::load_entry_safe(const std::string& caption, bool& value) {
  // Extraction accepts just 0 and 1; a 2 fails the stream.
  return load_number(caption, value);
}
std::istream& EntryLoader::load_entry_safe(const std::string& caption, double& value) {
  return load_number(caption, value);
}

std::istream& EntryLoader::load_entry_safe(const std::string& caption, std::string& value) {
  std::string found;
  if (!read_caption(found) || found != caption) return fail_entry(caption, found);
  // Skips the space after the colon, which must be there even for an empty value: in "Name:"
  // directly followed by a line feed, the line feed would be skipped and the next line taken as
  // the value.
  stream_.get();
  value.clear();
  if (stream_.good()) {
    buffer_[0] = '\0';
    stream_.getline(buffer_.data(), std::streamsize(buffer_.size()), '\n');
    // An overlong line fails the stream and leaves `value` empty.
    if (!stream_.fail()) value = trim_buffer();
  }
  return stream_;
}

std::istream& EntryLoader::load_entry_safe_ex(const std::string& caption, double& value) {
  std::string text;
  load_entry_safe(caption, text);
  // Text that is not a number does not fail the stream, unlike in load_number; only a missing or
  // wrong line does.
  value = vesk::text_to_double(text.c_str());
  return stream_;
}

bool EntryLoader::load_free_entry(std::string& caption, std::string& value) {
  caption.clear();
  value.clear();
  // On a false answer `caption` may already be filled while `value` is empty.
  if (!read_caption(caption)) return false;
  stream_.get();
  if (!stream_.good()) return false;
  buffer_[0] = '\0';
  stream_.getline(buffer_.data(), std::streamsize(buffer_.size()), '\n');
  if (stream_.fail()) return false;
  value = trim_buffer();
  return true;
}

bool EntryLoader::check_caption(const std::string& caption) {
  // No closing bracket, because getline consumes it without storing it.
  const std::string expected = "[" + caption;
  std::string found;
  if (stream_.good()) {
    // The buffer is trimmed below even if getline fails, so the previous line must not linger in
    // it.
    buffer_[0] = '\0';
    stream_.getline(buffer_.data(), std::streamsize(buffer_.size()), ']');
    found = trim_buffer();
    if (!stream_.fail() && found == expected) return true;
  }
  std::cout << "Error in reading caption " << caption << ". Found " << found << std::endl;
  stream_.clear(std::ios::failbit);
  return false;
}

// Captions and order must match the reader below. The sensor size is rounded to the stream's
// precision, which the focal length writer in camera_text.cpp allows for.
std::ostream& operator<<(std::ostream& out, const CameraInfo& info) {
  out << "Make: " << info.make() << '\n';
  out << "Model: " << info.model() << '\n';
  out << "Max Width: " << info.max_width << '\n';
  out << "Max Height: " << info.max_height << '\n';
  out << "Sensor Width (mm): " << info.sensor_width << '\n';
  out << "Sensor Height (mm): " << info.sensor_height << '\n';
  return out;
}

std::istream& operator>>(std::istream& in, CameraInfo& info) {
  EntryLoader loader(in);
  loader.load_entry_safe("Make", info.make.reference());
  loader.load_entry_safe("Model", info.model.reference());
  loader.load_entry_safe("Max Width", info.max_width);
  loader.load_entry_safe("Max Height", info.max_height);
  loader.load_entry_safe_ex("Sensor Width (mm)", info.sensor_width);
  loader.load_entry_safe_ex("Sensor Height (mm)", info.sensor_height);
  return in;
}

std::istream& operator>>(std::istream& in, UserImageInfo& info) {
  EntryLoader loader(in);
  loader.load_entry_safe("Make", info.make);
  loader.load_entry_safe("Model", info.model);
  // Read as a number, so unreadable text fails the stream and load_user_image_infos drops the
  // record.
  loader.load_entry_safe("FocalLength", info.focal_length);
  return in;
}

void load_user_image_infos(std::istream& in, std::map<std::string, UserImageInfo>& infos) {
  vesk::use_classic_numbers(in);
  in.ignore(kSkipLimit, ':');
  uint64_t count = 0;
  in >> count;
  // The count only bounds the loop: every pass consumes input or fails the
  // stream, so a dead or short file ends the read.
  for (uint64_t i = 0; i < count && in.good(); ++i) {
    in.ignore(kSkipLimit, ':');
    std::string name;
    in >> name;
    // Also skips the rest of a name with blanks: "my photo.jpg" is filed as "my".
    in.ignore(kSkipLimit, ':');
    UserImageInfo info;
    in >> info;
    // Tests for failure, not end of file: a last record without a closing line feed is still
    // filed, and then in.good() ends the loop.
    if (in.fail()) break;
    infos.emplace(name, info);
  }
}
