// Model file texture locator: a single forward byte scan for the materials
// section and the name records of its images.
#include "optimiser/texture_locator.h"

#include <algorithm>
#include <cstddef>
#include <iostream>
#include <map>
#include <streambuf>
#include <vector>

#include "vesk/file_streams.h"

namespace {

// The stream's bytes in one forward pass through a buffer of our own. The
// scan steps back only a little (into a failed partial match, or to just
// after a rejected record's marker), so the last bytes read are kept and
// stepping back never seeks the stream: a run of bytes that keeps starting
// and failing a match costs what a plain read of it costs. Positions are
// the stream's own.
class ByteScanner {
 public:
  explicit ByteScanner(std::istream& in) : in_(in) {
    const std::streamoff start = in.tellg();
    if (start < 0) return;
    usable_ = true;
    start_ = uint64_t(start);
    std::streambuf& buffer = *in.rdbuf();
    const std::streamoff end = buffer.pubseekoff(0, std::ios_base::end, std::ios_base::in);
    if (buffer.pubseekpos(start, std::ios_base::in) != std::streampos(start)) {
      usable_ = false;
      return;
    }
    length_ = end;
  }

  // False when the stream could not tell its position: nothing is read.
  bool usable() const { return usable_; }
  // True once a read ran past the end of the stream.
  bool failed() const { return failed_; }
  // The stream's length, -1 when it cannot tell.
  std::streamoff length() const { return length_; }
  uint64_t position() const { return start_ + pos_; }

  // The next byte, or -1 at the end of the stream.
  int next() {
    if (pos_ == bytes_.size() && !refill()) {
      failed_ = true;
      return -1;
    }
    return bytes_[pos_++];
  }

  // Makes up to `count` bytes from the scan position readable at here()
  // (count at most kKeep) and answers how many there are: fewer only at
  // the end of the stream. The position does not move.
  std::size_t look_ahead(std::size_t count) {
    while (bytes_.size() - pos_ < count && refill()) {
    }
    return std::min(count, bytes_.size() - pos_);
  }
  const unsigned char* here() const { return bytes_.data() + pos_; }
  // Marks the scan as having run past the end of the stream.
  void fail() { failed_ = true; }

  // Moves to `position`, which lies at most kKeep bytes back or within what
  // look_ahead made readable.
  void back_to(uint64_t position) { pos_ = std::size_t(position - start_); }

  // Moves forward to `position`, reading nothing in between.
  bool skip_to(uint64_t position) {
    if (position <= start_ + bytes_.size()) {
      pos_ = std::size_t(position - start_);
      return true;
    }
    if (in_.rdbuf()->pubseekpos(std::streamoff(position), std::ios_base::in) != std::streampos(position)) {
      failed_ = true;
      return false;
    }
    bytes_.clear();
    start_ = position;
    pos_ = 0;
    ended_ = false;
    return true;
  }

  // Leaves the stream where the scan stands, or failed when the scan ran
  // past its end, as reading the stream directly would have.
  void settle() {
    if (!usable_) return;
    if (failed_) {
      in_.setstate(std::ios_base::eofbit | std::ios_base::failbit);
      return;
    }
    in_.seekg(std::streamoff(position()));
  }

 private:
  // Bytes kept behind the scan position: more than a name record and a
  // text marker can hold.
  static const std::size_t kKeep = 1024;
  static const std::size_t kChunk = 64 * 1024;

  bool refill() {
    if (ended_) return false;
    const std::size_t drop = pos_ > kKeep ? pos_ - kKeep : 0;
    bytes_.erase(bytes_.begin(), bytes_.begin() + std::ptrdiff_t(drop));
    start_ += drop;
    pos_ -= drop;
    const std::size_t held = bytes_.size();
    bytes_.resize(held + kChunk);
    const std::streamsize got =
        in_.rdbuf()->sgetn(reinterpret_cast<char*>(bytes_.data() + held), std::streamsize(kChunk));
    bytes_.resize(held + std::size_t(got > 0 ? got : 0));
    if (got <= 0) {
      ended_ = true;
      return false;
    }
    return true;
  }

  std::istream& in_;
  std::vector<unsigned char> bytes_;  // the stream's bytes from start_ on
  uint64_t start_ = 0;
  std::size_t pos_ = 0;  // index in bytes_ of the next byte
  std::streamoff length_ = -1;
  bool usable_ = false;
  bool failed_ = false;
  bool ended_ = false;
};

const unsigned char kMaterialPattern[] = {'C', 'M', 'a', 't', 'e', 'r', 'i', 'a', 'l'};
const unsigned char kBackgroundPattern[] = {'C', 'B', 'a', 'c', 'k', 'g', 'r', 'o',
                                            'u', 'n', 'd', 'I', 'm', 'a', 'g', 'e'};
const unsigned char kTextPattern[] = {0xFF, 0xFE, 0xFF};

// Reads to just past the next occurrence of the pattern. After a partial
// match fails on a byte that could start the pattern, the search restarts
// one byte after the partial match began: always forward.
bool find_pattern(ByteScanner& in, const unsigned char* pattern, std::size_t length) {
  if (!in.usable()) return false;
  std::size_t matched = 0;
  while (true) {
    const int c = in.next();
    if (c < 0) return false;
    if (static_cast<unsigned char>(c) == pattern[matched]) {
      if (++matched == length) return true;
      continue;
    }
    if (matched > 0 && static_cast<unsigned char>(c) == pattern[0]) in.back_to(in.position() - matched);
    matched = 0;
  }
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

// Reads one name record. A record is judged where it lies in the buffer,
// and its name is made only once the record is accepted: runs of markers
// followed by long names that are then rejected cost a few steps each.
// The verdicts are those of reading it field by field: the end of the
// stream inside a field fails the scan, a rejected field only the record.
bool read_name_record(ByteScanner& in, ImageLoc& loc) {
  if (!in.usable()) return false;
  const uint64_t name_position = in.position();
  const std::size_t available = in.look_ahead(1 + 2 * 255 + 5 + 16);
  const unsigned char* record = in.here();
  auto ends_before = [&](std::size_t count) {
    if (available >= count) return false;
    in.fail();
    return true;
  };
  // A rejected record leaves the scan after the fields it read.
  auto reject_after = [&](std::size_t count) {
    in.back_to(name_position + count);
    return false;
  };
  if (ends_before(1)) return false;
  const unsigned n = record[0];
  if (n == 0) return reject_after(1);
  const unsigned char* units = record + 1;
  const std::size_t header_at = 1 + 2 * std::size_t(n);
  if (ends_before(header_at)) return false;
  bool any_unit = false;
  for (unsigned k = 0; k < 2 * n && !any_unit; ++k) any_unit = units[k] != 0;
  if (!any_unit) return reject_after(header_at);  // every unit 0: an empty name
  if (ends_before(header_at + 5)) return false;   // the skipped byte and the tag
  const unsigned char* tag = record + header_at + 1;
  std::size_t skipped;
  if (tag[0] == 0 && tag[1] == 0 && (tag[2] == 0x03 || tag[2] == 0x0D) && tag[3] == 0x80)
    skipped = 4;
  else if (tag[0] == 0 && tag[1] == 0 && tag[2] == 0xFF && tag[3] == 0xFF)
    skipped = 12;
  else
    return reject_after(header_at + 5);
  const std::size_t record_length = header_at + 5 + skipped + 4;
  if (ends_before(record_length)) return false;
  const unsigned char* size = record + record_length - 4;
  std::string name;
  for (unsigned k = 0; k < n; ++k) append_utf8(name, uint16_t(units[2 * k] | (units[2 * k + 1] << 8)));
  loc.name = name;
  loc.name_position = name_position;
  loc.data_position = name_position + record_length;
  loc.data_size = uint32_t(size[0]) | uint32_t(size[1]) << 8 | uint32_t(size[2]) << 16 | uint32_t(size[3]) << 24;
  in.back_to(loc.data_position);
  return true;
}

// Moves to the next record after an accepted image; false when that lies
// beyond the end of the file (the scan is over).
bool skip_image(ByteScanner& in, const ImageLoc& loc) {
  const uint64_t next = loc.data_position + uint64_t(loc.data_size) + 24;
  if (in.length() < 0 || next > uint64_t(in.length())) return false;
  return in.skip_to(next);
}

// Scans every accepted name record after the materials section; `take`
// answers whether to stop.
template <class Take>
void scan_records(ByteScanner& in, Take take) {
  while (find_pattern(in, kTextPattern, sizeof kTextPattern)) {
    const uint64_t after_marker = in.position();
    ImageLoc loc;
    if (!read_name_record(in, loc)) {
      if (in.failed()) return;  // the record ran into the end of the file
      in.back_to(after_marker);
      continue;
    }
    const int verdict = take(loc);  // 0 go on here, 1 skip the image, 2 stop
    if (verdict == 2) return;
    if (verdict == 1 && !skip_image(in, loc)) return;
  }
}

// One search on its own, the stream left as the search leaves it.
bool find_in_stream(std::istream& in, const unsigned char* pattern, std::size_t length) {
  ByteScanner scanner(in);
  const bool found = find_pattern(scanner, pattern, length);
  scanner.settle();
  return found;
}

}  // namespace

namespace Local {

bool find_material_magic_number(std::istream& in) {
  return find_in_stream(in, kMaterialPattern, sizeof kMaterialPattern);
}

bool find_backimage_magic_number(std::istream& in) {
  return find_in_stream(in, kBackgroundPattern, sizeof kBackgroundPattern);
}

bool find_text_magic_number(std::istream& in) { return find_in_stream(in, kTextPattern, sizeof kTextPattern); }

bool process_image_data(std::istream& in, ImageLoc& loc) {
  ByteScanner scanner(in);
  const bool read = read_name_record(scanner, loc);
  scanner.settle();
  return read;
}

}  // namespace Local

namespace GetImageLocation {

void find_image_locations(std::istream& in, std::vector<std::string>& names, std::deque<ImageLoc>& out) {
  out.clear();
  ByteScanner scanner(in);
  if (!find_pattern(scanner, kMaterialPattern, sizeof kMaterialPattern)) {
    scanner.settle();
    return;
  }
  std::map<std::string, bool> wanted;
  for (const std::string& name : names) wanted[name] = false;
  std::clog << "Processing textures..." << std::endl;
  scan_records(scanner, [&](const ImageLoc& loc) {
    const auto it = wanted.find(loc.name);
    if (it == wanted.end() || it->second) return 0;
    it->second = true;
    out.push_back(loc);
    return out.size() == names.size() ? 2 : 1;
  });
  scanner.settle();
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
  ByteScanner scanner(in);
  if (!find_pattern(scanner, kMaterialPattern, sizeof kMaterialPattern)) {
    scanner.settle();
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
  scan_records(scanner, [&](const ImageLoc& loc) {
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
  scanner.settle();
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
