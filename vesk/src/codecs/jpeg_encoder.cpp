// The baseline JPEG encoder's strip builder and its pipeline; the DCT and
// quantiser stage and the Huffman coder have files of their own.
#include "vesk/codecs/jpeg_encoder.h"

#include <cstring>
#include <limits>

#include "vesk/assert.h"
#include "vesk/codecs/jpeg_idct.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__SSE2__) && (defined(__GNUC__) || defined(__clang__))
#define VESK_JPEG_AVX2 1
#include <immintrin.h>
#endif

#define VESK_ALWAYS_INLINE inline __attribute__((always_inline))

namespace vesk {

typedef uint16_t VKuint16_t;

#if defined(VESK_JPEG_AVX2)
namespace {

// One colour sum of eight pixels: the byte shuffle `pick` sets out the
// 16-bit lanes of pixels 0 and 1 of each 128-bit half (bytes 0-7), and with
// 8 added to it, those of pixels 2 and 3; a multiply-add forms two partial
// sums per pixel, and the horizontal add joins them with the pixels in order.
__attribute__((target("avx2"), always_inline)) inline __m256i channel_sums(__m256i px, __m256i pick, __m256i k) {
  const __m256i first = _mm256_madd_epi16(_mm256_shuffle_epi8(px, pick), k);
  const __m256i second = _mm256_madd_epi16(_mm256_shuffle_epi8(px, _mm256_add_epi8(pick, _mm256_set1_epi8(8))), k);
  return _mm256_hadd_epi32(first, second);
}

// The SSE2 row conversion of push_row below, eight pixels at a time, with
// the same multiply-adds and so the same sums. Returns the pixels done.
__attribute__((target("avx2"))) unsigned convert_row_avx2(const RGBColor8bit* row, YCbCrColor8bit* out,
                                                           unsigned width) {
  const __m256i ky = _mm256_setr_epi16(19595, 19235, 7471, 19235, 19595, 19235, 7471, 19235, 19595, 19235, 7471,
                                       19235, 19595, 19235, 7471, 19235);
  const __m256i kcb = _mm256_setr_epi16(-11059, -21709, 16384, 16384, -11059, -21709, 16384, 16384, -11059, -21709,
                                        16384, 16384, -11059, -21709, 16384, 16384);
  const __m256i kcr = _mm256_setr_epi16(16384, 16384, -27439, -5329, 16384, 16384, -27439, -5329, 16384, 16384,
                                        -27439, -5329, 16384, 16384, -27439, -5329);
  // Lane orders r g b g, r g b b and r r g b; -128 clears the high bytes.
  const char z = -128;
  const __m256i pick_y = _mm256_setr_epi8(0, z, 1, z, 2, z, 1, z, 4, z, 5, z, 6, z, 5, z,  //
                                          0, z, 1, z, 2, z, 1, z, 4, z, 5, z, 6, z, 5, z);
  const __m256i pick_cb = _mm256_setr_epi8(0, z, 1, z, 2, z, 2, z, 4, z, 5, z, 6, z, 6, z,  //
                                           0, z, 1, z, 2, z, 2, z, 4, z, 5, z, 6, z, 6, z);
  const __m256i pick_cr = _mm256_setr_epi8(0, z, 0, z, 1, z, 2, z, 4, z, 4, z, 5, z, 6, z,  //
                                           0, z, 0, z, 1, z, 2, z, 4, z, 4, z, 5, z, 6, z);
  const __m256i half = _mm256_set1_epi32(32768), offset = _mm256_set1_epi32(8421375);
  unsigned x = 0;
  for (; x + 8 <= width; x += 8) {
    const __m256i px = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + x));
    const __m256i y = _mm256_srai_epi32(_mm256_add_epi32(channel_sums(px, pick_y, ky), half), 16);
    const __m256i cb = _mm256_srai_epi32(_mm256_add_epi32(channel_sums(px, pick_cb, kcb), offset), 16);
    const __m256i cr = _mm256_srai_epi32(_mm256_add_epi32(channel_sums(px, pick_cr, kcr), offset), 16);
    const __m256i packed =
        _mm256_or_si256(y, _mm256_or_si256(_mm256_slli_epi32(cb, 8), _mm256_slli_epi32(cr, 16)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), packed);  // Y, Cb, Cr, 0 in memory order
  }
  return x;
}

}  // namespace
#endif

// ---------------------------------------------------------------------------
// MCU builder

bool JPEGYCbCrMCUBuilder::begin(const VKImageInfo& info, const JPEG::ColorSpace&) {
  image_width = info.width;
  image_height = info.height;
  const unsigned mcus = (unsigned(info.width) + 15) / 16;
  const unsigned full_width = 16 * mcus;
  rows_received = 0;
  write_position = 0;
  width_mod = static_cast<uint8_t>(info.width % 16);
  height_mod = static_cast<uint8_t>(info.height % 16);
  // The strip width is kept in 16 bits.
  ASSERT_AT(full_width < std::numeric_limits<VKuint16_t>::max(), "vesk/src/JPEGEncoder8bit", 27,
            "full_width < std::numeric_limits<VKuint16_t>::max()");
  if (full_width >= std::numeric_limits<VKuint16_t>::max() || info.width == 0 || info.height == 0) {
    mcu_count = strip_width = 0;
    strip.clear();
    return false;
  }
  mcu_count = static_cast<uint16_t>(mcus);
  strip_width = static_cast<uint16_t>(full_width);
  strip.assign(std::size_t(strip_width) * 16, YCbCrColor8bit{0, 0, 0, 0});
  return true;
}

bool JPEGYCbCrMCUBuilder::finish_row() {
  // Pad the row to the strip width with its last pixel.
  const uint32_t row_start = write_position - image_width;
  const YCbCrColor8bit last = strip[write_position - 1];
  for (unsigned x = image_width; x < strip_width; ++x) strip[row_start + x] = last;
  write_position = row_start + strip_width;
  ++rows_received;
  if (rows_received % 16 == 0) {
    write_position = 0;
    return true;
  }
  if (rows_received == image_height) {
    // The last strip: the missing rows repeat the image's last row.
    const unsigned stored = rows_received % 16;
    for (unsigned r = stored; r < 16; ++r)
      std::memcpy(&strip[std::size_t(r) * strip_width], &strip[std::size_t(r - 1) * strip_width],
                  sizeof(YCbCrColor8bit) * strip_width);
    write_position = 0;
    return true;
  }
  return false;
}

bool JPEGYCbCrMCUBuilder::push_row(const RGBColor8bit* row, int) {
  if (strip.empty() || rows_received >= image_height) return false;
  YCbCrColor8bit* out = &strip[write_position];
  // The table terms are plain products (see jpeg_tables.cpp); computing them
  // lets the compiler convert several pixels at once, with the same results.
  unsigned x = 0;
#if defined(__SSE2__)
  // Four pixels at a time: each colour sum is formed by multiply-adds of
  // 16-bit pairs, with the coefficients above 32767 split in two halves, so
  // the 32-bit sums are exactly those of the formulas below.
  if (detail::host_is_little_endian()) {
#if defined(VESK_JPEG_AVX2)
    // With the AVX2 forms of the block functions in use, this processor has
    // AVX2 (and a test that selects other forms gets the SSE2 conversion).
    if (std::strcmp(jpeg_selected_block_forms().name, "avx2") == 0) x = convert_row_avx2(row, out, image_width);
#endif
    const __m128i zero = _mm_setzero_si128();
    const __m128i ky = _mm_setr_epi16(19595, 19235, 7471, 19235, 19595, 19235, 7471, 19235);
    const __m128i kcb = _mm_setr_epi16(-11059, -21709, 16384, 16384, -11059, -21709, 16384, 16384);
    const __m128i kcr = _mm_setr_epi16(16384, 16384, -27439, -5329, 16384, 16384, -27439, -5329);
    const __m128i half = _mm_set1_epi32(32768), offset = _mm_set1_epi32(8421375);
    auto sums = [](__m128i lo, __m128i hi) {
      // Pairs (0,1) and (2,3) of each half added: one sum per pixel.
      lo = _mm_add_epi32(lo, _mm_srli_epi64(lo, 32));
      hi = _mm_add_epi32(hi, _mm_srli_epi64(hi, 32));
      return _mm_unpacklo_epi64(_mm_shuffle_epi32(lo, _MM_SHUFFLE(3, 3, 2, 0)),
                                _mm_shuffle_epi32(hi, _MM_SHUFFLE(3, 3, 2, 0)));
    };
    for (; x + 4 <= image_width; x += 4) {
      __m128i px;
      std::memcpy(&px, row + x, 16);
      const __m128i lo = _mm_unpacklo_epi8(px, zero), hi = _mm_unpackhi_epi8(px, zero);  // r g b a
      // Lane orders r g b g, r g b b and r r g b.
      const __m128i lo_y = _mm_shufflehi_epi16(_mm_shufflelo_epi16(lo, _MM_SHUFFLE(1, 2, 1, 0)), _MM_SHUFFLE(1, 2, 1, 0));
      const __m128i hi_y = _mm_shufflehi_epi16(_mm_shufflelo_epi16(hi, _MM_SHUFFLE(1, 2, 1, 0)), _MM_SHUFFLE(1, 2, 1, 0));
      const __m128i lo_cb = _mm_shufflehi_epi16(_mm_shufflelo_epi16(lo, _MM_SHUFFLE(2, 2, 1, 0)), _MM_SHUFFLE(2, 2, 1, 0));
      const __m128i hi_cb = _mm_shufflehi_epi16(_mm_shufflelo_epi16(hi, _MM_SHUFFLE(2, 2, 1, 0)), _MM_SHUFFLE(2, 2, 1, 0));
      const __m128i lo_cr = _mm_shufflehi_epi16(_mm_shufflelo_epi16(lo, _MM_SHUFFLE(2, 1, 0, 0)), _MM_SHUFFLE(2, 1, 0, 0));
      const __m128i hi_cr = _mm_shufflehi_epi16(_mm_shufflelo_epi16(hi, _MM_SHUFFLE(2, 1, 0, 0)), _MM_SHUFFLE(2, 1, 0, 0));
      const __m128i y = _mm_srai_epi32(
          _mm_add_epi32(sums(_mm_madd_epi16(lo_y, ky), _mm_madd_epi16(hi_y, ky)), half), 16);
      const __m128i cb = _mm_srai_epi32(
          _mm_add_epi32(sums(_mm_madd_epi16(lo_cb, kcb), _mm_madd_epi16(hi_cb, kcb)), offset), 16);
      const __m128i cr = _mm_srai_epi32(
          _mm_add_epi32(sums(_mm_madd_epi16(lo_cr, kcr), _mm_madd_epi16(hi_cr, kcr)), offset), 16);
      const __m128i packed = _mm_or_si128(y, _mm_or_si128(_mm_slli_epi32(cb, 8), _mm_slli_epi32(cr, 16)));
      std::memcpy(out + x, &packed, 16);  // Y, Cb, Cr, 0 in memory order
    }
  }
#endif
  for (; x < image_width; x += 64) {
    const unsigned n = image_width - x < 64 ? image_width - x : 64;
    uint32_t packed[64];
    for (unsigned i = 0; i < n; ++i) {
      const int32_t r = row[x + i].r, g = row[x + i].g, b = row[x + i].b;
      const int32_t y = (19595 * r + 38470 * g + 7471 * b + 32768) >> 16;
      const int32_t cb = (-11059 * r - 21709 * g + 32768 * b + 8421375) >> 16;
      const int32_t cr = (32768 * r - 27439 * g - 5329 * b + 8421375) >> 16;
      packed[i] = uint32_t(y) | uint32_t(cb) << 8 | uint32_t(cr) << 16;
    }
    if (detail::host_is_little_endian()) {
      std::memcpy(out + x, packed, sizeof(uint32_t) * n);  // Y, Cb, Cr, 0 in memory order
    } else {
      for (unsigned i = 0; i < n; ++i)
        out[x + i] = YCbCrColor8bit{static_cast<uint8_t>(packed[i]), static_cast<uint8_t>(packed[i] >> 8),
                                    static_cast<uint8_t>(packed[i] >> 16), 0};
    }
  }
  write_position += image_width;
  return finish_row();
}

bool JPEGYCbCrMCUBuilder::repeat_last_row() {
  if (strip.empty() || rows_received >= image_height) return false;
  YCbCrColor8bit* out = &strip[write_position];
  if (rows_received == 0) {
    for (unsigned x = 0; x < image_width; ++x) out[x] = YCbCrColor8bit{0, 128, 128, 0};
  } else {
    // The previous row sits just above, or at the bottom of the strip just coded.
    const std::size_t previous = write_position == 0 ? std::size_t(15) * strip_width : write_position - strip_width;
    std::memmove(out, &strip[previous], sizeof(YCbCrColor8bit) * image_width);
  }
  write_position += image_width;
  return finish_row();
}

void JPEGYCbCrMCUBuilder::prepare_MCU(int i) {
  const YCbCrColor8bit* base = &strip[std::size_t(16) * i];
#if defined(__SSE2__)
  // Four pixels to a register, Y in the low byte of each 32-bit lane and
  // Cb, Cr in the next two: the same sums as below, eight outputs at a time.
  if (detail::host_is_little_endian()) {
    const __m128i low_byte = _mm_set1_epi32(0xFF), low_word = _mm_set1_epi32(0xFFFF);
    const __m128i cr_byte = _mm_set1_epi32(0x00FF0000);
    // Cb and Cr of each pixel as the two 16-bit halves of its lane.
    auto chroma = [&](__m128i p) {
      return _mm_or_si128(_mm_and_si128(_mm_srli_epi32(p, 8), low_byte), _mm_and_si128(p, cr_byte));
    };
    const __m128i bias = _mm_setr_epi16(1, 1, 2, 2, 1, 1, 2, 2);
    auto load = [](const YCbCrColor8bit* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
    for (int r = 0; r < 16; ++r) {
      const YCbCrColor8bit* row = base + std::size_t(r) * strip_width;
      int16_t* left = Y[(r / 8) * 2] + 8 * (r % 8);
      int16_t* right = Y[(r / 8) * 2 + 1] + 8 * (r % 8);
      for (int half = 0; half < 2; ++half) {
        const __m128i a = _mm_and_si128(load(row + 8 * half), low_byte);
        const __m128i b = _mm_and_si128(load(row + 8 * half + 4), low_byte);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(half ? right : left), _mm_packs_epi32(a, b));
      }
    }
    for (int r = 0; r < 8; ++r) {
      const YCbCrColor8bit* top = base + std::size_t(2 * r) * strip_width;
      const YCbCrColor8bit* bottom = top + strip_width;
      __m128i quads[2];  // Cb, Cr sums of output columns 4h..4h+3
      for (int h = 0; h < 2; ++h) {
        const __m128i a = _mm_add_epi16(chroma(load(top + 8 * h)), chroma(load(bottom + 8 * h)));
        const __m128i b = _mm_add_epi16(chroma(load(top + 8 * h + 4)), chroma(load(bottom + 8 * h + 4)));
        const __m128i even = _mm_castps_si128(
            _mm_shuffle_ps(_mm_castsi128_ps(a), _mm_castsi128_ps(b), _MM_SHUFFLE(2, 0, 2, 0)));
        const __m128i odd = _mm_castps_si128(
            _mm_shuffle_ps(_mm_castsi128_ps(a), _mm_castsi128_ps(b), _MM_SHUFFLE(3, 1, 3, 1)));
        quads[h] = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(even, odd), bias), 2);
      }
      _mm_storeu_si128(reinterpret_cast<__m128i*>(Cb + 8 * r),
                       _mm_packs_epi32(_mm_and_si128(quads[0], low_word), _mm_and_si128(quads[1], low_word)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(Cr + 8 * r),
                       _mm_packs_epi32(_mm_srli_epi32(quads[0], 16), _mm_srli_epi32(quads[1], 16)));
    }
    return;
  }
#endif
  for (int r = 0; r < 16; ++r) {
    const YCbCrColor8bit* row = base + std::size_t(r) * strip_width;
    int16_t* left = Y[(r / 8) * 2] + 8 * (r % 8);
    int16_t* right = Y[(r / 8) * 2 + 1] + 8 * (r % 8);
    for (int c = 0; c < 8; ++c) {
      left[c] = row[c].Y;
      right[c] = row[c + 8].Y;
    }
  }
  for (int r = 0; r < 8; ++r) {
    const YCbCrColor8bit* top = base + std::size_t(2 * r) * strip_width;
    const YCbCrColor8bit* bottom = top + strip_width;
    for (int c = 0; c < 8; ++c) {
      const int bias = (c & 1) ? 2 : 1;
      Cb[8 * r + c] = static_cast<int16_t>(
          (top[2 * c].Cb + top[2 * c + 1].Cb + bottom[2 * c].Cb + bottom[2 * c + 1].Cb + bias) >> 2);
      Cr[8 * r + c] = static_cast<int16_t>(
          (top[2 * c].Cr + top[2 * c + 1].Cr + bottom[2 * c].Cr + bottom[2 * c + 1].Cr + bias) >> 2);
    }
  }
}

// ---------------------------------------------------------------------------
// Pipeline

template <class Stages>
JPEGEncoder8bit<Stages>::JPEGEncoder8bit() {
  JPEGEncoderQuantizationTable::color_space = JPEG::DEFAULT_COLOR_SPACE;
  JPEGEncoderHuffmanTable::color_space = JPEG::DEFAULT_COLOR_SPACE;
  this->set_default_quantization_tables();
  this->set_default_huffman_tables();
  restart_interval = 100;
}

template <class Stages>
void JPEGEncoder8bit<Stages>::begin(const VKImageInfo& info, int quality) {
  started = JPEGYCbCrMCUBuilder::begin(info, JPEG::DEFAULT_COLOR_SPACE);
  if (!started) return;
  if (JPEGEncoderQuantizationTable::color_space.sampling != JPEG::DEFAULT_COLOR_SPACE.sampling) {
    JPEGEncoderQuantizationTable::color_space = JPEG::DEFAULT_COLOR_SPACE;
    this->set_default_quantization_tables();
  }
  this->set_quality_percentage(quality < 1 ? 1u : static_cast<unsigned>(quality));
  if (JPEGEncoderHuffmanTable::color_space.sampling != JPEG::DEFAULT_COLOR_SPACE.sampling) {
    JPEGEncoderHuffmanTable::color_space = JPEG::DEFAULT_COLOR_SPACE;
    this->set_default_huffman_tables();
  }
  this->derive_all();
  this->reset_state();

  const JPEG::ColorSpace& space = JPEG::DEFAULT_COLOR_SPACE;
  JPEGWriter::begin(info, space);
  this->push_quantization_table(0, this->scaled[0]);
  this->push_quantization_table(1, this->scaled[1]);
  const uint8_t q[4] = {0, 1, 1, 0};
  this->push_baseline_frame_marker(space, q, 3);
  this->push_huffman_table(0, this->dc_bits[0], 17, this->dc_values[0], false);
  this->push_huffman_table(0, this->ac_bits[0], 17, this->ac_values[0], true);
  this->push_huffman_table(1, this->dc_bits[1], 17, this->dc_values[1], false);
  this->push_huffman_table(1, this->ac_bits[1], 17, this->ac_values[1], true);
  if (restart_interval) this->push_define_restart_interval_marker(restart_interval);
  const uint8_t dc[4] = {0, 1, 1, 0}, ac[4] = {0, 1, 1, 0};
  this->push_scan_marker(space, dc, ac, 3);
  mcus_since_restart = 0;
  restart_counter = 0;
}

template <class Stages>
void JPEGEncoder8bit<Stages>::restart() {
  const uint16_t number = restart_counter++;
  this->flush_bits();
  this->JPEGWriter::push_bytes(this->output, this->output_count);
  this->reset_state();
  this->push_restart_marker(number);
  mcus_since_restart = 0;
}

template <class Stages>
void JPEGEncoder8bit<Stages>::code_strip() {
  for (int i = 0; i < this->mcus_per_row(); ++i) {
    this->prepare_MCU(i);
    for (int b = 0; b < 6; ++b) {
      const int component = b < 4 ? 0 : b - 3;
      const int16_t* samples = b < 4 ? this->Y[b] : (b == 4 ? this->Cb : this->Cr);
      this->arrange_buffer(samples);
      this->JPEGEncoderIntegerDCT8BitBase::encode_block(this->workspace);
      int16_t quantized[64];
      this->quantize_block(this->workspace, quantized, static_cast<unsigned>(component));
      this->code_block(quantized, this->previous_dc[component], static_cast<unsigned>(component));
      this->previous_dc[component] = quantized[0];
    }
    // The six blocks of an MCU go to the writer at once.
    this->JPEGWriter::push_bytes(this->output, this->output_count);
    this->output_count = 0;
    if (++mcus_since_restart == restart_interval) restart();
  }
}

template <class Stages>
void JPEGEncoder8bit<Stages>::push_row(const RGBColor8bit* row, int count) {
  if (!started || row == nullptr) return;
  if (JPEGYCbCrMCUBuilder::push_row(row, count)) code_strip();
}

template <class Stages>
void JPEGEncoder8bit<Stages>::end(bool ok) {
  if (!started) {
    // A refused image writes nothing; the stream learns of the failure.
    if (OutputStreamInterface* stream = this->output_stream()) stream->end(false);
    return;
  }
  // Rows the caller did not push would leave the file short of the MCU rows
  // its frame header announces; the last row stands in for them.
  while (this->rows_missing())
    if (this->repeat_last_row()) code_strip();
  this->flush_bits();
  this->JPEGWriter::push_bytes(this->output, this->output_count);
  this->output_count = 0;
  JPEGWriter::end(ok);
  started = false;
}

template class JPEGEncoder8bit<JPEGEncoderDCT<JPEGQuantizor<JPEGHufmmanCoder<JPEGWriter>>>>;

// ---------------------------------------------------------------------------
// Front

JPEGEncoderPipeline& JPEGEncoder::get_pipeline() {
  if (!pipeline) pipeline.reset(new JPEGEncoderPipeline);
  return *pipeline;
}

void JPEGEncoder::set_output_stream(OutputStreamInterface& stream) {
  get_pipeline().set_output_stream(stream, 4096);
}

void JPEGEncoder::begin(const VKImageInfo& info, int quality) { get_pipeline().begin(info, quality); }

void JPEGEncoder::push_row(const RGBColor8bit* row, int count) {
  if (pipeline) pipeline->push_row(row, count);
}

void JPEGEncoder::end(bool ok) {
  if (pipeline) pipeline->end(ok);
}

}  // namespace vesk
