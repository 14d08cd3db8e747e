// The forward DCT and quantisation stage of the baseline JPEG encoder: the
// quality-scaled tables and the division of each coefficient by its step.
#include <cstring>

#include "vesk/codecs/jpeg_encoder.h"
#include "vesk/codecs/jpeg_idct.h"

namespace vesk {

void JPEGEncoderIntegerDCT8BitBase::encode_block(int32_t* block) { jpeg_forward_dct(block); }

void JPEGEncoderQuantizationTable::set_default_quantization_tables() {
  for (int t = 0; t < 4; ++t) std::memcpy(base[t], jpeg_standard_luminance_quantization, sizeof base[t]);
  if (JPEG::is_ycbcr(color_space)) {
    std::memcpy(base[1], jpeg_standard_chrominance_quantization, sizeof base[1]);
    std::memcpy(base[2], jpeg_standard_chrominance_quantization, sizeof base[2]);
  }
}

void JPEGEncoderQuantizationTable::set_quality_percentage(unsigned quality) {
  // Quality 0 would divide by zero and above 100 the scale turns negative.
  if (quality < 1) quality = 1;
  if (quality > 100) quality = 100;
  const unsigned s = quality < 50 ? 5000 / quality : 200 - 2 * quality;
  for (int t = 0; t < 4; ++t) {
    for (int i = 0; i < 64; ++i) {
      unsigned q = (base[t][i] * s + 50) / 100;
      if (q == 0) q = 1;
      // The file's 8-bit DQT entries cannot hold more; quantising with the
      // same limited value keeps the data and the table in agreement.
      if (q > 255) q = 255;
      scaled[t][i] = static_cast<uint16_t>(8 * q);
      reciprocal[t][i] = static_cast<uint32_t>(((uint64_t(1) << 32) + scaled[t][i] - 1) / scaled[t][i]);
    }
  }
}

void JPEGEncoderQuantizationTable::quantize_block(const int32_t* dct, int16_t* result, const uint16_t* table) {
  for (int i = 0; i < 64; ++i) {
    const int32_t c = dct[i];
    const int32_t q = table[i];
    const int32_t v = (c < 0 ? -c : c) + q / 2;
    int32_t r = v < q ? 0 : v / q;
    result[i] = static_cast<int16_t>(c < 0 ? -r : r);
  }
}

void JPEGEncoderQuantizationTable::quantize_block(const int32_t* dct, int16_t* result, unsigned t) const {
  jpeg_quantize(dct, result, scaled[t], reciprocal[t]);
}

}  // namespace vesk
