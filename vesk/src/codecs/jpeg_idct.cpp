// The floating-point AAN inverse DCT, the integer LLM forward DCT and the
// quantiser, each in a scalar form (the reference) and, on x86-64, SSE2 and
// AVX2 forms that give exactly the same results.
//
// The inverse transform runs four (scalar, SSE2) or eight (AVX2) lanes at a
// time through the compiler's vector extension: the column pass across the
// columns, then the row pass across the rows of the transposed intermediate.
// The same floating-point operations run in the same order in every form
// (the build never fuses a multiply and an add). A column whose AC inputs
// are all zero yields its DC term exactly through the butterflies, so the
// result equals that of a transform that skips such columns.
//
// The forward transform's integer passes run in 32-bit lanes, rows first as
// in the scalar form; the transposes between the passes stay in registers.
#include "vesk/codecs/jpeg_idct.h"

#include <atomic>
#include <cstring>

#if defined(__x86_64__) && defined(__SSE2__) && (defined(__GNUC__) || defined(__clang__))
#define VESK_JPEG_X86 1
#include <immintrin.h>
#endif

#define VESK_ALWAYS_INLINE inline __attribute__((always_inline))

namespace vesk {

namespace {

typedef float Lanes __attribute__((vector_size(16)));

inline Lanes load(const float* p) {
  Lanes v;
  __builtin_memcpy(&v, p, sizeof v);
  return v;
}

inline void store(float* p, const Lanes& v) { __builtin_memcpy(p, &v, sizeof v); }

// One 1-D inverse pass over lanes: in[k] holds input k of every lane.
template <class L>
VESK_ALWAYS_INLINE void idct_pass(const L in[8], L out[8]) {
  const L x0 = in[0], x1 = in[1], x2 = in[2], x3 = in[3];
  const L x4 = in[4], x5 = in[5], x6 = in[6], x7 = in[7];
  const L t10 = x0 + x4;
  const L t11 = x0 - x4;
  const L t13 = x2 + x6;
  const L t12 = (x2 - x6) * 1.4142135f - t13;
  const L e0 = t10 + t13;
  const L e3 = t10 - t13;
  const L e1 = t11 + t12;
  const L e2 = t11 - t12;
  const L z13 = x5 + x3;
  const L z10 = x5 - x3;
  const L z11 = x1 + x7;
  const L z12 = x1 - x7;
  const L o7 = z11 + z13;
  const L z5 = (z10 + z12) * 1.847759f;
  const L o6 = z10 * -2.613126f + z5 - o7;
  const L o5 = (z11 - z13) * 1.4142135f - o6;
  const L o4 = z12 * 1.0823922f - z5 + o5;
  out[0] = e0 + o7;
  out[1] = e1 + o6;
  out[2] = e2 + o5;
  out[3] = e3 - o4;
  out[4] = e3 + o4;
  out[5] = e2 - o5;
  out[6] = e1 - o6;
  out[7] = e0 - o7;
}

// Output stage of one sample: descale by 8 with rounding (trunc(x) + 4,
// then floor division by 8), shift to 0..255 and saturate; the clamp before
// the conversion keeps a corrupt block's huge values within the integers.
inline unsigned char descale(float f) {
  f = f < -32768.0f ? -32768.0f : (f > 32768.0f ? 32768.0f : f);
  const int s = ((int(f) + 4) >> 3) + 128;
  return static_cast<unsigned char>(s < 0 ? 0 : (s > 255 ? 255 : s));
}

void idct_scalar(const float table[64], const int16_t coefficients[64], unsigned char* const rows[8]) {
  float x[64];
  for (int i = 0; i < 64; ++i) x[i] = float(coefficients[i]) * table[i];
  // Column pass; the intermediate is stored transposed so that the row pass
  // reads its inputs as lanes too: t[8c + k] is row k of column c.
  float t[64];
  for (int half = 0; half < 8; half += 4) {
    Lanes in[8], out[8];
    for (int k = 0; k < 8; ++k) in[k] = load(x + 8 * k + half);
    idct_pass(in, out);
    for (int k = 0; k < 8; ++k) {
      float v[4];
      store(v, out[k]);
      for (int c = 0; c < 4; ++c) t[8 * (half + c) + k] = v[c];
    }
  }
  // Row pass: lane r is row r; out[k] is column k.
  for (int half = 0; half < 8; half += 4) {
    Lanes in[8], out[8];
    for (int k = 0; k < 8; ++k) in[k] = load(t + 8 * k + half);
    idct_pass(in, out);
    for (int k = 0; k < 8; ++k) {
      float v[4];
      store(v, out[k]);
      for (int r = 0; r < 4; ++r) rows[half + r][k] = descale(v[r]);
    }
  }
}

// The integer forward passes over lanes: d[k] holds input k of every lane.
// Rows keep two extra bits of precision for the column pass.
template <class V>
VESK_ALWAYS_INLINE void fdct_pass(V d[8], bool rows) {
  const V t0 = d[0] + d[7], t7 = d[0] - d[7];
  const V t1 = d[1] + d[6], t6 = d[1] - d[6];
  const V t2 = d[2] + d[5], t5 = d[2] - d[5];
  const V t3 = d[3] + d[4], t4 = d[3] - d[4];
  const V t10 = t0 + t3, t13 = t0 - t3, t11 = t1 + t2, t12 = t1 - t2;
  const int shift = rows ? 11 : 15;
  const int round = rows ? 1024 : 16384;
  if (rows) {
    d[0] = (t10 + t11) * 4;
    d[4] = (t10 - t11) * 4;
  } else {
    d[0] = (t10 + t11 + 2) >> 2;
    d[4] = (t10 - t11 + 2) >> 2;
  }
  V z1 = (t12 + t13) * 4433;
  d[2] = (z1 + t13 * 6270 + round) >> shift;
  d[6] = (z1 - t12 * 15137 + round) >> shift;
  z1 = t4 + t7;
  V z2 = t5 + t6, z3 = t4 + t6, z4 = t5 + t7;
  const V z5 = (z3 + z4) * 9633;
  const V u4 = t4 * 2446, u5 = t5 * 16819, u6 = t6 * 25172, u7 = t7 * 12299;
  z1 = z1 * -7373;
  z2 = z2 * -20995;
  z3 = z3 * -16069 + z5;
  z4 = z4 * -3196 + z5;
  d[7] = (u4 + z1 + z3 + round) >> shift;
  d[5] = (u5 + z2 + z4 + round) >> shift;
  d[3] = (u6 + z2 + z3 + round) >> shift;
  d[1] = (u7 + z1 + z4 + round) >> shift;
}

void fdct_scalar(int32_t ws[64]) {
  // First pass on rows: two extra bits of precision kept for the second pass.
  for (int r = 0; r < 8; ++r) {
    int32_t* d = ws + 8 * r;
    int32_t t0 = d[0] + d[7], t7 = d[0] - d[7];
    int32_t t1 = d[1] + d[6], t6 = d[1] - d[6];
    int32_t t2 = d[2] + d[5], t5 = d[2] - d[5];
    int32_t t3 = d[3] + d[4], t4 = d[3] - d[4];
    int32_t t10 = t0 + t3, t13 = t0 - t3, t11 = t1 + t2, t12 = t1 - t2;
    d[0] = (t10 + t11) * 4;
    d[4] = (t10 - t11) * 4;
    int32_t z1 = (t12 + t13) * 4433;
    d[2] = (z1 + t13 * 6270 + 1024) >> 11;
    d[6] = (z1 - t12 * 15137 + 1024) >> 11;
    z1 = t4 + t7;
    int32_t z2 = t5 + t6, z3 = t4 + t6, z4 = t5 + t7;
    int32_t z5 = (z3 + z4) * 9633;
    t4 *= 2446;
    t5 *= 16819;
    t6 *= 25172;
    t7 *= 12299;
    z1 *= -7373;
    z2 *= -20995;
    z3 *= -16069;
    z4 *= -3196;
    z3 += z5;
    z4 += z5;
    d[7] = (t4 + z1 + z3 + 1024) >> 11;
    d[5] = (t5 + z2 + z4 + 1024) >> 11;
    d[3] = (t6 + z2 + z3 + 1024) >> 11;
    d[1] = (t7 + z1 + z4 + 1024) >> 11;
  }
  // Second pass on columns removes the extra bits.
  for (int c = 0; c < 8; ++c) {
    int32_t* d = ws + c;
    int32_t t0 = d[0] + d[56], t7 = d[0] - d[56];
    int32_t t1 = d[8] + d[48], t6 = d[8] - d[48];
    int32_t t2 = d[16] + d[40], t5 = d[16] - d[40];
    int32_t t3 = d[24] + d[32], t4 = d[24] - d[32];
    int32_t t10 = t0 + t3, t13 = t0 - t3, t11 = t1 + t2, t12 = t1 - t2;
    d[0] = (t10 + t11 + 2) >> 2;
    d[32] = (t10 - t11 + 2) >> 2;
    int32_t z1 = (t12 + t13) * 4433;
    d[16] = (z1 + t13 * 6270 + 16384) >> 15;
    d[48] = (z1 - t12 * 15137 + 16384) >> 15;
    z1 = t4 + t7;
    int32_t z2 = t5 + t6, z3 = t4 + t6, z4 = t5 + t7;
    int32_t z5 = (z3 + z4) * 9633;
    t4 *= 2446;
    t5 *= 16819;
    t6 *= 25172;
    t7 *= 12299;
    z1 *= -7373;
    z2 *= -20995;
    z3 *= -16069;
    z4 *= -3196;
    z3 += z5;
    z4 += z5;
    d[56] = (t4 + z1 + z3 + 16384) >> 15;
    d[40] = (t5 + z2 + z4 + 16384) >> 15;
    d[24] = (t6 + z2 + z3 + 16384) >> 15;
    d[8] = (t7 + z1 + z4 + 16384) >> 15;
  }
}

// Unsigned arithmetic throughout, so that every input has one defined
// result that the vector forms reproduce: the magnitude plus half the
// quantiser modulo 2^32, and the signed quotient modulo 2^16.
void quantize_scalar(const int32_t dct[64], int16_t result[64], const uint16_t q[64], const uint32_t r[64]) {
  for (int i = 0; i < 64; ++i) {
    const int32_t c = dct[i];
    const uint32_t magnitude = c < 0 ? 0u - uint32_t(c) : uint32_t(c);
    const uint32_t v = magnitude + q[i] / 2u;
    const uint32_t n = static_cast<uint32_t>((uint64_t(v) * r[i]) >> 32);
    result[i] = static_cast<int16_t>(static_cast<uint16_t>(c < 0 ? 0u - n : n));
  }
}

#if defined(VESK_JPEG_X86)

typedef int32_t Int4 __attribute__((vector_size(16)));

inline void transpose4(__m128i& a, __m128i& b, __m128i& c, __m128i& d) {
  const __m128i ab_lo = _mm_unpacklo_epi32(a, b), ab_hi = _mm_unpackhi_epi32(a, b);
  const __m128i cd_lo = _mm_unpacklo_epi32(c, d), cd_hi = _mm_unpackhi_epi32(c, d);
  a = _mm_unpacklo_epi64(ab_lo, cd_lo);
  b = _mm_unpackhi_epi64(ab_lo, cd_lo);
  c = _mm_unpacklo_epi64(ab_hi, cd_hi);
  d = _mm_unpackhi_epi64(ab_hi, cd_hi);
}

void idct_sse2(const float table[64], const int16_t coefficients[64], unsigned char* const rows[8]) {
  __m128 left[8], right[8];  // columns 0-3 and 4-7 of row k
  for (int k = 0; k < 8; ++k) {
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coefficients + 8 * k));
    const __m128 lo = _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(c, c), 16));
    const __m128 hi = _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpackhi_epi16(c, c), 16));
    left[k] = _mm_mul_ps(lo, _mm_loadu_ps(table + 8 * k));
    right[k] = _mm_mul_ps(hi, _mm_loadu_ps(table + 8 * k + 4));
  }
  Lanes lo_out[8], hi_out[8];
  idct_pass(reinterpret_cast<const Lanes*>(left), lo_out);
  idct_pass(reinterpret_cast<const Lanes*>(right), hi_out);
  // lo_out[k] holds row k, columns 0-3; hi_out[k] row k, columns 4-7.
  __m128 top[8], bottom[8];
  for (int k = 0; k < 8; ++k) {
    std::memcpy(&(k < 4 ? top[k] : bottom[k - 4]), &lo_out[k], 16);
    std::memcpy(&(k < 4 ? top[k + 4] : bottom[k]), &hi_out[k], 16);
  }
  // top = [A; B] (rows 0-3), bottom = [C; D] (rows 4-7); transposing each
  // 4x4 block makes top[k] column k of rows 0-3 and bottom[k] of rows 4-7.
  _MM_TRANSPOSE4_PS(top[0], top[1], top[2], top[3]);
  _MM_TRANSPOSE4_PS(top[4], top[5], top[6], top[7]);
  _MM_TRANSPOSE4_PS(bottom[0], bottom[1], bottom[2], bottom[3]);
  _MM_TRANSPOSE4_PS(bottom[4], bottom[5], bottom[6], bottom[7]);
  for (int half = 0; half < 2; ++half) {
    Lanes out[8];
    idct_pass(reinterpret_cast<const Lanes*>(half == 0 ? top : bottom), out);
    __m128 a[8];  // out[k] lane r is row r, column k
    std::memcpy(a, out, sizeof a);
    _MM_TRANSPOSE4_PS(a[0], a[1], a[2], a[3]);
    _MM_TRANSPOSE4_PS(a[4], a[5], a[6], a[7]);
    for (int r = 0; r < 4; ++r) {
      __m128i v[2];
      for (int h = 0; h < 2; ++h) {
        const __m128 f = _mm_min_ps(_mm_max_ps(a[4 * h + r], _mm_set1_ps(-32768.0f)), _mm_set1_ps(32768.0f));
        const __m128i i = _mm_cvttps_epi32(f);
        v[h] = _mm_add_epi32(_mm_srai_epi32(_mm_add_epi32(i, _mm_set1_epi32(4)), 3), _mm_set1_epi32(128));
      }
      const __m128i words = _mm_packs_epi32(v[0], v[1]);  // saturation: see descale
      _mm_storel_epi64(reinterpret_cast<__m128i*>(rows[4 * half + r]), _mm_packus_epi16(words, words));
    }
  }
}

void fdct_sse2(int32_t ws[64]) {
  // a[r][h]: row r, columns 4h..4h+3.
  __m128i a[8][2];
  for (int r = 0; r < 8; ++r)
    for (int h = 0; h < 2; ++h) a[r][h] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ws + 8 * r + 4 * h));
  // Row pass with lanes = rows: d[k] is column k of rows 4g..4g+3.
  Int4 d[2][8];
  for (int g = 0; g < 2; ++g) {
    for (int h = 0; h < 2; ++h) {
      __m128i c0 = a[4 * g][h], c1 = a[4 * g + 1][h], c2 = a[4 * g + 2][h], c3 = a[4 * g + 3][h];
      transpose4(c0, c1, c2, c3);
      d[g][4 * h] = (Int4)c0;
      d[g][4 * h + 1] = (Int4)c1;
      d[g][4 * h + 2] = (Int4)c2;
      d[g][4 * h + 3] = (Int4)c3;
    }
    fdct_pass(d[g], true);
  }
  // Column pass with lanes = columns: e[h][r] is row r, columns 4h..4h+3.
  Int4 e[2][8];
  for (int g = 0; g < 2; ++g)
    for (int h = 0; h < 2; ++h) {
      __m128i c0 = (__m128i)d[g][4 * h], c1 = (__m128i)d[g][4 * h + 1];
      __m128i c2 = (__m128i)d[g][4 * h + 2], c3 = (__m128i)d[g][4 * h + 3];
      transpose4(c0, c1, c2, c3);
      e[h][4 * g] = (Int4)c0;
      e[h][4 * g + 1] = (Int4)c1;
      e[h][4 * g + 2] = (Int4)c2;
      e[h][4 * g + 3] = (Int4)c3;
    }
  for (int h = 0; h < 2; ++h) {
    fdct_pass(e[h], false);
    for (int k = 0; k < 8; ++k) _mm_storeu_si128(reinterpret_cast<__m128i*>(ws + 8 * k + 4 * h), (__m128i)e[h][k]);
  }
}

// Four quotients: the 32x32-bit products of the even and the odd lanes give
// the high words that the scalar form shifts down.
VESK_ALWAYS_INLINE __m128i quotients_sse2(const int32_t* dct, const uint16_t* q, const uint32_t* r) {
  const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dct));
  const __m128i sign = _mm_srai_epi32(c, 31);
  const __m128i magnitude = _mm_sub_epi32(_mm_xor_si128(c, sign), sign);
  const __m128i q32 = _mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(q)), _mm_setzero_si128());
  const __m128i v = _mm_add_epi32(magnitude, _mm_srli_epi32(q32, 1));
  const __m128i rr = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r));
  const __m128i even = _mm_mul_epu32(v, rr);
  const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(v, 32), _mm_srli_epi64(rr, 32));
  const __m128i n = _mm_or_si128(_mm_srli_epi64(even, 32), _mm_and_si128(odd, _mm_set1_epi64x(int64_t(0xFFFFFFFF00000000ull))));
  const __m128i signed_n = _mm_sub_epi32(_mm_xor_si128(n, sign), sign);
  // Keep the low 16 bits, sign-extended, so that the saturating pack below
  // truncates as the scalar conversion does.
  return _mm_srai_epi32(_mm_slli_epi32(signed_n, 16), 16);
}

void quantize_sse2(const int32_t dct[64], int16_t result[64], const uint16_t q[64], const uint32_t r[64]) {
  for (int i = 0; i < 64; i += 8) {
    const __m128i lo = quotients_sse2(dct + i, q + i, r + i);
    const __m128i hi = quotients_sse2(dct + i + 4, q + i + 4, r + i + 4);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(result + i), _mm_packs_epi32(lo, hi));
  }
}

// --- AVX2 ---------------------------------------------------------------

typedef float Lanes8 __attribute__((vector_size(32)));
typedef int32_t Int8 __attribute__((vector_size(32)));

#define VESK_AVX2 __attribute__((target("avx2")))

VESK_AVX2 VESK_ALWAYS_INLINE void transpose8(__m256i r[8]) {
  const __m256i t0 = _mm256_unpacklo_epi32(r[0], r[1]), t1 = _mm256_unpackhi_epi32(r[0], r[1]);
  const __m256i t2 = _mm256_unpacklo_epi32(r[2], r[3]), t3 = _mm256_unpackhi_epi32(r[2], r[3]);
  const __m256i t4 = _mm256_unpacklo_epi32(r[4], r[5]), t5 = _mm256_unpackhi_epi32(r[4], r[5]);
  const __m256i t6 = _mm256_unpacklo_epi32(r[6], r[7]), t7 = _mm256_unpackhi_epi32(r[6], r[7]);
  const __m256i u0 = _mm256_unpacklo_epi64(t0, t2), u1 = _mm256_unpackhi_epi64(t0, t2);
  const __m256i u2 = _mm256_unpacklo_epi64(t1, t3), u3 = _mm256_unpackhi_epi64(t1, t3);
  const __m256i u4 = _mm256_unpacklo_epi64(t4, t6), u5 = _mm256_unpackhi_epi64(t4, t6);
  const __m256i u6 = _mm256_unpacklo_epi64(t5, t7), u7 = _mm256_unpackhi_epi64(t5, t7);
  r[0] = _mm256_permute2x128_si256(u0, u4, 0x20);
  r[1] = _mm256_permute2x128_si256(u1, u5, 0x20);
  r[2] = _mm256_permute2x128_si256(u2, u6, 0x20);
  r[3] = _mm256_permute2x128_si256(u3, u7, 0x20);
  r[4] = _mm256_permute2x128_si256(u0, u4, 0x31);
  r[5] = _mm256_permute2x128_si256(u1, u5, 0x31);
  r[6] = _mm256_permute2x128_si256(u2, u6, 0x31);
  r[7] = _mm256_permute2x128_si256(u3, u7, 0x31);
}

VESK_AVX2 void idct_avx2(const float table[64], const int16_t coefficients[64], unsigned char* const rows[8]) {
  // Column pass with lanes = columns: in[k] is row k.
  Lanes8 in[8], out[8];
  for (int k = 0; k < 8; ++k) {
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coefficients + 8 * k));
    const __m256 f = _mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(c));
    in[k] = (Lanes8)_mm256_mul_ps(f, _mm256_loadu_ps(table + 8 * k));
  }
  idct_pass(in, out);
  __m256i t[8];
  for (int k = 0; k < 8; ++k) t[k] = (__m256i)out[k];
  transpose8(t);  // t[c] is column c
  for (int k = 0; k < 8; ++k) in[k] = (Lanes8)t[k];
  // Row pass with lanes = rows: out[k] is column k.
  idct_pass(in, out);
  for (int k = 0; k < 8; ++k) t[k] = (__m256i)out[k];
  transpose8(t);  // t[r] is row r, as floats
  for (int r = 0; r < 8; r += 2) {
    __m256i v[2];
    for (int h = 0; h < 2; ++h) {
      __m256 f = (__m256)t[r + h];
      f = _mm256_min_ps(_mm256_max_ps(f, _mm256_set1_ps(-32768.0f)), _mm256_set1_ps(32768.0f));
      const __m256i i = _mm256_cvttps_epi32(f);
      v[h] = _mm256_add_epi32(_mm256_srai_epi32(_mm256_add_epi32(i, _mm256_set1_epi32(4)), 3), _mm256_set1_epi32(128));
    }
    // Per 128-bit half: row r columns 0-3 and row r+1 columns 0-3, then 4-7.
    const __m256i words = _mm256_packs_epi32(v[0], v[1]);
    const __m256i bytes = _mm256_packus_epi16(words, words);
    // bytes: [r 0-3, r+1 0-3, (copy)] [r 4-7, r+1 4-7, (copy)]
    const __m128i low = _mm256_castsi256_si128(bytes), high = _mm256_extracti128_si256(bytes, 1);
    const __m128i both = _mm_unpacklo_epi32(low, high);  // r 0-3, r 4-7, r+1 0-3, r+1 4-7
    _mm_storel_epi64(reinterpret_cast<__m128i*>(rows[r]), both);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(rows[r + 1]), _mm_unpackhi_epi64(both, both));
  }
}

VESK_AVX2 void fdct_avx2(int32_t ws[64]) {
  // Loads written out one by one: as a loop, the compiler copies the block
  // through the stack in 16-byte halves and stalls reading them back whole.
  const __m256i* rows = reinterpret_cast<const __m256i*>(ws);
  __m256i t[8] = {_mm256_loadu_si256(rows),     _mm256_loadu_si256(rows + 1), _mm256_loadu_si256(rows + 2),
                  _mm256_loadu_si256(rows + 3), _mm256_loadu_si256(rows + 4), _mm256_loadu_si256(rows + 5),
                  _mm256_loadu_si256(rows + 6), _mm256_loadu_si256(rows + 7)};
  transpose8(t);  // t[c] is column c: lanes = rows
  Int8 d[8];
  for (int k = 0; k < 8; ++k) d[k] = (Int8)t[k];
  fdct_pass(d, true);
  for (int k = 0; k < 8; ++k) t[k] = (__m256i)d[k];
  transpose8(t);  // lanes = columns
  for (int k = 0; k < 8; ++k) d[k] = (Int8)t[k];
  fdct_pass(d, false);
  for (int k = 0; k < 8; ++k) _mm256_storeu_si256(reinterpret_cast<__m256i*>(ws + 8 * k), (__m256i)d[k]);
}

VESK_AVX2 VESK_ALWAYS_INLINE __m256i quotients_avx2(const int32_t* dct, const uint16_t* q, const uint32_t* r) {
  const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dct));
  const __m256i sign = _mm256_srai_epi32(c, 31);
  const __m256i magnitude = _mm256_sub_epi32(_mm256_xor_si256(c, sign), sign);
  const __m256i q32 = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q)));
  const __m256i v = _mm256_add_epi32(magnitude, _mm256_srli_epi32(q32, 1));
  const __m256i rr = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r));
  const __m256i even = _mm256_mul_epu32(v, rr);
  const __m256i odd = _mm256_mul_epu32(_mm256_srli_epi64(v, 32), _mm256_srli_epi64(rr, 32));
  const __m256i n = _mm256_or_si256(_mm256_srli_epi64(even, 32),
                                    _mm256_and_si256(odd, _mm256_set1_epi64x(int64_t(0xFFFFFFFF00000000ull))));
  const __m256i signed_n = _mm256_sub_epi32(_mm256_xor_si256(n, sign), sign);
  return _mm256_srai_epi32(_mm256_slli_epi32(signed_n, 16), 16);
}

VESK_AVX2 void quantize_avx2(const int32_t dct[64], int16_t result[64], const uint16_t q[64], const uint32_t r[64]) {
  for (int i = 0; i < 64; i += 16) {
    const __m256i lo = quotients_avx2(dct + i, q + i, r + i);
    const __m256i hi = quotients_avx2(dct + i + 8, q + i + 8, r + i + 8);
    // The pack works within 128-bit halves; the permute restores the order.
    const __m256i packed = _mm256_permute4x64_epi64(_mm256_packs_epi32(lo, hi), 0xD8);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(result + i), packed);
  }
}

#endif  // VESK_JPEG_X86

const JPEGBlockForms kForms[] = {
    {"scalar", idct_scalar, fdct_scalar, quantize_scalar},
#if defined(VESK_JPEG_X86)
    {"sse2", idct_sse2, fdct_sse2, quantize_sse2},
    {"avx2", idct_avx2, fdct_avx2, quantize_avx2},
#endif
};

unsigned available_forms() {
#if defined(VESK_JPEG_X86)
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") ? 3 : 2;
#else
  return 1;
#endif
}

// Chosen on first use, which may come from a static initialiser elsewhere.
std::atomic<const JPEGBlockForms*> selected{nullptr};

const JPEGBlockForms& fastest() {
  const JPEGBlockForms* forms = selected.load(std::memory_order_relaxed);
  if (!forms) {
    forms = &kForms[available_forms() - 1];
    selected.store(forms, std::memory_order_relaxed);
  }
  return *forms;
}

}  // namespace

const JPEGBlockForms* jpeg_block_forms(unsigned& count) {
  count = available_forms();
  return kForms;
}

const JPEGBlockForms& jpeg_selected_block_forms() { return fastest(); }

void jpeg_select_block_forms(unsigned index) {
  const unsigned count = available_forms();
  selected.store(&kForms[index < count ? index : count - 1], std::memory_order_relaxed);
}

void make_quantization_table(const uint16_t values[64], float table[64]) {
  static const double aanscalefactor[8] = {1.0,       1.387039845, 1.306562965, 1.175875602,
                                           1.0,       0.785694958, 0.5411961,   0.275899379};
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c)
      table[8 * r + c] = float(double(values[8 * r + c]) * aanscalefactor[r] * aanscalefactor[c]);
}

void idct(const float table[64], const int16_t coefficients[64], unsigned char* const rows[8]) {
  fastest().inverse(table, coefficients, rows);
}

void idct_dc_only(const float table[64], int16_t dc, unsigned char* const rows[8]) {
  const unsigned char s = descale(float(dc) * table[0]);
  for (int r = 0; r < 8; ++r) std::memset(rows[r], s, 8);
}

void jpeg_forward_dct(int32_t ws[64]) { fastest().forward(ws); }

void jpeg_quantize(const int32_t dct[64], int16_t result[64], const uint16_t quantizers[64],
                   const uint32_t reciprocals[64]) {
  fastest().quantize(dct, result, quantizers, reciprocals);
}

}  // namespace vesk
