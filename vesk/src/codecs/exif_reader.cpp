// EXIF block walking. Offsets in the block count from the byte-order mark
// that follows the six identifier bytes; nothing read from the block is
// trusted: positions, counts and sizes are checked against its length, and a
// directory is visited at most once, so damaged or cyclic blocks end cleanly.
#include "vesk/codecs/exif_reader.h"

#include <algorithm>
#include <cstring>

#include "vesk/assert.h"

namespace vesk {

// Pulls camera and resolution fields out of an EXIF block in two passes. read_exif_data sets the
// byte order, then process_ifd walks the directories recursively and gathers their entries, values
// not yet loaded, in one hash map keyed by tag. Only then are the wanted tags looked up, and
// load_data fetches each value and converts it to host byte order. Both passes move the position
// of the same reader, so they seek before reading a directory or a value outside its entry, and
// the reader must stay open until the last value is loaded.
const unsigned char EXIFTag[6] = {'E', 'x', 'i', 'f', 0, 0};
const unsigned char TIFFBigEndianTag[2] = {'M', 'M'};
const unsigned char TIFFLittleEndianTag[2] = {'I', 'I'};

namespace {

enum : uint16_t {
  kTagXResolution = 282,
  kTagYResolution = 283,
  kTagResolutionUnit = 296,
  kTagMake = 271,
  kTagModel = 272,
  kTagFNumber = 33437,
  kTagExifDirectory = 34665,
  kTagGpsDirectory = 34853,
  kTagFocalLength = 37386,
  kTagMakerNote = 37500,
  kTagInteroperabilityDirectory = 40965,
  kTagFocalPlaneXResolution = 41486,
  kTagFocalPlaneYResolution = 41487,
  kTagFocalPlaneResolutionUnit = 41488,
};

// A hostile block can chain directories; this bounds the walk's work.
constexpr unsigned kMaximumDirectories = 64;

// Element size of a field type; 0 for types outside the table. ASCII counts 1.
unsigned element_size(uint16_t type) {
  switch (type) {
    case 1: case 2: case 6: case 7: return 1;
    case 3: case 8: return 2;
    case 4: case 9: case 11: return 4;
    // A rational is two 4-byte numbers. load_data swaps bytes per element, so the size is that of
    // one half; 8 would exchange numerator and denominator.
    case 5: case 10: return 4;
    case 12: return 8;
    default: return 0;
  }
}

// Total declared size of a field's value: count times its size (rationals
// are two elements each).
uint64_t declared_size(uint16_t type, uint32_t count) {
  // The product is formed in 64 bits: a count of 0x20000000 times 8 would wrap to 0 in 32 bits and
  // pass for a value held inside the entry.
  if (type == 5 || type == 10) return 8ull * count;
  return uint64_t(element_size(type)) * count;
}

std::string text_up_to_zero(const std::vector<unsigned char>& bytes) {
  const auto zero = std::find(bytes.begin(), bytes.end(), 0);
  return trim(std::string(bytes.begin(), zero), " \t\n\r");
}

}  // namespace

// read_exif_data writes only the fields it finds, so without this reset a reused object would keep
// values from an earlier image.
void EXIFData::clear() {
  FNumber = EXIFRational();
  FocalLength = EXIFRational();
  FocalPlaneXResolution = EXIFRational();
  FocalPlaneYResolution = EXIFRational();
  FocalPlaneResolutionUnit = 0;
  XResolution = EXIFRational();
  YResolution = EXIFRational();
  ResolutionUnit = 0;
  Make.clear();
  Model.clear();
  MakerNote.clear();
}

float EXIFData::focal_length_mm() const {
  if (FocalLength.denominator == 0) return 0.0f;
  return float(FocalLength.numerator) / float(FocalLength.denominator);
}

DynamicEndianBinaryIstreamBuffer& operator>(DynamicEndianBinaryIstreamBuffer& in, TIFHeader& h) {
  return in > h.magic > h.ifd0_offset;
}

DynamicEndianBinaryIstreamBuffer& operator>(DynamicEndianBinaryIstreamBuffer& in, TIFTag& t) {
  // The value is read as a number in the block's byte order, even when it really holds small
  // inline data; load_data undoes this to get the four bytes back.
  return in > t.tag > t.type > t.count > t.value;
}

DynamicEndianBinaryIstreamBuffer& operator>(DynamicEndianBinaryIstreamBuffer& in, TIFIFD& d) {
  d.entries.clear();
  d.next_offset = 0;
  if (!in.read(d.entry_count)) {
    d.entry_count = 0;
    return in;
  }
  // Never more entries than the rest of the block can hold (12 bytes each).
  const std::int64_t at = in.position();
  const std::int64_t left = at < 0 ? 0 : std::int64_t(in.valid_count()) - at;
  const std::int64_t room = left > 0 ? left / 12 : 0;
  // With a declared count of 500 and 30 bytes left, room is 2 and two entries are read.
  // entry_count keeps the declared 500, so loops must go by entries.
  const unsigned n = unsigned(std::min<std::int64_t>(d.entry_count, room));
  d.entries.resize(n);
  for (unsigned i = 0; i < n; ++i) in > d.entries[i];
  in > d.next_offset;
  return in;
}

void TIFTag::load_data(DynamicEndianBinaryIstreamBuffer& in, unsigned base) {
  // Cleared first so that each early return leaves the value empty, which the callers take as not
  // loaded.
  data.clear();
  const unsigned size = element_size(type);
  if (size == 0) return;

  // The value lies in the entry's own four bytes when it fits them, else at
  // base + value; either way no more is taken than the block holds.
  const uint64_t declared = type == 2 ? uint64_t(count) : declared_size(type, count);
  std::vector<unsigned char> raw;
  if (declared <= 4) {
    // Restores the four bytes as they stood in the block. A big-endian 16-bit 2 is stored as 00 02
    // 00 00 and read as 0x00020000; the shifts give those bytes again and the resize keeps 00 02.
    const bool big = in.reverse_endian();
    for (int i = 0; i < 4; ++i)
      raw.push_back(static_cast<unsigned char>(big ? value >> (24 - 8 * i) : value >> (8 * i)));
    raw.resize(std::size_t(declared));
  } else {
    // Added in 64 bits, since a value near the 32-bit limit plus base would wrap round to a
    // position inside the block.
    const uint64_t at = uint64_t(base) + value;
    if (at >= in.valid_count() || !in.set_position(at)) return;
    const uint64_t available = in.valid_count() - at;
    if (type == 2) {
      // A text that fills its count has no zero byte of its own: what
      // follows it belongs to another field.
      const uint64_t limit = std::min(declared, available);
      uint8_t byte = 0;
      while (raw.size() < limit && in.read(byte) && byte != 0) raw.push_back(byte);
    } else {
      // Rounds down to whole elements. A rational with 6 bytes left keeps 6 / 4 * 4 = 4 bytes,
      // which get_unsigned_fraction then refuses as shorter than 8.
      raw.resize(std::size_t(std::min(declared, available) / size * size));
      if (!raw.empty()) raw.resize(in.pull_bytes(raw.data(), unsigned(raw.size())) / size * size);
    }
  }

  if (type == 2) {
    const auto zero = std::find(raw.begin(), raw.end(), 0);
    data.assign(raw.begin(), zero);
    data.push_back(0);
    return;
  }
  data.resize(raw.size());
  // Bytes are reversed when block and host order differ: a big-endian block on a little-endian
  // host, or the opposite pair.
  const bool swap = in.reverse_endian() == detail::host_is_little_endian();
  for (std::size_t i = 0; i + size <= raw.size(); i += size)
    for (unsigned b = 0; b < size; ++b) data[i + b] = raw[i + (swap ? size - 1 - b : b)];
}

// Needs load_data first, as it copies host-order bytes. On false both outputs are left untouched.
bool TIFTag::get_unsigned_fraction(uint32_t& numerator, uint32_t& denominator) const {
  if (data.size() < 8) return false;
  std::memcpy(&numerator, data.data(), 4);
  std::memcpy(&denominator, data.data() + 4, 4);
  return true;
}

void TIFTagMarkerSearchMap::rehash(std::size_t bucket_count) {
  std::vector<std::vector<TIFTag>> fresh(bucket_count);
  // A bucket index depends on the bucket count, so each entry has to be placed anew when the table
  // grows.
  for (auto& bucket : buckets)
    for (auto& entry : bucket) fresh[entry.tag % bucket_count].push_back(std::move(entry));
  buckets.swap(fresh);
}

void TIFTagMarkerSearchMap::store(const TIFTag& entry) {
  auto& bucket = buckets[entry.tag % buckets.size()];
  // A repeated tag overwrites the stored entry, so the map holds one entry per tag and the
  // directory walked last wins.
  for (auto& stored : bucket) {
    if (stored.tag == entry.tag) {
      stored.type = entry.type;
      stored.count = entry.count;
      stored.value = entry.value;
      stored.data = entry.data;
      return;
    }
  }
  bucket.push_back(entry);
  ++entries;
  // Grows at an average of two entries per bucket: with 5 buckets the tenth new tag leads to 11.
  if (entries >= 2 * buckets.size()) rehash(2 * buckets.size() + 1);
}

bool TIFTagMarkerSearchMap::find_marker(unsigned short tag, TIFTag& entry) const {
  for (const auto& stored : buckets[tag % buckets.size()]) {
    if (stored.tag == tag) {
      entry = stored;
      return true;
    }
  }
  return false;
}

void EXIFReader::process_ifd(DynamicEndianBinaryIstreamBuffer& in, unsigned base, unsigned offset,
                             TIFTagMarkerSearchMap& map) {
  std::vector<unsigned> visited;
  process_ifd(in, base, offset, map, visited);
}

void EXIFReader::process_ifd(DynamicEndianBinaryIstreamBuffer& in, unsigned base, unsigned offset,
                             TIFTagMarkerSearchMap& map, std::vector<unsigned>& visited) {
  if (offset == 0) return;
  if (std::find(visited.begin(), visited.end(), offset) != visited.end()) return;
  // Offsets are never removed from visited, so the limit counts all directories of one walk and
  // not just the nesting depth.
  if (visited.size() >= kMaximumDirectories) return;
  visited.push_back(offset);
  const uint64_t at = uint64_t(base) + offset;
  if (at >= in.valid_count() || !in.set_position(at)) return;
  // The whole directory is read into a local before any entry is followed, because the recursive
  // call moves the reader's position.
  TIFIFD directory;
  in > directory;
  for (const TIFTag& entry : directory.entries) {
    if (entry.value == offset) continue;
    if (entry.tag == kTagExifDirectory || entry.tag == kTagGpsDirectory ||
        entry.tag == kTagInteroperabilityDirectory) {
      process_ifd(in, base, entry.value, map, visited);
    } else {
      map.store(entry);
    }
  }
}

bool EXIFReader::read_exif_data(EXIFData& data, const unsigned char* block, unsigned length) {
  if (block == nullptr || length < 6 || std::memcmp(block, EXIFTag, 6) != 0) return false;
  DynamicEndianBinaryIstreamBuffer in;
  in.set_input_data(block, length);
  in.begin();
  in.skip_bytes(6);
  const unsigned base = 6;
  unsigned char order[2] = {0, 0};
  // Must come before the header is read, since its offset and all later numbers depend on the byte
  // order.
  if (in.pull_bytes(order, 2) == 2 && std::memcmp(order, TIFFBigEndianTag, 2) == 0) in.set_reverse_endian(true);
  TIFHeader header;
  in > header;
  TIFTagMarkerSearchMap map;
  process_ifd(in, base, header.ifd0_offset, map);

  TIFTag entry;
  auto rational = [&](uint16_t tag, EXIFRational& field) {
    if (!map.find_marker(tag, entry)) return;
    entry.load_data(in, base);
    uint32_t n, d;
    if (entry.get_unsigned_fraction(n, d)) {
      field.numerator = n;
      field.denominator = d;
    }
  };
  auto unit = [&](uint16_t tag, uint16_t& field) {
    if (!map.find_marker(tag, entry)) return;
    entry.load_data(in, base);
    if (entry.data.size() >= 2) std::memcpy(&field, entry.data.data(), 2);
  };
  auto text = [&](uint16_t tag, std::string& field) {
    if (!map.find_marker(tag, entry)) return;
    entry.load_data(in, base);
    // Unlike the numeric fields, which keep their old value when loading fails, a text tag that is
    // present but unreadable sets the field to an empty string.
    field = text_up_to_zero(entry.data);
  };
  rational(kTagFNumber, data.FNumber);
  rational(kTagFocalLength, data.FocalLength);
  rational(kTagFocalPlaneXResolution, data.FocalPlaneXResolution);
  rational(kTagFocalPlaneYResolution, data.FocalPlaneYResolution);
  unit(kTagFocalPlaneResolutionUnit, data.FocalPlaneResolutionUnit);
  rational(kTagXResolution, data.XResolution);
  rational(kTagYResolution, data.YResolution);
  unit(kTagResolutionUnit, data.ResolutionUnit);
  text(kTagMake, data.Make);
  text(kTagModel, data.Model);
  if (map.find_marker(kTagMakerNote, entry)) {
    entry.load_data(in, base);
    data.MakerNote = entry.data;
  }
  in.end(true);
  // True means the identifier matched, not that any field was found.
  return true;
}

}  // namespace vesk
