// Reading the 2 x 2 neighbourhoods of four nearby cells of planar byte
// rasters at once (AVX2): bilinear sampling spends most of its time loading
// these bytes one pair at a time, while the cells of a smoothly varying row
// mostly lie within a few columns and one or two rows of each other.
#pragma once

#if defined(__x86_64__) && defined(__SSE2__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vesk {

// The shuffles that pick a cell's left and right columns out of a 16-byte
// load that starts at column lo, one 32-bit lane per cell.
__attribute__((target("avx2"), always_inline)) inline void cell_chunk_picks(__m128i columns, int lo, __m128i& left,
                                                                           __m128i& right) {
  const __m128i pick = _mm_set1_epi32(int(0x80808000u));  // keep byte 0 of each lane, zero the rest
  const __m128i d = _mm_sub_epi32(columns, _mm_set1_epi32(lo));
  left = _mm_or_si128(d, pick);
  right = _mm_or_si128(_mm_add_epi32(d, _mm_set1_epi32(1)), pick);
}

// Corners p00, p10, p01, p11 of four cells of one plane from the 16 bytes
// at `at` and at the same place of the next row (and of the row after
// when `two_rows`; `lower` marks the cells whose top row is that next row).
__attribute__((target("avx2"), always_inline)) inline void cell_chunk_plane(const unsigned char* at,
                                                                           std::size_t stride, bool two_rows,
                                                                           __m128i left, __m128i right,
                                                                           __m128i lower, __m128i corner[4]) {
  const __m128i r0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  const __m128i r1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + stride));
  if (!two_rows) {
    corner[0] = _mm_shuffle_epi8(r0, left);
    corner[1] = _mm_shuffle_epi8(r0, right);
    corner[2] = _mm_shuffle_epi8(r1, left);
    corner[3] = _mm_shuffle_epi8(r1, right);
  } else {
    const __m128i r2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 2 * stride));
    const __m128i l1 = _mm_shuffle_epi8(r1, left), g1 = _mm_shuffle_epi8(r1, right);
    corner[0] = _mm_blendv_epi8(_mm_shuffle_epi8(r0, left), l1, lower);
    corner[1] = _mm_blendv_epi8(_mm_shuffle_epi8(r0, right), g1, lower);
    corner[2] = _mm_blendv_epi8(l1, _mm_shuffle_epi8(r2, left), lower);
    corner[3] = _mm_blendv_epi8(g1, _mm_shuffle_epi8(r2, right), lower);
  }
}

// Corners p00 (x0, y0), p10 (x0 + 1, y0), p01 (x0, y0 + 1) and p11 of four
// cells, one 32-bit lane per cell, for each of `planes` planes that share
// `stride`. Needs every column in lo .. lo + 14 and every row `top` or
// `top` + 1 (`lower` says which, per plane as many rows as it uses), and
// the bytes read, `chunk` = top * stride + lo up to 16 past the start of
// row top + 1 (or top + 2 when `two_rows`), inside the planes.
__attribute__((target("avx2"), always_inline)) inline void gather_cell_chunk(
    const unsigned char* const* base, int planes, std::size_t stride, std::size_t chunk, int lo, bool two_rows,
    __m128i columns, __m128i lower, __m128i corner[][4]) {
  __m128i left, right;
  cell_chunk_picks(columns, lo, left, right);
  for (int k = 0; k < planes; ++k) cell_chunk_plane(base[k] + chunk, stride, two_rows, left, right, lower, corner[k]);
}

// The same corners for any four cells (x0 + 1 and y0 + 1 inside the planes),
// read pair by pair; at most four planes.
__attribute__((target("avx2"), always_inline)) inline void gather_cell_pairs(
    const unsigned char* const* base, int planes, std::size_t stride, const std::int32_t* xs,
    const std::int32_t* ys, __m128i corner[][4]) {
  alignas(16) std::uint16_t pairs[4][8];
  for (int l = 0; l < 4; ++l) {
    const std::size_t offset = std::size_t(ys[l]) * stride + std::size_t(xs[l]);
    for (int k = 0; k < planes; ++k) {
      std::memcpy(&pairs[k][2 * l], base[k] + offset, 2);
      std::memcpy(&pairs[k][2 * l + 1], base[k] + offset + stride, 2);
    }
  }
  const __m128i byte = _mm_set1_epi32(0xFF);
  for (int k = 0; k < planes; ++k) {
    const __m128i q = _mm_load_si128(reinterpret_cast<const __m128i*>(pairs[k]));
    corner[k][0] = _mm_and_si128(q, byte);
    corner[k][1] = _mm_and_si128(_mm_srli_epi32(q, 8), byte);
    corner[k][2] = _mm_and_si128(_mm_srli_epi32(q, 16), byte);
    corner[k][3] = _mm_srli_epi32(q, 24);
  }
}

}  // namespace vesk

#endif
