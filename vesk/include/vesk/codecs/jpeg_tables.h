// Constant tables shared by the JPEG encoder and decoder: the zigzag order, the
// typical quantisation and Huffman tables, the colour-space word, and the
// fixed-point RGB to YCbCr terms that the rasters' YCbCr maps also read.
// Everything here is built at compile time, so it is ready before any static
// initialiser of another unit can run a codec.
#pragma once

#include <cstdint>

namespace vesk {

namespace JPEG {

// Component identifiers and sampling factors packed one byte per component,
// the first component in the most significant byte; 0 where there is none.
// A sampling byte is used as both the horizontal and the vertical factor.
struct ColorSpace {
  uint32_t identifiers;
  uint32_t sampling;
};

// Y, Cb, Cr with identifiers 1, 2, 3; luminance 2x2, chrominance 1x1 (4:2:0).
extern const ColorSpace DEFAULT_COLOR_SPACE;

// True for the identifier words the encoder treats as YCbCr (1,2,3,0 and 1,2,3,4),
// which select the chrominance tables for the second and third components.
bool is_ycbcr(const ColorSpace& space);

// The byte of component k (0 = first) of a packed word.
inline uint8_t component_byte(uint32_t word, unsigned k) {
  return static_cast<uint8_t>(word >> (24 - 8 * k));
}

}  // namespace JPEG

// Natural (row-major) position of the k-th coefficient in zigzag order. The 16
// entries past 63 also hold 63, so a corrupt run length that jumps past the end
// of a block lands on the last coefficient instead of outside the block.
// Known at compile time, so that loops over it index with constants.
inline constexpr uint8_t jpeg_natural_order[64 + 16] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
    12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
    35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
    58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
    63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63};

// Annex K typical tables, quantisers in natural row-major order.
extern const uint16_t jpeg_standard_luminance_quantization[64];
extern const uint16_t jpeg_standard_chrominance_quantization[64];
// Huffman tables as 17 bit counts (index 0 unused) and their symbol lists.
extern const uint8_t jpeg_standard_luminance_dc_bits[17];
extern const uint8_t jpeg_standard_luminance_dc_values[12];
extern const uint8_t jpeg_standard_chrominance_dc_bits[17];
extern const uint8_t jpeg_standard_chrominance_dc_values[12];
extern const uint8_t jpeg_standard_luminance_ac_bits[17];
extern const uint8_t jpeg_standard_luminance_ac_values[162];
extern const uint8_t jpeg_standard_chrominance_ac_bits[17];
extern const uint8_t jpeg_standard_chrominance_ac_values[162];

// JFIF luma terms in 16-bit fixed point: Y = (Y_red[r] + Y_green[g] + Y_blue[b]) >> 16.
// The blue row carries the rounding half. Rows are contiguous (768 entries).
struct RGBtoYTable8bit {
  int32_t Y_red[256];
  int32_t Y_green[256];
  int32_t Y_blue[256];
};

// JFIF chroma terms: Cb = (Cb_red[r] + Cb_green[g] + Cb_blue[b]) >> 16 and
// Cr = (Cb_blue[r] + Cr_green[g] + Cr_blue[b]) >> 16; the 0.5 coefficient row
// Cb_blue doubles as Cr_red and carries the offset 128 plus one half less one,
// which keeps both results inside 0..255. Rows are contiguous (1280 entries).
struct RGBtoCbCrTable8bit {
  int32_t Cb_red[256];
  int32_t Cb_green[256];
  int32_t Cb_blue[256];
  int32_t Cr_green[256];
  int32_t Cr_blue[256];
};

struct RGBtoGrayscale8bit {
  static const RGBtoYTable8bit Y_table;
  static int luma(uint8_t r, uint8_t g, uint8_t b) {
    return (Y_table.Y_red[r] + Y_table.Y_green[g] + Y_table.Y_blue[b]) >> 16;
  }
};

struct RGBtoYCbCr8bit {
  static const RGBtoCbCrTable8bit CbCr_table;
  static int cb(uint8_t r, uint8_t g, uint8_t b) {
    return (CbCr_table.Cb_red[r] + CbCr_table.Cb_green[g] + CbCr_table.Cb_blue[b]) >> 16;
  }
  static int cr(uint8_t r, uint8_t g, uint8_t b) {
    return (CbCr_table.Cb_blue[r] + CbCr_table.Cr_green[g] + CbCr_table.Cr_blue[b]) >> 16;
  }
};

}  // namespace vesk
