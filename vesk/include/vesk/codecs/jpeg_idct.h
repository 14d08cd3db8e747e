// Block transforms of the JPEG codec: the floating-point inverse DCT of the
// decoder (with dequantisation folded into its table), the integer forward
// DCT of the encoder and its quantiser. Pure functions over one 8x8 block.
//
// Each has a plain scalar form, the reference, and on x86-64 an SSE2 form
// and an AVX2 form chosen at run time; every form gives exactly the results
// of the scalar one. A build for a target without these instruction sets
// holds the scalar forms only.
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

// Divides each forward-DCT result by its quantiser q, rounding half away
// from zero, as (|c| + q / 2) * reciprocal >> 32 with reciprocal =
// ceil(2^32 / q); exact for the results of jpeg_forward_dct.
void jpeg_quantize(const int32_t dct[64], int16_t result[64], const uint16_t quantizers[64],
                   const uint32_t reciprocals[64]);

// One set of forms of the three block functions.
struct JPEGBlockForms {
  const char* name;
  void (*inverse)(const float table[64], const int16_t coefficients[64], unsigned char* const rows[8]);
  void (*forward)(int32_t workspace[64]);
  void (*quantize)(const int32_t dct[64], int16_t result[64], const uint16_t quantizers[64],
                   const uint32_t reciprocals[64]);
};

// The forms of this build that this processor runs, the scalar reference
// first and the fastest last; `count` receives their number.
const JPEGBlockForms* jpeg_block_forms(unsigned& count);

// The forms the codec uses: the fastest unless a test selected others.
const JPEGBlockForms& jpeg_selected_block_forms();

// Makes the codec use forms `index` of that list (the last one when it is
// past the end) instead of the fastest, so that tests can compare whole
// images; not for use while an image is being coded.
void jpeg_select_block_forms(unsigned index);

}  // namespace vesk
