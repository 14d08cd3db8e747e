// The Huffman coding stage of the baseline JPEG encoder: code tables from
// the bit counts and values, the zigzag symbols of a quantised block (plain,
// SSE2 or AVX2, chosen at run time) and the bit packer in front of the
// stream writer.
#include <cstring>

#include "vesk/codecs/jpeg_encoder.h"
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

void JPEGEncoderHuffmanTable::set_huffman_table(uint8_t slot, const uint8_t* dcb, const uint8_t* dcv,
                                                const uint8_t* acb, const uint8_t* acv) {
  if (slot > 3) return;
  std::memcpy(dc_bits[slot], dcb, 17);
  std::memcpy(ac_bits[slot], acb, 17);
  unsigned n_dc = 0, n_ac = 0;
  for (int l = 1; l <= 16; ++l) {
    n_dc += dcb[l];
    n_ac += acb[l];
  }
  std::memset(dc_values[slot], 0, sizeof dc_values[slot]);
  std::memset(ac_values[slot], 0, sizeof ac_values[slot]);
  std::memcpy(dc_values[slot], dcv, n_dc > 16 ? 16 : n_dc);
  std::memcpy(ac_values[slot], acv, n_ac > 256 ? 256 : n_ac);
}

void JPEGEncoderHuffmanTable::set_default_huffman_tables() {
  for (uint8_t slot = 0; slot < 4; ++slot)
    set_huffman_table(slot, jpeg_standard_luminance_dc_bits, jpeg_standard_luminance_dc_values,
                      jpeg_standard_luminance_ac_bits, jpeg_standard_luminance_ac_values);
  if (JPEG::is_ycbcr(color_space)) {
    for (uint8_t slot = 1; slot < 3; ++slot)
      set_huffman_table(slot, jpeg_standard_chrominance_dc_bits, jpeg_standard_chrominance_dc_values,
                        jpeg_standard_chrominance_ac_bits, jpeg_standard_chrominance_ac_values);
  }
}

void JPEGEncoderHuffmanTable::derive_code_table(const uint8_t* bits, const uint8_t* values, int32_t* codes,
                                                uint8_t* lengths, unsigned size) {
  std::memset(lengths, 0, size);
  int32_t code = 0;
  unsigned k = 0;
  for (unsigned l = 1; l <= 16; ++l) {
    for (unsigned i = 0; i < bits[l]; ++i, ++k) {
      if (k >= size) return;
      const uint8_t symbol = values[k];
      if (symbol < size) {
        codes[symbol] = code;
        lengths[symbol] = static_cast<uint8_t>(l);
      }
      ++code;
    }
    code <<= 1;
  }
}

void JPEGEncoderHuffmanTable::derive_all() {
  for (int slot = 0; slot < 4; ++slot) {
    derive_code_table(dc_bits[slot], dc_values[slot], dc_codes[slot], dc_lengths[slot], 16);
    derive_code_table(ac_bits[slot], ac_values[slot], ac_codes[slot], ac_lengths[slot], 256);
    // A symbol without a code has length 0 and adds no code bits, as in
    // encode_block, whose masks also cut every code to its length.
    auto word = [](int32_t code, uint8_t length, unsigned size) {
      const uint32_t cut = length ? uint32_t(code) & ((1u << length) - 1) : 0u;
      return uint64_t(cut << size) << 32 | (length + size);
    };
    // Classes above 11 (DC) and 10 (AC) cannot occur; their symbols get no
    // room for value bits.
    for (unsigned i = 0; i < 16; ++i) dc_words[slot][i] = word(dc_codes[slot][i], dc_lengths[slot][i], i <= 11 ? i : 0);
    for (unsigned i = 0; i < 256; ++i) {
      const unsigned size = i & 15;
      ac_words[slot][i] = word(ac_codes[slot][i], ac_lengths[slot][i], size <= 10 ? size : 0);
    }
  }
}

void JPEGEncoderHuffmanTable::reset_state() {
  for (auto& p : previous_dc) p = 0;
  output_count = 0;
  accumulator = 0;
  pending = 0;
  coder_form = 0;
#if defined(__SSE2__)
  const char* forms = jpeg_selected_block_forms().name;
  if (std::strcmp(forms, "sse2") == 0) coder_form = 1;
#if defined(VESK_JPEG_AVX2)
  if (std::strcmp(forms, "avx2") == 0) coder_form = __builtin_cpu_supports("bmi2") ? 2 : 1;
#endif
#endif
}

static inline unsigned bit_count(unsigned v) { return v ? 32u - unsigned(__builtin_clz(v)) : 0u; }

void JPEGEncoderHuffmanTable::encode_block(const int16_t* block, int32_t previous, const int32_t* dcc,
                                           const uint8_t* dcl, const int32_t* acc, const uint8_t* acl) {
  // The bit state lives in locals while the block is coded: stores into the
  // byte buffer could otherwise alias the members and force them to memory.
  uint64_t bits = accumulator;
  unsigned held = pending;
  unsigned count = output_count;
  uint8_t* const out = output;
  auto put = [&](uint32_t value, unsigned length) {
    bits = (bits << length) | (value & ((1u << length) - 1));
    held += length;
    if (held < 32) return;
    held -= 32;
    const uint32_t word = static_cast<uint32_t>(bits >> held);
    const uint32_t inverted = ~word;
    if (((inverted - 0x01010101u) & ~inverted & 0x80808080u) == 0) {
      out[count] = static_cast<uint8_t>(word >> 24);
      out[count + 1] = static_cast<uint8_t>(word >> 16);
      out[count + 2] = static_cast<uint8_t>(word >> 8);
      out[count + 3] = static_cast<uint8_t>(word);
      count += 4;
      return;
    }
    for (int shift = 24; shift >= 0; shift -= 8) {
      const uint8_t byte = static_cast<uint8_t>(word >> shift);
      out[count++] = byte;
      if (byte == 0xFF) out[count++] = 0;
    }
  };

  // A value v of magnitude class n goes out as its low n bits, those of
  // v - 1 when v is negative; sign = v >> 31 gives both without a branch.
  const int32_t diff = block[0] - previous;
  const int32_t dsign = diff >> 31;
  unsigned n = bit_count(static_cast<unsigned>((diff ^ dsign) - dsign));
  if (n > 11) n = 11;  // cannot happen for 8-bit samples
  put((static_cast<uint32_t>(dcc[n]) << n) | (static_cast<uint32_t>(diff + dsign) & ((1u << n) - 1)), dcl[n] + n);

  // The AC values in zigzag order and a bit per non-zero one: the coder
  // then jumps from value to value instead of testing every zero.
  int32_t zigzag[64];
  uint64_t nonzero = 0;
  for (int k = 1; k < 64; ++k) {
    zigzag[k] = block[jpeg_natural_order[k]];
    nonzero |= uint64_t(zigzag[k] != 0) << k;
  }
  unsigned last = 0;
  while (nonzero) {
    const unsigned k = static_cast<unsigned>(__builtin_ctzll(nonzero));
    nonzero &= nonzero - 1;
    unsigned run = k - last - 1;
    while (run >= 16) {
      put(static_cast<uint32_t>(acc[0xF0]), acl[0xF0]);
      run -= 16;
    }
    const int32_t v = zigzag[k];
    const int32_t sign = v >> 31;
    unsigned size = bit_count(static_cast<unsigned>((v ^ sign) - sign));
    if (size > 10) size = 10;  // cannot happen for 8-bit samples
    const unsigned symbol = run * 16 + size;
    put((static_cast<uint32_t>(acc[symbol]) << size) | (static_cast<uint32_t>(v + sign) & ((1u << size) - 1)),
        acl[symbol] + size);
    last = k;
  }
  if (last != 63) put(static_cast<uint32_t>(acc[0]), acl[0]);  // end of block

  accumulator = bits;
  pending = held;
  output_count = static_cast<uint16_t>(count);
}

namespace {

// A block's AC values as the coder walks them, in zigzag order: position k
// holds the value's magnitude class in the low four bits of symbols[k], the
// length of the zero run before it modulo 16 in the high four (its symbol
// once the runs of 16 are coded), and its value bits in value_bits[k].
// Without vector instructions the runs are left to the coder, which meets
// only the non-zero values.
struct ACSymbols {
  alignas(32) int16_t zigzag[64];
  alignas(32) uint8_t symbols[64];
  alignas(32) uint16_t value_bits[64];
  uint64_t nonzero;  // bit k for each non-zero value, k from 1
  // The coder counts the runs: some run is 16 or longer, or the symbols
  // hold the classes alone.
  bool count_runs;
};

VESK_ALWAYS_INLINE void zigzag_order(const int16_t* block, ACSymbols& s) {
  for (int k = 0; k < 64; ++k) s.zigzag[k] = block[jpeg_natural_order[k]];
}

// The classes and value bits without vector instructions.
void ac_symbols_plain(ACSymbols& s) {
  uint64_t nonzero = 0;
  for (unsigned k = 1; k < 64; ++k) {
    const int32_t v = s.zigzag[k];
    const int32_t sign = v >> 31;
    unsigned size = bit_count(static_cast<unsigned>((v ^ sign) - sign));
    if (size > 10) size = 10;  // cannot happen for 8-bit samples
    s.symbols[k] = static_cast<uint8_t>(size);
    s.value_bits[k] = static_cast<uint16_t>(static_cast<uint32_t>(v + sign) & ((1u << size) - 1));
    nonzero |= uint64_t(v != 0) << k;
  }
  s.nonzero = nonzero;
  s.count_runs = true;
}

#if defined(__SSE2__)
// Magnitude classes and value bits of four 32-bit values: the class is the
// exponent of the magnitude as a float (exact for 16-bit values), and 2^class
// comes from the float one above it. Classes above 10 cannot come from 8-bit
// samples; they are cut to 10 as in the plain coder.
VESK_ALWAYS_INLINE void classes_sse2(__m128i v, __m128i& size, __m128i& bits) {
  const __m128i sign = _mm_srai_epi32(v, 31);
  const __m128i magnitude = _mm_sub_epi32(_mm_xor_si128(v, sign), sign);
  const __m128i exponent = _mm_srli_epi32(_mm_castps_si128(_mm_cvtepi32_ps(magnitude)), 23);
  const __m128i present = _mm_cmpgt_epi32(exponent, _mm_setzero_si128());
  size = _mm_and_si128(_mm_sub_epi32(exponent, _mm_set1_epi32(126)), present);
  const __m128i power =
      _mm_cvttps_epi32(_mm_castsi128_ps(_mm_slli_epi32(_mm_add_epi32(exponent, _mm_set1_epi32(1)), 23)));
  __m128i mask = _mm_sub_epi32(power, _mm_set1_epi32(1));
  const __m128i ten = _mm_set1_epi32(10);
  const __m128i big = _mm_cmpgt_epi32(size, ten);
  size = _mm_or_si128(_mm_andnot_si128(big, size), _mm_and_si128(big, ten));
  mask = _mm_or_si128(_mm_andnot_si128(big, mask), _mm_and_si128(big, _mm_set1_epi32(1023)));
  bits = _mm_and_si128(_mm_add_epi32(_mm_add_epi32(v, sign), _mm_and_si128(power, sign)), mask);
}

// The high nibbles of the symbols and the masks, from the classes (one byte
// per position) already in s.symbols: a running maximum of (position + 1)
// over the non-zero positions gives each position the one after the last
// non-zero value before it, and the run is the distance from there. The DC
// position counts as non-zero.
VESK_ALWAYS_INLINE void runs_sse2(ACSymbols& s) {
  __m128i nonzero_bytes[4], previous[4];
  __m128i carry = _mm_setzero_si128();
  uint64_t nonzero = 0;
  for (int j = 0; j < 4; ++j) {
    const __m128i a = _mm_load_si128(reinterpret_cast<const __m128i*>(s.zigzag + 16 * j));
    const __m128i b = _mm_load_si128(reinterpret_cast<const __m128i*>(s.zigzag + 16 * j + 8));
    const __m128i zero = _mm_setzero_si128();
    __m128i present = _mm_xor_si128(_mm_packs_epi16(_mm_cmpeq_epi16(a, zero), _mm_cmpeq_epi16(b, zero)),
                                    _mm_set1_epi8(-1));
    if (j == 0) present = _mm_or_si128(present, _mm_cvtsi32_si128(0xFF));
    nonzero_bytes[j] = present;
    nonzero |= uint64_t(unsigned(_mm_movemask_epi8(present))) << (16 * j);
    const __m128i after = _mm_add_epi8(_mm_setr_epi8(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16),
                                       _mm_set1_epi8(static_cast<char>(16 * j)));
    __m128i m = _mm_and_si128(present, after);
    m = _mm_max_epu8(m, _mm_slli_si128(m, 1));
    m = _mm_max_epu8(m, _mm_slli_si128(m, 2));
    m = _mm_max_epu8(m, _mm_slli_si128(m, 4));
    m = _mm_max_epu8(m, _mm_slli_si128(m, 8));
    m = _mm_max_epu8(m, carry);
    // The maximum before each position: the running maximum moved up one.
    previous[j] = _mm_or_si128(_mm_slli_si128(m, 1), _mm_srli_si128(carry, 15));
    // Its last byte, the block's maximum so far, in every byte.
    __m128i top = _mm_unpackhi_epi8(m, m);
    top = _mm_shufflehi_epi16(top, _MM_SHUFFLE(3, 3, 3, 3));
    carry = _mm_unpackhi_epi64(top, top);
  }
  unsigned long_runs = 0;
  for (int j = 0; j < 4; ++j) {
    const __m128i position = _mm_add_epi8(_mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15),
                                          _mm_set1_epi8(static_cast<char>(16 * j)));
    const __m128i run = _mm_sub_epi8(position, previous[j]);
    long_runs |= unsigned(_mm_movemask_epi8(_mm_and_si128(_mm_cmpgt_epi8(run, _mm_set1_epi8(15)), nonzero_bytes[j])));
    __m128i* symbols = reinterpret_cast<__m128i*>(s.symbols + 16 * j);
    const __m128i high = _mm_and_si128(_mm_slli_epi16(run, 4), _mm_set1_epi8(static_cast<char>(0xF0)));
    _mm_store_si128(symbols, _mm_or_si128(_mm_load_si128(symbols), high));
  }
  s.nonzero = nonzero & ~uint64_t(1);
  s.count_runs = long_runs != 0;
}

void ac_symbols_sse2(ACSymbols& s) {
  for (int k = 0; k < 64; k += 16) {
    __m128i sizes[2];
    for (int h = 0; h < 2; ++h) {
      const __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(s.zigzag + k + 8 * h));
      __m128i size_lo, size_hi, bits_lo, bits_hi;
      classes_sse2(_mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16), size_lo, bits_lo);
      classes_sse2(_mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16), size_hi, bits_hi);
      sizes[h] = _mm_packs_epi32(size_lo, size_hi);
      _mm_store_si128(reinterpret_cast<__m128i*>(s.value_bits + k + 8 * h), _mm_packs_epi32(bits_lo, bits_hi));
    }
    _mm_store_si128(reinterpret_cast<__m128i*>(s.symbols + k), _mm_packus_epi16(sizes[0], sizes[1]));
  }
  runs_sse2(s);
}
#endif

// Codes a block whose symbols are made: the bits collect at the bottom of a
// 64-bit buffer and leave it eight whole bytes at a time, 0x00 stuffed after
// each 0xFF; a word without 0xFF goes out in one store. The same code is
// compiled for each instruction set.
VESK_ALWAYS_INLINE void code_symbols(const ACSymbols& s, int32_t diff, const uint64_t* dc_words,
                                     const uint64_t* ac_words, uint64_t& accumulator, unsigned& pending,
                                     uint8_t*& output) {
  uint8_t* out = output;
  uint64_t bits = accumulator;
  unsigned held = pending;  // valid bits at the bottom of `bits`, below 64

  auto emit = [&](uint64_t word) {
    const uint64_t inverted = ~word;
    if (__builtin_expect(((inverted - 0x0101010101010101ull) & ~inverted & 0x8080808080808080ull) == 0, 1)) {
      if (detail::host_is_little_endian()) {
        const uint64_t big_endian = __builtin_bswap64(word);
        std::memcpy(out, &big_endian, 8);
      } else {
        std::memcpy(out, &word, 8);
      }
      out += 8;
      return;
    }
    for (int shift = 56; shift >= 0; shift -= 8) {
      const uint8_t byte = static_cast<uint8_t>(word >> shift);
      *out++ = byte;
      if (byte == 0xFF) *out++ = 0;
    }
  };
  // `value` holds exactly `length` bits, at most 27.
  auto put = [&](uint64_t value, unsigned length) {
    const unsigned total = held + length;
    if (__builtin_expect(total < 64, 1)) {
      bits = bits << length | value;
      held = total;
      return;
    }
    const unsigned room = 64 - held;  // at most `length`
    emit(bits << room | value >> (length - room));
    bits = value;  // the bits above the last `held` are never read again
    held = total - 64;
  };
  auto put_word = [&](uint64_t word, uint32_t value_bits) {
    put(word >> 32 | value_bits, static_cast<uint32_t>(word));
  };

  // A value v of magnitude class n goes out as its low n bits, those of
  // v - 1 when v is negative; sign = v >> 31 gives both without a branch.
  const int32_t dsign = diff >> 31;
  unsigned n = bit_count(static_cast<unsigned>((diff ^ dsign) - dsign));
  if (n > 11) n = 11;  // cannot happen for 8-bit samples
  put_word(dc_words[n], static_cast<uint32_t>(diff + dsign) & ((1u << n) - 1));

  uint64_t nonzero = s.nonzero;
  if (__builtin_expect(!s.count_runs, 1)) {
    while (nonzero) {
      const unsigned k = static_cast<unsigned>(__builtin_ctzll(nonzero));
      nonzero &= nonzero - 1;
      put_word(ac_words[s.symbols[k]], s.value_bits[k]);
    }
  } else {
    // Runs of 16 zeros first go out as codes of their own; what remains of
    // the run goes with the class.
    const uint64_t zero_run = ac_words[0xF0];
    unsigned last = 0;
    while (nonzero) {
      const unsigned k = static_cast<unsigned>(__builtin_ctzll(nonzero));
      nonzero &= nonzero - 1;
      unsigned run = k - last - 1;
      for (; run >= 16; run -= 16) put_word(zero_run, 0);
      last = k;
      put_word(ac_words[run << 4 | (s.symbols[k] & 15u)], s.value_bits[k]);
    }
  }
  if ((s.nonzero >> 63) == 0) put_word(ac_words[0], 0);  // end of block

  accumulator = bits;
  pending = held;
  output = out;
}

#if defined(VESK_JPEG_AVX2)
// The symbols of ac_symbols_sse2 sixteen values at a time in 16-bit lanes:
// the magnitude, cut to 1023 as classes are cut to 10, smeared to the right
// gives the mask of its value bits, 2^class - 1, whose bits counted give the
// class.
__attribute__((target("avx2"))) VESK_ALWAYS_INLINE void ac_symbols_avx2(ACSymbols& s) {
  const __m256i bits_in_nibble = _mm256_setr_epi8(0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4,  //
                                                  0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4);
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  for (int k = 0; k < 64; k += 32) {
    __m256i sizes[2];
    for (int h = 0; h < 2; ++h) {
      const __m256i v = _mm256_load_si256(reinterpret_cast<const __m256i*>(s.zigzag + k + 16 * h));
      const __m256i cut = _mm256_max_epi16(_mm256_min_epi16(v, _mm256_set1_epi16(1023)), _mm256_set1_epi16(-1023));
      __m256i mask = _mm256_abs_epi16(cut);
      mask = _mm256_or_si256(mask, _mm256_srli_epi16(mask, 1));
      mask = _mm256_or_si256(mask, _mm256_srli_epi16(mask, 2));
      mask = _mm256_or_si256(mask, _mm256_srli_epi16(mask, 4));
      mask = _mm256_or_si256(mask, _mm256_srli_epi16(mask, 8));
      const __m256i bits = _mm256_and_si256(_mm256_add_epi16(v, _mm256_srai_epi16(v, 15)), mask);
      _mm256_store_si256(reinterpret_cast<__m256i*>(s.value_bits + k + 16 * h), bits);
      const __m256i counts =
          _mm256_add_epi8(_mm256_shuffle_epi8(bits_in_nibble, _mm256_and_si256(mask, nibble)),
                          _mm256_shuffle_epi8(bits_in_nibble, _mm256_and_si256(_mm256_srli_epi16(mask, 4), nibble)));
      sizes[h] = _mm256_maddubs_epi16(counts, _mm256_set1_epi8(1));
    }
    // The pack works within 128-bit halves; the permute restores the order.
    const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(sizes[0], sizes[1]), 0xD8);
    _mm256_store_si256(reinterpret_cast<__m256i*>(s.symbols + k), packed);
  }
  runs_sse2(s);
}

// Byte shuffles that gather the zigzag order from the natural one: output
// register j (zigzag positions 16j..16j+15, 8 per 128-bit half) takes from
// register i of the input (rows 2i and 2i+1, one per half), as loaded or with
// its halves swapped (`swap`), the bytes the mask names; -128 takes none.
struct ZigzagShuffles {
  int8_t mask[4][4][2][32];
  bool used[4][4][2];
};

constexpr ZigzagShuffles make_zigzag_shuffles() {
  ZigzagShuffles z{};
  for (int j = 0; j < 4; ++j)
    for (int i = 0; i < 4; ++i)
      for (int swap = 0; swap < 2; ++swap) {
        z.used[j][i][swap] = false;
        for (int b = 0; b < 32; ++b) z.mask[j][i][swap][b] = -128;
      }
  for (int p = 0; p < 64; ++p) {
    const int natural = jpeg_natural_order[p], row = natural / 8, column = natural % 8;
    const int j = p / 16, half = (p / 8) % 2, at = p % 8;
    const int i = row / 2, swap = row % 2 != half;
    z.used[j][i][swap] = true;
    z.mask[j][i][swap][16 * half + 2 * at] = static_cast<int8_t>(2 * column);
    z.mask[j][i][swap][16 * half + 2 * at + 1] = static_cast<int8_t>(2 * column + 1);
  }
  return z;
}

constexpr ZigzagShuffles kZigzagShuffles = make_zigzag_shuffles();

__attribute__((target("avx2"))) VESK_ALWAYS_INLINE void zigzag_order_avx2(const int16_t* block, ACSymbols& s) {
  __m256i in[4][2];
  for (int i = 0; i < 4; ++i) {
    in[i][0] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + 16 * i));
    in[i][1] = _mm256_permute2x128_si256(in[i][0], in[i][0], 0x01);
  }
  for (int j = 0; j < 4; ++j) {
    __m256i out = _mm256_setzero_si256();
    for (int i = 0; i < 4; ++i)
      for (int swap = 0; swap < 2; ++swap)
        if (kZigzagShuffles.used[j][i][swap]) {
          const __m256i mask =
              _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kZigzagShuffles.mask[j][i][swap]));
          out = _mm256_or_si256(out, _mm256_shuffle_epi8(in[i][swap], mask));
        }
    _mm256_store_si256(reinterpret_cast<__m256i*>(s.zigzag + 16 * j), out);
  }
}

// The AVX2 symbols, and a coder that shifts with shlx and clears bits with
// blsr.
__attribute__((target("avx2,bmi,bmi2,lzcnt"))) void code_block_avx2(const int16_t* block, int32_t diff,
                                                                     const uint64_t* dc_words,
                                                                     const uint64_t* ac_words,
                                                                     uint64_t& accumulator, unsigned& pending,
                                                                     uint8_t*& output) {
  ACSymbols s;
  zigzag_order_avx2(block, s);
  ac_symbols_avx2(s);
  code_symbols(s, diff, dc_words, ac_words, accumulator, pending, output);
}
#endif

}  // namespace

void JPEGEncoderHuffmanTable::code_block(const int16_t* block, int32_t previous, unsigned slot) {
  const uint64_t* const dc_table = dc_words[slot & 3];
  const uint64_t* const ac_table = ac_words[slot & 3];
  const int32_t diff = block[0] - previous;
  uint8_t* out = output + output_count;
#if defined(VESK_JPEG_AVX2)
  if (coder_form == 2) {
    code_block_avx2(block, diff, dc_table, ac_table, accumulator, pending, out);
    output_count = static_cast<uint16_t>(out - output);
    return;
  }
#endif
  ACSymbols s;
  zigzag_order(block, s);
#if defined(__SSE2__)
  if (coder_form == 1)
    ac_symbols_sse2(s);
  else
#endif
    ac_symbols_plain(s);
  code_symbols(s, diff, dc_table, ac_table, accumulator, pending, out);
  output_count = static_cast<uint16_t>(out - output);
}

void JPEGEncoderHuffmanTable::flush_bits() {
  // Whole bytes first, then the last partial byte completed with 1-bits.
  emit_bytes(pending / 8);
  if (pending) {
    const unsigned pad = 8 - pending;
    accumulator = (accumulator << pad) | ((1u << pad) - 1);
    pending = 8;
    emit_bytes(1);
  }
  accumulator = 0;
  pending = 0;
}

}  // namespace vesk
