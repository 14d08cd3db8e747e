// The floating-point AAN inverse DCT and the integer LLM forward DCT.
//
// The inverse transform runs four lanes at a time through the compiler's
// vector extension: the column pass across the columns, then the row pass
// across the rows of the transposed intermediate (with SSE2 the transposes
// stay in registers). A column whose
// AC inputs are all zero yields its DC term exactly through the butterflies,
// so the result equals that of a transform that skips such columns.
#include "vesk/codecs/jpeg_idct.h"

#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#include <xmmintrin.h>
#endif

namespace vesk {

namespace {

typedef float Lanes __attribute__((vector_size(16)));

inline Lanes load(const float* p) {
  Lanes v;
  __builtin_memcpy(&v, p, sizeof v);
  return v;
}

inline void store(float* p, const Lanes& v) { __builtin_memcpy(p, &v, sizeof v); }

// One 1-D pass over eight lanes: in[k] holds input k of every lane.
inline void idct_pass(const Lanes in[8], Lanes out[8]) {
  const Lanes x0 = in[0], x1 = in[1], x2 = in[2], x3 = in[3];
  const Lanes x4 = in[4], x5 = in[5], x6 = in[6], x7 = in[7];
  const Lanes t10 = x0 + x4;
  const Lanes t11 = x0 - x4;
  const Lanes t13 = x2 + x6;
  const Lanes t12 = (x2 - x6) * 1.4142135f - t13;
  const Lanes e0 = t10 + t13;
  const Lanes e3 = t10 - t13;
  const Lanes e1 = t11 + t12;
  const Lanes e2 = t11 - t12;
  const Lanes z13 = x5 + x3;
  const Lanes z10 = x5 - x3;
  const Lanes z11 = x1 + x7;
  const Lanes z12 = x1 - x7;
  const Lanes o7 = z11 + z13;
  const Lanes z5 = (z10 + z12) * 1.847759f;
  const Lanes o6 = z10 * -2.613126f + z5 - o7;
  const Lanes o5 = (z11 - z13) * 1.4142135f - o6;
  const Lanes o4 = z12 * 1.0823922f - z5 + o5;
  out[0] = e0 + o7;
  out[1] = e1 + o6;
  out[2] = e2 + o5;
  out[3] = e3 - o4;
  out[4] = e3 + o4;
  out[5] = e2 - o5;
  out[6] = e1 - o6;
  out[7] = e0 - o7;
}

}  // namespace

void make_quantization_table(const uint16_t values[64], float table[64]) {
  static const double aanscalefactor[8] = {1.0,       1.387039845, 1.306562965, 1.175875602,
                                           1.0,       0.785694958, 0.5411961,   0.275899379};
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c)
      table[8 * r + c] = float(double(values[8 * r + c]) * aanscalefactor[r] * aanscalefactor[c]);
}

#if defined(__SSE2__)
namespace {

// The same transform with the intermediate transposed in registers, four
// lanes (rows or columns) at a time; the results are identical.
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
      const __m128i words = _mm_packs_epi32(v[0], v[1]);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(rows[4 * half + r]), _mm_packus_epi16(words, words));
    }
  }
}

}  // namespace
#endif

void idct(const float table[64], const int16_t coefficients[64], unsigned char* const rows[8]) {
#if defined(__SSE2__)
  idct_sse2(table, coefficients, rows);
  return;
#endif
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
  // Row pass: lane r is row r; out[k] is column k. Descale by 8 with rounding
  // (trunc(x) + 4, then floor division by 8), shift to 0..255 and saturate;
  // the clamp before the conversion keeps a corrupt block's huge values
  // within the integer range.
  for (int half = 0; half < 8; half += 4) {
    Lanes in[8], out[8];
    for (int k = 0; k < 8; ++k) in[k] = load(t + 8 * k + half);
    idct_pass(in, out);
    unsigned char bytes[8][4];  // bytes[k][r]: column k of row half + r
    for (int k = 0; k < 8; ++k) {
#if defined(__SSE2__)
      __m128 f;
      std::memcpy(&f, &out[k], sizeof f);
      f = _mm_min_ps(_mm_max_ps(f, _mm_set1_ps(-32768.0f)), _mm_set1_ps(32768.0f));
      __m128i v = _mm_cvttps_epi32(f);
      v = _mm_add_epi32(_mm_srai_epi32(_mm_add_epi32(v, _mm_set1_epi32(4)), 3), _mm_set1_epi32(128));
      v = _mm_packs_epi32(v, v);   // saturates to 16 bits
      v = _mm_packus_epi16(v, v);  // saturates to 0..255
      const int packed = _mm_cvtsi128_si32(v);
      std::memcpy(bytes[k], &packed, 4);
#else
      float v[4];
      store(v, out[k]);
      for (int r = 0; r < 4; ++r) {
        float f = v[r];
        f = f < -32768.0f ? -32768.0f : (f > 32768.0f ? 32768.0f : f);
        const int s = ((int(f) + 4) >> 3) + 128;
        bytes[k][r] = static_cast<unsigned char>(s < 0 ? 0 : (s > 255 ? 255 : s));
      }
#endif
    }
    for (int r = 0; r < 4; ++r)
      for (int k = 0; k < 8; ++k) rows[half + r][k] = bytes[k][r];
  }
}

void idct_dc_only(const float table[64], int16_t dc, unsigned char* const rows[8]) {
  float f = float(dc) * table[0];
  f = f < -32768.0f ? -32768.0f : (f > 32768.0f ? 32768.0f : f);
  int s = ((int(f) + 4) >> 3) + 128;
  s = s < 0 ? 0 : (s > 255 ? 255 : s);
  for (int r = 0; r < 8; ++r) std::memset(rows[r], s, 8);
}

void jpeg_forward_dct(int32_t ws[64]) {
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

}  // namespace vesk
