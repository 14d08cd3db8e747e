/*
 * Computes the CRC-32 used by PNG chunks from eight 256-entry tables. make_crc_table has to run
 * before the update methods; global() does so once, on first use, for a shared table. The updates
 * continue a running value, and the caller applies the starting ones and the final complement.
 */
#include "vesk/codecs/png_crc.h"

#include <cstring>

namespace vesk {

void CRC32::make_crc_table() {
  for (unsigned n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (0xEDB88320u ^ (c >> 1)) : (c >> 1);
    table_[0][n] = c;
  }
  // Slices 1..7 let the bulk loop fold eight bytes per step; they are derived
  // from the same table, so the result is the byte-at-a-time CRC.
  for (unsigned n = 0; n < 256; ++n)
    for (int s = 1; s < 8; ++s)
      table_[s][n] = (table_[s - 1][n] >> 8) ^ table_[0][table_[s - 1][n] & 0xFF];
}

unsigned CRC32::update_crc(unsigned crc, const unsigned char* bytes, unsigned n) const {
  uint32_t c = crc;
  while (n >= 8) {
    uint32_t lo, hi;
    // memcpy allows unaligned input; the slicing relies on little-endian loads, which put the
    // first byte in the low bits of lo.
    std::memcpy(&lo, bytes, 4);
    std::memcpy(&hi, bytes + 4, 4);
    lo ^= c;
    c = table_[7][lo & 0xFF] ^ table_[6][(lo >> 8) & 0xFF] ^ table_[5][(lo >> 16) & 0xFF] ^
        table_[4][lo >> 24] ^ table_[3][hi & 0xFF] ^ table_[2][(hi >> 8) & 0xFF] ^
        table_[1][(hi >> 16) & 0xFF] ^ table_[0][hi >> 24];
    bytes += 8;
    n -= 8;
  }
  while (n--) c = table_[0][(c ^ *bytes++) & 0xFF] ^ (c >> 8);
  return c;
}

unsigned CRC32::update_crc_reverse(unsigned crc, const unsigned char* bytes, int n) const {
  uint32_t c = crc;
  // Takes the last byte first, as needed for big-endian sums over little-endian values.
  for (int i = n - 1; i >= 0; --i) c = table_[0][(c ^ bytes[i]) & 0xFF] ^ (c >> 8);
  return c;
}

const CRC32& ReverseCRC32::global() {
  static const CRC32 table = [] {
    CRC32 t;
    t.make_crc_table();
    return t;
  }();
  return table;
}

}  // namespace vesk
