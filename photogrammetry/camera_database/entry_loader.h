// Caption-value text: one entry per line, "caption: value", and bracketed
// block openers such as "[Camera]". EntryLoader reads an entry only after
// checking its caption; a wrong caption or value leaves the stream failed,
// so a reader can run to its end and the caller looks at the stream once.
// Also here: the camera body block and the user's image-info records.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <map>
#include <string>
#include <vector>

#include "camera_database/camera_records.h"

class EntryLoader {
 public:
  // Lines longer than buffer_size - 1 characters fail their entry. A quiet
  // loader does not report failed entries on the standard error stream.
  EntryLoader(std::istream& stream, uint32_t buffer_size = 256, bool quiet = false);

  // The buffer's text without leading and trailing white space.
  const char* trim_buffer();

  // Reads a block opener up to ']' and checks that it is "[" + caption;
  // otherwise reports it on the standard output and fails the stream.
  bool check_caption(const std::string& caption);

  // Reads "caption:" and then the value with the stream's extraction
  // operator (booleans as 0 or 1). A wrong caption or an already failed
  // stream reports (unless quiet) and leaves the stream failed.
  std::istream& load_entry_safe(const std::string& caption, uint32_t& value);
  std::istream& load_entry_safe(const std::string& caption, int32_t& value);
  std::istream& load_entry_safe(const std::string& caption, uint16_t& value);
  std::istream& load_entry_safe(const std::string& caption, bool& value);
  std::istream& load_entry_safe(const std::string& caption, double& value);
  // A string value: one character after the colon is skipped and the rest
  // of the line, trimmed, is the value. A wrong caption keeps the old value.
  std::istream& load_entry_safe(const std::string& caption, std::string& value);
  // A double read as text and converted as atof does in the "C" locale
  // (whatever locale the process set): a failed entry stores 0.0.
  std::istream& load_entry_safe_ex(const std::string& caption, double& value);

  // Reads any "caption: value" line without checking the caption; false
  // when the stream failed on the way. Nothing is reported.
  bool load_free_entry(std::string& caption, std::string& value);

  std::istream& stream() { return stream_; }

 private:
  // Reads the next caption up to ':' into `found`; false when the stream
  // was already failed or failed now.
  bool read_caption(std::string& found);
  // Reports (unless quiet) and leaves the stream with just its fail flag.
  std::istream& fail_entry(const std::string& caption, const std::string& found);
  template <typename T>
  std::istream& load_number(const std::string& caption, T& value);

  std::istream& stream_;
  uint32_t string_buffer_size_;
  std::vector<char> buffer_;
  bool quiet_;
};

// The body block: "Make", "Model", "Max Width", "Max Height",
// "Sensor Width (mm)", "Sensor Height (mm)", with the stream's precision.
std::ostream& operator<<(std::ostream& out, const CameraInfo& info);
std::istream& operator>>(std::istream& in, CameraInfo& info);

// A user image-info record: "Make", "Model", "FocalLength".
std::istream& operator>>(std::istream& in, UserImageInfo& info);

// A user image-info file: a count after the first ':', then per image a
// caption, the image's file name as one word, a caption and its record.
// Entries are filed by file name, the first of two with the same name
// winning. Reading stops at the count or at the first entry that fails,
// whatever the count says; the entries read before stay. Numbers are read
// in the classic form, whatever locale the host process set.
void load_user_image_infos(std::istream& in, std::map<std::string, UserImageInfo>& infos);
