// CRC-32 of PNG chunks (ISO 3309 / ITU-T V.42, reflected polynomial 0xEDB88320).
// One table serves the whole process; chunks feed their fields to it in file
// order without serialising themselves first.
#pragma once

#include <cstdint>

namespace vesk {

class CRC32 {
public:
  // Fills the 256-entry table; called once by ReverseCRC32::global().
  void make_crc_table();

  // Continues a running CRC over n bytes, first to last. Neither starts
  // (0xFFFFFFFF) nor finishes (complement) the CRC.
  unsigned update_crc(unsigned crc, const unsigned char* bytes, unsigned n) const;

  // Continues the CRC over n bytes from the last to the first: an integer held
  // little-endian in memory is thus fed most significant byte first, as it
  // stands in the file. n below 1 leaves the CRC unchanged.
  unsigned update_crc_reverse(unsigned crc, const unsigned char* bytes, int n) const;

  // Table entry i, for checks.
  unsigned entry(unsigned i) const { return table_[0][i & 0xFF]; }

private:
  uint32_t table_[8][256];
};

struct ReverseCRC32 {
  // The process's one table, filled on first use and never changed after.
  static const CRC32& global();
};

// CRC of a 16- or 32-bit field as it appears big-endian in a file.
inline unsigned crc_update_u32(unsigned crc, uint32_t v) {
  return ReverseCRC32::global().update_crc_reverse(crc, reinterpret_cast<const unsigned char*>(&v), 4);
}
inline unsigned crc_update_u16(unsigned crc, uint16_t v) {
  return ReverseCRC32::global().update_crc_reverse(crc, reinterpret_cast<const unsigned char*>(&v), 2);
}

}  // namespace vesk
