// Block transforms of the JPEG codec: the floating-point inverse DCT of the
// decoder (with dequantisation folded into its table) and the integer forward
// DCT of the encoder. Pure functions over one 8x8 block.
#pragma once

#include <cstdint>

namespace vesk {

// Fills the dequantisation table of the inverse DCT: entry 8r+c is the
// quantiser times the AAN scale factors of row r and column c (no 1/8; the
// output stage divides by 8).
void make_quantization_table(const uint16_t values[64], float table[64]);

// Dequantises and inverse-transforms one block of coefficients (natural
// order) into 8 rows of 8 samples, level-shifted by 128 and saturated to 0..255.
void idct(const float table[64], const int16_t coefficients[64], unsigned char* const rows[8]);

// The same for a block whose AC coefficients are all zero: every sample
// takes the value the full transform gives it.
void idct_dc_only(const float table[64], int16_t dc, unsigned char* const rows[8]);

// Forward DCT of the encoder in place on 64 level-shifted samples: integer
// scaled DCT with 13-bit constants; results are the true coefficients times 8.
void jpeg_forward_dct(int32_t workspace[64]);

}  // namespace vesk
