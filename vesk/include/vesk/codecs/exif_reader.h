// Reader of the EXIF block of a JPEG APP1 segment: checks the identifier,
// walks the TIFF directories (IFD0 and the EXIF, GPS and interoperability
// directories it links to) and fills EXIFData with the camera data the
// system uses. The block is read where it lies in memory; every offset,
// count and size from the block is checked against the block's length.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vesk/binary_buffers.h"

namespace vesk {

struct EXIFRational {
  uint32_t numerator = 0;
  uint32_t denominator = 1;
};

struct EXIFData {
  EXIFRational FNumber;                // 33437
  EXIFRational FocalLength;            // 37386, millimetres
  EXIFRational FocalPlaneXResolution;  // 41486
  EXIFRational FocalPlaneYResolution;  // 41487
  uint16_t FocalPlaneResolutionUnit = 0;  // 41488
  EXIFRational XResolution;            // 282
  EXIFRational YResolution;            // 283
  uint16_t ResolutionUnit = 0;         // 296
  std::string Make;                    // 271
  std::string Model;                   // 272
  std::vector<unsigned char> MakerNote;  // 37500

  EXIFData() { clear(); }
  // Every rational 0/1, units 0, strings and maker note empty.
  void clear();
  // FocalLength in millimetres, divided in single precision; 0 when the
  // denominator is 0.
  float focal_length_mm() const;
};

// "Exif" and two zero bytes; the byte-order marks "MM" and "II".
extern const unsigned char EXIFTag[6];
extern const unsigned char TIFFBigEndianTag[2];
extern const unsigned char TIFFLittleEndianTag[2];

struct TIFHeader {
  uint16_t magic = 0;  // 42; not compared
  uint32_t ifd0_offset = 0;
};

// One directory entry; `data` is filled only by load_data.
struct TIFTag {
  uint16_t tag = 0;
  uint16_t type = 0;
  uint32_t count = 0;
  uint32_t value = 0;  // the four value-or-offset bytes in the block's order
  std::vector<unsigned char> data;

  // Fills `data` (host byte order per element) from the value field or from
  // base + value, limited to what the block holds. An ASCII value is at
  // most its count of bytes, cut at a zero byte within them, and always
  // ends in one zero byte.
  void load_data(DynamicEndianBinaryIstreamBuffer& in, unsigned base);
  // The first two 32-bit elements of `data`; false when it holds fewer than 8 bytes.
  bool get_unsigned_fraction(uint32_t& numerator, uint32_t& denominator) const;
};

struct TIFIFD {
  uint16_t entry_count = 0;
  std::vector<TIFTag> entries;
  uint32_t next_offset = 0;
};

DynamicEndianBinaryIstreamBuffer& operator>(DynamicEndianBinaryIstreamBuffer& in, TIFHeader& h);
DynamicEndianBinaryIstreamBuffer& operator>(DynamicEndianBinaryIstreamBuffer& in, TIFTag& t);
DynamicEndianBinaryIstreamBuffer& operator>(DynamicEndianBinaryIstreamBuffer& in, TIFIFD& d);

// Hash map from tag number to the last entry stored for it; buckets grow to
// 2n + 1 once the entries reach twice the bucket count.
class TIFTagMarkerSearchMap {
 public:
  TIFTagMarkerSearchMap() : buckets(5) {}
  void store(const TIFTag& entry);
  // A copy of the stored entry; false when the tag is absent.
  bool find_marker(unsigned short tag, TIFTag& entry) const;
  std::size_t size() const { return entries; }

 private:
  void rehash(std::size_t bucket_count);
  std::vector<std::vector<TIFTag>> buckets;
  std::size_t entries = 0;
};

class EXIFReader {
 public:
  // True when `block` (the APP1 payload) starts with EXIFTag; then fills the
  // fields of `data` whose tags it carries. False leaves `data` untouched.
  static bool read_exif_data(EXIFData& data, const unsigned char* block, unsigned length);
  // Reads the directory at base + offset into `map`, following the EXIF, GPS
  // and interoperability links; a directory already visited is not read again.
  static void process_ifd(DynamicEndianBinaryIstreamBuffer& in, unsigned base, unsigned offset,
                          TIFTagMarkerSearchMap& map);

 private:
  static void process_ifd(DynamicEndianBinaryIstreamBuffer& in, unsigned base, unsigned offset,
                          TIFTagMarkerSearchMap& map, std::vector<unsigned>& visited);
};

}  // namespace vesk
