// Model file texture locator: a single forward byte scan for the materials
// section and the name records of its images.
#include "optimiser/texture_locator.h"

#include <iostream>
#include <map>
#include <set>

#include "vesk/file_streams.h"

namespace {

// Reads to just past the next occurrence of the pattern. After a partial
// match fails on a byte that could start the pattern, the search restarts
// one byte after the partial match began: always forward.
bool find_pattern(std::istream& in, const unsigned char* pattern, std::size_t length) {
  std::streamoff position = in.tellg();
  if (position < 0) return false;
  std::size_t matched = 0;
  while (true) {
    const int c = in.get();
    if (c == std::char_traits<char>::eof()) return false;
    ++position;
    if (static_cast<unsigned char>(c) == pattern[matched]) {
      if (++matched == length) return true;
      continue;
    }
    if (matched > 0 && static_cast<unsigned char>(c) == pattern[0]) {
      const std::streamoff restart = position - 1 - std::streamoff(matched) + 1;
      in.seekg(restart);
      if (!in) return false;
      position = restart;
    }
    matched = 0;
  }
}

bool read_bytes(std::istream& in, unsigned char* bytes, std::size_t count) {
  in.read(reinterpret_cast<char*>(bytes), std::streamsize(count));
  return bool(in);
}

void append_utf8(std::string& out, uint16_t unit) {
  if (unit == 0) return;
  if (unit < 0x80) {
    out += char(unit);
  } else if (unit < 0x800) {
    out += char(0xC0 | (unit >> 6));
    out += char(0x80 | (unit & 0x3F));
  } else {
    out += char(0xE0 | (unit >> 12));
    out += char(0x80 | ((unit >> 6) & 0x3F));
    out += char(0x80 | (unit & 0x3F));
  }
}

// The length of the stream, leaving its position where it was; -1 when the
// stream cannot tell.
std::streamoff stream_length(std::istream& in) {
  const std::streamoff here = in.tellg();
  if (here < 0) return -1;
  in.seekg(0, std::ios_base::end);
  const std::streamoff end = in.tellg();
  in.seekg(here);
  return in ? end : -1;
}

// Moves to the next record after an accepted image; false when that lies
// beyond the end of the file (the scan is over).
bool skip_image(std::istream& in, const ImageLoc& loc, std::streamoff length) {
  const uint64_t next = loc.data_position + uint64_t(loc.data_size) + 24;
  if (length < 0 || next > uint64_t(length)) return false;
  in.seekg(std::streamoff(next));
  return bool(in);
}

// Scans every accepted name record after the materials section; `take`
// answers whether to stop.
template <class Take>
void scan_records(std::istream& in, Take take) {
  const std::streamoff length = stream_length(in);
  while (Local::find_text_magic_number(in)) {
    const std::streamoff after_marker = in.tellg();
    ImageLoc loc;
    if (!Local::process_image_data(in, loc)) {
      if (!in) return;  // the record ran into the end of the file
      in.seekg(after_marker);
      continue;
    }
    const int verdict = take(loc);  // 0 go on here, 1 skip the image, 2 stop
    if (verdict == 2) return;
    if (verdict == 1 && !skip_image(in, loc, length)) return;
  }
}

}  // namespace

namespace Local {

bool find_material_magic_number(std::istream& in) {
  static const unsigned char pattern[] = {'C', 'M', 'a', 't', 'e', 'r', 'i', 'a', 'l'};
  return find_pattern(in, pattern, sizeof pattern);
}

bool find_backimage_magic_number(std::istream& in) {
  static const unsigned char pattern[] = {'C', 'B', 'a', 'c', 'k', 'g', 'r', 'o',
                                          'u', 'n', 'd', 'I', 'm', 'a', 'g', 'e'};
  return find_pattern(in, pattern, sizeof pattern);
}

bool find_text_magic_number(std::istream& in) {
  static const unsigned char pattern[] = {0xFF, 0xFE, 0xFF};
  return find_pattern(in, pattern, sizeof pattern);
}

bool process_image_data(std::istream& in, ImageLoc& loc) {
  const std::streamoff name_position = in.tellg();
  unsigned char n;
  if (name_position < 0 || !read_bytes(in, &n, 1) || n == 0) return false;
  unsigned char units[2 * 255];
  if (!read_bytes(in, units, 2 * std::size_t(n))) return false;
  std::string name;
  for (unsigned k = 0; k < n; ++k) append_utf8(name, uint16_t(units[2 * k] | (units[2 * k + 1] << 8)));
  if (name.empty()) return false;
  unsigned char header[5];
  if (!read_bytes(in, header, 5)) return false;  // the skipped byte and the tag
  const unsigned char* tag = header + 1;
  std::size_t skipped;
  if (tag[0] == 0 && tag[1] == 0 && (tag[2] == 0x03 || tag[2] == 0x0D) && tag[3] == 0x80)
    skipped = 4;
  else if (tag[0] == 0 && tag[1] == 0 && tag[2] == 0xFF && tag[3] == 0xFF)
    skipped = 12;
  else
    return false;
  unsigned char rest[16];
  if (!read_bytes(in, rest, skipped + 4)) return false;
  const unsigned char* size = rest + skipped;
  loc.name = name;
  loc.name_position = uint64_t(name_position);
  loc.data_position = uint64_t(in.tellg());
  loc.data_size = uint32_t(size[0]) | uint32_t(size[1]) << 8 | uint32_t(size[2]) << 16 | uint32_t(size[3]) << 24;
  return true;
}

}  // namespace Local

namespace GetImageLocation {

void find_image_locations(std::istream& in, std::vector<std::string>& names, std::deque<ImageLoc>& out) {
  out.clear();
  if (!Local::find_material_magic_number(in)) return;
  std::map<std::string, bool> wanted;
  for (const std::string& name : names) wanted[name] = false;
  std::clog << "Processing textures..." << std::endl;
  scan_records(in, [&](const ImageLoc& loc) {
    const auto it = wanted.find(loc.name);
    if (it == wanted.end() || it->second) return 0;
    it->second = true;
    out.push_back(loc);
    return out.size() == names.size() ? 2 : 1;
  });
}

void find_image_locations(const std::string& path, std::vector<std::string>& names, std::deque<ImageLoc>& out) {
  out.clear();
  vesk::FileInputStream in(path);
  if (!in.is_open()) {
    std::cout << "Error: Could not read " << path << std::endl;
    return;
  }
  find_image_locations(static_cast<std::istream&>(in), names, out);
}

bool modify_image_locations(std::istream& in, const std::string& path, std::deque<ImageLocation>& records) {
  if (!Local::find_material_magic_number(in)) {
    std::cout << "Error: Could find Materials section " << path << std::endl;
    return false;
  }
  std::map<std::string, std::size_t> index;
  for (std::size_t k = 0; k < records.size(); ++k) index[records[k].image_name] = k;
  std::clog << "Processing textures..." << std::endl;
  // A name met again updates its record but fills no other: only distinct
  // records count towards the answer.
  std::vector<bool> filled(records.size(), false);
  std::size_t matches = 0;
  scan_records(in, [&](const ImageLoc& loc) {
    const auto it = index.find(loc.name);
    if (it == index.end()) return 0;
    records[it->second].file_name = path;
    records[it->second].data_position = loc.data_position;
    if (!filled[it->second]) {
      filled[it->second] = true;
      ++matches;
    }
    return matches == records.size() ? 2 : 1;
  });
  return matches == records.size();
}

bool modify_image_locations(const std::string& path, std::deque<ImageLocation>& records) {
  vesk::FileInputStream in(path);
  if (!in.is_open()) {
    std::cout << "Error: Could not read " << path << std::endl;
    return false;
  }
  return modify_image_locations(static_cast<std::istream&>(in), path, records);
}

}  // namespace GetImageLocation
